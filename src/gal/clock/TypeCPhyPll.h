// The PLL inside each Type-C PHY (TC1_CLOCK_PLL = DDI C ... TC4 = DDI F): its
// dividers, loop filter and spread spectrum for a DP link rate or an HDMI
// TMDS character rate, and the bit rate read back from a running one.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// Register set of Type-C port n (n = 1 for DDI C ... 4 for DDI F).
#define MG_PHY_BASE(PortNumber) (0x168000U + 0x1000U * ((PortNumber)-1U))
#define MG_REFCLKIN_CTL 0x92CU
#define MG_CLKTOP2_HSCLKCTL 0x8D4U
#define MG_CLKTOP2_CORECLKCTL1 0x8D8U
#define MG_PLL_DIV0 0xA00U
#define MG_PLL_DIV1 0xA04U
#define MG_PLL_LF 0xA08U
#define MG_PLL_FRAC_LOCK 0xA0CU
#define MG_PLL_SSC 0xA10U
#define MG_PLL_BIAS 0xA14U
#define MG_PLL_TDC_COLDST_BIAS 0xA18U

// Programs the display's Type-C PHY PLL (GFX_RESOURCES Pll 4..7) for a clock
// in kHz. EFI_DEVICE_ERROR when no divider pair puts the DCO in its window or
// the feedback divider does not fit.
EFI_STATUS ConfigureMGPhyPortPll(DISPLAY_DEVICE* DisplayDevice, UINT32 ClockKhz);
// Bit rate of a running Type-C PHY PLL in kbit/s per lane; 0 for another id.
UINT32 GetClockBitRateFromEnabledMGPhyPll(UINT32 PllId);
