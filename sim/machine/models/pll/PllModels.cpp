/*
 * Ties the port PLLs of a simulated display to the registers that configure them and to the DDIs
 * they clock. The constructor builds the PLL list and declares the registers, whose write hooks
 * report broken sequencing rules and record events but still let the written value through. PLL
 * outputs and routes are not cached: they are decoded from the register file on demand, so a query
 * reflects its present contents. ClockOf and DsiBitRateKbps follow the routing fields to a PLL,
 * require it to be locked, and turn its DCO and divider into a bit rate.
 */
#include "sim/machine/models/pll/PllModels.h"

#include <cmath>
#include <stdexcept>

namespace sim {

namespace {

using pll::PllKind;
using pll::PllOutput;
using pll::PortPllModel;

constexpr uint32_t kDssm = 0x51004;
constexpr uint32_t kCfcr0 = 0x164280;
// Bits 10 to 14 (0x7C00) and bit 21 (0x200000) are the six clock-off bits; the used mask below
// adds the two source fields in bits 3:0.
constexpr uint32_t kCfcr0Reset = 0x00207C00;  // every DDI clock off
constexpr uint32_t kCfcr0Used = 0x00207C0F;
// Indexed by DDI, 0 for A. DDI F sits apart at bit 21, so the bit cannot be computed by a shift
// from the index. A set bit means the clock is off.
constexpr uint32_t kClockOffBit[6] = {1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 21};
constexpr uint32_t kClockSelectBase = 0x46108;
constexpr uint32_t kClockSelectField = 0xF0000000;
constexpr uint32_t kDdiBufCtlBase = 0x64000;
constexpr uint32_t kDdiBufEnable = 1u << 31;
constexpr uint32_t kTypeCPhyBase = 0x168000;
// Paired by index with the names below, so both arrays must keep the same order and length.
constexpr uint32_t kTypeCPllRegisters[] = {0x92C, 0x8D4, 0x8D8, 0xA00, 0xA04, 0xA08, 0xA0C, 0xA10, 0xA14, 0xA18};
constexpr const char* kTypeCPllRegisterNames[] = {
    "MG_REFCLKIN_CTL",       "MG_CLKTOP2_HSCLKCTL", "MG_CLKTOP2_CORECLKCTL1",
    "MG_PLL_DIV0",           "MG_PLL_DIV1",         "MG_PLL_LF",
    "MG_PLL_FRAC_LOCK",      "MG_PLL_SSC",          "MG_PLL_BIAS",
    "MG_PLL_TDC_COLDST_BIAS"};
constexpr uint32_t kDsiEscapeDividers[] = {0x6B090, 0x6B890, 0x162190, 0x6C190};
constexpr const char* kDsiEscapeNames[] = {"DSI0_ESC_CLK_DIV", "DSI1_ESC_CLK_DIV", "DPHY_A_ESC_CLK_DIV",
                                           "DPHY_B_ESC_CLK_DIV"};

std::string DdiName(unsigned ddi) { return std::string("DDI ") + static_cast<char>('A' + ddi); }

std::string TypeCPllName(unsigned port) { return "TC" + std::to_string(port) + "_CLOCK_PLL"; }

// Ports count from 1: port 2 gives 0x169000.
uint32_t TypeCBase(unsigned port) { return kTypeCPhyBase + 0x1000 * (port - 1); }

// The FLX PLL clock a Type-C clock select code picks, in kHz; 0 for none.
uint32_t FlxClockOfCode(uint32_t code) {
  switch (code) {
    case 0xC: return 162000;
    case 0xD: return 270000;
    case 0xE: return 540000;
    case 0xF: return 810000;
    default: return 0;
  }
}

}  // namespace

// The order of these declarations fixes the indices SourceOf uses: 0 and 1 are DPLL0 and DPLL1, 2
// is FLXPLL, and 3 to 6 are the Type-C PLLs of ports 1 to 4. Inserting or reordering a PLL would
// silently route DDIs to the wrong one.
PllModels::PllModels(Machine& machine) : machine_(machine) {
  DeclareComboPll("DPLL0", PllKind::Combo, 0x46010, 0x164000);
  DeclareComboPll("DPLL1", PllKind::Combo, 0x46014, 0x164080);
  DeclareComboPll("FLXPLL", PllKind::Flx, 0x46020, 0x164100);
  for (unsigned port = 1; port <= 4; port++) {
    DeclareTypeCPll(port);
  }
  DeclareClockRouting();
  for (auto& pll : plls_) {
    PortPllModel* model = pll.get();
    // Lets a PLL name the DDIs it still feeds when it is disabled. The raw pointer stays good
    // because plls_ owns the model on the heap.
    model->clockedDdis = [this, model] { return DdisClockedBy(*model); };
  }
}

uint32_t PllModels::ReferenceKhz() const {
  // The top three bits select the reference: 0x40000000 >> 29 is 2, giving 38400 kHz. An unlisted
  // code gives 0, which the output methods turn into an invalid configuration.
  switch (machine_.Registers().Peek(kDssm) >> 29) {
    case 0: return 19200;
    case 1: return 24000;
    case 2: return 38400;
    default: return 0;
  }
}

// Decodes a CFGCR0/CFGCR1 pair into DCO frequency and total divider. The first problem found is
// the one kept, and the numbers are filled in even when the result is invalid.
PllOutput PllModels::ComboOutput(uint32_t cfgcr0) const {
  const RegisterFile& registers = machine_.Registers();
  uint32_t cr0 = registers.Peek(cfgcr0);
  uint32_t cr1 = registers.Peek(cfgcr0 + 4);
  PllOutput out;
  uint32_t pCode = (cr1 >> 2) & 0xF;
  uint32_t kCode = (cr1 >> 6) & 0x7;
  bool qEnable = (cr1 & (1u << 9)) != 0;
  uint32_t qRatio = (cr1 >> 10) & 0xFF;
  // The codes are sparse, so 0 marks an unsupported one. P code 4 means 5, while code 3 is
  // rejected.
  static constexpr int kPOfCode[16] = {0, 2, 3, 0, 5, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  static constexpr int kKOfCode[8] = {0, 1, 2, 0, 3, 0, 0, 0};
  if (kPOfCode[pCode] == 0) {
    out.problem = "P divider code " + std::to_string(pCode);
  } else if (kKOfCode[kCode] == 0) {
    out.problem = "K divider code " + std::to_string(kCode);
  } else if (qEnable && qRatio == 0) {
    out.problem = "Q divider enabled with ratio 0";
  }
  uint32_t reference = ReferenceKhz();
  if (reference == 0 && out.problem.empty()) {
    out.problem = "no reference clock";
  }
  out.valid = out.problem.empty();
  // Only the 38.4 MHz reference is halved. With it, an integer part of 421 and a fraction field of
  // 28672 (0.875) give 19200 x 421.875 = 8100000 kHz.
  double pllReference = reference == 38400 ? 19200.0 : reference;
  out.dcoKhz = pllReference * ((cr0 & 0x3FF) + ((cr0 >> 10) & 0x7FFF) / 32768.0);
  // Q counts only when its enable bit is set; otherwise the ratio field is ignored and the factor
  // is 1.
  out.divider = static_cast<double>(kPOfCode[pCode]) * kKOfCode[kCode] * (qEnable ? qRatio : 1);
  return out;
}

// Same contract as ComboOutput, but the reference is used unhalved and the feedback is split into
// M1 and M2.
PllOutput PllModels::TypeCOutput(unsigned port) const {
  const RegisterFile& registers = machine_.Registers();
  uint32_t base = TypeCBase(port);
  uint32_t div0 = registers.Peek(base + 0xA00);
  uint32_t m1 = registers.Peek(base + 0xA04) & 0xF;
  uint32_t hsClkCtl = registers.Peek(base + 0x8D4);
  static constexpr int kHsOfCode[4] = {2, 3, 5, 7};
  uint32_t ds = (hsClkCtl >> 8) & 0xF;
  PllOutput out;
  if (m1 == 0) {
    // Zero would stop the DCO, and the DS divider is accepted only from 1 to 10 although its field
    // can hold 15.
    out.problem = "feedback pre-divider M1 0";
  } else if (ds == 0 || ds > 10) {
    out.problem = "DS divider " + std::to_string(ds);
  }
  uint32_t reference = ReferenceKhz();
  if (reference == 0 && out.problem.empty()) {
    out.problem = "no reference clock";
  }
  out.valid = out.problem.empty();
  // The fraction has 22 bits, hence the division by 2^22, and counts only while bit 30 is set.
  // With M1 2, a 38400 kHz reference, integer 105 and fraction 0x1E0000 (0.46875), the DCO is 2 x
  // 38400 x 105.46875 = 8100000 kHz.
  double m2 = (div0 & 0xFF) + ((div0 & (1u << 30)) != 0 ? ((div0 >> 8) & 0x3FFFFF) / 4194304.0 : 0.0);
  out.dcoKhz = static_cast<double>(m1) * reference * m2;
  out.divider = static_cast<double>(kHsOfCode[(hsClkCtl >> 12) & 3]) * ds;
  return out;
}

void PllModels::DeclareComboPll(const std::string& name, PllKind kind, uint32_t enable, uint32_t cfgcr0) {
  // The output callback captures just the CFGCR0 offset and decodes the registers anew at every
  // call, so the PLL sees configuration written after construction.
  auto model = std::make_unique<PortPllModel>(machine_, name, kind, enable, std::vector<uint32_t>{cfgcr0, cfgcr0 + 4},
                                              [this, cfgcr0] { return ComboOutput(cfgcr0); });
  model->SetDcoRange(7998000, 10000000);
  // Taken before the move, which leaves model null. The write hooks below keep this pointer, and
  // growth of plls_ moves only the owning pointers, not the model.
  PortPllModel* pll = model.get();
  plls_.push_back(std::move(model));
  for (uint32_t index = 0; index < 2; index++) {
    RegisterDecl decl;
    decl.offset = cfgcr0 + 4 * index;
    decl.name = name + (index == 0 ? "_CFGCR0" : "_CFGCR1");
    decl.onWrite = [pll, offset = decl.offset, registerName = decl.name](const RegisterWrite& write) {
      // Reports a write at the wrong moment but does not block it: the merged value is returned
      // and takes effect.
      pll->CheckConfigWrite(offset, registerName);
      return write.merged;
    };
    machine_.Registers().Declare(decl);
  }
}

void PllModels::DeclareTypeCPll(unsigned port) {
  uint32_t base = TypeCBase(port);
  std::vector<uint32_t> offsets;
  for (uint32_t reg : kTypeCPllRegisters) {
    offsets.push_back(base + reg);
  }
  // The enable registers are consecutive words, so port 3 has its own at 0x46038.
  auto model = std::make_unique<PortPllModel>(machine_, TypeCPllName(port), PllKind::TypeC, 0x46030 + 4 * (port - 1),
                                              offsets, [this, port] { return TypeCOutput(port); });
  model->SetDcoRange(7992000, 10000000);
  PortPllModel* pll = model.get();
  plls_.push_back(std::move(model));
  for (size_t i = 0; i < offsets.size(); i++) {
    RegisterDecl decl;
    decl.offset = offsets[i];
    decl.name = std::string(kTypeCPllRegisterNames[i]) + "_PORT" + std::to_string(port);
    decl.onWrite = [pll, offset = decl.offset, registerName = decl.name](const RegisterWrite& write) {
      pll->CheckConfigWrite(offset, registerName);
      return write.merged;
    };
    machine_.Registers().Declare(decl);
  }
}

void PllModels::DeclareClockRouting() {
  RegisterFile& registers = machine_.Registers();
  RegisterDecl cfcr0;
  cfcr0.offset = kCfcr0;
  cfcr0.name = "DPCLKA_CFCR0";
  cfcr0.reset = kCfcr0Reset;
  cfcr0.reservedMask = ~kCfcr0Used;
  cfcr0.onWrite = [this](const RegisterWrite& write) { return OnCfcr0Write(write); };
  registers.Declare(cfcr0);
  // Only DDI C to F have a select register; A and B are routed by the low fields of DPCLKA_CFCR0.
  for (unsigned ddi = 2; ddi < 6; ddi++) {
    RegisterDecl select;
    select.offset = kClockSelectBase + 4 * (ddi - 2);
    select.name = "DDI_CLK_SEL_" + std::string(1, static_cast<char>('A' + ddi));
    select.reservedMask = ~kClockSelectField;
    select.onWrite = [this, ddi](const RegisterWrite& write) { return OnClockSelectWrite(ddi, write); };
    registers.Declare(select);
  }
  // These have no write hook and take no part in the bit rate calculations here.
  for (size_t i = 0; i < 4; i++) {
    RegisterDecl divider;
    divider.offset = kDsiEscapeDividers[i];
    divider.name = kDsiEscapeNames[i];
    registers.Declare(divider);
  }
}

// The routing values are parameters rather than read here, so a write hook can ask about the value
// being written. DDI A and B use only cfcr0, C to F only clockSelect. For example, DDI D (3) with
// select 0x80000000 has code 8 and gets plls_[4], the PLL of Type-C port 2.
pll::PortPllModel* PllModels::SourceOf(unsigned ddi, uint32_t cfcr0, uint32_t clockSelect) {
  if (ddi < 2) {
    uint32_t source = (cfcr0 >> (2 * ddi)) & 3;
    // Field values 2 and 3 select nothing; without this check they would index the FLX and first
    // Type-C PLLs.
    return source < 2 ? plls_[source].get() : nullptr;
  }
  uint32_t code = clockSelect >> 28;
  if (code == 8) {
    return plls_[3 + (ddi - 2)].get();
  }
  return FlxClockOfCode(code) != 0 ? plls_[2].get() : nullptr;
}

bool PllModels::DdiEnabled(unsigned ddi) const {
  return (machine_.Registers().Peek(kDdiBufCtlBase + 0x100 * ddi) & kDdiBufEnable) != 0;
}

std::vector<std::string> PllModels::DdisClockedBy(const PortPllModel& pll) {
  std::vector<std::string> ddis;
  const RegisterFile& registers = machine_.Registers();
  uint32_t cfcr0 = registers.Peek(kCfcr0);
  for (unsigned ddi = 0; ddi < 6; ddi++) {
    uint32_t select = ddi >= 2 ? registers.Peek(kClockSelectBase + 4 * (ddi - 2)) : 0;
    // A DDI counts only when its clock is on as well; a mere selection with the clock-off bit set
    // does not.
    if ((cfcr0 & kClockOffBit[ddi]) == 0 && SourceOf(ddi, cfcr0, select) == &pll) {
      ddis.push_back(DdiName(ddi));
    }
  }
  return ddis;
}

// Compares old and new value DDI by DDI, because one write may change several at once. Writing
// 0x00207800 over the reset value 0x00207C00 clears bit 10 alone: DDI A goes on from DPLL0 and the
// other five are skipped.
uint32_t PllModels::OnCfcr0Write(const RegisterWrite& write) {
  RegisterFile& registers = machine_.Registers();
  FaultLog& faults = machine_.Faults();
  for (unsigned ddi = 0; ddi < 6; ddi++) {
    std::string name = DdiName(ddi);
    bool wasOn = (write.old & kClockOffBit[ddi]) == 0;
    bool isOn = (write.merged & kClockOffBit[ddi]) == 0;
    bool sourceChanged = ddi < 2 && ((write.old ^ write.merged) & (3u << (2 * ddi))) != 0;
    if (!sourceChanged && wasOn == isOn) {
      continue;
    }
    uint32_t select = ddi >= 2 ? registers.Peek(kClockSelectBase + 4 * (ddi - 2)) : 0;
    // Looks up the source in the new value, so a write that selects a PLL and turns the clock on
    // together is judged by the new PLL.
    PortPllModel* source = SourceOf(ddi, write.merged, select);
    std::string sourceName = source != nullptr ? source->Name() : "no PLL";
    if (DdiEnabled(ddi)) {
      faults.ReportRule(kCfcr0, "DPCLKA_CFCR0", name + " clock changed while the DDI is enabled (DDI_BUF_CTL bit 31)");
    }
    if (sourceChanged) {
      machine_.Events().Record(name + " clock", "source " + sourceName);
      // Selecting a source while turning the clock on or off in the same write does not break this
      // rule; the clock must be on both before and after.
      if (wasOn && isOn) {
        faults.ReportRule(kCfcr0, "DPCLKA_CFCR0", name + " clock source switched while its clock is on");
      }
    }
    if (!wasOn && isOn) {
      if (source == nullptr) {
        // Locked brings the PLL's state up to date first, so a lock that fell due since the last
        // register access is counted.
        faults.ReportRule(kCfcr0, "DPCLKA_CFCR0", name + " clock turned on without a PLL selected");
      } else if (!source->Locked()) {
        faults.ReportRule(kCfcr0, "DPCLKA_CFCR0",
                          name + " clock turned on from " + sourceName + ", which is not locked");
      }
      machine_.Events().Record(name + " clock", "on from " + sourceName);
    } else if (wasOn && !isOn) {
      machine_.Events().Record(name + " clock", "off");
    }
  }
  return write.merged;
}

uint32_t PllModels::OnClockSelectWrite(unsigned ddi, const RegisterWrite& write) {
  // A rewrite of the same select code is no switch, so it reports and records nothing.
  if (((write.old ^ write.merged) & kClockSelectField) == 0) {
    return write.merged;
  }
  std::string name = DdiName(ddi);
  std::string registerName = machine_.Registers().NameOf(write.offset);
  if ((machine_.Registers().Peek(kCfcr0) & kClockOffBit[ddi]) == 0) {
    machine_.Faults().ReportRule(write.offset, registerName, name + " clock source switched while its clock is on");
  }
  if (DdiEnabled(ddi)) {
    machine_.Faults().ReportRule(write.offset, registerName,
                                 name + " clock changed while the DDI is enabled (DDI_BUF_CTL bit 31)");
  }
  // The cfcr0 argument can be 0 because SourceOf ignores it for DDI C to F, the only ones with
  // this hook.
  PortPllModel* source = SourceOf(ddi, 0, write.merged);
  machine_.Events().Record(name + " clock", "source " + (source != nullptr ? source->Name() : std::string("no PLL")));
  return write.merged;
}

pll::PortPllModel& PllModels::Pll(const std::string& name) {
  for (auto& pll : plls_) {
    if (pll->Name() == name) {
      return *pll;
    }
  }
  throw std::invalid_argument("no port PLL named " + name);
}

void PllModels::SetRunningAtHandOver(const std::string& name) { Pll(name).SetRunningAtHandOver(); }

// Validates the whole request before touching a register, so a throw leaves the routing as it was.
void PllModels::MapAtHandOver(unsigned ddi, const std::string& name, uint32_t flxClockKhz) {
  if (ddi >= 6) {
    throw std::invalid_argument("DDIs are 0 (A) to 5 (F)");
  }
  PortPllModel& pll = Pll(name);
  RegisterFile& registers = machine_.Registers();
  if (ddi < 2) {
    if (pll.Kind() != PllKind::Combo) {
      throw std::invalid_argument(name + " cannot clock " + DdiName(ddi));
    }
    uint32_t source = pll.Name() == "DPLL0" ? 0 : 1;
    // The third argument names the bits to clear and the second those to set, so the old source
    // field is replaced, not merged.
    registers.PokeBits(kCfcr0, source << (2 * ddi), 3u << (2 * ddi));
  } else {
    uint32_t code = 0;
    // A Type-C PLL can clock only its own DDI: C (2) goes with port 1, F (5) with port 4.
    if (pll.Kind() == PllKind::TypeC && pll.Name() == TypeCPllName(ddi - 1)) {
      code = 8;
    } else if (pll.Kind() == PllKind::Flx) {
      // Searches the code whose clock matches exactly. DDI E with 540000 finds 0xE and stores
      // 0xE0000000 at 0x46110. The default of 0 matches no code, so leaving out the frequency for
      // the FLX PLL ends in the exception below.
      for (uint32_t candidate = 0xC; candidate <= 0xF; candidate++) {
        code = FlxClockOfCode(candidate) == flxClockKhz ? candidate : code;
      }
    }
    if (code == 0) {
      throw std::invalid_argument(name + " cannot clock " + DdiName(ddi));
    }
    registers.Poke(kClockSelectBase + 4 * (ddi - 2), code << 28);
  }
  // Done last, once the source is chosen: clearing the clock-off bit turns the clock on.
  registers.PokeBits(kCfcr0, 0, kClockOffBit[ddi]);
}

// Fills the result step by step and returns early with the rest at its defaults. The rate depends
// on selection and lock, not on the clock-off bit, so a caller must check "on" separately.
DdiClock PllModels::ClockOf(unsigned ddi) {
  DdiClock clock;
  if (ddi >= 6) {
    return clock;
  }
  const RegisterFile& registers = machine_.Registers();
  uint32_t cfcr0 = registers.Peek(kCfcr0);
  uint32_t select = ddi >= 2 ? registers.Peek(kClockSelectBase + 4 * (ddi - 2)) : 0;
  clock.on = (cfcr0 & kClockOffBit[ddi]) == 0;
  PortPllModel* source = SourceOf(ddi, cfcr0, select);
  if (source == nullptr) {
    return clock;
  }
  clock.pll = source->Name();
  clock.locked = source->Locked();
  if (!clock.locked) {
    return clock;
  }
  if (source->Kind() == PllKind::Flx) {
    // The rate comes from the select code, not from the PLL's DCO and dividers, at ten bits per
    // clock: 540000 kHz gives 5400000 kbit/s.
    clock.bitRateKbps = uint64_t{FlxClockOfCode(select >> 28)} * 10;
    return clock;
  }
  // The DDI's serial clock runs at twice the PLL output (both edges).
  PllOutput out = source->Output();
  // A DCO of 8100000 kHz with a divider of 6 gives 2700000 kbit/s. Rounding avoids losing a unit
  // to the floating-point division.
  clock.bitRateKbps = static_cast<uint64_t>(std::llround(2 * out.dcoKhz / out.divider));
  return clock;
}

// Port 0 and 1 share the source fields of DDI A and B. The clock-off bits are not consulted.
uint64_t PllModels::DsiBitRateKbps(unsigned port) {
  if (port >= 2) {
    return 0;
  }
  uint32_t source = (machine_.Registers().Peek(kCfcr0) >> (2 * port)) & 3;
  // The range test must come first, since it keeps the index within the two combo PLLs.
  if (source >= 2 || !plls_[source]->Locked()) {
    return 0;
  }
  // The DSI controller takes the PLL output itself as its bit clock.
  PllOutput out = plls_[source]->Output();
  // No doubling as in ClockOf: 8100000 kHz divided by 10 gives 810000 kbit/s.
  return static_cast<uint64_t>(std::llround(out.dcoKhz / out.divider));
}

PllModels* PllModels::Find(Machine& machine) {
  for (const auto& model : machine.Models()) {
    // The machine holds its models by their base type, so the cast picks out the first one of this
    // class.
    if (auto* plls = dynamic_cast<PllModels*>(model.get())) {
      return plls;
    }
  }
  return nullptr;
}

PllModels& InstallPllModels(Machine& machine) { return machine.EmplaceModel<PllModels>(); }

}  // namespace sim
