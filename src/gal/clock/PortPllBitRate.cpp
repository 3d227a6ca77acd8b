// Bit rate read back from running port PLLs, for the voltage level the
// display clocks need.
#include "base/DebugLog.h"
#include "gal/clock/CdClock.h"
#include "gal/clock/PortPll.h"
#include "gal/clock/TypeCPhyPll.h"
#include "gal/core/GfxMmio.h"

namespace {

// Works out the bit rate of a running PLL from registers alone, without any display structure. For
// DPLL0 and DPLL1 it rebuilds the DCO frequency from CFGCR0, divides it by P x Q x K from CFGCR1,
// and scales the result by whether a DDI or a DSI port uses the PLL. For the FLX PLL it takes the
// fastest clock select among the active Type-C ports, and Type-C PHY PLLs are passed on to their
// own read-back. A result of 0 means that no rate could be found.
constexpr UINT32 kComboPllCfgCr0[] = {0x164000, 0x164080};
constexpr UINT32 kComboPllCfgCr1[] = {0x164004, 0x164084};
// DDI C..F: clock-off bit in DPCLKA_CFCR0.
constexpr UINT32 kTypeCDdiClockOffBit[] = {1U << 12, 1U << 13, 1U << 14, 1U << 21};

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
  // With the Q divider off the ratio field has no effect, so Q counts as 1 whatever the field
  // holds.
  UINT32 Q = (CfgCr1 & 0x200) != 0 ? (CfgCr1 >> 10) & 0xFF : 1;
  return K * Q * P;
}

// TRUE when DDI A or DDI B runs from this PLL (as opposed to a DSI port).
BOOLEAN IsPllMappedToNonMipiDdi(UINT32 PllId) {
  UINT32 Cfcr0 = GfxMmioRead32(DPCLKA_CFCR0_REG);
  for (UINT32 Ddi = 0; Ddi < 2; Ddi++) {
    // Bits 10 and 11 are the clock-off bits of DDI A and B; the source field of a DDI that is off
    // says nothing about use.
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
  // Rounds up, which makes up for the fraction that CalculatePllDivisors cut off.
  UINT32 Dco = Integer * Reference + (UINT32)(((UINT64)Fraction * Reference + 32767) / 32768);
  UINT32 Divider = GetDividerValuesFromEnabledPll(GfxMmioRead32(kComboPllCfgCr1[PllId - DPLL0]));
  if (Divider == 0) {
    return 0;
  }
  if (IsPllMappedToNonMipiDdi(PllId)) {
    // The AFE clock is five times the character rate, and a character has 10 bits. DCO 8100000
    // with divider 6 gives 8100000 / 30 = 270000, so 2700000 kbit/s.
    return DivideRoundUp(Dco, Divider * 5) * 10;
  }
  // For a DSI port the divided DCO is already the bit rate.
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
    switch (GfxMmioRead32(DDI_CLK_SEL_REG(Port)) >> 28) {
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
  // From character rate to bit rate: 810000 kHz gives 8100000 kbit/s.
  return Largest * 10;
}

}  // namespace

// Does not check that the PLL is enabled; the caller has to.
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
