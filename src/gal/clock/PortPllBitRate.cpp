// Bit rate read back from running port PLLs, for the voltage level the
// display clocks need.
#include "base/DebugLog.h"
#include "gal/clock/CdClock.h"
#include "gal/clock/PortPll.h"
#include "gal/core/GfxMmio.h"

namespace {

constexpr UINT32 kComboPllCfgCr0[] = {0x164000, 0x164080};
constexpr UINT32 kComboPllCfgCr1[] = {0x164004, 0x164084};
// DDI C..F: clock-off bit in DPCLKA_CFCR0 and clock select register.
constexpr UINT32 kTypeCDdiClockOffBit[] = {1U << 12, 1U << 13, 1U << 14, 1U << 21};
constexpr UINT32 kTypeCDdiClockSelect[] = {0x46108, 0x4610C, 0x46110, 0x46114};

UINT32 DivideRoundUp(UINT32 Dividend, UINT32 Divisor) { return (Dividend + Divisor - 1) / Divisor; }

// Combo PHY PLL dividers from CFGCR1; 0 when a divider field is invalid.
UINT32 GetDividerValuesFromEnabledPll(UINT32 CfgCr1) {
  UINT32 P;
  switch ((CfgCr1 >> 2) & 0xF) {
    case 1: P = 2; break;
    case 2: P = 3; break;
    case 4: P = 5; break;
    case 8: P = 7; break;
    default: DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[PDiv Bits are Invalid] \n", __func__)); return 0;
  }
  UINT32 K;
  switch ((CfgCr1 >> 6) & 0x7) {
    case 1: K = 1; break;
    case 2: K = 2; break;
    case 4: K = 3; break;
    default: DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:KDiv Bits are Invalid \n", __func__)); return 0;
  }
  UINT32 Q = (CfgCr1 & 0x200) != 0 ? (CfgCr1 >> 10) & 0xFF : 1;
  return K * Q * P;
}

// TRUE when DDI A or DDI B runs from this PLL (as opposed to a DSI port).
BOOLEAN IsPllMappedToNonMipiDdi(UINT32 PllId) {
  UINT32 Cfcr0 = GfxMmioRead32(DPCLKA_CFCR0_REG);
  for (UINT32 Ddi = 0; Ddi < 2; Ddi++) {
    if ((Cfcr0 & (1U << (10 + Ddi))) != 0) {
      continue;
    }
    UINT32 Source = (Cfcr0 >> (2 * Ddi)) & 0x3;
    if (Source > 1) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid PLL is mapped to DDI]\n", __func__));
      continue;
    }
    if (Source + DPLL0 == PllId) {
      return TRUE;
    }
  }
  return FALSE;
}

UINT32 GetClockBitRateFromEnabledComboPhyPLL(UINT32 PllId) {
  UINT32 Reference = GetDssmReferenceFrequency();
  // The combo PHY PLLs work from 19.2 MHz when the reference is 38.4 MHz.
  if (Reference == 38400) {
    Reference = 19200;
  }
  UINT32 CfgCr0 = GfxMmioRead32(kComboPllCfgCr0[PllId - DPLL0]);
  UINT32 Integer = CfgCr0 & 0x3FF;
  UINT32 Fraction = (CfgCr0 >> 10) & 0x7FFF;
  UINT32 Dco = Integer * Reference + (UINT32)(((UINT64)Fraction * Reference + 32767) / 32768);
  UINT32 Divider = GetDividerValuesFromEnabledPll(GfxMmioRead32(kComboPllCfgCr1[PllId - DPLL0]));
  if (Divider == 0) {
    return 0;
  }
  if (IsPllMappedToNonMipiDdi(PllId)) {
    return DivideRoundUp(Dco, Divider * 5) * 10;
  }
  return DivideRoundUp(Dco, Divider);
}

UINT32 GetClockBitRateFromFLXDDI(VOID) {
  UINT32 Cfcr0 = GfxMmioRead32(DPCLKA_CFCR0_REG);
  UINT32 Largest = 0;
  for (UINT32 Port = 0; Port < 4; Port++) {
    UINT32 DdiIndex = Port + 2;
    if ((Cfcr0 & kTypeCDdiClockOffBit[Port]) != 0) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DDI %d not used.]\n", __func__, DdiIndex));
      continue;
    }
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DDI %d is used.]\n", __func__, DdiIndex));
    UINT32 Rate;
    switch (GfxMmioRead32(kTypeCDdiClockSelect[Port]) >> 28) {
      case 0xC: Rate = 162000; break;
      case 0xD: Rate = 270000; break;
      case 0xE: Rate = 540000; break;
      case 0xF: Rate = 810000; break;
      default:
        DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DDI %d not configured for FLX PLL.]\n", __func__, DdiIndex));
        Rate = 0;
        break;
    }
    if (Rate > Largest) {
      Largest = Rate;
    }
  }
  return Largest * 10;
}

// Register set of the Type-C PHY of port n (TC1_CLOCK_PLL = DDI C ... TC4 = DDI F).
UINT32 MgPhyBase(UINT32 PllId) { return 0x168000U + 0x1000U * (PllId - TC1_CLOCK_PLL); }
constexpr UINT32 kMgClkTop2HsClkCtl = 0x8D4;
constexpr UINT32 kMgPllDiv0 = 0xA00;
constexpr UINT32 kMgPllDiv1 = 0xA04;
constexpr UINT32 kMgHsDivider[4] = {2, 3, 5, 7};

UINT32 GetClockBitRateFromEnabledMGPhyPll(UINT32 PllId) {
  if (PllId < TC1_CLOCK_PLL || PllId > TC4_CLOCK_PLL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid PLL.]\n", __func__));
    return 0;
  }
  UINT32 Base = MgPhyBase(PllId);
  UINT32 Reference = GetDssmReferenceFrequency();
  UINT32 M1 = GfxMmioRead32(Base + kMgPllDiv1) & 0xF;
  UINT32 Div0 = GfxMmioRead32(Base + kMgPllDiv0);
  UINT32 M2Integer = Div0 & 0xFF;
  UINT32 M2Fraction = (Div0 >> 8) & 0x3FFFFF;
  UINT32 HsClkCtl = GfxMmioRead32(Base + kMgClkTop2HsClkCtl);
  UINT32 HsDivider = kMgHsDivider[(HsClkCtl >> 12) & 0x3];
  UINT32 DsDivider = (HsClkCtl >> 8) & 0xF;
  // A DS divider field of 0 describes no clock; report none rather than
  // divide by it.
  if (DsDivider == 0) {
    return 0;
  }
  UINT64 FractionPart = ((UINT64)M1 * Reference * M2Fraction + (1ULL << 22) - 1) >> 22;
  UINT32 Dco = M2Integer * M1 * Reference + (UINT32)FractionPart;
  return (Dco * 2) / (HsDivider * DsDivider);
}

}  // namespace

UINT32 PortPllEnableRegister(UINT32 PllId) {
  switch (PllId) {
    case DPLL0: return 0x46010;
    case DPLL1: return 0x46014;
    case FLXPLL: return 0x46020;
    default: return PllId >= TC1_CLOCK_PLL && PllId <= TC4_CLOCK_PLL ? 0x46030 + 4 * (PllId - TC1_CLOCK_PLL) : 0;
  }
}

UINT32 IsPllAlreadyEnabled(UINT32 PllId) {
  UINT32 Register = PortPllEnableRegister(PllId);
  if (Register == 0) {
    return 0;
  }
  return (GfxMmioRead32(Register) & PORT_PLL_ENABLE_BIT) != 0 ? 1 : 0;
}

UINT32 GetClockBitRateFromEnabledPll(UINT32 PllId) {
  if (PllId == DPLL0 || PllId == DPLL1) {
    return GetClockBitRateFromEnabledComboPhyPLL(PllId);
  }
  if (PllId == FLXPLL) {
    return GetClockBitRateFromFLXDDI();
  }
  if (PllId >= TC1_CLOCK_PLL && PllId <= TC4_CLOCK_PLL) {
    return GetClockBitRateFromEnabledMGPhyPll(PllId);
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:Unknown Port PLL is selected \n", __func__));
  return 0;
}
