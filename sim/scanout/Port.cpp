// What leaves the port: DDI function control (port, mode, depth, lanes,
// polarity), the DDI buffer, the transcoder's and the DDI's clocks, the PLL
// behind them and, for DisplayPort, the link M/N values that regenerate the
// pixel clock at the sink.
//
// PLL frequencies:
//   combo PHY PLL (DPLL0/1): DCO = ref' * (integer + fraction / 2^15), ref' the
//     reference, halved when it is 38.4 MHz; bit rate = 2 * DCO / (P * Q * K)
//     (the AFE clock DCO / divider, both edges).
//   FLX PLL: the DDI's clock select code picks 1.62, 2.7, 5.4 or 8.1 Gbit/s
//     from its 8.1 GHz DCO.
//   Type-C PHY PLL: DCO = M1 * ref * (M2 integer + M2 fraction / 2^22, the
//     fraction only while enabled); bit rate = 2 * DCO / (HS * DS).
// Pixel clock: DP = symbol clock (bit rate / 10) * link M / link N; HDMI and
// DVI = TMDS character rate (bit rate / 10) * 8 / bits per colour.
#include <bit>
#include <cmath>

#include "sim/scanout/ScanOutInternal.h"
#include "sim/scanout/ScanOutRegisters.h"

namespace sim::scanout::detail {

namespace {

// DecodePort multiplies the usable bit rate by this when the PLL's ssc flag is set, so 8100000
// becomes 8079750 for the pixel clock, while pll.bitRate keeps the nominal figure.
constexpr double kDownSpreadMean = 0.9975;  // 0.5% down-spread, 0.25% on average
constexpr uint32_t kMask24 = 0xFFFFFF;

// The codes do not ascend with depth: code 2 is 6 bits. Undefined codes give 0, which later steps
// test before they divide by the depth.
uint32_t BpcOfDdiCode(uint32_t code) {
  static constexpr uint32_t kBpc[] = {8, 10, 6, 12};
  return code < 4 ? kBpc[code] : 0;
}

// The main-stream attributes number the depths differently from the DDI: code 1 is 8 bits here but
// 10 bits in BpcOfDdiCode, so the two tables cannot be swapped.
uint32_t BpcOfMsaCode(uint32_t code) {
  static constexpr uint32_t kBpc[] = {6, 8, 10, 12};
  return code < 4 ? kBpc[code] : 0;
}

// The top three bits select the reference. Codes 3 to 7 give 0, on which DecodeClock gives up
// before any PLL is decoded.
uint32_t ReferenceKhz(uint32_t dssm) {
  static constexpr uint32_t kKhz[] = {19200, 24000, 38400};
  uint32_t code = dssm >> 29;
  return code < 3 ? kKhz[code] : 0;
}

char Letter(uint32_t index) { return static_cast<char>('A' + index); }

// Enable register state; reports a PLL that cannot clock anything.
bool PllRuns(const Decode& d, uint32_t enableReg) {
  // The caller must have set pll.name, because the problem text starts with it. The three flags
  // are stored before the test, so a stopped PLL still shows which of them is missing.
  const uint32_t value = d.Peek(enableReg);
  PllState& pll = d.out.pll;
  pll.powered = (value & reg::kPllPowerState) != 0;
  pll.enabled = (value & reg::kPllEnable) != 0;
  pll.locked = (value & reg::kPllLock) != 0;
  if (pll.powered && pll.enabled && pll.locked) {
    return true;
  }
  d.Report(ProblemKind::PllNotRunning, pll.name + " does not run (enable register " + Hex(value) + ": power " +
                                           (pll.powered ? "on" : "off") + ", enable " + (pll.enabled ? "on" : "off") +
                                           ", lock " + (pll.locked ? "on" : "off") + ")");
  return false;
}

// Needs pll.dcoKhz to be set already. Both limits count as in range, and a value outside them is
// reported without stopping the decode, so the callers still work out a bit rate.
void CheckDco(const Decode& d, double minKhz, double maxKhz) {
  const PllState& pll = d.out.pll;
  if (pll.dcoKhz < minKhz || pll.dcoKhz > maxKhz) {
    d.Report(ProblemKind::PllOutOfRange, pll.name + " DCO " + std::to_string(std::llround(pll.dcoKhz)) +
                                             " kHz is outside " + std::to_string(std::llround(minKhz)) + ".." +
                                             std::to_string(std::llround(maxKhz)) + " kHz");
  }
}

// DCO and P/Q/K of a combo PHY PLL (or the FLX PLL, which has the same
// configuration registers). Returns false for divider codes that give no
// frequency.
bool DecodeComboDividers(const Decode& d, uint32_t cfgcr0Reg, uint32_t referenceKhz) {
  PllState& pll = d.out.pll;
  const uint32_t cr0 = d.Peek(cfgcr0Reg);
  const uint32_t cr1 = d.Peek(cfgcr0Reg + reg::kCfgcr1);
  // A 38.4 MHz reference counts as 19.2 MHz here. With integer 421 and fraction 0x7000 (28672 /
  // 32768 = 0.875) the DCO is 19200 * 421.875 = 8100000 kHz.
  const double refKhz = referenceKhz == 38400 ? 19200.0 : referenceKhz;
  pll.dcoKhz = refKhz * ((cr0 & 0x3FF) + ((cr0 >> 10) & 0x7FFF) / 32768.0);
  pll.ssc = (cr0 & (1u << 25)) != 0;
  // The P code is one-hot, not the divider itself: code 4 divides by 5 and code 8 by 7. Any other
  // pattern leaves 0, which the check below rejects.
  switch ((cr1 >> 2) & 0xF) {
    case 1: pll.p = 2; break;
    case 2: pll.p = 3; break;
    case 4: pll.p = 5; break;
    case 8: pll.p = 7; break;
    default: pll.p = 0;
  }
  // K is coded the same way, so code 4 means divide by 3. Codes with no entry become 0.
  switch ((cr1 >> 6) & 7) {
    case 1: pll.k = 1; break;
    case 2: pll.k = 2; break;
    case 4: pll.k = 3; break;
    default: pll.k = 0;
  }
  // Bit 9 switches the Q divider in; without it Q is 1 whatever its field holds. With the bit set
  // and a field of 0, Q stays 0 and is rejected below.
  pll.q = (cr1 & (1u << 9)) != 0 ? (cr1 >> 10) & 0xFF : 1;
  // DecodeComboPll divides by P * Q * K, so a zero factor has to stop here. The DCO and the ssc
  // flag are already stored and still reach the report.
  if (pll.p == 0 || pll.k == 0 || pll.q == 0) {
    d.Report(ProblemKind::PllDividersInvalid,
             pll.name + " CFGCR1 " + Hex(cr1) + " gives no divider (P code " + std::to_string((cr1 >> 2) & 0xF) +
                 ", K code " + std::to_string((cr1 >> 6) & 7) + ", Q " + std::to_string(pll.q) + ")");
    return false;
  }
  return true;
}

bool DecodeComboPll(Decode& d, uint32_t which, uint32_t referenceKhz) {
  PllState& pll = d.out.pll;
  pll.name = which == 0 ? "DPLL0" : "DPLL1";
  // The running state is kept aside rather than acted on at once, so a stopped PLL still gets its
  // dividers and bit rate decoded for the report.
  const bool runs = PllRuns(d, which == 0 ? reg::kDpll0Enable : reg::kDpll1Enable);
  if (!DecodeComboDividers(d, which == 0 ? reg::kDpll0Cfgcr0 : reg::kDpll1Cfgcr0, referenceKhz)) {
    return false;
  }
  CheckDco(d, 7998000, 10000000);
  // A DCO of 8100000 kHz with P 3, Q 1 and K 1 gives 2 * 8100000 / 3 = 5400000 kbit/s.
  pll.bitRate = static_cast<uint64_t>(std::llround(2 * pll.dcoKhz / (pll.p * pll.q * pll.k)));
  return runs;
}

// Code must be 0xC to 0xF, since it indexes the rate table after 0xC is subtracted. DecodeClock
// ensures this by testing for at least 0xC on a four-bit value.
bool DecodeFlxPll(Decode& d, uint32_t code, uint32_t referenceKhz) {
  static constexpr uint64_t kBitRate[] = {1620000, 2700000, 5400000, 8100000};  // codes 0xC..0xF
  PllState& pll = d.out.pll;
  pll.name = "FLXPLL";
  pll.flxClockSelect = code;
  const bool runs = PllRuns(d, reg::kFlxPllEnable);
  // The bit rate comes from the select code, not from the dividers, so the configuration registers
  // serve as a cross-check that the DCO really is 8.1 GHz. The half-kHz margin absorbs
  // floating-point error.
  if (DecodeComboDividers(d, reg::kFlxPllCfgcr0, referenceKhz) && std::fabs(pll.dcoKhz - 8100000) >= 0.5) {
    d.Report(ProblemKind::PllOutOfRange, "FLXPLL DCO is " + std::to_string(std::llround(pll.dcoKhz)) +
                                             " kHz; its DDI clock codes need 8100000 kHz");
  }
  pll.bitRate = kBitRate[code - 0xC];
  return runs;
}

// PHY numbers start at 1 for DDI C, as DecodeClock passes ddi - 1. The function returns true when
// the dividers decode and the PLL runs.
bool DecodeTypeCPll(Decode& d, uint32_t n, uint32_t referenceKhz) {
  PllState& pll = d.out.pll;
  pll.name = "TC" + std::to_string(n) + "_CLOCK_PLL";
  const bool runs = PllRuns(d, reg::TypeCPllEnable(n));
  const uint32_t base = reg::TypeCPhyBase(n);
  const uint32_t hsClk = d.Peek(base + reg::kMgClkTop2HsClkCtl);
  const uint32_t div0 = d.Peek(base + reg::kMgPllDiv0);
  static constexpr uint32_t kHsDivider[] = {2, 3, 5, 7};
  // The two-bit code covers exactly the four table entries, so the index needs no range check. The
  // DS divider below is the plain field value and can be 0.
  pll.hsDivider = kHsDivider[(hsClk >> 12) & 3];
  pll.dsDivider = (hsClk >> 8) & 0xF;
  pll.m1 = d.Peek(base + reg::kMgPllDiv1) & 0xF;
  pll.m2Integer = div0 & 0xFF;
  pll.m2Fraction = (div0 >> 8) & 0x3FFFFF;
  pll.ssc = (d.Peek(base + reg::kMgPllSsc) & (1u << 28)) != 0;
  const bool fractionOn = (div0 & (1u << 30)) != 0;
  const bool hdmiClocking = (hsClk & (1u << 16)) != 0;
  const PortMode mode = d.out.signal.mode;
  // Reads the mode that DecodeFunction stored, so that has to run before DecodeClock. An unknown
  // mode matches neither case, and a mismatch is reported while the frequency is still computed.
  if ((mode == PortMode::DpSst && hdmiClocking) ||
      ((mode == PortMode::Hdmi || mode == PortMode::Dvi) && !hdmiClocking)) {
    d.Report(ProblemKind::PllModeMismatch, pll.name + " clock tree is set up for " + (hdmiClocking ? "HDMI" : "DP") +
                                               " (MgClkTop2HsClkCtlReg " + Hex(hsClk) + ") but the DDI sends " +
                                               PortModeName(mode));
  }
  // A DS divider of 0 would divide by zero in the bit rate, and an M1 of 0 would give a DCO of 0
  // kHz.
  if (pll.m1 == 0 || pll.dsDivider == 0) {
    d.Report(ProblemKind::PllDividersInvalid, pll.name + " has M1 " + std::to_string(pll.m1) + " and DS divider " +
                                                  std::to_string(pll.dsDivider) + ": no frequency");
    return false;
  }
  // The reference is not halved here, unlike in the combo PLL. M1 2, reference 38400, M2 integer
  // 105 and enabled fraction 0x1E0000 (0.46875) give 76800 * 105.46875 = 8100000 kHz.
  pll.dcoKhz =
      pll.m1 * static_cast<double>(referenceKhz) * (pll.m2Integer + (fractionOn ? pll.m2Fraction / 4194304.0 : 0.0));
  CheckDco(d, 7992000, 10000000);
  // At that DCO, HS divider 5 and DS divider 2 give 16200000 / 10 = 1620000 kbit/s.
  pll.bitRate = static_cast<uint64_t>(std::llround(2 * pll.dcoKhz / (pll.hsDivider * pll.dsDivider)));
  return runs;
}

// The PLL that clocks DDI `ddi`; sets d.usableBitRate when the DDI gets its clock.
void DecodeClock(Decode& d, uint32_t ddi) {
  const uint32_t referenceKhz = ReferenceKhz(d.Peek(reg::kDssm));
  // Returning here leaves pll.name as it was. DecodePort takes an empty name to mean that no PLL
  // was found and skips the link and pixel clock.
  if (referenceKhz == 0) {
    d.Report(ProblemKind::ReferenceClockInvalid,
             "DSSM " + Hex(d.Peek(reg::kDssm)) + " names no reference clock: no PLL frequency");
    return;
  }
  const uint32_t cfcr0 = d.Peek(reg::kDpclkaCfcr0);
  // A gated clock does not end the decode: the PLL behind it is still read and reported, but the
  // bit rate does not become usable at the end.
  const bool gated = (cfcr0 & reg::DdiClockOffBit(ddi)) != 0;
  if (gated) {
    d.Report(ProblemKind::DdiClockGated,
             "DDI " + std::string(1, Letter(ddi)) + " clock is off (DPCLKA_CFCR0 " + Hex(cfcr0) + ")");
  }
  bool runs = false;
  if (ddi <= 1) {
    // Each of DDI A and B has a two-bit source field, so B's sits in bits 2 and 3. Sources 0 and 1
    // are DPLL0 and DPLL1; 2 and 3 are rejected.
    const uint32_t source = (cfcr0 >> (2 * ddi)) & 3;
    if (source > 1) {
      d.Report(ProblemKind::NoPll, "DDI " + std::string(1, Letter(ddi)) + " clock source " + std::to_string(source) +
                                       " in DPCLKA_CFCR0 names no PLL");
      return;
    }
    runs = DecodeComboPll(d, source, referenceKhz);
  } else {
    const uint32_t select = d.Peek(reg::TypeCDdiClockSelect(ddi));
    // The top four bits choose between the DDI's own Type-C PHY PLL and the FLX PLL, whose codes
    // 0xC to 0xF also fix the bit rate.
    const uint32_t code = select >> 28;
    if (code == reg::kTypeCClockSelectPhyPll) {
      runs = DecodeTypeCPll(d, ddi - 1, referenceKhz);
    } else if (code >= 0xC) {
      runs = DecodeFlxPll(d, code, referenceKhz);
    } else {
      d.Report(ProblemKind::NoPll,
               "DDI " + std::string(1, Letter(ddi)) + " clock select " + Hex(select) + " names no PLL");
      return;
    }
  }
  // Two rates are kept on purpose: pll.bitRate is what the registers describe, while usableBitRate
  // is set when the PLL runs and the DDI clock is not gated. The pixel clock is built from the
  // second.
  if (runs && !gated) {
    d.usableBitRate = d.out.pll.bitRate;
  }
}

// Mode, depth, lane count and sync polarity from DDI function control.
void DecodeFunction(Decode& d, uint32_t control) {
  Signal& s = d.out.signal;
  const uint32_t modeCode = (control >> reg::kDdiModeShift) & 7;
  static constexpr PortMode kModes[] = {PortMode::Hdmi, PortMode::Dvi, PortMode::DpSst};
  // Codes 3 to 7 become Unknown. Decoding goes on, but such a port gets no lane count here and no
  // pixel clock in DecodePort.
  s.mode = modeCode < 3 ? kModes[modeCode] : PortMode::Unknown;
  if (s.mode == PortMode::Unknown) {
    d.Report(ProblemKind::ModeUnknown, "DDI mode " + std::to_string(modeCode) + " is none of HDMI, DVI, DP SST");
  }
  const uint32_t bpcCode = (control >> reg::kDdiBpcShift) & 7;
  s.bpc = BpcOfDdiCode(bpcCode);
  if (s.bpc == 0) {
    d.Report(ProblemKind::BpcInvalid, "DDI bits-per-colour code " + std::to_string(bpcCode) + " is not defined");
  } else if ((s.mode == PortMode::Hdmi && s.bpc == 6) || (s.mode == PortMode::Dvi && s.bpc != 8)) {
    d.Report(ProblemKind::BpcInvalid,
             std::string(PortModeName(s.mode)) + " does not carry " + std::to_string(s.bpc) + " bits per colour");
    s.bpc = 0;
  }
  // Polarity is stored as 2 for active high and 1 for active low, the values Describe turns into
  // plus and minus.
  s.timing.HSyncPolarity = (control & reg::kHSyncActiveHigh) != 0 ? 2 : 1;
  s.timing.VSyncPolarity = (control & reg::kVSyncActiveHigh) != 0 ? 2 : 1;
  if (s.mode == PortMode::DpSst) {
    // The field holds the lane count minus one, so code 3 means 4 lanes. Code 2 would mean 3
    // lanes, which is reported, though the count is kept.
    s.lanes = ((control >> reg::kDpLanesShift) & 7) + 1;
    if (s.lanes != 1 && s.lanes != 2 && s.lanes != 4) {
      d.Report(ProblemKind::LaneMismatch, "DP lane code " + std::to_string(s.lanes - 1) + " is not a link width");
    }
  } else if (s.mode != PortMode::Unknown) {
    // TMDS takes all four lanes: three for data and one for the clock.
    s.lanes = 4;
  }
}

// Transcoder clock select: transcoders A..C take their clock from the DDI they drive.
void CheckTranscoderClock(const Decode& d, uint32_t ddi) {
  // The eDP transcoder is exempt from this check; DecodePort has already made sure that it drives
  // DDI A.
  if (d.transcoder == reg::kTranscoderEdp) {
    return;
  }
  const uint32_t select = d.Peek(reg::TranscoderClockSelect(d.transcoder)) >> 29;
  const std::string name = "transcoder " + d.out.transcoder;
  // Select 0 means no clock and n means DDI n - 1, so DDI B needs 2. Zero must be handled first,
  // or select - 1 would wrap around when the message names the DDI.
  if (select == 0) {
    d.Report(ProblemKind::NoTranscoderClock, name + " has no clock: its clock select is 0");
  } else if (select != ddi + 1) {
    d.Report(ProblemKind::NoTranscoderClock, name + " is clocked from DDI " + std::string(1, Letter(select - 1)) +
                                                 " but drives DDI " + std::string(1, Letter(ddi)));
  }
}

void DecodeBufferAndLanes(Decode& d, uint32_t ddi) {
  Signal& s = d.out.signal;
  const uint32_t buffer = d.Peek(reg::DdiBufferControl(ddi));
  s.ddiBufferEnabled = (buffer & reg::kDdiBufferEnable) != 0;
  s.ddiBufferLanes = ((buffer >> 1) & 7) + 1;
  const std::string port = PortName(static_cast<int>(ddi));
  if (!s.ddiBufferEnabled) {
    d.Report(ProblemKind::DdiNotEnabled, port + " buffer is off (DDI_BUF_CTL " + Hex(buffer) + "): nothing leaves it");
  }
  // Compares against the stream width from DecodeFunction, so it must run after it. HDMI and DVI
  // are not compared.
  if (s.mode == PortMode::DpSst && s.ddiBufferLanes != s.lanes) {
    d.Report(ProblemKind::LaneMismatch, port + " buffer is " + std::to_string(s.ddiBufferLanes) +
                                            " lanes wide, the DP stream uses " + std::to_string(s.lanes));
  }
  // Four mask bits per DDI, starting with DDI C in bits 0 to 3 and DDI D in bits 4 to 7. DDI A and
  // B have no field here.
  if (ddi >= 2) {
    s.fiaLaneMask = (d.Peek(reg::kFiaRequiredLanes) >> (4 * (ddi - 2))) & 0xF;
  }
}

// Type-C PHY lanes come through the FIA, except in FLX mode.
void CheckFiaLanes(const Decode& d, uint32_t ddi) {
  const Signal& s = d.out.signal;
  // Depends on the PLL name from DecodeClock and the mask from DecodeBufferAndLanes, so it runs
  // after both.
  if (ddi < 2 || d.out.pll.name == "FLXPLL" || d.out.pll.name.empty()) {
    return;
  }
  // Only the number of lanes counts, not their position: masks 0x3 and 0xC both grant 2, too few
  // for a 4-lane link.
  const auto granted = static_cast<uint32_t>(std::popcount(s.fiaLaneMask));
  if (granted < s.lanes) {
    d.Report(ProblemKind::LaneMismatch, PortName(static_cast<int>(ddi)) + " asks the FIA for lanes " +
                                            Hex(s.fiaLaneMask) + " (" + std::to_string(granted) + "), the link needs " +
                                            std::to_string(s.lanes));
  }
}

// bitRateKbps is the usable rate with any down-spread applied, so a rate of 0 gives a pixel clock
// of 0. The symbol clock below uses the nominal PLL rate instead.
void DecodeDpLink(Decode& d, double bitRateKbps) {
  LinkState& link = d.out.link;
  const Signal& s = d.out.signal;
  const uint32_t base = reg::TimingBase(d.transcoder);
  const uint32_t dataMReg = d.Peek(base + reg::kDataM);
  link.symbolClockKhz = static_cast<uint32_t>(d.out.pll.bitRate / 10);
  link.dataM = dataMReg & kMask24;
  // The field holds the transfer unit size minus one, so 63 stands for 64.
  link.tuSize = ((dataMReg >> 25) & 0x3F) + 1;
  link.dataN = d.Peek(base + reg::kDataN) & kMask24;
  link.linkM = d.Peek(base + reg::kLinkM) & kMask24;
  link.linkN = d.Peek(base + reg::kLinkN) & kMask24;
  link.msaBpc = BpcOfMsaCode((d.Peek(base + reg::kMsaMisc) >> 5) & 7);
  if (s.bpc != 0 && link.msaBpc != s.bpc) {
    d.Report(ProblemKind::LinkMnInvalid, "main-stream attributes announce " + std::to_string(link.msaBpc) +
                                             " bits per colour, the DDI sends " + std::to_string(s.bpc));
  }
  // Both N values are divisors, and link M becomes one through linkRatio. Data M needs no test: 0
  // just yields 0 bits per pixel, which the comparison below reports.
  if (link.linkM == 0 || link.linkN == 0 || link.dataN == 0) {
    d.Report(ProblemKind::LinkMnInvalid, "link M/N " + std::to_string(link.linkM) + "/" + std::to_string(link.linkN) +
                                             ", data N " + std::to_string(link.dataN) + ": no pixel clock");
    return;
  }
  const double linkRatio = static_cast<double>(link.linkM) / link.linkN;
  // At 2700000 kbit/s the symbol clock is 270000 kHz, so a link M/N of 0.55 gives a pixel clock of
  // 148500 kHz.
  d.out.signal.pixelClockKhz = bitRateKbps / 10 * linkRatio;
  if (s.bpc != 0 && s.lanes != 0) {
    // Dividing the data ratio by the link ratio cancels the symbol clock and leaves bits per
    // pixel. Four lanes, data M/N 0.4125 and link M/N 0.55 give 32 * 0.4125 / 0.55 = 24, right for
    // 8 bits per colour. The half-bit margin absorbs rounding in the integer M and N values.
    const double bitsPerPixel = 8.0 * s.lanes * (static_cast<double>(link.dataM) / link.dataN) / linkRatio;
    if (std::fabs(bitsPerPixel - 3.0 * s.bpc) > 0.5) {
      d.Report(ProblemKind::LinkMnInvalid, "data M/N carry " + std::to_string(std::lround(bitsPerPixel)) +
                                               " bits per pixel on " + std::to_string(s.lanes) +
                                               " lanes, the DDI sends " + std::to_string(3 * s.bpc));
    }
  }
}

}  // namespace

// The steps run in dependency order: DecodeFunction supplies mode, depth and lanes, DecodeClock
// needs the mode, and CheckFiaLanes needs the PLL name and lane mask. Most faults are only
// reported, so one pass can list several.
void DecodePort(Decode& d) {
  Signal& s = d.out.signal;
  const uint32_t control = d.Peek(reg::TimingBase(d.transcoder) + reg::kDdiFunctionControl);
  if ((control & reg::kDdiFunctionEnable) == 0) {
    d.Report(ProblemKind::DdiFunctionDisabled, "transcoder " + d.out.transcoder + " DDI function control " +
                                                   Hex(control) + " is not enabled: no port is driven");
    return;
  }
  const uint32_t ddi = (control >> reg::kDdiSelectShift) & 7;
  // Ends the decode before the DDI number is used to pick registers or shift fields. s.port is
  // assigned after this check, so a rejected code is never stored.
  if (ddi >= reg::kDdis || (d.transcoder == reg::kTranscoderEdp && ddi != 0)) {
    d.Report(ProblemKind::PortInvalid, "transcoder " + d.out.transcoder + " selects DDI code " + std::to_string(ddi) +
                                           (d.transcoder == reg::kTranscoderEdp ? "; it drives DDI A only" : ""));
    return;
  }
  s.port = static_cast<int>(ddi);
  DecodeFunction(d, control);
  CheckTranscoderClock(d, ddi);
  DecodeBufferAndLanes(d, ddi);
  DecodeClock(d, ddi);
  CheckFiaLanes(d, ddi);
  if (d.out.pll.name.empty()) {
    return;
  }
  // A stopped clock still leaves the register values to report, but no signal.
  const double bitRate = static_cast<double>(d.usableBitRate) * (d.out.pll.ssc ? kDownSpreadMean : 1.0);
  if (s.mode == PortMode::DpSst) {
    DecodeDpLink(d, bitRate);
  } else if (s.mode == PortMode::Hdmi || s.mode == PortMode::Dvi) {
    d.out.link.tmdsCharacterRateKhz = static_cast<uint32_t>(d.out.pll.bitRate / 10);
    if (s.bpc != 0) {
      // Deeper colour needs more TMDS characters per pixel: 3712500 kbit/s gives 371250 kHz of
      // characters, and at 10 bits per colour 371250 * 8 / 10 = 297000 kHz of pixels.
      s.pixelClockKhz = bitRate / 10 * 8 / s.bpc;
    }
  }
}

}  // namespace sim::scanout::detail
