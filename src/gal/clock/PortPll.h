// Port PLLs: the PLL a display is clocked by, the combo PHY PLL dividers, the
// power / configure / enable / map sequence with the voltage level raised
// around it, switching a PLL off again, and the read-back of running PLLs for
// the voltage decision.
//
// PLLs: DPLL0 and DPLL1 on the combo PHYs (DDI A, DDI B and the DSI ports),
// FLXPLL for every Type-C port in FLX mode (shared, use counted), and one
// Type-C PHY PLL per Type-C port (TC1_CLOCK_PLL = DDI C ... TC4 = DDI F).
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// PLL identifiers (GFX_RESOURCES Pll).
#define PLL_NONE 0U
#define DPLL0 1U
#define DPLL1 2U
#define FLXPLL 3U
#define TC1_CLOCK_PLL 4U
#define TC2_CLOCK_PLL 5U
#define TC3_CLOCK_PLL 6U
#define TC4_CLOCK_PLL 7U
#define CDCLOCK_PLL 8U
#define PLL_UNKNOWN 9U

// PLL enable register (DPLL0 0x46010, DPLL1 0x46014, FLXPLL 0x46020,
// TC1..TC4 0x46030..0x4603C).
#define PORT_PLL_ENABLE_BIT 0x80000000U
#define PORT_PLL_LOCK_BIT 0x40000000U
#define PORT_PLL_POWER_ENABLE_BIT 0x08000000U
#define PORT_PLL_POWER_STATE_BIT 0x04000000U

// Combo PHY PLL configuration. CFGCR0: DCO integer 9:0, DCO fraction 24:10
// (1/32768 of the reference), SSC enable 25. CFGCR1: P code 5:2, K code 8:6,
// Q enable 9, Q ratio 17:10.
#define DPLL_CFGCR0_MASK 0x3FFFFFFU
#define DPLL_CFGCR0_SSC_ENABLE 0x2000000U
#define DPLL_CFGCR1_MASK 0x3FFFCU
#define DPLL_CFGCR1_QDIV_ENABLE 0x200U

// DDI clock routing: DDI A / B clock source (0 DPLL0, 1 DPLL1) in bits 1:0 /
// 3:2, and the clock-off bit of every DDI.
#define DPCLKA_CFCR0_REG 0x164280U
// Type-C DDI clock select, bits 31:28: 8 the port's Type-C PHY PLL, 0xC..0xF
// the FLX PLL at 162000, 270000, 540000, 810000 kHz.
#define DDI_CLK_SEL_REG(PortIndexFromC) (0x46108U + 4U * (PortIndexFromC))

// Number of displays now clocked by the FLX PLL.
extern UINT32 FlxPllUserCount;

// Name of a PLL id as the log lines print it ("DPLL0", ..., "UNKNOWN").
const CHAR16* PortPllName(UINT32 PllId);
// Enable register of port PLL 1..7; 0 for other ids.
UINT32 PortPllEnableRegister(UINT32 PllId);
// 1 if the PLL's enable bit is set, else 0 (also for ids outside 1..7).
UINT32 IsPllAlreadyEnabled(UINT32 PllId);
// Bit rate of an enabled PLL in kbit/s per lane; 0 for an unknown id.
UINT32 GetClockBitRateFromEnabledPll(UINT32 PllId);

// The PLL for a display: the port's Type-C PHY PLL (FLXPLL in FLX mode) for
// DDI C..F, else the first combo PHY PLL that is not enabled, else PLL_NONE.
UINT32 PortPllSelect(DISPLAY_DEVICE* DisplayDevice);
// Powers, configures and enables the display's PLL (GFX_RESOURCES Pll) for a
// clock in kHz (DP link rate or HDMI TMDS character rate) and routes it to
// the display's DDI, with the maximum voltage level requested around it.
EFI_STATUS PortPllConfiguration(DISPLAY_DEVICE* DisplayDevice, UINT32 ClockKhz);
// Turns the DDI clock off and switches the display's PLL off (the FLX PLL
// only when its last user leaves). EFI_TIMEOUT when the PLL does not unlock
// or power down.
EFI_STATUS PortPllDisable(DISPLAY_DEVICE* DisplayDevice);
// Sets the clock-off bit of the display's DDI.
VOID TurnOffDdiClock(DISPLAY_DEVICE* DisplayDevice);
// Logs the registers of the display's combo PHY or FLX PLL.
VOID DumpPortPllRegisters(DISPLAY_DEVICE* DisplayDevice);

// --- the steps of the sequences above ---

struct PLL_DIVIDERS {
  UINT32 P;
  UINT32 Q;
  UINT32 K;
  UINT32 DcoInteger;
  UINT32 DcoFraction;  // 1/32768 of the reference
};

// Divider search for an HDMI TMDS character rate or a DSI bit rate in kHz:
// the divider that puts the DCO nearest 8,999,000 kHz inside 7,998,000 to
// 10,000,000 kHz. EFI_INVALID_PARAMETER when none fits.
EFI_STATUS CalculatePllDivisors(DISPLAY_DEVICE* DisplayDevice, UINT32 ClockKhz, PLL_DIVIDERS* Dividers);
// Writes P, Q and K into a CFGCR1. EFI_INVALID_PARAMETER, with nothing
// written, for a P or K the hardware has no code for.
EFI_STATUS ConfigureDividerValues(UINT32 P, UINT32 Q, UINT32 K, UINT32 CfgCr1);
// Programs DPLL0 or DPLL1 for the display: the DP link-rate table for DP and
// eDP, the divider search for HDMI and DVI.
EFI_STATUS ConfigureComboPhyPortPll(DISPLAY_DEVICE* DisplayDevice, UINT32 ClockKhz);
// One logged read-modify-write of a PLL register, followed by a posting read.
VOID ProgramDPllRegister(UINT32 Offset, UINT32 Mask, UINT32 Value);
// Power request and wait for the power state (warning only on time-out).
VOID PortPllPowerEnable(DISPLAY_DEVICE* DisplayDevice);
// Enable and wait for lock (warning only on time-out).
VOID PortPllEnable(DISPLAY_DEVICE* DisplayDevice);
// Routes the display's PLL to its DDI and turns the DDI clock on.
// EFI_INVALID_PARAMETER, with the clock left off, for a PLL that cannot
// drive the DDI or an FLX clock without a select code.
EFI_STATUS MapDpllToDdi(DISPLAY_DEVICE* DisplayDevice, UINT32 ClockKhz);

// Helpers shared by the PLL files.
// The PLL waits after a power or enable change. TRUE when the power state
// reached On, or the lock went away, in time.
BOOLEAN PortPllWaitForPowerState(UINT32 EnableRegister, BOOLEAN On);
BOOLEAN PortPllWaitForUnlock(UINT32 EnableRegister);
// The display's GFX_RESOURCES, or NULL when it has no private data.
GFX_RESOURCES* PortPllResources(DISPLAY_DEVICE* DisplayDevice);
// The EFP private data of an external display, or NULL.
EFP_PRIVATE_DATA* PortPllEfpData(DISPLAY_DEVICE* DisplayDevice);
// The LFP private data of a built-in panel, or NULL.
LFP_PRIVATE_DATA* PortPllLfpData(DISPLAY_DEVICE* DisplayDevice);
