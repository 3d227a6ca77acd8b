// Drive levels (voltage swing and pre-emphasis) of the two PHY kinds behind
// the DDIs: the combo PHYs of DDI A and B and the Type-C PHYs of DDI C to F.
// Each table holds the register values for one kind of link; an entry whose
// selecting byte is 0 is a level pair the PHY cannot drive.
#pragma once

#include "uefi/UefiBaseType.h"

// Combo PHY entry: the TX DW4 cursor / post-cursor coefficient word, the
// TX DW2 swing select (bit 3 goes to bit 15, bits 2:0 to bits 13:11) and the
// RCOMP scalar (TX DW2 bits 7:0). Not valid when SwingSelect is 0.
struct COMBO_PHY_VSWING_ENTRY {
  UINT32 Coefficients;
  UINT8 SwingSelect;
  UINT8 RcompScalar;
  UINT8 Reserved[2];
};
static_assert(sizeof(COMBO_PHY_VSWING_ENTRY) == 8);

// Type-C PHY entry: B0 goes to drive control bits 21:16, B1 to drive control
// bits 29:24 and B2 to swing control bits 5:0. Not valid when B1 is 0.
struct MG_PHY_VSWING_ENTRY {
  UINT8 B0;
  UINT8 B1;
  UINT8 B2;
};
static_assert(sizeof(MG_PHY_VSWING_ENTRY) == 3);

// The combo PHY's compensation reports its voltage in two bits; the PHY runs
// at voltage 0, 1 or 2, and the tables hold no drivable level for 3.
#define COMBO_PHY_VOLTAGE_COUNT 4U
// Levels 0..3 of swing and pre-emphasis; HDMI level shifter indexes 0..9.
#define VSWING_LEVEL_COUNT 4U
#define PRE_EMPHASIS_LEVEL_COUNT 4U
#define HDMI_LEVEL_SHIFTER_COUNT 10U

// Table look-ups by the PHY voltage field (0..3). A level or index outside its
// table gives the all-zero (not valid) entry.
COMBO_PHY_VSWING_ENTRY ComboPhyDpVswingEntry(UINT32 Voltage, UINT32 VoltageSwing, UINT32 PreEmphasis);
COMBO_PHY_VSWING_ENTRY ComboPhyHdmiVswingEntry(UINT32 Voltage, UINT32 LevelShifterIndex);
COMBO_PHY_VSWING_ENTRY ComboPhyMipiVswingEntry(UINT32 Voltage);
MG_PHY_VSWING_ENTRY MgPhyDpVswingEntry(UINT32 VoltageSwing, UINT32 PreEmphasis);
MG_PHY_VSWING_ENTRY MgPhyHdmiVswingEntry(UINT32 LevelShifterIndex);
