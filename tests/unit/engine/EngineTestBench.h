// A fresh machine with the engine models, the driver image reset and attached
// to it, for the unit tests of engine initialisation, power wells and the CD
// clock. Boot services provide only Stall, which advances a virtual clock and
// is recorded in the access trace: the engine code uses nothing else.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/HostHardware.h"
#include "host/HostImage.h"
#include "base/UefiLib.h"
#include "gal/core/GfxMmio.h"
#include "sim/machine/Machine.h"
#include "sim/machine/models/engine/EngineModels.h"

namespace engine_test {

inline uint64_t gVirtualUs = 0;
inline sim::Machine* gStallMachine = nullptr;

inline EFI_STATUS EFIAPI VirtualStall(UINTN Microseconds) {
  gVirtualUs += Microseconds;
  if (gStallMachine != nullptr) {
    gStallMachine->AccessTrace().RecordStall(Microseconds);
  }
  return EFI_SUCCESS;
}

inline sim::PlatformConfig StrictPlatform() {
  sim::PlatformConfig platform;
  platform.gfxCommand = sim::pci::kCommandMemorySpace | sim::pci::kCommandBusMaster;
  platform.strict = true;
  return platform;
}

// Registers of other blocks that engine code reads (port PLLs for the voltage
// decision, transcoder C at hand-over), declared as plain registers so that a
// strict machine accepts them until those blocks have models of their own.
inline void DeclareOtherBlocks(sim::RegisterFile& registers) {
  std::vector<uint32_t> offsets = {0x46010, 0x46014, 0x46020, 0x46030, 0x46034, 0x46038, 0x4603C,
                                   0x164000, 0x164004, 0x164080, 0x164084, 0x164280, 0x46108,
                                   0x4610C, 0x46110, 0x46114, 0x72008};
  for (uint32_t port = 0; port < 4; port++) {
    for (uint32_t reg : {0x8D4u, 0xA00u, 0xA04u}) {
      offsets.push_back(0x168000 + 0x1000 * port + reg);
    }
  }
  for (uint32_t offset : offsets) {
    registers.Declare(sim::engine::PlainRegister(offset, "STAND_IN"));
  }
}

struct Bench {
  explicit Bench(const sim::EngineModelConfig& config = {}, uint8_t simulationMode = 0,
                 const sim::PlatformConfig& platform = StrictPlatform())
      : machine(platform) {
    tavix::host::ResetDriverImageState();
    bootServices = {};
    bootServices.Stall = VirtualStall;
    gBS = &bootServices;
    gVirtualUs = 0;
    gStallMachine = &machine;
    machine.AccessTrace().SetTimeSource([] { return gVirtualUs; });
    DeclareOtherBlocks(machine.Registers());
    models = sim::InstallEngineModels(machine, config);
    tavix::host::AttachMachine(&machine);
    tavix::host::SetDebugSink([this](std::string_view line) { log.emplace_back(line); });
    SimulationMode = simulationMode;
    // The register aperture as engine initialisation would have found it.
    GfxMmioBase = machine.RegisterBase();
  }
  ~Bench() {
    tavix::host::SetDebugSink({});
    tavix::host::AttachMachine(nullptr);
    gStallMachine = nullptr;
    gBS = nullptr;
  }

  sim::RegisterFile& regs() { return machine.Registers(); }
  uint32_t Peek(uint32_t offset) { return machine.Registers().Peek(offset); }
  bool Logged(const std::string& text) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  size_t CountLogged(const std::string& text) const {
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  sim::Machine machine;
  sim::EngineModels models;
  EFI_BOOT_SERVICES bootServices{};
  std::vector<std::string> log;
};

}  // namespace engine_test
