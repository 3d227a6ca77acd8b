#include "gal/pipeline/DdiBufferTable.h"

namespace {

// Cursor / post-cursor coefficient words of the combo PHY, from no
// pre-emphasis (C0) to the strongest (C3).
constexpr UINT32 C0 = 0x18;
constexpr UINT32 C1 = 0x3015;
constexpr UINT32 C2 = 0x6012;
constexpr UINT32 C3 = 0x900F;

constexpr COMBO_PHY_VSWING_ENTRY kComboNotValid = {0, 0, 0, {0, 0}};
constexpr MG_PHY_VSWING_ENTRY kMgNotValid = {0, 0, 0};

constexpr UINT32 kComboPhyDpEntries = COMBO_PHY_VOLTAGE_COUNT * VSWING_LEVEL_COUNT * PRE_EMPHASIS_LEVEL_COUNT;
constexpr UINT32 kComboPhyHdmiEntries = COMBO_PHY_VOLTAGE_COUNT * HDMI_LEVEL_SHIFTER_COUNT;
constexpr UINT32 kMgPhyDpEntries = VSWING_LEVEL_COUNT * PRE_EMPHASIS_LEVEL_COUNT;
// The voltage field is two bits wide: every value it can hold has a row.
constexpr UINT32 kVoltageField = COMBO_PHY_VOLTAGE_COUNT - 1;

// DP and eDP, index pre-emphasis + 4 x swing + 16 x PHY voltage: rows of four
// by swing level, columns by pre-emphasis. A swing plus pre-emphasis above 3
// is beyond what the PHY drives.
constexpr COMBO_PHY_VSWING_ENTRY kComboPhyDpVswingTable[kComboPhyDpEntries] = {
    // Voltage 0.
    {C0, 0x02, 0x98, {0, 0}},  // swing 0, pre-emphasis 0
    {C1, 0x02, 0x98, {0, 0}},  // 0, 1
    {C2, 0x02, 0x98, {0, 0}},  // 0, 2
    {C3, 0x02, 0x98, {0, 0}},  // 0, 3
    {C0, 0x0B, 0x70, {0, 0}},  // 1, 0
    {C1, 0x0B, 0x70, {0, 0}},  // 1, 1
    {C2, 0x0B, 0x70, {0, 0}},  // 1, 2
    kComboNotValid,            // 1, 3
    {C0, 0x05, 0x00, {0, 0}},  // 2, 0
    {C1, 0x05, 0x00, {0, 0}},  // 2, 1
    kComboNotValid,            // 2, 2
    kComboNotValid,            // 2, 3
    {C0, 0x06, 0x98, {0, 0}},  // 3, 0
    kComboNotValid,            // 3, 1
    kComboNotValid,            // 3, 2
    kComboNotValid,            // 3, 3
    // Voltage 1.
    {C0, 0x02, 0x98, {0, 0}},
    {C1, 0x02, 0x98, {0, 0}},
    {C2, 0x02, 0x98, {0, 0}},
    {C3, 0x02, 0x98, {0, 0}},
    {C0, 0x04, 0x98, {0, 0}},
    {C1, 0x04, 0x98, {0, 0}},
    {C2, 0x04, 0x98, {0, 0}},
    kComboNotValid,
    {C0, 0x05, 0x76, {0, 0}},
    {C1, 0x05, 0x76, {0, 0}},
    kComboNotValid,
    kComboNotValid,
    {C0, 0x06, 0x98, {0, 0}},
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    // Voltage 2.
    {C0, 0x02, 0x98, {0, 0}},
    {C1, 0x02, 0x98, {0, 0}},
    {C2, 0x02, 0x98, {0, 0}},
    {C3, 0x02, 0x98, {0, 0}},
    {C0, 0x04, 0x98, {0, 0}},
    {C1, 0x04, 0x98, {0, 0}},
    {C2, 0x04, 0x98, {0, 0}},
    kComboNotValid,
    {C0, 0x05, 0x71, {0, 0}},
    {C1, 0x05, 0x71, {0, 0}},
    kComboNotValid,
    kComboNotValid,
    {C0, 0x06, 0x98, {0, 0}},
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    // Voltage 3: nothing.
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
};

// HDMI and DVI, index level shifter + 10 x PHY voltage: the ten drivable DP
// level pairs of each voltage, by level shifter index (swing, pre-emphasis) =
// (0,0) (0,1) (0,2) (0,3) (1,0) (1,1) (1,2) (2,0) (2,1) (3,0).
constexpr COMBO_PHY_VSWING_ENTRY kComboPhyHdmiVswingTable[kComboPhyHdmiEntries] = {
    // Voltage 0.
    {C0, 0x02, 0x98, {0, 0}},
    {C1, 0x02, 0x98, {0, 0}},
    {C2, 0x02, 0x98, {0, 0}},
    {C3, 0x02, 0x98, {0, 0}},
    {C0, 0x0B, 0x70, {0, 0}},
    {C1, 0x0B, 0x70, {0, 0}},
    {C2, 0x0B, 0x70, {0, 0}},
    {C0, 0x05, 0x00, {0, 0}},
    {C1, 0x05, 0x00, {0, 0}},
    {C0, 0x06, 0x98, {0, 0}},
    // Voltage 1.
    {C0, 0x02, 0x98, {0, 0}},
    {C1, 0x02, 0x98, {0, 0}},
    {C2, 0x02, 0x98, {0, 0}},
    {C3, 0x02, 0x98, {0, 0}},
    {C0, 0x04, 0x98, {0, 0}},
    {C1, 0x04, 0x98, {0, 0}},
    {C2, 0x04, 0x98, {0, 0}},
    {C0, 0x05, 0x76, {0, 0}},
    {C1, 0x05, 0x76, {0, 0}},
    {C0, 0x06, 0x98, {0, 0}},
    // Voltage 2.
    {C0, 0x02, 0x98, {0, 0}},
    {C1, 0x02, 0x98, {0, 0}},
    {C2, 0x02, 0x98, {0, 0}},
    {C3, 0x02, 0x98, {0, 0}},
    {C0, 0x04, 0x98, {0, 0}},
    {C1, 0x04, 0x98, {0, 0}},
    {C2, 0x04, 0x98, {0, 0}},
    {C0, 0x05, 0x71, {0, 0}},
    {C1, 0x05, 0x71, {0, 0}},
    {C0, 0x06, 0x98, {0, 0}},
    // Voltage 3: nothing.
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
    kComboNotValid,
};

// MIPI DSI, index PHY voltage.
constexpr COMBO_PHY_VSWING_ENTRY kComboPhyMipiVswingTable[COMBO_PHY_VOLTAGE_COUNT] = {
    {C0, 0x02, 0x98, {0, 0}},
    {C0, 0x02, 0x98, {0, 0}},
    {C0, 0x02, 0x98, {0, 0}},
    kComboNotValid,  // voltage 3
};

// DP, index pre-emphasis + 4 x swing: rows of four by swing level, columns by
// pre-emphasis. The Type-C PHY drives neither swing 0 with pre-emphasis 3 nor
// swing 3.
constexpr MG_PHY_VSWING_ENTRY kMgPhyDpVswingTable[kMgPhyDpEntries] = {
    {0x00, 0x1B, 0x00},  // swing 0, pre-emphasis 0
    {0x00, 0x23, 0x08},  // 0, 1
    {0x00, 0x2D, 0x12},  // 0, 2
    kMgNotValid,         // 0, 3
    {0x00, 0x23, 0x00},  // 1, 0
    {0x00, 0x2B, 0x09},  // 1, 1
    {0x00, 0x2E, 0x11},  // 1, 2
    kMgNotValid,         // 1, 3
    {0x00, 0x2F, 0x00},  // 2, 0
    {0x00, 0x33, 0x0C},  // 2, 1
    kMgNotValid,         // 2, 2
    kMgNotValid,         // 2, 3
    kMgNotValid,         // 3, 0
    kMgNotValid,         // 3, 1
    kMgNotValid,         // 3, 2
    kMgNotValid,         // 3, 3
};

// HDMI and DVI, index level shifter: the eight drivable DP level pairs in
// table order, then two levels only HDMI uses.
constexpr MG_PHY_VSWING_ENTRY kMgPhyHdmiVswingTable[HDMI_LEVEL_SHIFTER_COUNT] = {
    {0x00, 0x1B, 0x00}, {0x00, 0x23, 0x08}, {0x00, 0x2D, 0x12}, {0x00, 0x23, 0x00}, {0x00, 0x2B, 0x09},
    {0x00, 0x2E, 0x11}, {0x00, 0x2F, 0x00}, {0x00, 0x33, 0x0C}, {0x00, 0x03, 0x00}, {0x00, 0x0F, 0x00},
};

// The HDMI tables repeat DP entries; a slip in one copy must not go unseen.
constexpr BOOLEAN SameEntry(const COMBO_PHY_VSWING_ENTRY& A, const COMBO_PHY_VSWING_ENTRY& B) {
  return A.Coefficients == B.Coefficients && A.SwingSelect == B.SwingSelect && A.RcompScalar == B.RcompScalar;
}
constexpr BOOLEAN SameEntry(const MG_PHY_VSWING_ENTRY& A, const MG_PHY_VSWING_ENTRY& B) {
  return A.B0 == B.B0 && A.B1 == B.B1 && A.B2 == B.B2;
}

// DP table index (pre-emphasis + 4 x swing) of each HDMI level shifter index.
constexpr UINT32 kComboHdmiDpIndex[HDMI_LEVEL_SHIFTER_COUNT] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12};
constexpr UINT32 kMgHdmiDpIndex[8] = {0, 1, 2, 4, 5, 6, 8, 9};

constexpr BOOLEAN HdmiTablesRepeatDpEntries() {
  for (UINT32 Voltage = 0; Voltage < COMBO_PHY_VOLTAGE_COUNT; Voltage++) {
    for (UINT32 Index = 0; Index < HDMI_LEVEL_SHIFTER_COUNT; Index++) {
      if (!SameEntry(kComboPhyHdmiVswingTable[Index + HDMI_LEVEL_SHIFTER_COUNT * Voltage],
                     kComboPhyDpVswingTable[kComboHdmiDpIndex[Index] + kMgPhyDpEntries * Voltage])) {
        return FALSE;
      }
    }
  }
  for (UINT32 Index = 0; Index < 8; Index++) {
    if (!SameEntry(kMgPhyHdmiVswingTable[Index], kMgPhyDpVswingTable[kMgHdmiDpIndex[Index]])) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(HdmiTablesRepeatDpEntries());

}  // namespace

COMBO_PHY_VSWING_ENTRY ComboPhyDpVswingEntry(UINT32 Voltage, UINT32 VoltageSwing, UINT32 PreEmphasis) {
  if (VoltageSwing >= VSWING_LEVEL_COUNT || PreEmphasis >= PRE_EMPHASIS_LEVEL_COUNT) {
    return kComboNotValid;
  }
  return kComboPhyDpVswingTable[PreEmphasis + VSWING_LEVEL_COUNT * VoltageSwing +
                                VSWING_LEVEL_COUNT * PRE_EMPHASIS_LEVEL_COUNT * (Voltage & kVoltageField)];
}

COMBO_PHY_VSWING_ENTRY ComboPhyHdmiVswingEntry(UINT32 Voltage, UINT32 LevelShifterIndex) {
  if (LevelShifterIndex >= HDMI_LEVEL_SHIFTER_COUNT) {
    return kComboNotValid;
  }
  return kComboPhyHdmiVswingTable[LevelShifterIndex + HDMI_LEVEL_SHIFTER_COUNT * (Voltage & kVoltageField)];
}

COMBO_PHY_VSWING_ENTRY ComboPhyMipiVswingEntry(UINT32 Voltage) {
  return kComboPhyMipiVswingTable[Voltage & kVoltageField];
}

MG_PHY_VSWING_ENTRY MgPhyDpVswingEntry(UINT32 VoltageSwing, UINT32 PreEmphasis) {
  if (VoltageSwing >= VSWING_LEVEL_COUNT || PreEmphasis >= PRE_EMPHASIS_LEVEL_COUNT) {
    return kMgNotValid;
  }
  return kMgPhyDpVswingTable[PreEmphasis + VSWING_LEVEL_COUNT * VoltageSwing];
}

MG_PHY_VSWING_ENTRY MgPhyHdmiVswingEntry(UINT32 LevelShifterIndex) {
  if (LevelShifterIndex >= HDMI_LEVEL_SHIFTER_COUNT) {
    return kMgNotValid;
  }
  return kMgPhyHdmiVswingTable[LevelShifterIndex];
}
