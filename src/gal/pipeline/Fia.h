// The flexible IO adapter (FIA): it shares the four lanes of each Type-C
// PHY (DDI C..F) between the display engine and other functions. The driver
// reads which lanes a port was given, tells the FIA how many it needs, and
// puts the PHY's lane pairs into DisplayPort mode.
//
//   Type-C PHY of DDI C + n        lane mask bit   0x1   0x2   0x4   0x8
//   (base 0x168000 + 0x1000 n)     lane pair       `- 0 -'     `- 1 -'
//                                  DP mode at      base+0x3A0  base+0x7A0
//
//   FIA lane assignment 0x1638A0   C 3:0 | D 11:8 | E 19:16 | F 27:24
//   FIA required lanes  0x1638C0   C 3:0 | D 7:4  | E 11:8  | F 15:12
//   lanes required for a count     1: 0x1, 2: 0x3, 4: 0xF; a lane-reversed
//                                  legacy connector counts from lane 0x8:
//                                  1: 0x8, 2: 0xC
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// Lanes the FIA gave each port: 4 bits per port, DDI C at bit 0, D at 8, E at
// 16, F at 24.
#define FIA_LANE_ASSIGNMENT_REG 0x1638A0U
// Lanes the display needs: 4 bits per port, DDI C at bit 0, D at 4, E at 8,
// F at 12.
#define FIA_REQUIRED_LANES_REG 0x1638C0U

// Type-C PHY DP mode of lane pair 0 (lanes 0x1, 0x2) and 1 (0x4, 0x8), as
// offsets from the port's PHY base: bits 7:6 mode, bit 13.
#define MG_PHY_DP_MODE_PAIR0 0x3A0U
#define MG_PHY_DP_MODE_PAIR1 0x7A0U

// The 4-bit mask of the port's lanes the display may use: from the FIA for a
// DP display on a Type-C connection, all four for another DP, HDMI or DVI
// display, none for eDP and MIPI. All four on a simulated engine.
UINT8 GetMgPhyPortLaneAssignment(DISPLAY_DEVICE* DisplayDevice);
// Tells the FIA the display needs LaneCount (1, 2 or 4) lanes, from the
// other end for a lane-reversed legacy connection.
VOID ConfigureReqLanesInFIA(DISPLAY_DEVICE* DisplayDevice, UINT32 LaneCount);
// Puts the lane pairs of LaneMask into DisplayPort mode.
VOID ConfigureMgDpMode(DISPLAY_DEVICE* DisplayDevice, UINT8 LaneMask);
