// The simulated platform for the port tests: the engine platform (strict
// decode, the driver prepared for direct calls) with the port models, and
// display records built the way display enumeration builds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/DisplayDevice.h"
#include "sim/machine/Fault.h"
#include "sim/machine/models/port/PortModels.h"
#include "unit/engine/EnginePlatform.h"

namespace port_test {

constexpr uint32_t kDdiIo = 0x45450;
constexpr uint32_t kDpclka = 0x164280;
constexpr uint32_t kClockOff[6] = {1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 21};
constexpr uint32_t kFiaRequired = 0x1638C0;
constexpr uint32_t kFiaAssignment = 0x1638A0;

inline uint32_t BufCtl(unsigned ddi) { return 0x64000 + 0x100 * ddi; }
inline uint32_t TypeCClockSelect(unsigned ddi) { return 0x46108 + 4 * (ddi - 2); }

// A display record with its private data, as enumeration leaves it.
struct TestDisplay {
  TestDisplay(DISPLAY_TYPE type, DDI_TYPE ddi) {
    device.Signature = DISPLAY_DEVICE_SIGNATURE;
    device.DisplayType = type;
    device.DdiType = ddi;
    if (type == DisplayTypeEdp || type == DisplayTypeMipi) {
      device.DeviceClass = DeviceClassLfp;
      device.PrivateData = &lfp;
      device.PrivateDataSize = sizeof(lfp);
    } else {
      device.DeviceClass = DeviceClassEfp;
      device.PrivateData = &efp;
      device.PrivateDataSize = sizeof(efp);
    }
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  DISPLAY_DEVICE device{};
  EFP_PRIVATE_DATA efp{};
  LFP_PRIVATE_DATA lfp{};
  uint8_t mipiConfig[122]{};
};

struct PortBench : engine_test::EnginePlatform {
  explicit PortBench(uint8_t simulationMode = 0, const sim::EngineModelConfig& config = {})
      : engine_test::EnginePlatform(config, simulationMode), ports(sim::PortModelsOf(machine())) {}

  // What the buffer enable needs from other blocks: DDI IO power up and the
  // DDI's clock running (for a Type-C DDI from its Type-C PHY PLL).
  void PowerAndClock(unsigned ddi) {
    regs().PokeBits(kDdiIo, 3u << (2 * ddi), 0);
    regs().PokeBits(kDpclka, 0, kClockOff[ddi]);
    if (ddi >= 2) {
      regs().Poke(TypeCClockSelect(ddi), 0x8u << 28);
    }
  }
  // The lanes the FIA is asked for on DDI C..F.
  void RequireLanes(unsigned ddi, uint32_t lanes) {
    uint32_t shift = 4 * (ddi - 2);
    regs().Poke(kFiaRequired, (regs().Peek(kFiaRequired) & ~(0xFu << shift)) | lanes << shift);
  }

  // The message of the strict-mode error an action raises, or "" if none.
  template <typename Action>
  std::string StrictError(Action action) {
    try {
      action();
    } catch (const sim::StrictAccessError& error) {
      return error.what();
    }
    return "";
  }

  // Offsets of the writes since the set-up that fall inside [from, to).
  std::vector<uint32_t> WritesIn(uint32_t from, uint32_t to) {
    std::vector<uint32_t> offsets;
    for (uint32_t offset : trace().WrittenOffsets()) {
      if (offset >= from && offset < to) {
        offsets.push_back(offset);
      }
    }
    return offsets;
  }

  sim::PortModels& ports;
};

}  // namespace port_test
