// Combo PHY PLL dividers: the fixed DP link-rate table and the divider search
// for HDMI, DVI and DSI clocks.
#include "base/DebugLog.h"
#include "gal/clock/CdClock.h"
#include "gal/clock/PortPll.h"
#include "gal/core/GfxMmio.h"

namespace {

// Turns a requested clock into the CFGCR0 and CFGCR1 values of DPLL0 or DPLL1.
// ConfigureComboPhyPortPll branches on the display type: DP and eDP need an exact row of the
// link-rate table, while HDMI and DVI go through CalculatePllDivisors, which picks a total divider
// and splits it into P, Q and K. Both paths write CFGCR0 first and then CFGCR1, and neither
// enables the PLL. PortPllConfiguration does that afterwards, and only if this step succeeded.
constexpr UINT32 kComboPllCfgCr0[] = {0x164000, 0x164080};
constexpr UINT32 kComboPllCfgCr1[] = {0x164004, 0x164084};

// One DP link rate from one reference. P and K are register codes.
struct DP_MODE_ENTRY {
  // Character rate per lane, a tenth of the bit rate: 270000 stands for 2.7 Gbit/s.
  UINT32 LinkRateKhz;
  UINT32 ReferenceKhz;
  UINT32 DcoInteger;
  UINT32 DcoFraction;
  // Codes 1, 2, 4 and 8 mean P = 2, 3, 5 and 7; K codes 1, 2 and 4 mean K = 1, 2 and 3.
  UINT32 PCode;
  UINT32 KCode;
  UINT32 QEnable;
  // Counts only with QEnable set. The 216000 rows use it: P 2 x Q 2 x K 2 = 8, and 360 x 24000 / 8
  // = 1080000, five times 216000.
  UINT32 QRatio;
};

// Searched in order for link rate and reference. The 38.4 MHz rows equal the
// 19.2 MHz ones: the PLL then runs from the reference halved.
constexpr DP_MODE_ENTRY kDpModeTable[] = {
    {540000, 24000, 337, 16384, 2, 1, 0, 0}, {270000, 24000, 337, 16384, 2, 2, 0, 0},
    {162000, 24000, 337, 16384, 4, 2, 0, 0}, {324000, 24000, 337, 16384, 4, 1, 0, 0},
    {216000, 24000, 360, 0, 1, 2, 1, 2},     {432000, 24000, 360, 0, 1, 2, 0, 0},
    {648000, 24000, 405, 0, 2, 1, 0, 0},     {810000, 24000, 337, 16384, 1, 1, 0, 0},
    {540000, 19200, 421, 28672, 2, 1, 0, 0}, {270000, 19200, 421, 28672, 2, 2, 0, 0},
    {162000, 19200, 421, 28672, 4, 2, 0, 0}, {324000, 19200, 421, 28672, 4, 1, 0, 0},
    {216000, 19200, 450, 0, 1, 2, 1, 2},     {432000, 19200, 450, 0, 1, 2, 0, 0},
    {648000, 19200, 506, 8192, 2, 1, 0, 0},  {810000, 19200, 421, 28672, 1, 1, 0, 0},
    {540000, 38400, 421, 28672, 2, 1, 0, 0}, {270000, 38400, 421, 28672, 2, 2, 0, 0},
    {162000, 38400, 421, 28672, 4, 2, 0, 0}, {324000, 38400, 421, 28672, 4, 1, 0, 0},
    {216000, 38400, 450, 0, 1, 2, 1, 2},     {432000, 38400, 450, 0, 1, 2, 0, 0},
    {648000, 38400, 506, 8192, 2, 1, 0, 0},  {810000, 38400, 421, 28672, 1, 1, 0, 0},
};
// Eight link rates for each of three references.
static_assert(sizeof(kDpModeTable) / sizeof(kDpModeTable[0]) == 24);

// Dividers P x Q x K of the search, tried in this order.
constexpr UINT32 kDividers[] = {2,  4,  6,  8,  10, 12, 14,  16,  18, 20, 24, 28, 30, 32, 36, 40,
                                42, 44, 48, 50, 52, 54, 56,  60,  64, 66, 68, 70, 72, 76, 78, 80,
                                84, 88, 90, 92, 96, 98, 100, 102, 3,  5,  7,  9,  15, 21};
static_assert(sizeof(kDividers) / sizeof(kDividers[0]) == 46);

constexpr UINT64 kDcoMinKhz = 7998000;
constexpr UINT64 kDcoMaxKhz = 10000000;
constexpr UINT64 kDcoMidKhz = 8999000;
// Larger than any deviation inside the DCO range, so the first divider that fits is always taken.
constexpr UINT64 kNoDeviation = 999999999;

// The reference the combo PHY PLLs work from: 38.4 MHz is halved.
UINT32 ComboPhyReference(VOID) {
  UINT32 Reference = GetDssmReferenceFrequency();
  return Reference == 38400 ? 19200 : Reference;
}

// P, Q, K of a divider from the list.
VOID SplitDivider(UINT32 Divider, PLL_DIVIDERS* Dividers) {
  // Valid only for values in kDividers; 22, for example, would come out as 7 x 1 x 2. The value 2
  // needs its own case because the last even branch would give it Q = 0.
  if (Divider == 2) {
    *Dividers = {2, 1, 1, 0, 0};
  } else if (Divider % 4 == 0) {
    *Dividers = {2, Divider / 4, 2, 0, 0};
  } else if (Divider % 2 == 0) {
    // These even values have one factor 2, which K takes. P is then 3, 5 or 7 and Q the rest: 102
    // = 3 x 17 x 2, 70 = 5 x 7 x 2, 98 = 7 x 7 x 2.
    if (Divider % 6 == 0) {
      *Dividers = {3, Divider / 6, 2, 0, 0};
    } else if (Divider % 5 == 0) {
      *Dividers = {5, Divider / 10, 2, 0, 0};
    } else {
      *Dividers = {7, Divider / 14, 2, 0, 0};
    }
  } else if (Divider <= 7) {
    *Dividers = {Divider, 1, 1, 0, 0};
  } else {
    *Dividers = {Divider / 3, 1, 3, 0, 0};
  }
}

// 0 is no valid code, here and in KDividerCode, and makes ConfigureDividerValues refuse the value.
UINT32 PDividerCode(UINT32 P) {
  switch (P) {
    case 2: return 1;
    case 3: return 2;
    case 5: return 4;
    case 7: return 8;
    default: return 0;
  }
}

UINT32 KDividerCode(UINT32 K) {
  switch (K) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    default: return 0;
  }
}

// DP and eDP: the link-rate table row for the clock and the reference.
EFI_STATUS ConfigureDpDividers(DISPLAY_DEVICE* DisplayDevice, UINT32 PllIndex, UINT32 ClockKhz) {
  // Spread spectrum stays off if the private data for the display's class is absent.
  UINT32 Ssc = 0;
  if (DisplayDevice->DisplayType == DisplayTypeDp) {
    EFP_PRIVATE_DATA* Efp = PortPllEfpData(DisplayDevice);
    Ssc = Efp != NULL && Efp->DownspreadEnabled != 0 ? DPLL_CFGCR0_SSC_ENABLE : 0;
  } else {
    LFP_PRIVATE_DATA* Lfp = PortPllLfpData(DisplayDevice);
    Ssc = Lfp != NULL && Lfp->DownspreadSupported != 0 ? DPLL_CFGCR0_SSC_ENABLE : 0;
  }
  // The unhalved reference is used because the table has its own 38400 rows.
  UINT32 Reference = GetDssmReferenceFrequency();
  for (UINT32 Index = 0; Index < sizeof(kDpModeTable) / sizeof(kDpModeTable[0]); Index++) {
    const DP_MODE_ENTRY& Row = kDpModeTable[Index];
    // Both values must match exactly; a rate between two rows is refused and no register is
    // written.
    if (Row.LinkRateKhz != ClockKhz || Row.ReferenceKhz != Reference) {
      continue;
    }
    DEBUG((DEBUG_INFO, "[INFO]:[%a ()]:[DP mode index for ref: %d Khz and Clock :%d Khz: %d]\n",
           "ConfigureComboPhyPortPll", Reference, ClockKhz, Index));
    // For 270000 kHz from 24 MHz this is 16384 << 10 | 337 = 0x01000151, or 0x03000151 with spread
    // spectrum.
    ProgramDPllRegister(kComboPllCfgCr0[PllIndex], DPLL_CFGCR0_MASK,
                        ((Row.DcoFraction & 0x7FFF) << 10) | (Row.DcoInteger & 0x3FF) | Ssc);
    // The same row has P code 2 and K code 2, which gives 0x88.
    ProgramDPllRegister(kComboPllCfgCr1[PllIndex], DPLL_CFGCR1_MASK,
                        ((((Row.KCode & 7) << 4) | (Row.PCode & 0xF)) << 2) | (Row.QRatio << 10) |
                            (Row.QEnable != 0 ? DPLL_CFGCR1_QDIV_ENABLE : 0));
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a ()]:[Unable to find DP mode index for ref: %d Khz and Clock :%d Khz]\n",
         "ConfigureComboPhyPortPll", Reference, ClockKhz));
  return EFI_INVALID_PARAMETER;
}

// HDMI and DVI: the divider search; never spread spectrum.
EFI_STATUS ConfigureHdmiDividers(DISPLAY_DEVICE* DisplayDevice, UINT32 PllIndex, UINT32 ClockKhz) {
  PLL_DIVIDERS Dividers;
  if (EFI_ERROR(CalculatePllDivisors(DisplayDevice, ClockKhz, &Dividers))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unable to find divider values] \n", "ConfigureComboPhyPortPll"));
    return EFI_INVALID_PARAMETER;
  }
  // The mask covers the SSC enable bit and the value leaves it clear, so a setting from an earlier
  // DP use is removed.
  ProgramDPllRegister(kComboPllCfgCr0[PllIndex], DPLL_CFGCR0_MASK,
                      ((Dividers.DcoFraction & 0x7FFF) << 10) | (Dividers.DcoInteger & 0x3FF));
  return ConfigureDividerValues(Dividers.P, Dividers.Q, Dividers.K, kComboPllCfgCr1[PllIndex]);
}

}  // namespace

EFI_STATUS CalculatePllDivisors(DISPLAY_DEVICE* DisplayDevice, UINT32 ClockKhz, PLL_DIVIDERS* Dividers) {
  if (DisplayDevice == NULL || Dividers == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Reference = ComboPhyReference();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Target clock frequency: %d KHz. Reference Frequency : %dKHz]\n", __func__,
         ClockKhz, Reference));
  // A DSI clock is the bit rate itself; the other ports run the AFE at five
  // times the character rate. 64 bits, so no clock wraps into the DCO range.
  UINT64 AfeClock = DisplayDevice->DisplayType == DisplayTypeMipi ? ClockKhz : (UINT64)ClockKhz * 5;
  UINT32 BestDivider = 0;
  UINT64 BestDco = 0;
  UINT64 BestDeviation = kNoDeviation;
  for (UINT32 Divider : kDividers) {
    // Example: 148500 kHz HDMI has an AFE clock of 742500 kHz. Divider 10 gives 7425000, too low,
    // 14 gives 10395000, too high, and 12 gives 8910000, which is chosen.
    UINT64 Dco = AfeClock * Divider;
    if (Dco < kDcoMinKhz || Dco > kDcoMaxKhz) {
      continue;
    }
    UINT64 Deviation = Dco > kDcoMidKhz ? Dco - kDcoMidKhz : kDcoMidKhz - Dco;
    // The strict comparison keeps the earlier list entry when two are equally far from the middle.
    if (Deviation < BestDeviation) {
      BestDeviation = Deviation;
      BestDivider = Divider;
      BestDco = Dco;
    }
  }
  // Without a valid reference (an unknown DSSM code) no DCO can be expressed.
  if (BestDivider == 0 || Reference == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[No good divider value found This is not expected]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  SplitDivider(BestDivider, Dividers);
  // The cast loses nothing, as a chosen DCO is at most 10000000.
  UINT32 Dco = (UINT32)BestDco;
  Dividers->DcoInteger = Dco / Reference;
  // The remainder is smaller than the reference, so the result stays below 32768 and fits the
  // 15-bit field. For 8910000 from 24000 the integer is 371, the remainder 6000 and the fraction
  // 8192.
  Dividers->DcoFraction = (UINT32)(((UINT64)(Dco % Reference) * 32768) / Reference);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DCOInteger: 0x%x. DCOFraction: 0x%x. P-Div: 0x%x. Q-Div: 0x%x. K-Div: 0x%x]\n",
         __func__, Dividers->DcoInteger, Dividers->DcoFraction, Dividers->P, Dividers->Q, Dividers->K));
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureDividerValues(UINT32 P, UINT32 Q, UINT32 K, UINT32 CfgCr1) {
  UINT32 PCode = PDividerCode(P);
  UINT32 KCode = KDividerCode(K);
  if (PCode == 0 || KCode == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:Value of P divider is Invalid \n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  // Q = 1 is written as ratio 1 with the Q divider off. For 148500 kHz, P 2, Q 3 and K 2 give 0x84
  // | 0xC00 | 0x200 = 0xE84.
  UINT32 Value = (((KCode << 4) | PCode) << 2) | (Q << 10) | (Q != 1 ? DPLL_CFGCR1_QDIV_ENABLE : 0);
  ProgramDPllRegister(CfgCr1, DPLL_CFGCR1_MASK, Value);
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureComboPhyPortPll(DISPLAY_DEVICE* DisplayDevice, UINT32 ClockKhz) {
  GFX_RESOURCES* Resources = PortPllResources(DisplayDevice);
  // FLXPLL is refused as well: it has fixed settings in ConfigureFlxPll, and the register tables
  // here hold two entries.
  if (Resources == NULL || (Resources->Pll != DPLL0 && Resources->Pll != DPLL1)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid PLL.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT32 PllIndex = Resources->Pll - DPLL0;
  switch (DisplayDevice->DisplayType) {
    case DisplayTypeDp:
    case DisplayTypeEdp: return ConfigureDpDividers(DisplayDevice, PllIndex, ClockKhz);
    case DisplayTypeHdmi:
    case DisplayTypeDvi: return ConfigureHdmiDividers(DisplayDevice, PllIndex, ClockKhz);
    // Other display types succeed without a write, so both configuration registers keep what they
    // held.
    default: return EFI_SUCCESS;
  }
}
