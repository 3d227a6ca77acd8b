// Port PLLs: the read-back of running PLLs that the voltage decision needs.
#pragma once

#include "uefi/UefiBaseType.h"

#define PLL_NONE 0U
#define DPLL0 1U
#define DPLL1 2U
#define FLXPLL 3U
#define TC1_CLOCK_PLL 4U
#define TC4_CLOCK_PLL 7U

#define PORT_PLL_ENABLE_BIT 0x80000000U
#define DPCLKA_CFCR0_REG 0x164280U

// Enable register of port PLL 1..7; 0 for other ids.
UINT32 PortPllEnableRegister(UINT32 PllId);
// 1 if the PLL's enable bit is set, else 0.
UINT32 IsPllAlreadyEnabled(UINT32 PllId);
// Bit rate of an enabled PLL in kbit/s per lane.
UINT32 GetClockBitRateFromEnabledPll(UINT32 PllId);
