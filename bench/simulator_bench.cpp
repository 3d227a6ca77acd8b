// How long the simulator takes for what users and tests do most: boot the
// default laptop (load the image, connect the controller: policy, VBT,
// engine start-up, enumeration) and reach a register through the whole
// hardware seam.
#include <benchmark/benchmark.h>

#include "gal/core/GfxMmio.h"
#include "sim/tooling/SimPlatform.h"

namespace {

void BootDefaultLaptop(benchmark::State& state) {
  const bool trace = state.range(0) != 0;
  for (auto _ : state) {
    sim::SimPlatform platform({.traceAccesses = trace});
    platform.LoadDriver();
    benchmark::DoNotOptimize(platform.ConnectGraphics());
  }
}
BENCHMARK(BootDefaultLaptop)->Arg(0)->Arg(1)->ArgName("trace")->Unit(benchmark::kMillisecond);

void RegisterReadThroughTheSeam(benchmark::State& state) {
  sim::SimPlatform platform({.traceAccesses = state.range(0) != 0});
  platform.PrepareDriver();
  for (auto _ : state) {
    benchmark::DoNotOptimize(GfxMmioRead32(0x46000));  // CDCLK_CTL, a declared register
  }
}
BENCHMARK(RegisterReadThroughTheSeam)->Arg(0)->Arg(1)->ArgName("trace");

}  // namespace
