// The simulated platform for the unit tests of engine initialisation, power
// wells and the CD clock: sim::SimPlatform with the engine models put into the
// hand-over state a test describes, and the driver prepared for direct calls
// (PrepareDriver) in hardware or simulation mode. The machine decodes
// strictly, so an access to an offset no model declares fails the test.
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

inline sim::PlatformConfig StrictPlatform() {
  sim::PlatformConfig platform;
  platform.strict = true;
  return platform;
}

// Registers of other blocks that engine code reads (port PLLs for the voltage
// decision, transcoder C at hand-over), declared as plain registers where no
// model of their own declares them yet, so that the strict machine accepts them.
inline void DeclareOtherBlocks(sim::RegisterFile& registers) {
  std::vector<uint32_t> offsets = {0x46010,  0x46014,  0x46020,  0x46030, 0x46034, 0x46038, 0x4603C, 0x164000, 0x164004,
                                   0x164080, 0x164084, 0x164280, 0x46108, 0x4610C, 0x46110, 0x46114, 0x72008};
  for (uint32_t port = 0; port < 4; port++) {
    for (uint32_t reg : {0x8D4u, 0xA00u, 0xA04u}) {
      offsets.push_back(0x168000 + 0x1000 * port + reg);
    }
  }
  for (uint32_t offset : offsets) {
    if (!registers.IsDeclared(offset)) {
      uint32_t value = registers.Peek(offset);
      registers.Declare(sim::engine::PlainRegister(offset, "STAND_IN", value));
    }
  }
}

struct EnginePlatform {
  explicit EnginePlatform(const sim::EngineModelConfig& config = {}, uint8_t simulationMode = 0,
                          const sim::PlatformConfig& identity = StrictPlatform())
      : platform({.simulationSetting = std::string(simulationMode != 0 ? "1" : "0"), .platform = identity}) {
    DeclareOtherBlocks(machine().Registers());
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
