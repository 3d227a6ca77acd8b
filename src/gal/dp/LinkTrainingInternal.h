// What full and fast link training share: argument checks, the display's
// port state and VBT levels, DPCD access and the PHY drive levels.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// TRUE for a DP display with its EFP_PRIVATE_DATA or an eDP panel with its
// LFP_PRIVATE_DATA on DDI A..F; otherwise logs one EXCEPTION line under
// Caller's name.
BOOLEAN DpTrainingDisplayValid(const CHAR8* Caller, const DISPLAY_DEVICE* DisplayDevice);
// TRUE for 1, 2 or 4 lanes, the widths a DP link has; otherwise logs.
BOOLEAN DpTrainingLaneCountValid(const CHAR8* Caller, UINT32 LaneCount);
// TRUE for a swing and pre-emphasis a sink can be asked for (each 0..3,
// together at most 3); otherwise logs.
BOOLEAN DpTrainingLevelsValid(const CHAR8* Caller, UINT32 VoltageSwing, UINT32 PreEmphasis);

// The private data of a display DpTrainingDisplayValid accepted.
const EFP_PRIVATE_DATA* DpTrainingEfpData(const DISPLAY_DEVICE* DisplayDevice);
const LFP_PRIVATE_DATA* DpTrainingLfpData(const DISPLAY_DEVICE* DisplayDevice);
// The port state AUX transfers use: TypeCPortState of a DP display, 0 for eDP.
UINT32 DpTrainingPortState(const DISPLAY_DEVICE* DisplayDevice);
// TRUE when clock recovery of an eDP panel starts from the VBT's levels,
// given in *VoltageSwing and *PreEmphasis (pre-emphasis at most 3, the swing
// at most 3 - PE).
BOOLEAN DpTrainingVbtStartLevels(const DISPLAY_DEVICE* DisplayDevice, UINT8* VoltageSwing, UINT8* PreEmphasis);

// Drives the levels on the port's PHY: the Type-C PHY lanes of LaneAssignment
// on DDI C..F, the combo PHY's LaneCount lanes at LinkClock on DDI A and B;
// nothing in the FLX state, where the link does not leave through this PHY.
VOID DpTrainingProgramPhy(DISPLAY_DEVICE* DisplayDevice, UINT32 PortState, UINT32 LaneCount, UINT8 LaneAssignment,
                          UINT8 VoltageSwing, UINT8 PreEmphasis, UINT32 LinkClock);

// Native DPCD reads and writes of Count bytes.
EFI_STATUS DpcdRead(UINT8 AuxChannel, UINT32 PortState, UINT32 Address, UINT32 Count, UINT8* Buffer);
EFI_STATUS DpcdWrite(UINT8 AuxChannel, UINT32 PortState, UINT32 Address, UINT32 Count, const UINT8* Buffer);

// The pattern-select field of TRAINING_PATTERN_SET for a DPCD revision.
UINT8 DpcdTrainingPatternField(UINT8 DpcdRevision);
