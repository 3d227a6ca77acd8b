// The simulated platform for the unit tests of engine initialisation, power
// wells and the CD clock: sim::SimPlatform with the engine models put into the
// hand-over state a test describes, and the driver prepared for direct calls
// (PrepareDriver) in hardware or simulation mode. The machine decodes
// strictly, so an access to an offset no model declares, or a sequence a model
// refuses, fails the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/machine/models/engine/EngineModels.h"
#include "sim/tooling/SimPlatform.h"

namespace engine_test {

struct EnginePlatform {
  explicit EnginePlatform(const sim::EngineModelConfig& config = {}, uint8_t simulationMode = 0,
                          const sim::PlatformConfig& identity = {})
      : platform({.simulationSetting = std::string(simulationMode != 0 ? "1" : "0"), .platform = identity}) {
    sim::ConfigureEngineModels(machine(), models(), config);
    platform.PrepareDriver();
    machine().AccessTrace().Clear();
    platform.ClearLog();
    startUs = platform.NowUs();
  }

  sim::Machine& machine() { return platform.machine(); }
  const sim::EngineModels& models() const { return platform.engine(); }
  sim::RegisterFile& regs() { return machine().Registers(); }
  sim::Trace& trace() { return machine().AccessTrace(); }
  uint32_t Peek(uint32_t offset) { return regs().Peek(offset); }
  // Virtual time the driver stalled since the set-up.
  uint64_t ElapsedUs() const { return platform.NowUs() - startUs; }

  bool Logged(const std::string& text) const { return CountLogged(text) != 0; }
  size_t CountLogged(const std::string& text) const {
    const std::vector<std::string>& log = platform.LogLines();
    return static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  sim::SimPlatform platform;
  uint64_t startUs = 0;
};

}  // namespace engine_test
