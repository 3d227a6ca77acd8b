// Ports: the DDI buffers and the PHY lanes behind them.
//
// DDI A and B sit on combo PHYs A and B, which also carry the MIPI DSI ports
// (MIPI A on PHY A, MIPI C on PHY B); DDI C to F sit on Type-C PHYs whose
// lanes the flexible IO adapter shares out (Fia.h). This block switches the
// DDI buffers, tells whether a DDI is lit or claimed by the debug port, and
// programs the drive levels (voltage swing and pre-emphasis) of both PHY
// kinds for DP, eDP, HDMI/DVI and MIPI DSI.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// DDI A..F are DDI indexes 0..5. The MIPI ports use the buffers of DDI A
// (MIPI A) and DDI B (MIPI C).
#define DDI_COUNT 6U
#define DDI_BUF_CTL(Ddi) (0x64000U + 0x100U * (Ddi))
#define DDI_BUF_CTL_ENABLE 0x80000000U
#define DDI_BUF_CTL_IDLE_STATUS 0x80U

// Debug port control: bit 0 enable, then one claim bit per DDI.
#define DEBUG_PORT_CTL_REG 0x45050U
#define DEBUG_PORT_ENABLE 0x1U

// Combo PHY A (DDI A, MIPI A) and B (DDI B, MIPI C) and their registers, as
// offsets from the PHY base. The group registers write the four data lanes at
// once and cannot be read: reads go to lane 0.
#define COMBO_PHY_A_BASE 0x162000U
#define COMBO_PHY_B_BASE 0x6C000U
#define COMBO_PHY_CL_DW5 0x014U
#define COMBO_PHY_COMP_DW3 0x10CU
#define COMBO_PHY_PCS_DW1_AUX 0x304U
#define COMBO_PHY_PCS_DW1_GRP 0x604U
#define COMBO_PHY_PCS_DW1_LN0 0x804U
#define COMBO_PHY_TX_DW2_AUX 0x388U
#define COMBO_PHY_TX_DW2_GRP 0x688U
#define COMBO_PHY_TX_DW2_LN0 0x888U
#define COMBO_PHY_TX_DW2_LN2 0xA88U
#define COMBO_PHY_TX_DW4_AUX 0x390U
#define COMBO_PHY_TX_DW4_LN(Lane) (0x890U + 0x100U * (Lane))
#define COMBO_PHY_TX_DW5_AUX 0x394U
#define COMBO_PHY_TX_DW5_GRP 0x694U
#define COMBO_PHY_TX_DW5_LN0 0x894U

// Type-C PHY of DDI C..F (port 0..3 counted from DDI C).
#define MG_PHY_BASE(PortFromC) (0x168000U + 0x1000U * (PortFromC))

// Bit rates above this (kbit/s per lane) run without the load generator.
#define COMBO_PHY_LOADGEN_MAX_BIT_RATE 6000000U

// Enables the DDI buffer and waits for it to leave its idle state:
// EFI_TIMEOUT when it stays idle, EFI_INVALID_PARAMETER for an index
// outside 0..5.
EFI_STATUS PortEnable(UINT32 Ddi);
// Disables the DDI buffer. Callers wait for its idle status themselves, with
// PortWaitForIdle.
VOID PortDisable(UINT32 Ddi);
// Waits for a disabled DDI buffer to report idle: a first read, then up to
// ten 1 µs stalls each followed by a read; idle first seen after the tenth
// stall still counts as a time-out. EFI_TIMEOUT then, for the caller to log;
// EFI_INVALID_PARAMETER for an index outside 0..5. A simulated engine is not
// waited for.
EFI_STATUS PortWaitForIdle(UINT32 Ddi);
// 1 when the DDI buffer is enabled, else 0.
UINT32 IsPortEnabled(UINT32 Ddi);
// TRUE when the debug port claims the DDI (DDI_TYPE): the driver then leaves
// it alone.
BOOLEAN IsHDPortEnabled(UINT32 DdiType);

// The platform's dock status, as GetPlatformDockStatus answers it: the UEFI
// face sets this when the platform reports its dock state; NULL means it does
// not (the status then counts as 1, undocked).
typedef EFI_STATUS(EFIAPI* GAL_GET_DOCK_STATUS)(UINT32* DockStatus);
extern GAL_GET_DOCK_STATUS mGalGetDockStatus;

// Combo PHY drive levels for DP and eDP (by swing and pre-emphasis), HDMI and
// DVI (by level shifter index) and MIPI, on DDI A or B. BitRate is per lane in
// kbit/s. A level pair the PHY cannot drive leaves the PHY as it was.
VOID SetComboPhyVswingPreEmphValues(DISPLAY_DEVICE* DisplayDevice, UINT32 LaneCount, UINT32 VoltageSwing,
                                    UINT32 PreEmphasis, UINT32 LevelShifterIndex, UINT32 BitRate);
// Combo PHY drive levels of a MIPI DSI port: PHY A for MIPI A, PHY B for
// MIPI C, both for a dual-link panel.
VOID SetComboPhyDsiVswingValues(DISPLAY_DEVICE* DisplayDevice);
// Type-C PHY drive levels on the lanes of LaneMask (bit 0x1 .. 0x8), for DP
// by swing and pre-emphasis, for HDMI and DVI by level shifter index.
VOID SetMgPhyVswingPreEmphValues(DISPLAY_DEVICE* DisplayDevice, UINT8 LaneMask, UINT32 VoltageSwing, UINT32 PreEmphasis,
                                 UINT32 LevelShifterIndex);
