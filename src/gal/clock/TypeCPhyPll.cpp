/*
 * Computes and writes the dividers and loop settings of a Type-C PHY PLL, and turns the registers
 * of a running one back into a bit rate. ConfigureMGPhyPortPll derives the bit rate, lets
 * FindMgDividers choose the output dividers and with them the DCO frequency, then expresses that
 * DCO as a multiple of the reference. The clock distribution is written before the PLL registers,
 * and a register dump ends a successful run. GetClockBitRateFromEnabledMGPhyPll undoes the same
 * arithmetic, so field positions and kHsDividerOfCode must stay in step for both directions.
 */
#include "gal/clock/TypeCPhyPll.h"

#include "base/DebugLog.h"
#include "gal/clock/CdClock.h"
#include "gal/clock/PortPll.h"
#include "gal/core/GfxMmio.h"

namespace {

constexpr UINT32 kDpDcoKhz = 8100000;
constexpr UINT32 kHdmiDcoMinKhz = 7992000;
constexpr UINT32 kHdmiDcoMaxKhz = 10000000;
// High-speed divider (div1) candidates in search order, and the register code
// of each divider value 2, 3, 5, 7.
constexpr UINT32 kHsDividers[] = {7, 5, 3, 2};
constexpr UINT32 kHsDividerOfCode[] = {2, 3, 5, 7};
constexpr UINT32 kLargestDsDivider = 10;
constexpr UINT32 kLargestM2Integer = 255;

struct MG_DIVIDERS {
  UINT32 Dco;  // kHz
  UINT32 Div1;
  UINT32 Div2;
};

struct MG_REGISTER_NAME {
  const CHAR8* Name;  // padded to one column for the dump
  UINT32 Offset;
};

constexpr MG_REGISTER_NAME kDumpedRegisters[] = {
    {"MgRefClkInCtlReg        ", MG_REFCLKIN_CTL},     {"MgClkTop2CoreClkCtl1Reg ", MG_CLKTOP2_CORECLKCTL1},
    {"MgClkTop2HsClkCtlReg    ", MG_CLKTOP2_HSCLKCTL}, {"MgPllDiv0Reg            ", MG_PLL_DIV0},
    {"MgPllDiv1Reg            ", MG_PLL_DIV1},         {"MgPllLfReg              ", MG_PLL_LF},
    {"MgPllFracLockReg        ", MG_PLL_FRAC_LOCK},    {"MgPllSscReg             ", MG_PLL_SSC},
    {"MgPllBiasReg            ", MG_PLL_BIAS},         {"MgPllTdcColdstBiasReg   ", MG_PLL_TDC_COLDST_BIAS},
};

UINT32 HsDividerCode(UINT32 Div1) {
  for (UINT32 Code = 0; Code < 4; Code++) {
    if (kHsDividerOfCode[Code] == Div1) {
      return Code;
    }
  }
  return 0;
}

// The first (div1, div2) pair whose DCO for bit rate R lies in the window.
BOOLEAN FindMgDividers(UINT64 BitRate, UINT32 DcoMin, UINT32 DcoMax, MG_DIVIDERS* Found) {
  for (UINT32 Div1 : kHsDividers) {
    for (UINT32 Div2 = kLargestDsDivider; Div2 >= 1; Div2--) {
      // BitRate is a multiple of ten, so the halving is exact. A DP clock of 270000 kHz gives
      // 2700000, and 3 * 2 * 2700000 / 2 = 8100000 is the first hit; HDMI at 148500 kHz stops at 3
      // * 4 * 1485000 / 2 = 8910000.
      UINT64 Dco = (Div1 * Div2 * BitRate) / 2;
      if (Dco >= DcoMin && Dco <= DcoMax) {
        *Found = {(UINT32)Dco, Div1, Div2};
        return TRUE;
      }
    }
  }
  return FALSE;
}

// Clock distribution of the PHY for the chosen dividers.
VOID ProgramMgClockTop(UINT32 Base, const MG_DIVIDERS& Dividers, BOOLEAN IsDp) {
  GfxMmioAndThenOr32(Base + MG_REFCLKIN_CTL, 0xFFFFF8FF, 0x100);
  UINT32 CoreClock = Dividers.Div2 >= 2 && IsDp ? 10 : 5;
  GfxMmioAndThenOr32(Base + MG_CLKTOP2_CORECLKCTL1, 0xFFFF00FF, CoreClock << 8);
  UINT32 HsClkCtl = Base + MG_CLKTOP2_HSCLKCTL;
  // This register is updated one field at a time, each mask clearing only the bits about to be
  // set. Div2 is at most 10 and so fits its four bits.
  GfxMmioAndThenOr32(HsClkCtl, 0xFFFF3FFF, (Dividers.Div2 >= 2 ? 2U : 0U) << 14);
  GfxMmioAndThenOr32(HsClkCtl, 0xFFFEFFFF, (IsDp ? 0U : 1U) << 16);
  GfxMmioAndThenOr32(HsClkCtl, 0xFFFFCFFF, HsDividerCode(Dividers.Div1) << 12);
  GfxMmioAndThenOr32(HsClkCtl, 0xFFFFF0FF, Dividers.Div2 << 8);
}

// The caller's name is spelled out so that the lines appear under ConfigureMGPhyPortPll. The
// values are read from the registers, not taken from the computation.
VOID DumpMgPllRegisters(UINT32 Base) {
  DEBUG((DEBUG_INFO, "[INFO]:[%a ()]: [------------Dumping MG PHY port PLL registers---------------]\n",
         "ConfigureMGPhyPortPll"));
  for (const MG_REGISTER_NAME& Register : kDumpedRegisters) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a ()]: [%a= 0x%x,  Value = 0x%x]\n", "ConfigureMGPhyPortPll", Register.Name,
           Base + Register.Offset, GfxMmioRead32(Base + Register.Offset)));
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a ()]: [------------End of dumpimg MGPHY port PLL regs--------------]\n",
         "ConfigureMGPhyPortPll"));
}

}  // namespace

EFI_STATUS ConfigureMGPhyPortPll(DISPLAY_DEVICE* DisplayDevice, UINT32 ClockKhz) {
  GFX_RESOURCES* Resources = PortPllResources(DisplayDevice);
  if (Resources == NULL || Resources->Pll < TC1_CLOCK_PLL || Resources->Pll > TC4_CLOCK_PLL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid PLL.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  // The range check above keeps this subtraction from wrapping. TC1_CLOCK_PLL becomes port 1 at
  // 0x168000, the next id port 2 at 0x169000.
  UINT32 Base = MG_PHY_BASE(Resources->Pll - TC1_CLOCK_PLL + 1);
  BOOLEAN IsDp = DisplayDevice->DisplayType == DisplayTypeDp;
  EFP_PRIVATE_DATA* Efp = PortPllEfpData(DisplayDevice);
  UINT32 Ssc = Efp != NULL && Efp->DownspreadEnabled != 0 ? 1 : 0;
  UINT32 Reference = GetDssmReferenceFrequency();
  // An unknown reference code (already logged) leaves nothing to divide by.
  if (Reference == 0) {
    return EFI_DEVICE_ERROR;
  }
  // DP needs the DCO at exactly 8.1 GHz.
  UINT32 DcoMin = IsDp ? kDpDcoKhz : kHdmiDcoMinKhz;
  UINT32 DcoMax = IsDp ? kDpDcoKhz : kHdmiDcoMaxKhz;

  GfxMmioOr32(Base + MG_PLL_TDC_COLDST_BIAS, 0x10000);
  UINT64 BitRate = (UINT64)ClockKhz * 10;
  MG_DIVIDERS Dividers;
  if (!FindMgDividers(BitRate, DcoMin, DcoMax, &Dividers)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a ()]:[Unable to find valid divider values for Dco.]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a ()]: [Dco Value = %d KHz for clock: %d KHz, Reference: %d KHz, SSC: %d]\n", __func__,
         Dividers.Dco, (UINT32)BitRate, Reference, Ssc));
  DEBUG((DEBUG_INFO, "[INFO]:[%a ()]: [Div 1 = %d and Div 2: %d]\n", __func__, Dividers.Div1, Dividers.Div2));
  ProgramMgClockTop(Base, Dividers, IsDp);

  UINT32 Dco = Dividers.Dco;
  UINT32 M1 = 2;
  // The feedback ratio is an eight-bit integer plus a 22-bit fraction. For a DCO of 8100000 and a
  // reference of 24000, 8100000 / 48000 gives 168 remainder 36000, and the fraction becomes 0.75 *
  // 2^22 = 0x300000. If the integer exceeds 255, doubling M1 halves it: 9900000 at a reference of
  // 19200 goes from 257 to 128.
  UINT32 M2Integer = Dco / (Reference * 2);
  if (M2Integer > kLargestM2Integer) {
    M1 = 4;
    M2Integer = Dco / (Reference * 4);
    if (M2Integer > kLargestM2Integer) {
      return EFI_DEVICE_ERROR;
    }
  }
  UINT32 M2Remainder = Dco % (M1 * Reference);
  UINT32 M2Fraction = (UINT32)(((UINT64)M2Remainder << 22) / (M1 * Reference));
  DEBUG((DEBUG_INFO, "[INFO]:[%a ()]: [M2 INT = %d, M2Rem: 0x%x, M2 frac: 0x%x ]\n", __func__, M2Integer, M2Remainder,
         M2Fraction));

  // The trim and pulse width below depend on the divided reference, so 38400 kHz is treated there
  // as 19200.
  UINT32 ReferenceDivider = Reference == 38400 ? 2 : 1;
  UINT32 TdcTargetCount = ((Reference + 3030303) * 15) / (Reference * 30);
  // A whole-number ratio without spread spectrum leaves feed-forward off. Otherwise a DCO of
  // 8100000 with M1 = 2 gives a gain of 2000000000 / 24300000 = 82.
  BOOLEAN FeedForward = Ssc != 0 || M2Fraction != 0;
  UINT32 FeedForwardGain = FeedForward ? (UINT32)(((UINT64)M1 * 1000000000) / ((UINT64)Dco * 3)) : 0;
  UINT32 DividedReference = Reference / ReferenceDivider;
  UINT32 CurrentTrim = DividedReference <= 19200 ? 28 : (DividedReference > 25000 ? 24 : 25);
  UINT32 PulseWidth = DividedReference > 20000 ? 2 : 1;
  UINT32 Proportional = Dco < 9000000 ? 4 : 5;
  UINT32 Integral = Dco < 9000000 ? 8 : 10;
  // Both step fields are 0 without spread spectrum. With M2Integer 168 and a 24000 kHz reference
  // they are 25 and 12, the length being rounded up.
  UINT32 StepSize = Ssc != 0 ? (M2Integer * 48128) / 320000 : 0;
  UINT32 StepLength = Ssc != 0 ? (Reference + 2047) / 2048 : 0;

  // The fraction fills bits 29:8, just below its enable in bit 30, so 168 with fraction 0x300000
  // is written as 0x700000A8.
  GfxMmioWrite32(Base + MG_PLL_DIV0, (M2Fraction != 0 ? 0x40000000U : 0U) | ((M2Fraction & 0x3FFFFF) << 8) | M2Integer);
  GfxMmioWrite32(Base + MG_PLL_DIV1, (M1 & 0xF) | ((ReferenceDivider & 7) << 16) | 0x1010);
  GfxMmioWrite32(Base + MG_PLL_LF, (TdcTargetCount << 24) | 0x110000 | ((Integral & 0x1F) << 8) | (Proportional & 0xF));
  GfxMmioWrite32(Base + MG_PLL_FRAC_LOCK, (FeedForwardGain & 0xFF) | (FeedForward ? 0x100U : 0U) | 0x55400);
  GfxMmioWrite32(Base + MG_PLL_SSC,
                 (Ssc != 0 ? 0x10000000U : 0U) | ((StepLength & 0x3FF) << 16) | (StepSize & 0xFF) | 0x8001200);
  // With a 38.4 MHz reference the PHY keeps its own bias and cold-start
  // settings.
  if (Reference != 38400) {
    GfxMmioWrite32(Base + MG_PLL_BIAS, 0xFF0A8C80 + CurrentTrim);
    GfxMmioWrite32(Base + MG_PLL_TDC_COLDST_BIAS, 0x8010007 + (PulseWidth << 17));
    (VOID) GfxMmioRead32(Base + MG_PLL_TDC_COLDST_BIAS);
  } else {
    (VOID) GfxMmioRead32(Base + MG_PLL_SSC);
  }
  DumpMgPllRegisters(Base);
  return EFI_SUCCESS;
}

UINT32 GetClockBitRateFromEnabledMGPhyPll(UINT32 PllId) {
  if (PllId < TC1_CLOCK_PLL || PllId > TC4_CLOCK_PLL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid PLL.]\n", __func__));
    return 0;
  }
  UINT32 Base = MG_PHY_BASE(PllId - TC1_CLOCK_PLL + 1);
  UINT32 Reference = GetDssmReferenceFrequency();
  UINT32 M1 = GfxMmioRead32(Base + MG_PLL_DIV1) & 0xF;
  UINT32 Div0 = GfxMmioRead32(Base + MG_PLL_DIV0);
  UINT32 M2Integer = Div0 & 0xFF;
  UINT32 M2Fraction = (Div0 >> 8) & 0x3FFFFF;
  UINT32 HsClkCtl = GfxMmioRead32(Base + MG_CLKTOP2_HSCLKCTL);
  UINT32 HsDivider = kHsDividerOfCode[(HsClkCtl >> 12) & 0x3];
  UINT32 DsDivider = (HsClkCtl >> 8) & 0xF;
  // A DS divider field of 0 describes no clock; report none rather than
  // divide by it.
  if (DsDivider == 0) {
    return 0;
  }
  // Adding 2^22 - 1 rounds up and so undoes the truncation made when the fraction was computed.
  // With M1 = 2, a 24000 kHz reference, integer 168 and fraction 0x300000, this part is 36000, the
  // DCO is 8064000 + 36000 = 8100000, and dividers 3 and 2 bring back 2700000. A reference of 0
  // yields a rate of 0.
  UINT64 FractionPart = ((UINT64)M1 * Reference * M2Fraction + (1ULL << 22) - 1) >> 22;
  UINT64 Dco = (UINT64)M2Integer * M1 * Reference + FractionPart;
  return (UINT32)((Dco * 2) / (HsDivider * DsDivider));
}
