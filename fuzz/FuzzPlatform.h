// The simulated platform the reply fuzzers drive: one per process, booted
// once, with no monitor attached so that only the fuzzer's own sink or bus
// device answers the driver.
#pragma once

#include <vector>

#include "sim/scenario/MonitorModels.h"
#include "sim/tooling/SimPlatform.h"

namespace fuzz {

inline sim::SimPlatform& PlatformWithoutMonitors() {
  static sim::SimPlatform* platform = [] {
    sim::SimPlatform::Options options;
    options.traceAccesses = false;
    options.monitors = std::vector<sim::MonitorConfig>{};
    auto* p = new sim::SimPlatform(options);
    p->PrepareDriver();
    return p;
  }();
  return *platform;
}

// The bus models of that platform, with the log of the previous input
// dropped so that it cannot grow without end.
inline sim::MonitorModels& ModelsForNextInput() {
  sim::SimPlatform& platform = PlatformWithoutMonitors();
  platform.ClearLog();
  return *sim::FindMonitorModels(platform.machine());
}

}  // namespace fuzz
