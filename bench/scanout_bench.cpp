// What a screenshot costs: decoding the registers and rendering the picture
// of one pipe from the frame buffer (1080p, 4K, and a 1080p mode scaled to a
// 4K timing), and encoding that picture as PNG.
#include <benchmark/benchmark.h>

#include "sim/scanout/ScanOut.h"
#include "tests/unit/scanout/ScanOutRig.h"

namespace {

using scanout_test::Rig;

void Render(benchmark::State& state, Rig& rig) {
  for (auto _ : state) {
    std::vector<sim::scanout::PipeOutput> outputs = sim::scanout::ScanOut(rig.machine());
    if (outputs.size() != 1 || !outputs[0].problems.empty()) {
      state.SkipWithError("the programmed pipe does not scan out cleanly");
      break;
    }
    benchmark::DoNotOptimize(outputs[0].image.rgba.data());
  }
}

void Encode(benchmark::State& state, Rig& rig) {
  const sim::scanout::Image image = sim::scanout::ScanOut(rig.machine()).at(0).image;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sim::scanout::EncodePng(image));
  }
}

void ScanOut1080p(benchmark::State& state) {
  Rig rig;
  rig.ProgramHdmi1080p();
  Render(state, rig);
}
BENCHMARK(ScanOut1080p)->Unit(benchmark::kMillisecond);

void ScanOut2160p(benchmark::State& state) {
  Rig rig;
  rig.ProgramHdmi2160p();
  Render(state, rig);
}
BENCHMARK(ScanOut2160p)->Unit(benchmark::kMillisecond);

void ScanOut1080pModeScaledTo2160p(benchmark::State& state) {
  Rig rig;
  rig.ProgramHdmi2160p(1920, 1080);
  Render(state, rig);
}
BENCHMARK(ScanOut1080pModeScaledTo2160p)->Unit(benchmark::kMillisecond);

void PngEncode1080p(benchmark::State& state) {
  Rig rig;
  rig.ProgramHdmi1080p();
  Encode(state, rig);
}
BENCHMARK(PngEncode1080p)->Unit(benchmark::kMillisecond);

void PngEncode2160p(benchmark::State& state) {
  Rig rig;
  rig.ProgramHdmi2160p();
  Encode(state, rig);
}
BENCHMARK(PngEncode2160p)->Unit(benchmark::kMillisecond);

}  // namespace
