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
  void SetDelayReads(unsigned gate, uint32_t reads) { delayReads_[gate] = reads; }

 private:
  // Gate n reports once its well is up and, with a delay, after that many
  // further reads of the register.
  uint32_t Value(uint32_t stored) {
    uint32_t value = stored & ~0x0F800000u;
    for (unsigned gate = 0; gate <= 4; gate++) {
      bool up = gate == 0 || wells_.StateOn("power_well_" + std::to_string(gate));
      if (!distributed_[gate] || !up) {
        continue;
      }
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
constexpr uint32_t kDePllEnable = 0x46070;
constexpr uint32_t kCdClkCtl = 0x46000;
constexpr uint32_t kSwf06 = 0x4F018;
constexpr uint32_t kDssm = 0x51004;
constexpr uint32_t kScratchPad = 0x4F060;
constexpr uint32_t kPipeCapability = 0x51000;
constexpr uint32_t kTranscoderCConf = 0x72008;
constexpr uint32_t kGtt = 0x800000;
constexpr uint32_t kGttEntries = 1u << 20;
constexpr uint32_t kComboPhyBase[2] = {0x162000, 0x6C000};
constexpr uint32_t kComboPhyMisc[2] = {0x64C00, 0x64C04};

// Every request/state register of the handle, for lookups and resets.
std::array<HandshakeRegister*, 6> AllHandshakes(const EngineModels& handle) {
  return {handle.powerWells, handle.auxIo, handle.ddiIo, handle.dbuf[0], handle.dbuf[1], handle.dePll};
}

bool WellUp(uint32_t wellControl, unsigned well) { return (wellControl & (1u << (2 * well - 2))) != 0; }

// A model that only owns what the register file keeps.
class RegisterModel : public DeviceModel {
 public:
  explicit RegisterModel(const char* name) : name_(name) {}
  const char* Name() const override { return name_; }
  std::vector<std::unique_ptr<HandshakeRegister>> handshakes;
  std::unique_ptr<engine::FuseStatus> fuses;
  std::unique_ptr<engine::PowerController> powerController;

 private:
  const char* name_;
};

std::vector<HandshakePair> PowerWellPairs() {
  std::vector<HandshakePair> pairs;
  for (unsigned well = 1; well <= 4; well++) {
    HandshakePair pair =
        engine::MakePair("power_well_" + std::to_string(well), 1u << (2 * well - 1), 1u << (2 * well - 2));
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
    unsigned well = channel == 0 ? 1 : 3;
    auto wellUp = [&registers, well](uint32_t) { return WellUp(registers.Peek(kPowerWellControl), well); };
    std::string letter(1, static_cast<char>('a' + channel));
    pairs.push_back(engine::MakePair("aux_" + letter, 1u << (2 * channel + 1), 1u << (2 * channel), wellUp));
    if (channel >= 2) {
      pairs.push_back(engine::MakePair("aux_" + letter + "_flx", 1u << (17 + 2 * (channel - 2)),
                                       1u << (16 + 2 * (channel - 2)), wellUp));
    }
  }
  return pairs;
}

std::vector<HandshakePair> DdiIoPairs() {
  std::vector<HandshakePair> pairs;
  for (unsigned ddi = 0; ddi < 6; ddi++) {
    pairs.push_back(
        engine::MakePair("ddi_" + std::string(1, static_cast<char>('a' + ddi)), 1u << (2 * ddi + 1), 1u << (2 * ddi)));
  }
  return pairs;
}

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

uint32_t DePllRatioFor(uint32_t decimal, uint32_t referenceKhz) {
  double frequencyMhz = decimal / 2.0 + 1.0;
  return static_cast<uint32_t>(std::lround(2.0 * frequencyMhz * 1000.0 / referenceKhz));
}

void InstallPowerModels(Machine& machine, EngineModels& handle) {
  RegisterFile& registers = machine.Registers();
  auto model = std::make_unique<RegisterModel>("engine power wells and IO power");
  auto add = [&](uint32_t offset, const char* name, std::vector<HandshakePair> pairs, uint32_t readOnly = 0) {
    model->handshakes.push_back(
        std::make_unique<HandshakeRegister>(registers, offset, name, std::move(pairs), 0, readOnly));
    return model->handshakes.back().get();
  };
  handle.powerWells = add(kPowerWellControl, "PWR_WELL_CTL2", PowerWellPairs());
  handle.auxIo = add(kAuxIoControl, "PWR_WELL_CTL_AUX2", AuxIoPairs(registers));
  handle.ddiIo = add(kDdiIoControl, "PWR_WELL_CTL_DDI2", DdiIoPairs());
  handle.dbuf[0] = add(kDbufControl[0], "DBUF_CTL_S1", {engine::MakePair("dbuf_1", 1u << 31, 1u << 30)});
  handle.dbuf[1] = add(kDbufControl[1], "DBUF_CTL_S2", {engine::MakePair("dbuf_2", 1u << 31, 1u << 30)});
  model->fuses = std::make_unique<engine::FuseStatus>(registers, *handle.powerWells);
  handle.fuses = model->fuses.get();
  machine.AddModel(std::move(model));
}

void InstallClockModels(Machine& machine, EngineModels& handle) {
  RegisterFile& registers = machine.Registers();
  auto model = std::make_unique<RegisterModel>("engine display clocks");
  model->handshakes.push_back(std::make_unique<HandshakeRegister>(
      registers, kDePllEnable, "DE_PLL_ENABLE",
      std::vector<HandshakePair>{
          engine::MakePair("de_pll", 1u << 31, 1u << 30, [](uint32_t value) { return (value & 0xFF) != 0; })}));
  handle.dePll = model->handshakes.back().get();
  registers.Declare(PlainRegister(kCdClkCtl, "CDCLK_CTL"));
  registers.Declare(PlainRegister(kSwf06, "SWF06"));
  registers.Declare(PlainRegister(kDssm, "DSSM", 0, 0xFFFFFFFF));
  model->powerController = std::make_unique<engine::PowerController>(registers, PowerControllerConfig{});
  handle.powerController = model->powerController.get();
  machine.AddModel(std::move(model));
}

uint32_t PipeCapability(const std::vector<char>& fusedOff) {
  uint32_t value = 0;
  for (char pipe : fusedOff) {
    value |= pipe == 'A' ? 1u << 30 : pipe == 'B' ? 1u << 21 : 1u << 28;
  }
  return value;
}

void DeclareComboPhys(RegisterFile& registers) {
  for (unsigned phy = 0; phy < 2; phy++) {
    uint32_t base = kComboPhyBase[phy];
    std::string suffix = phy == 0 ? "_A" : "_B";
    registers.Declare(PlainRegister(kComboPhyMisc[phy], "PHY_MISC" + suffix));
    registers.Declare(PlainRegister(base + 0x014, "PORT_CL_DW5" + suffix));
    registers.Declare(PlainRegister(base + 0x030, "PORT_CL_DW12" + suffix));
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
    decl.onRead = [source](const RegisterRead&) { return source(); };
    registers.Declare(decl);
  };
  mirror(0x108040, "GGC", [&gfx] { return uint32_t{gfx.Peek16(pci::kGfxGgc)}; });
  mirror(0x1080C0, "BDSM", [&gfx] { return gfx.Peek32(pci::kGfxBdsm); });
  mirror(0x1080C4, "BDSM_HI", [&gfx] { return gfx.Peek32(pci::kGfxBdsm + 4); });
}

void InstallPlatformRegisters(Machine& machine) {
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
  DeclareComboPhys(registers);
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
}

// The CD clock as earlier firmware left it: CDCLK_CTL, SWF06 and, with a
// frequency programmed, the DE PLL running at the matching ratio.
void ApplyFirmwareClock(RegisterFile& registers, const EngineModels& handle, const EngineModelConfig& config) {
  registers.Poke(kCdClkCtl, 0);
  registers.Poke(kDePllEnable, 0);
  if (config.cdClockDecimal != 0) {
    registers.Poke(kCdClkCtl, config.cdClockDecimal | 0x380000);
    uint32_t referenceKhz = ReferenceKhzOf(ReferenceCode(config));
    if (referenceKhz != 0) {
      registers.Poke(kDePllEnable, DePllRatioFor(config.cdClockDecimal, referenceKhz));
      handle.dePll->SetOnAtHandOver("de_pll");
    }
  }
  uint32_t swf06 = config.swf06Decimal.value_or(config.inherited.Lit() ? config.cdClockDecimal : 0);
  registers.Poke(kSwf06, swf06);
}

// Displays left lit: their wells, buffers and AUX channels are up.
void ApplyInheritedDisplays(RegisterFile& registers, const EngineModels& handle, const EngineModelConfig& config) {
  const InheritedDisplays& inherited = config.inherited;
  for (HandshakeRegister* reg : {handle.powerWells, handle.auxIo, handle.ddiIo, handle.dbuf[0], handle.dbuf[1]}) {
    registers.Poke(reg->Offset(), 0);
  }
  registers.Poke(kScratchPad, inherited.scratchPad);
  if (inherited.Lit()) {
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
  for (HandshakeRegister* reg : AllHandshakes(handle)) {
    for (HandshakePair& pair : reg->Pairs()) {
      pair.behaviour = {};
      pair.pendingReads = 0;
    }
  }
  for (const auto& [name, behaviour] : config.pairFaults) {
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
  InstallPowerModels(machine, handle);
  InstallClockModels(machine, handle);
  InstallPlatformRegisters(machine);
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
  ApplyFaults(models, config);
}

}  // namespace sim
