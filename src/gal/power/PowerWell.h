// Power wells 1-4 and the DDI and AUX IO power switches.
//
// The four wells nest: well n needs well n - 1. Wells and AUX channels are
// use counted, so a request for something already on only counts one more
// user and the hardware is switched off by the last release. DDI IO power is
// not counted.
#pragma once

#include "display/DisplayDevice.h"
#include "gal/core/AuxChannelCodes.h"
#include "uefi/UefiBaseType.h"

#define POWER_WELL_COUNT 4
#define AUX_CHANNEL_COUNT 6

// Use counts. PowerWellRefCount is indexed by the well number 1..4 (entry 0 is
// unused); AuxIoRefCount by channel A..F as 0..5.
extern UINT16 PowerWellRefCount[POWER_WELL_COUNT + 1];
extern UINT16 AuxIoRefCount[AUX_CHANNEL_COUNT];

// Registers.
#define FUSE_STATUS_REG 0x42000U
#define FUSE_PG0_DIST_STATUS_BIT (1U << 27)
#define FUSE_PG1_DIST_STATUS_BIT (1U << 26)
#define FUSE_PG2_DIST_STATUS_BIT (1U << 25)
#define FUSE_PG3_DIST_STATUS_BIT (1U << 24)
#define FUSE_PG4_DIST_STATUS_BIT (1U << 23)
#define PWR_WELL_CTL_REG 0x45400U
#define PWR_WELL_REQUEST_BIT(Well) (1U << (2 * (Well)-1))
#define PWR_WELL_STATE_BIT(Well) (1U << (2 * (Well)-2))
#define PWR_WELL_CTL_AUX_REG 0x45440U
#define PWR_WELL_CTL_DDI_REG 0x45450U
#define COMBO_PHY_A_CL_DW12_REG 0x162030U
#define COMBO_PHY_B_CL_DW12_REG 0x6C030U
#define CL_DW12_AUX_LANE_ENABLE_BIT 0x1U
// Type-C PHY register of ports C..F; bit 3 is set on stepping 0 parts.
#define TC_PHY_AUX_REG(PortIndexFromC) (0x16881CU + 0x1000U * (PortIndexFromC))
#define TC_PHY_AUX_BIT 0x8U

EFI_STATUS EnablePowerWell1(VOID);
EFI_STATUS EnablePowerWell2(VOID);
EFI_STATUS EnablePowerWell3(VOID);
EFI_STATUS EnablePowerWell4(VOID);
EFI_STATUS DisablePowerWell1(VOID);
EFI_STATUS DisablePowerWell2(VOID);
EFI_STATUS DisablePowerWell3(VOID);
EFI_STATUS DisablePowerWell4(VOID);

// DDI types 0..5 are DDI A..F; 6 (MIPI A) uses the lanes of DDI A and 7
// (MIPI C) those of DDI B.
EFI_STATUS EnableDdiIOPower(UINT32 DdiType);
VOID DisableDdiIOPower(UINT32 DdiType);
BOOLEAN IsDdiIoPowerEnabled(UINT32 DdiType);

// TypeCPortState TC_PORT_STATE_FLX selects the FLX request and state bits of
// AUX C..F; every other value the normal ones.
EFI_STATUS EnableAuxIOPower(UINT32 AuxChannel, UINT32 TypeCPortState);
EFI_STATUS DisableAuxIOPower(UINT32 AuxChannel, UINT32 TypeCPortState);
