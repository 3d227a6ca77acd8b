// How long the simulator takes for what users and tests do most: boot the
// default laptop (load the image, connect the controller: policy, VBT,
// engine start-up, enumeration), reach a register through the whole
// hardware seam, and let a wait of the driver run out: in simulation mode a
// poll reads and stalls 1 us for up to 60 s of virtual time, 60 million
// times, so a forced time-out must cost little host time and, traced, only a
// few trace records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ostream>
#include <streambuf>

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

// Counts the lines written through it and keeps nothing.
class LineCounter : public std::streambuf {
 public:
  uint64_t Lines() const { return lines_; }

 protected:
  int overflow(int c) override {
    lines_ += c == '\n' ? 1 : 0;
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    lines_ += static_cast<uint64_t>(std::count(text, text + count, '\n'));
    return count;
  }

 private:
  uint64_t lines_ = 0;
};

// A whole boot of the default laptop whose power well 1 never acknowledges:
// engine start-up waits out the 60 s simulation budget, and Start fails.
// With trace=1 every access streams as JSON lines (to a counter); the
// counters show the virtual time, the polls and the trace records of one boot.
void ForcedTimeOut(benchmark::State& state) {
  const bool trace = state.range(0) != 0;
  sim::EngineModelConfig engine;
  engine.pairFaults["power_well_1"] = {sim::engine::AckFault::NeverAck, 0};
  uint64_t records = 0, virtualUs = 0, stalls = 0;
  for (auto _ : state) {
    LineCounter counter;
    std::ostream out(&counter);
    sim::SimPlatform platform({.traceAccesses = false, .engine = engine, .traceStream = trace ? &out : nullptr});
    platform.LoadDriver();
    benchmark::DoNotOptimize(platform.ConnectGraphics());
    platform.FinishTrace();
    records = counter.Lines();
    virtualUs = platform.NowUs();
    stalls = 0;
    for (const sim::WaitTime& wait : platform.WaitTimes()) {
      stalls += wait.stalls;
    }
  }
  state.counters["virtual_s"] = static_cast<double>(virtualUs) / 1e6;
  state.counters["stalls"] = static_cast<double>(stalls);
  if (trace) {
    state.counters["trace_records"] = static_cast<double>(records);
  }
}
BENCHMARK(ForcedTimeOut)->Arg(0)->Arg(1)->ArgName("trace")->Unit(benchmark::kMillisecond)->Iterations(3);

// The driver's bounded poll alone, on a register that never reaches the
// expected value: one time-out of the simulation budget.
void PollTimeOut(benchmark::State& state) {
  sim::SimPlatform platform({.traceAccesses = false});
  platform.PrepareDriver();
  for (auto _ : state) {
    benchmark::DoNotOptimize(GfxMmioPoll32(0x46000, 0xFFFFFFFF, 0xFFFFFFFF, 10, 1, GfxPollSimulationBudget));
  }
}
BENCHMARK(PollTimeOut)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
