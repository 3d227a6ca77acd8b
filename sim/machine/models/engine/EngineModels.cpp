/*
 * Builds the display engine's core register models on a machine and puts them into the state a
 * configuration describes. InstallEngineModels adds the power registers, then the clocks, then the
 * remaining platform registers, and ends with ConfigureEngineModels, which can also be called
 * later to set a new starting state. The machine owns the models; the EngineModels handle carries
 * raw pointers to them, which the helpers and the rule checks share. Writes to the power registers
 * pass through PowerRules, which reports a broken order of steps, and the fuse status is worked
 * out from the power wells when it is read.
 */
#include "sim/machine/models/engine/EngineModels.h"

#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "sim/machine/Machine.h"
#include "sim/machine/Pci.h"

namespace sim {

namespace engine {

// Fuse distribution status (0x42000): power gate 0 is distributed from reset,
// gate n (1..4) once power well n is up. A gate can be switched to never
// report.
class FuseStatus {
 public:
  FuseStatus(RegisterFile& registers, HandshakeRegister& wells) : wells_(wells) {
    RegisterDecl decl = PlainRegister(0x42000, "FUSE_STATUS", 0, 0xFFFFFFFF);
    decl.onRead = [this](const RegisterRead& read) { return Value(read.stored); };
    registers.Declare(decl);
  }
  void SetDistributed(unsigned gate, bool distributed) { distributed_[gate] = distributed; }
  // Reported, or will be at the next read once the well is up.
  bool Distributed(unsigned gate) const { return distributed_[gate] && delayReads_[gate] == 0; }
  void SetDelayReads(unsigned gate, uint32_t reads) { delayReads_[gate] = reads; }

 private:
  // Gate n reports once its well is up and, with a delay, after that many
  // further reads of the register.
  uint32_t Value(uint32_t stored) {
    // Bits 27 to 23 belong to gates 0 to 4 in that order and are worked out afresh on each read;
    // the other bits come from the stored value.
    uint32_t value = stored & ~0x0F800000u;
    for (unsigned gate = 0; gate <= 4; gate++) {
      // Gate 0 has no power well behind it, so the test stops before looking up a pair named
      // power_well_0, which PowerWellPairs does not make.
      bool up = gate == 0 || wells_.StateOn("power_well_" + std::to_string(gate));
      if (!distributed_[gate] || !up) {
        continue;
      }
      // The countdown runs only while the gate is distributed and its well is up. With a delay of
      // 2, two such reads leave the bit clear and the third shows it. A well that goes down later
      // does not start the delay again.
      if (delayReads_[gate] > 0) {
        delayReads_[gate]--;
        continue;
      }
      value |= 1u << (27 - gate);
    }
    return value;
  }

  HandshakeRegister& wells_;
  bool distributed_[5] = {true, true, true, true, true};
  uint32_t delayReads_[5] = {0, 0, 0, 0, 0};
};

}  // namespace engine

namespace {

using engine::HandshakePair;
using engine::HandshakeRegister;
using engine::PlainRegister;

constexpr uint32_t kPowerWellControl = 0x45400;
constexpr uint32_t kAuxIoControl = 0x45440;
constexpr uint32_t kDdiIoControl = 0x45450;
constexpr uint32_t kDbufControl[2] = {0x45008, 0x44FE8};
using engine::kCdClkCtl;
constexpr uint32_t kSwf06 = 0x4F018;
constexpr uint32_t kDssm = 0x51004;
constexpr uint32_t kScratchPad = 0x4F060;
constexpr uint32_t kPipeCapability = 0x51000;
constexpr uint32_t kTranscoderCConf = 0x72008;
constexpr uint32_t kGtt = 0x800000;
constexpr uint32_t kGttEntries = 1u << 20;
constexpr uint32_t kComboPhyBase[2] = {0x162000, 0x6C000};
constexpr uint32_t kComboPhyMisc[2] = {0x64C00, 0x64C04};

// Virtual time a power well, IO power switch or buffer slice takes to follow
// its request; an AUX channel released without a poll is given 10 µs by the
// driver and is off well before.
constexpr uint32_t kAcknowledgeUs = 2;
constexpr uint32_t kAuxReleaseUs = 5;

// Every request/state register of the handle, for lookups and resets.
std::array<HandshakeRegister*, 5> AllHandshakes(const EngineModels& handle) {
  return {handle.powerWells, handle.auxIo, handle.ddiIo, handle.dbuf[0], handle.dbuf[1]};
}

// Well n reports its state in bit 2n-2, with its request one bit higher: well 3 is up when bit 4
// is set. Well numbers start at 1; 0 would give a wrapped shift count.
bool WellUp(uint32_t wellControl, unsigned well) { return (wellControl & (1u << (2 * well - 2))) != 0; }

std::string Letter(unsigned index, char first = 'A') { return std::string(1, static_cast<char>(first + index)); }

// The well DDI IO of DDI A..F needs: the combo ports A and B sit in well 1,
// the Type-C ports in well 3 (as their AUX channels).
unsigned DdiWell(unsigned ddi) { return ddi < 2 ? 1 : 3; }

HandshakePair Timed(HandshakePair pair, std::string eventModel, uint32_t releaseUs = kAcknowledgeUs) {
  pair.eventModel = std::move(eventModel);
  pair.ackUs = kAcknowledgeUs;
  pair.releaseUs = releaseUs;
  return pair;
}

class PowerRules;

// A model that only owns what the register file keeps.
class RegisterModel : public DeviceModel {
 public:
  explicit RegisterModel(const char* name) : name_(name) {}
  const char* Name() const override { return name_; }
  // Members are destroyed in reverse order, so the handshake registers outlive the fuse status and
  // the rules that refer to them. The handle's raw pointers aim at these heap objects.
  std::vector<std::unique_ptr<HandshakeRegister>> handshakes;
  std::unique_ptr<engine::FuseStatus> fuses;
  std::unique_ptr<engine::PowerController> powerController;
  std::unique_ptr<engine::DePll> dePll;
  std::unique_ptr<PowerRules> powerRules;

 private:
  const char* name_;
};

std::vector<HandshakePair> PowerWellPairs() {
  std::vector<HandshakePair> pairs;
  for (unsigned well = 1; well <= 4; well++) {
    HandshakePair pair =
        Timed(engine::MakePair("power_well_" + std::to_string(well), 1u << (2 * well - 1), 1u << (2 * well - 2)),
              "power well " + std::to_string(well));
    // Wells come up in order: well n acknowledges only while the state bit of well n-1 is set in
    // the same register, so a request for well 2 stays unanswered until well 1 is up. The lambda
    // copies well because the loop variable is gone when it runs.
    if (well > 1) {
      pair.canAcknowledge = [well](uint32_t value) { return WellUp(value, well - 1); };
    }
    pairs.push_back(pair);
  }
  return pairs;
}

std::vector<HandshakePair> AuxIoPairs(RegisterFile& registers) {
  std::vector<HandshakePair> pairs;
  for (unsigned channel = 0; channel < 6; channel++) {
    // Channel A sits in well 1 and B to F in well 3. AuxWellOfRequest repeats this mapping for the
    // rules, so the two must change together.
    unsigned well = channel == 0 ? 1 : 3;
    auto wellUp = [&registers, well](uint32_t) { return WellUp(registers.Peek(kPowerWellControl), well); };
    std::string letter = Letter(channel, 'a');
    pairs.push_back(Timed(engine::MakePair("aux_" + letter, 1u << (2 * channel + 1), 1u << (2 * channel), wellUp),
                          "AUX IO " + Letter(channel), kAuxReleaseUs));
    if (channel >= 2) {
      pairs.push_back(Timed(engine::MakePair("aux_" + letter + "_flx", 1u << (17 + 2 * (channel - 2)),
                                             1u << (16 + 2 * (channel - 2)), wellUp),
                            "AUX IO " + Letter(channel) + " FLX", kAuxReleaseUs));
    }
  }
  return pairs;
}

std::vector<HandshakePair> DdiIoPairs(RegisterFile& registers) {
  std::vector<HandshakePair> pairs;
  for (unsigned ddi = 0; ddi < 6; ddi++) {
    unsigned well = DdiWell(ddi);
    auto wellUp = [&registers, well](uint32_t) { return WellUp(registers.Peek(kPowerWellControl), well); };
    pairs.push_back(Timed(engine::MakePair("ddi_" + Letter(ddi, 'a'), 1u << (2 * ddi + 1), 1u << (2 * ddi), wellUp),
                          "DDI IO " + Letter(ddi)));
  }
  return pairs;
}

// The well each AUX IO pair needs, by the pair's request bit.
unsigned AuxWellOfRequest(uint32_t requestBit) { return requestBit == 1u << 1 ? 1 : 3; }

// The hardware's rules for the power registers; see EngineModels.h.
class PowerRules {
 public:
  // The handle's power registers must be in place.
  PowerRules(RegisterFile& registers, const EngineModels& handle) : registers_(registers), handle_(handle) {}

  // The checks receive the write as const and return nothing, so they can report a write but not
  // change it. They capture this, so the rules object must stay alive as long as the registers are
  // written.
  void Install() {
    handle_.powerWells->SetWriteCheck([this](const RegisterWrite& w) { CheckWellsOff(w); });
    handle_.auxIo->SetWriteCheck([this](const RegisterWrite& w) {
      CheckNeedsWell(w, *handle_.auxIo, [](const HandshakePair& p) { return AuxWellOfRequest(p.requestBit); });
      CheckAuxLaneOnRelease(w);
    });
    handle_.ddiIo->SetWriteCheck([this](const RegisterWrite& w) {
      CheckNeedsWell(w, *handle_.ddiIo, [](const HandshakePair& p) {
        unsigned ddi = 0;
        // Finds the DDI from its request bit: DDI C requests at bit 5, and 1 << 5 shifted right by
        // 5 gives 1 at ddi 2. The loop ends only for a single bit at an odd position, which is
        // what DdiIoPairs makes.
        while ((p.requestBit >> (2 * ddi + 1)) != 1) {
          ddi++;
        }
        return DdiWell(ddi);
      });
    });
    for (HandshakeRegister* slice : handle_.dbuf) {
      slice->SetWriteCheck([this, slice](const RegisterWrite& w) {
        CheckNeedsWell(w, *slice, [](const HandshakePair&) { return 1u; });
      });
    }
  }

  // The combo PHY AUX lane (CL DW12 bit 0 of PHY A, B) is switched on only
  // while its AUX IO channel is requested.
  void CheckAuxLaneEnable(const RegisterWrite& write, unsigned phy) {
    // Acts on a write that turns bit 0 from 0 to 1; writing 1 again reports nothing. The channel's
    // request bit is enough, whether or not the channel has acknowledged.
    if ((write.merged & ~write.old & 1u) != 0 && (registers_.Peek(kAuxIoControl) & (1u << (2 * phy + 1))) == 0) {
      Report(write.offset, phy == 0 ? "PORT_CL_DW12_A" : "PORT_CL_DW12_B",
             "AUX lane enabled while AUX IO " + Letter(phy) + " is not requested");
    }
  }

 private:
  void Report(uint32_t offset, const std::string& name, const std::string& rule) {
    registers_.Faults().ReportRule(offset, name, rule);
  }

  bool WellOn(unsigned well) { return WellUp(handle_.powerWells->Current(), well); }

  // A request that sets a pair whose well is not up.
  void CheckNeedsWell(const RegisterWrite& write, HandshakeRegister& reg,
                      const std::function<unsigned(const HandshakePair&)>& wellOf) {
    // Each pair whose request bit rises in this write is judged on its own, so one write can lead
    // to several reports. Requests that were already set are skipped.
    for (const HandshakePair& pair : reg.Pairs()) {
      if ((write.merged & ~write.old & pair.requestBit) == 0) {
        continue;
      }
      unsigned well = wellOf(pair);
      if (!WellOn(well)) {
        Report(write.offset, registers_.NameOf(write.offset),
               pair.eventModel + " requested while power well " + std::to_string(well) + " is not up");
      }
    }
  }

  // What is still requested or on in a register, for the well it needs.
  std::string StillPowered(HandshakeRegister& reg, unsigned well,
                           const std::function<unsigned(const HandshakePair&)>& wellOf) {
    uint32_t value = reg.Current();
    for (const HandshakePair& pair : reg.Pairs()) {
      // The state bit counts as well as the request, because a released pair stays on for its
      // release time and still needs the well. The first match is returned; an empty string means
      // nothing uses the well.
      if (wellOf(pair) == well && (value & (pair.requestBit | pair.stateBit)) != 0) {
        return pair.eventModel;
      }
    }
    return "";
  }

  void CheckWellsOff(const RegisterWrite& write) {
    uint32_t current = handle_.powerWells->Current();
    for (unsigned well = 1; well <= 4; well++) {
      uint32_t request = 1u << (2 * well - 1);
      if ((write.old & ~write.merged & request) == 0) {
        continue;
      }
      // A well above counts while it is up and its fuses were distributed: one
      // that never came up properly is not in use.
      std::string under;
      // Distributed is false while a read delay is still counting, so a well above whose fuses
      // have not reported yet does not hold this one.
      if (well < 4 && WellUp(current, well + 1) && handle_.fuses->Distributed(well + 1)) {
        under = "power well " + std::to_string(well + 1);
      }
      // The search stops at the first user found, so a well gives at most one report per write.
      // Wells 2 and 4 have no AUX, DDI or buffer users; for well 2 the well above decides, and for
      // well 4 nothing is reported.
      if (under.empty()) {
        under =
            StillPowered(*handle_.auxIo, well, [](const HandshakePair& p) { return AuxWellOfRequest(p.requestBit); });
      }
      if (under.empty()) {
        under = StillPowered(*handle_.ddiIo, well, [](const HandshakePair& p) {
          unsigned ddi = 0;
          while ((p.requestBit >> (2 * ddi + 1)) != 1) {
            ddi++;
          }
          return DdiWell(ddi);
        });
      }
      for (HandshakeRegister* slice : handle_.dbuf) {
        if (under.empty()) {
          under = StillPowered(*slice, well, [](const HandshakePair&) { return 1u; });
        }
      }
      if (!under.empty()) {
        Report(write.offset, "PWR_WELL_CTL2",
               "power well " + std::to_string(well) + " switched off while " + under + " is still requested or on");
      }
    }
  }

  // AUX IO A and B are released only after their PHY AUX lane is off.
  void CheckAuxLaneOnRelease(const RegisterWrite& write) {
    for (unsigned phy = 0; phy < 2; phy++) {
      uint32_t request = 1u << (2 * phy + 1);
      // CL DW12 bit 0 is the lane enable that CheckAuxLaneEnable watches. Together the two checks
      // demand the order request, lane on, lane off, release.
      uint32_t lane = registers_.Peek(kComboPhyBase[phy] + 0x030) & 1u;
      if ((write.old & ~write.merged & request) != 0 && lane != 0) {
        Report(write.offset, "PWR_WELL_CTL_AUX2",
               "AUX IO " + Letter(phy) + " released while its combo PHY AUX lane is still enabled");
      }
    }
  }

  RegisterFile& registers_;
  // Taken when the rules are built, so pointers set in the caller's handle afterwards, such as
  // dePll, do not arrive here.
  EngineModels handle_;  // a copy: the pointers to the power registers
};

uint32_t ReferenceCode(const EngineModelConfig& config) {
  if (config.referenceCode) {
    return *config.referenceCode;
  }
  switch (config.referenceClockKhz) {
    case 19200: return 0;
    case 24000: return 1;
    default: return 2;
  }
}

// The reference frequency a DSSM code stands for; 0 for an invalid code.
uint32_t ReferenceKhzOf(uint32_t code) {
  static constexpr uint32_t kByCode[] = {19200, 24000, 38400};
  return code < 3 ? kByCode[code] : 0;
}

// The DE PLL ratio that makes the CD clock of a CDCLK_CTL decimal from the
// reference; 0 when none does.
uint32_t DePllRatioFor(uint32_t decimal, uint32_t referenceKhz) {
  if (referenceKhz == 0) {
    return 0;
  }
  // Example: decimal 0x518 is 1304, so 653 MHz; 2 x 653000 / 38400 is 34.01, rounded to ratio 34,
  // which makes 652800 kHz.
  double frequencyMhz = decimal / 2.0 + 1.0;
  uint32_t ratio = static_cast<uint32_t>(std::lround(2.0 * frequencyMhz * 1000.0 / referenceKhz));
  uint32_t madeKhz = referenceKhz * ratio / 2;
  // Rounding the ratio would let a near miss through, so the decimal is worked back from the clock
  // the ratio makes. 652800 kHz gives 1304, which matches 0x518; decimal 1300 also rounds to ratio
  // 34 but comes back as 1304, so the result is 0.
  bool decimalMatches = (2 * (madeKhz - 1000) + 500) / 1000 == decimal;
  return engine::DePll::RatioValid(ratio, referenceKhz) && decimalMatches ? ratio : 0;
}

PowerRules& InstallPowerModels(Machine& machine, EngineModels& handle) {
  RegisterFile& registers = machine.Registers();
  auto model = std::make_unique<RegisterModel>("engine power wells and IO power");
  // Bits outside the request/state pairs are reserved.
  auto add = [&](uint32_t offset, const char* name, std::vector<HandshakePair> pairs, uint32_t reserved = 0) {
    model->handshakes.push_back(
        std::make_unique<HandshakeRegister>(registers, offset, name, std::move(pairs), 0, 0, reserved));
    return model->handshakes.back().get();
  };
  // The reserved masks are the bits no pair uses: four wells fill bits 7:0, six AUX channels bits
  // 11:0 plus four FLX pairs in bits 23:16, and six DDIs bits 11:0.
  handle.powerWells = add(kPowerWellControl, "PWR_WELL_CTL2", PowerWellPairs(), 0xFFFFFF00);
  handle.auxIo = add(kAuxIoControl, "PWR_WELL_CTL_AUX2", AuxIoPairs(registers), 0xFF00F000);
  handle.ddiIo = add(kDdiIoControl, "PWR_WELL_CTL_DDI2", DdiIoPairs(registers), 0xFFFFF000);
  auto dbufUp = [&registers](uint32_t) { return WellUp(registers.Peek(kPowerWellControl), 1); };
  handle.dbuf[0] = add(kDbufControl[0], "DBUF_CTL_S1",
                       {Timed(engine::MakePair("dbuf_1", 1u << 31, 1u << 30, dbufUp), "DBUF slice 1")});
  handle.dbuf[1] = add(kDbufControl[1], "DBUF_CTL_S2",
                       {Timed(engine::MakePair("dbuf_2", 1u << 31, 1u << 30, dbufUp), "DBUF slice 2")});
  for (const auto& reg : model->handshakes) {
    reg->Attach([&machine] { return machine.AccessTrace().Now(); }, &machine.Events());
  }
  model->fuses = std::make_unique<engine::FuseStatus>(registers, *handle.powerWells);
  handle.fuses = model->fuses.get();
  // After the fuses: the rules read them.
  model->powerRules = std::make_unique<PowerRules>(registers, handle);
  model->powerRules->Install();
  // The reference stays good after the model is handed over, because the rules live on the heap
  // and only the owner changes.
  PowerRules& rules = *model->powerRules;
  machine.AddModel(std::move(model));
  return rules;
}

void InstallClockModels(Machine& machine, EngineModels& handle) {
  RegisterFile& registers = machine.Registers();
  auto model = std::make_unique<RegisterModel>("engine display clocks");
  model->powerController = std::make_unique<engine::PowerController>(registers, PowerControllerConfig{});
  handle.powerController = model->powerController.get();
  engine::PowerController* controller = handle.powerController;
  // The PLL asks the controller for the voltage level and the controller asks the PLL for its
  // clock. The controller is therefore built first, the PLL gets a pointer to it, and Attach
  // closes the loop. The reference is looked up on each call, so a strap poked later takes effect.
  engine::DePll::Environment environment{
      .nowUs = [&machine] { return machine.AccessTrace().Now(); },
      .events = &machine.Events(),
      .referenceKhz = [&registers] { return ReferenceKhzOf(registers.Peek(kDssm) >> 29); },
      .voltageLevel = [controller] { return controller->CurrentVoltageLevel(); },
  };
  model->dePll = std::make_unique<engine::DePll>(registers, environment);
  handle.dePll = model->dePll.get();
  engine::DePll* dePll = handle.dePll;
  controller->Attach(&machine.Events(), [dePll] {
    // An output of 0 means the PLL is not locked; -1 is returned then, and LevelFor sees non-zero
    // frequencies only.
    uint32_t outputKhz = dePll->OutputCdClockKhz();
    return outputKhz != 0 ? engine::DePll::LevelFor(outputKhz) : -1;
  });
  registers.Declare(PlainRegister(kSwf06, "SWF06"));
  registers.Declare(PlainRegister(kDssm, "DSSM", 0, 0xFFFFFFFF));
  machine.AddModel(std::move(model));
}

uint32_t PipeCapability(const std::vector<char>& fusedOff) {
  uint32_t value = 0;
  for (char pipe : fusedOff) {
    // Repeated letters do no harm because the bits are ORed. Anything but A or B is taken as C, so
    // the list must hold A to C.
    value |= pipe == 'A' ? 1u << 30 : pipe == 'B' ? 1u << 21 : 1u << 28;
  }
  return value;
}

void DeclareComboPhys(RegisterFile& registers, PowerRules& rules, ModelEventLog& events) {
  for (unsigned phy = 0; phy < 2; phy++) {
    uint32_t base = kComboPhyBase[phy];
    std::string suffix = phy == 0 ? "_A" : "_B";
    registers.Declare(PlainRegister(kComboPhyMisc[phy], "PHY_MISC" + suffix));
    registers.Declare(PlainRegister(base + 0x014, "PORT_CL_DW5" + suffix));
    // CL DW10 bits 7:4: lanes 3..0 powered down.
    RegisterDecl dw10 = PlainRegister(base + 0x028, "PORT_CL_DW10" + suffix);
    dw10.onWrite = [&events, phy](const RegisterWrite& write) {
      // Records an event when bits 7:4 change, not on each write: going from 0x00 to 0xF0 gives
      // mask 15, and repeating 0xF0 gives nothing.
      if (((write.old ^ write.merged) & 0xF0) != 0) {
        events.Record(phy == 0 ? "combo PHY A" : "combo PHY B",
                      "lane power-down mask " + std::to_string((write.merged >> 4) & 0xF));
      }
      return write.merged;
    };
    registers.Declare(dw10);
    RegisterDecl dw12 = PlainRegister(base + 0x030, "PORT_CL_DW12" + suffix);
    dw12.onWrite = [&rules, phy](const RegisterWrite& write) {
      rules.CheckAuxLaneEnable(write, phy);
      return write.merged;
    };
    registers.Declare(dw12);
    registers.Declare(PlainRegister(base + 0x100, "PORT_COMP_DW0" + suffix));
    registers.Declare(PlainRegister(base + 0x104, "PORT_COMP_DW1" + suffix));
    registers.Declare(PlainRegister(base + 0x10C, "PORT_COMP_DW3" + suffix, 0, 0xFFFFFFFF));
    registers.Declare(PlainRegister(base + 0x124, "PORT_COMP_DW9" + suffix));
    registers.Declare(PlainRegister(base + 0x128, "PORT_COMP_DW10" + suffix));
  }
}

// Read-only mirrors of the graphics device's configuration words.
void DeclareConfigMirrors(RegisterFile& registers, PciFunction& gfx) {
  auto mirror = [&registers](uint32_t offset, const char* name, std::function<uint32_t()> source) {
    RegisterDecl decl = PlainRegister(offset, name, 0, 0xFFFFFFFF);
    // source is called on each read, so a change made to the PCI configuration word shows here
    // without another step. It is captured by copy because mirror's parameter is gone by then.
    decl.onRead = [source](const RegisterRead&) { return source(); };
    registers.Declare(decl);
  };
  mirror(0x108040, "GGC", [&gfx] { return uint32_t{gfx.Peek16(pci::kGfxGgc)}; });
  mirror(0x1080C0, "BDSM", [&gfx] { return gfx.Peek32(pci::kGfxBdsm); });
  mirror(0x1080C4, "BDSM_HI", [&gfx] { return gfx.Peek32(pci::kGfxBdsm + 4); });
}

void InstallPlatformRegisters(Machine& machine, PowerRules& rules) {
  RegisterFile& registers = machine.Registers();
  registers.Declare(PlainRegister(0xC2014, "SFUSE_STRAP", 0, 0xFFFFFFFF));
  registers.Declare(PlainRegister(0xC6204, "PCH_RAWCLK_FREQ"));
  registers.Declare(PlainRegister(kScratchPad, "DISPLAY_SCRATCH_PAD"));
  registers.Declare(PlainRegister(kPipeCapability, "PIPE_CAPABILITY_FUSES", 0, 0xFFFFFFFF));
  registers.Declare(PlainRegister(0x46408, "PCH_RESET_HANDSHAKE"));
  registers.Declare(PlainRegister(0x45038, "MBUS_ABOX_CTL"));
  for (uint32_t port = 0; port < 4; port++) {
    registers.Declare(
        PlainRegister(0x16881C + 0x1000 * port, "TC_PHY_AUX_CTL_" + std::string(1, static_cast<char>('C' + port))));
  }
  DeclareComboPhys(registers, rules, machine.Events());
  DeclareConfigMirrors(registers, machine.Gfx());
  registers.AddQwordArray(kGtt, kGttEntries, "GGTT");
}

// Fuses and straps: the reference clock code, the raw clock strap, the combo
// PHYs' process and voltage, the fused-off pipes.
void ApplyFuses(RegisterFile& registers, const EngineModelConfig& config) {
  registers.Poke(kDssm, ReferenceCode(config) << 29);
  registers.Poke(0xC2014, config.rawClock24Mhz ? 1u << 8 : 0u);
  registers.Poke(kPipeCapability, PipeCapability(config.fusedOffPipes));
  for (unsigned phy = 0; phy < 2; phy++) {
    uint32_t dw3 = static_cast<uint32_t>(config.comboPhy[phy].process & 7) << 26 |
                   static_cast<uint32_t>(config.comboPhy[phy].voltage & 3) << 24;
    registers.Poke(kComboPhyBase[phy] + 0x10C, dw3);
  }
}

void ApplyGraphicsControl(Machine& machine, const EngineModelConfig& config) {
  uint16_t ggc = machine.Gfx().Peek16(pci::kGfxGgc);
  if (config.stolenMemoryCode) {
    ggc = static_cast<uint16_t>((ggc & 0x00FF) | (*config.stolenMemoryCode << 8));
  }
  if (config.gttSizeCode) {
    ggc = static_cast<uint16_t>((ggc & ~0x00C0) | ((*config.gttSizeCode & 3) << 6));
  }
  machine.Gfx().Poke16(pci::kGfxGgc, ggc);
  // 8-byte entries filling the GTT the firmware allocated: 0, 2, 4 or 8 MB.
  static constexpr uint32_t kGttMb[4] = {0, 2, 4, 8};
  // Uses the size code in the final word, overridden or not. Code 2 gives 4 x 2^20 / 8 = 524288
  // entries, code 3 the whole array, and code 0 none.
  machine.Registers().LimitQwordArray(kGtt, kGttMb[(ggc >> 6) & 3] * (1u << 20) / 8);
}

// The CD clock as earlier firmware left it: CDCLK_CTL, SWF06 and, with a
// frequency programmed, the DE PLL running at the matching ratio.
void ApplyFirmwareClock(RegisterFile& registers, const EngineModels& handle, const EngineModelConfig& config) {
  // Cleared first so that a decimal of 0 leaves the clock register zero and the PLL off, also when
  // the models were running before.
  registers.Poke(kCdClkCtl, 0);
  handle.dePll->SetRunningAtHandOver(0);
  if (config.cdClockDecimal != 0) {
    registers.Poke(kCdClkCtl, config.cdClockDecimal | 0x380000);
    // A decimal that the reference cannot make leaves the PLL off.
    handle.dePll->SetRunningAtHandOver(DePllRatioFor(config.cdClockDecimal, ReferenceKhzOf(ReferenceCode(config))));
  }
  // An explicit swf06_decimal wins, even 0. Otherwise SWF06 matches the clock decimal when
  // displays are lit and is 0 when they are dark.
  uint32_t swf06 = config.swf06Decimal.value_or(config.inherited.Lit() ? config.cdClockDecimal : 0);
  registers.Poke(kSwf06, swf06);
}

// Displays left lit: their wells, buffers and AUX channels are up.
void ApplyInheritedDisplays(RegisterFile& registers, const EngineModels& handle, const EngineModelConfig& config) {
  const InheritedDisplays& inherited = config.inherited;
  // Drops the five power registers to 0 before any pair is set, so a second configuration does not
  // inherit wells or channels from the first.
  for (HandshakeRegister* reg : {handle.powerWells, handle.auxIo, handle.ddiIo, handle.dbuf[0], handle.dbuf[1]}) {
    registers.Poke(reg->Offset(), 0);
  }
  registers.Poke(kScratchPad, inherited.scratchPad);
  if (inherited.Lit()) {
    // Well 4 is added for transcoder C, and the loop runs upwards because each well above the
    // first depends on the one below.
    unsigned wells = inherited.transcoderC ? 4 : 3;
    for (unsigned well = 1; well <= wells; well++) {
      handle.powerWells->SetOnAtHandOver("power_well_" + std::to_string(well));
    }
    handle.dbuf[0]->SetOnAtHandOver("dbuf_1");
    handle.dbuf[1]->SetOnAtHandOver("dbuf_2");
  }
  // Transcoder C belongs to the transcoder block; only its enable bit is set
  // here, through the control face.
  registers.PokeBits(kTranscoderCConf, inherited.transcoderC ? 1u << 31 : 0u, inherited.transcoderC ? 0u : 1u << 31);
  for (char channel : inherited.auxIo) {
    handle.auxIo->SetOnAtHandOver("aux_" + std::string(1, static_cast<char>(channel - 'A' + 'a')));
  }
}

void ApplyFaults(const EngineModels& handle, const EngineModelConfig& config) {
  // Faults are removed everywhere before the new ones go in, so a pair missing from this config
  // behaves normally again.
  for (HandshakeRegister* reg : AllHandshakes(handle)) {
    for (HandshakePair& pair : reg->Pairs()) {
      pair.behaviour = {};
      pair.pendingReads = 0;
    }
  }
  handle.dePll->Pair().behaviour = {};
  handle.dePll->Pair().pendingReads = 0;
  for (const auto& [name, behaviour] : config.pairFaults) {
    // Pair reports an unknown name as invalid_argument; it becomes a configuration error here
    // because the name came from the configuration. Pairs earlier in the map have been changed by
    // then.
    try {
      handle.Pair(name).behaviour = behaviour;
    } catch (const std::invalid_argument&) {
      throw EngineConfigError("engine.faults: no request/state pair named '" + name + "'");
    }
  }
  for (unsigned gate = 0; gate <= 4; gate++) {
    handle.SetFuseDistributed(gate, true);
    handle.SetFuseDelayReads(gate, 0);
  }
  for (unsigned gate : config.undistributedFuses) {
    handle.SetFuseDistributed(gate, false);
  }
}

}  // namespace

engine::HandshakePair& EngineModels::Pair(const std::string& name) const {
  // The PLL's pair is not part of a HandshakeRegister, so it is compared separately. The method is
  // const yet returns a changeable pair, since the handle merely points at the models.
  if (dePll != nullptr && name == dePll->Pair().name) {
    return dePll->Pair();
  }
  for (HandshakeRegister* reg : AllHandshakes(*this)) {
    if (reg != nullptr) {
      if (HandshakePair* pair = reg->Find(name)) {
        return *pair;
      }
    }
  }
  throw std::invalid_argument("no request/state pair named " + name);
}

void EngineModels::SetFuseDistributed(unsigned gate, bool distributed) const {
  // FuseStatus indexes its five-entry arrays without a check, so the bound is enforced here.
  if (gate > 4) {
    throw std::invalid_argument("power gates are 0 to 4");
  }
  fuses->SetDistributed(gate, distributed);
}

uint32_t EngineModels::ReferenceKhz() const {
  return registers != nullptr ? ReferenceKhzOf(registers->Peek(kDssm) >> 29) : 0;
}

void EngineModels::SetFuseDelayReads(unsigned gate, uint32_t reads) const {
  if (gate > 4) {
    throw std::invalid_argument("power gates are 0 to 4");
  }
  fuses->SetDelayReads(gate, reads);
}

EngineModels InstallEngineModels(Machine& machine, const EngineModelConfig& config) {
  EngineModels handle;
  handle.registers = &machine.Registers();
  // The rules come out of the power step and go into the platform step, whose PHY registers call
  // them. Configuring comes last because it pokes registers that these steps declare.
  PowerRules& rules = InstallPowerModels(machine, handle);
  InstallClockModels(machine, handle);
  InstallPlatformRegisters(machine, rules);
  ConfigureEngineModels(machine, handle, config);
  return handle;
}

void ConfigureEngineModels(Machine& machine, const EngineModels& models, const EngineModelConfig& config) {
  RegisterFile& registers = machine.Registers();
  ApplyFuses(registers, config);
  ApplyGraphicsControl(machine, config);
  ApplyFirmwareClock(registers, models, config);
  ApplyInheritedDisplays(registers, models, config);
  models.powerController->Configure(config.powerController);
  // Runs last, so reads still pending on a pair from the steps before are cleared too; an unknown
  // pair name throws with the rest already applied.
  ApplyFaults(models, config);
}

}  // namespace sim
