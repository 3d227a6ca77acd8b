// The core display (CD) clock: DE PLL, CDCLK_CTL, the SWF06 record of the
// maximum frequency, and the choice of frequency for a display.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

#define CDCLK_CTL_REG 0x46000U
#define CDCLK_CTL_DECIMAL_MASK 0x7FFU
// Bits 10:0 decimal, bits 21:19 CD2X pipe select (7), bits 23:22 CD2X divider (0).
#define CDCLK_CTL_PROGRAM_MASK 0xFF07F800U
#define CDCLK_CTL_CD2X_PIPE_NONE 0x380000U
#define DE_PLL_ENABLE_REG 0x46070U
#define DE_PLL_ENABLE_BIT 0x80000000U
#define DE_PLL_LOCK_BIT 0x40000000U
#define SWF06_REG 0x4F018U
#define DSSM_REG 0x51004U

// Frequencies in whole MHz.
extern UINT32 CurrentCdClock;
extern UINT32 MaxCdClock;

// One row of the CD clock table; rows are searched in table order everywhere.
// The DE PLL runs at reference x ratio and the CD clock is half of that, so
// each frequency is made from some references only: a ratio of 0 marks a
// reference the row's frequency cannot be made from.
struct CD_CLOCK_ENTRY {
  UINT32 FrequencyMhz;
  UINT32 Decimal;        // CDCLK_CTL bits 10:0
  UINT32 RatioRef19200;  // DE PLL ratio from a 19.2 MHz reference
  UINT32 RatioRef24000;  // from 24 MHz
  UINT32 RatioRef38400;  // from 38.4 MHz
  UINT32 VoltageLevel;
};
#define CD_CLOCK_TABLE_SIZE 6
extern const CD_CLOCK_ENTRY mCdClockTable[CD_CLOCK_TABLE_SIZE];

// DE PLL ratio of the row from the reference (kHz); 0 when the row's
// frequency cannot be made from it (an unknown reference makes none).
UINT32 CdClockRatio(const CD_CLOCK_ENTRY* Entry, UINT32 ReferenceKhz);
// Table lookups; NULL when no row matches.
const CD_CLOCK_ENTRY* CdClockEntryFromDecimal(UINT32 Decimal);
const CD_CLOCK_ENTRY* CdClockEntryFromFrequency(UINT32 FrequencyMhz);
// MHz for a CDCLK_CTL decimal value, 0 when it is not in the table or its
// frequency cannot be made from the reference (kHz).
UINT32 CdClockFrequencyFromDecimal(UINT32 Decimal, UINT32 ReferenceKhz);

// Display reference frequency in kHz from DSSM (19200, 24000, 38400; 0 when
// the register holds another code).
UINT32 GetDssmReferenceFrequency(VOID);

EFI_STATUS EnableCdClockPll(VOID);
EFI_STATUS DisableCdClockPll(VOID);
EFI_STATUS InitializeCdClockFrequency(VOID);
EFI_STATUS ChangeCdClockFrequency(UINT32 NewCdClock);

// The lowest sufficient CD clock for the display in MHz, among those the
// reference makes; 0 when none can be chosen.
UINT32 CalculateOptimalCdClock(DISPLAY_DEVICE* DisplayDevice);
// Moves the CD clock to the display's optimal frequency. EFI_DEVICE_ERROR,
// with the clock untouched, when none can be chosen.
EFI_STATUS SetOptimizedCdClock(DISPLAY_DEVICE* DisplayDevice);
// Returns the CD clock to MaxCdClock.
EFI_STATUS SetDefaultCdClock(VOID);
// The mode set's CD clock policy: the display's optimum or the maximum.
EFI_STATUS OptimizeCdClock(BOOLEAN Optimize, DISPLAY_DEVICE* DisplayDevice);
