#include "gal/clock/CdClock.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "gal/clock/Dvfs.h"
#include "gal/core/GfxMmio.h"

MODULE_STATE constinit UINT32 CurrentCdClock = 0;
MODULE_STATE constinit UINT32 MaxCdClock = 0;

// The decimal value is (frequency - 1) x 2 of the exact frequencies 307.2,
// 312, 552, 556.8, 648 and 652.8 MHz. With the CD clock at reference x ratio
// / 2, 312, 552 and 648 MHz come only from 24 MHz (ratios 26, 46, 54), and
// 307.2, 556.8 and 652.8 MHz only from 19.2 MHz (32, 58, 68) and 38.4 MHz
// (16, 29, 34).
constinit const CD_CLOCK_ENTRY mCdClockTable[CD_CLOCK_TABLE_SIZE] = {
    {307, 0x264, 32, 0, 16, 0}, {312, 0x26E, 0, 26, 0, 0}, {552, 0x44E, 0, 46, 0, 1},
    {556, 0x458, 58, 0, 29, 1}, {648, 0x50E, 0, 54, 0, 2}, {652, 0x518, 68, 0, 34, 2},
};

namespace {

constexpr UINT32 kReferenceFrequencyKhz[] = {19200, 24000, 38400};

// Writes the decimal of CurrentCdClock with the CD2X fields into CDCLK_CTL.
// The two callers log the decimal differently.
VOID ProgramCdClkCtl(const CHAR8* Function, BOOLEAN DecimalInHex) {
  const CD_CLOCK_ENTRY* Entry = CdClockEntryFromFrequency(CurrentCdClock);
  UINT32 Decimal = Entry != NULL ? Entry->Decimal : 0;
  if (DecimalInHex) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Value of CD Freq Select: 0x%x. Value of CD Freq Decimal: 0x%x]\n", Function, 0,
           Decimal));
  } else {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Value of CD Freq Select: 0x%x. Value of CD Freq Decimal: %d]\n", Function, 0,
           Decimal));
  }
  UINT32 Value = Decimal | CDCLK_CTL_CD2X_PIPE_NONE;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Configuring the CD clock control register with the value: 0x%x]\n", Function,
         Value));
  GfxMmioAndThenOr32(CDCLK_CTL_REG, CDCLK_CTL_PROGRAM_MASK, Value);
}

// The lock bit reads 0 once the PLL has stopped after its enable bit was
// cleared.
EFI_STATUS WaitForDePllUnlock() {
  return GfxMmioPoll32(DE_PLL_ENABLE_REG, DE_PLL_LOCK_BIT, 0, 200, 10, GfxPollSameInSimulation);
}

}  // namespace

UINT32 CdClockRatio(const CD_CLOCK_ENTRY* Entry, UINT32 ReferenceKhz) {
  if (Entry == NULL) {
    return 0;
  }
  switch (ReferenceKhz) {
    case 19200: return Entry->RatioRef19200;
    case 24000: return Entry->RatioRef24000;
    case 38400: return Entry->RatioRef38400;
    default: return 0;
  }
}

const CD_CLOCK_ENTRY* CdClockEntryFromDecimal(UINT32 Decimal) {
  for (const CD_CLOCK_ENTRY& Entry : mCdClockTable) {
    if (Entry.Decimal == Decimal) {
      return &Entry;
    }
  }
  return NULL;
}

const CD_CLOCK_ENTRY* CdClockEntryFromFrequency(UINT32 FrequencyMhz) {
  for (const CD_CLOCK_ENTRY& Entry : mCdClockTable) {
    if (Entry.FrequencyMhz == FrequencyMhz) {
      return &Entry;
    }
  }
  return NULL;
}

UINT32 CdClockFrequencyFromDecimal(UINT32 Decimal, UINT32 ReferenceKhz) {
  const CD_CLOCK_ENTRY* Entry = CdClockEntryFromDecimal(Decimal);
  return CdClockRatio(Entry, ReferenceKhz) != 0 ? Entry->FrequencyMhz : 0;
}

UINT32 GetDssmReferenceFrequency(VOID) {
  UINT32 Code = GfxMmioRead32(DSSM_REG) >> 29;
  UINT32 Frequency = 0;
  if (Code < sizeof(kReferenceFrequencyKhz) / sizeof(kReferenceFrequencyKhz[0])) {
    Frequency = kReferenceFrequencyKhz[Code];
  } else {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Wrong Value of Reference frequency]\n", __func__));
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DPLL reference frequency from register: %d MHz]\n", __func__, Frequency));
  return Frequency;
}

EFI_STATUS EnableCdClockPll(VOID) {
  UINT32 Ratio = CdClockRatio(CdClockEntryFromFrequency(CurrentCdClock), GetDssmReferenceFrequency());
  if (Ratio == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Wrong Value of Cdclk frequency]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  GfxMmioAndThenOr32(DE_PLL_ENABLE_REG, 0x7FFFFF00, Ratio);
  // Clearing the enable bit unlocks a PLL that still runs (the cold start
  // does not switch it off first). Its old lock would pass the lock poll
  // below, so wait for the unlock as the disable path does.
  if (SimulationMode == 0 && WaitForDePllUnlock() != EFI_SUCCESS) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Timeout occured while disabling DE PLL.]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  GfxMmioOr32(DE_PLL_ENABLE_REG, DE_PLL_ENABLE_BIT);
  if (SimulationMode == 0) {
    if (GfxMmioPoll32(DE_PLL_ENABLE_REG, DE_PLL_LOCK_BIT, DE_PLL_LOCK_BIT, 200, 10, GfxPollSameInSimulation) !=
        EFI_SUCCESS) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Timeout occured while enabling DE PLL.]\n", __func__));
      return EFI_DEVICE_ERROR;
    }
  } else {
    // The simulated engine reports no lock; give it the time a lock takes.
    MicroSecondDelay(500000);
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Cdclk Enable register: 0x%x]\n", __func__, GfxMmioRead32(DE_PLL_ENABLE_REG)));
  return EFI_SUCCESS;
}

EFI_STATUS DisableCdClockPll(VOID) {
  GfxMmioAnd32(DE_PLL_ENABLE_REG, 0x7FFFFFFF);
  if (SimulationMode != 0) {
    return EFI_SUCCESS;
  }
  if (WaitForDePllUnlock() != EFI_SUCCESS) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Timeout occured while disabling DE PLL.]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS InitializeCdClockFrequency(VOID) {
  UINT32 Reference = GetDssmReferenceFrequency();
  UINT32 CdClkCtl = GfxMmioRead32(CDCLK_CTL_REG);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[CDCLK_CTL_REG[46000h] = 0x%X.]\n", __func__, CdClkCtl));
  // The frequency that earlier firmware left is the maximum for this boot;
  // SWF06 keeps it for a later instance of the driver.
  GfxMmioAndThenOr32(SWF06_REG, ~CDCLK_CTL_DECIMAL_MASK, CdClkCtl & CDCLK_CTL_DECIMAL_MASK);
  // A decimal whose frequency this reference cannot make is as unknown as one
  // outside the table.
  UINT32 Frequency = CdClockFrequencyFromDecimal(CdClkCtl & CDCLK_CTL_DECIMAL_MASK, Reference);
  if (Frequency == 0) {
    Frequency = Reference == 24000 ? 648 : 652;
    GfxMmioAndThenOr32(SWF06_REG, ~CDCLK_CTL_DECIMAL_MASK, CdClockEntryFromFrequency(Frequency)->Decimal);
    DEBUG((DEBUG_WARN, "[WARNING]:[%a()]:[Invalid CD clock value provided by the BIOS. Using the max CD clock %dMhz]\n",
           __func__, Frequency));
  }
  MaxCdClock = Frequency;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Maximum supported Cdclk: 0x%x. SWF06: 0x%x]\n", __func__, MaxCdClock,
         GfxMmioRead32(SWF06_REG)));
  CurrentCdClock = Frequency;

  EFI_STATUS Status = SetMaxVoltageLevel();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[SetMaxVoltageLevel() has failed.]\n", __func__));
    return Status;
  }
  // The PLL is not switched off first: enabling rewrites the ratio with the
  // enable bit cleared.
  Status = EnableCdClockPll();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnableCdClockPll() has failed.]\n", __func__));
    return Status;
  }
  ProgramCdClkCtl(__func__, TRUE);
  SetRequiredVoltageLevel(GetReqVoltageLvlforCdClk());
  return EFI_SUCCESS;
}

EFI_STATUS ChangeCdClockFrequency(UINT32 NewCdClock) {
  // Refuse a frequency the DE PLL cannot make from its reference before the
  // running clock is switched off.
  if (CdClockRatio(CdClockEntryFromFrequency(NewCdClock), GetDssmReferenceFrequency()) == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Wrong Value of Cdclk frequency]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = SetMaxVoltageLevel();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[SetMaxVoltageLevel() has failed.]\n", __func__));
    return Status;
  }
  Status = DisableCdClockPll();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DisableCdClockPll() has failed.]\n", __func__));
    return Status;
  }
  CurrentCdClock = NewCdClock;
  Status = EnableCdClockPll();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnableCdClockPll() has failed.]\n", __func__));
    return Status;
  }
  ProgramCdClkCtl(__func__, FALSE);
  SetRequiredVoltageLevel(GetReqVoltageLvlforCdClk());
  return EFI_SUCCESS;
}

EFI_STATUS SetDefaultCdClock(VOID) {
  if (CurrentCdClock == MaxCdClock) {
    return EFI_SUCCESS;
  }
  // An SWF06 value outside the table left no maximum to return to.
  if (CdClockEntryFromFrequency(MaxCdClock) == NULL) {
    DEBUG((DEBUG_ERROR, "[Error]: [%a()]:[ChangeCdClockFrequency () failed.] \n", __func__));
    return EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(ChangeCdClockFrequency(MaxCdClock))) {
    DEBUG((DEBUG_ERROR, "[Error]: [%a()]:[ChangeCdClockFrequency () failed.] \n", __func__));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}
