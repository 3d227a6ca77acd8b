/*
 * Reads which lanes of a Type-C PHY a port was given, reports how many the display needs, and puts
 * lane pairs into DisplayPort mode. The mask returned by the first function has the form the last
 * one looks up in its settings table. No state is kept here: each field is merged into its
 * register, so neighbouring ports and bits stay as they were.
 */
#include "gal/pipeline/Fia.h"

#include "base/DebugLog.h"
#include "gal/core/GfxMmio.h"
#include "gal/pipeline/Port.h"
#include "gal/pipeline/PortDisplay.h"

namespace {

constexpr UINT8 kAllLanes = 0xF;
constexpr UINT32 kDpModeShift = 6;
constexpr UINT32 kDpModeMask = 0x3U << kDpModeShift;
constexpr UINT32 kDpModeLanePairOn = 1U << 13;

// Lane pairs and mode of each lane mask the FIA can give a port. The mode
// fields are written before the pair bits; with both pairs, pair 1 first.
struct DP_MODE_SETTING {
  UINT8 LaneMask;
  UINT8 PairCount;
  UINT32 Pairs[2];
  UINT32 Mode;
};

// PairCount bounds both loops in ConfigureMgDpMode, so the 0 that fills a one-pair row is never
// used as a register offset. Masks such as 0x5 or 0x7 have no row and are refused.
constexpr DP_MODE_SETTING kDpModeSettings[] = {
    {0x1, 1, {MG_PHY_DP_MODE_PAIR0, 0}, 0},
    {0x2, 1, {MG_PHY_DP_MODE_PAIR0, 0}, 1},
    {0x3, 1, {MG_PHY_DP_MODE_PAIR0, 0}, 2},
    {0x4, 1, {MG_PHY_DP_MODE_PAIR1, 0}, 0},
    {0x8, 1, {MG_PHY_DP_MODE_PAIR1, 0}, 1},
    {0xC, 1, {MG_PHY_DP_MODE_PAIR1, 0}, 2},
    {0xF, 2, {MG_PHY_DP_MODE_PAIR1, MG_PHY_DP_MODE_PAIR0}, 2},
};

const DP_MODE_SETTING* FindDpModeSetting(UINT8 LaneMask) {
  for (const DP_MODE_SETTING& Setting : kDpModeSettings) {
    if (Setting.LaneMask == LaneMask) {
      return &Setting;
    }
  }
  return NULL;
}

// Required lanes for a lane count; lane-reversed connections count from the
// other end of the PHY. 0 for a count the port cannot drive.
UINT32 RequiredLanes(UINT32 LaneCount, BOOLEAN Reversed) {
  switch (LaneCount) {
    case 1: return Reversed ? 0x8 : 0x1;
    case 2: return Reversed ? 0xC : 0x3;
    case 4: return 0xF;
    default: return 0;
  }
}

}  // namespace

UINT8 GetMgPhyPortLaneAssignment(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return 0;
  }
  if (SimulationMode != 0) {
    return kAllLanes;
  }
  switch (DisplayDevice->DisplayType) {
    case DisplayTypeDp: {
      // Lanes are looked up only for a Type-C connection; a port in another state, or a record
      // without usable connector data, gets all four without a register read.
      const EFP_PRIVATE_DATA* Efp = PortEfpData(DisplayDevice);
      if (Efp == NULL || Efp->TypeCPortState != TC_PORT_STATE_TYPEC) {
        return kAllLanes;
      }
      UINT32 Port = PortTypeCIndex(DisplayDevice);
      if (Port == TYPEC_PORT_NONE) {
        DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type for MgPhy]\n", __func__));
        Port = 0;
      }
      // Fields are 4 bits wide but 8 apart: for DDI D (port 1) a register value of 0x0C03 shifts
      // to 0x0C and yields 0xC.
      return (UINT8)((GfxMmioRead32(FIA_LANE_ASSIGNMENT_REG) >> (8 * Port)) & kAllLanes);
    }
    case DisplayTypeHdmi:
    case DisplayTypeDvi: return kAllLanes;
    default: return 0;
  }
}

VOID ConfigureReqLanesInFIA(DISPLAY_DEVICE* DisplayDevice, UINT32 LaneCount) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return;
  }
  // Only a legacy connector wired to the PHY can have its lanes reversed.
  const EFP_PRIVATE_DATA* Efp = PortEfpData(DisplayDevice);
  BOOLEAN Reversed = Efp != NULL && Efp->TypeCPortState == TC_PORT_STATE_LEGACY && Efp->LaneReversal != 0;
  UINT32 Lanes = RequiredLanes(LaneCount, Reversed);
  if (Lanes == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid Lane Count]\n", __func__));
  }

  UINT32 Port = PortTypeCIndex(DisplayDevice);
  if (Port == TYPEC_PORT_NONE) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type for MgPhy]\n", __func__));
    return;
  }
  // Fields here are 4 bits apart, not 8 as in the assignment register. Two lanes on DDI E (port 2)
  // clear 0xF00 and set 0x300, or 0xC00 when reversed.
  UINT32 Shift = 4 * Port;
  GfxMmioAndThenOr32(FIA_REQUIRED_LANES_REG, ~(0xFU << Shift), Lanes << Shift);
}

VOID ConfigureMgDpMode(DISPLAY_DEVICE* DisplayDevice, UINT8 LaneMask) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return;
  }
  UINT32 Port = PortTypeCIndex(DisplayDevice);
  if (Port == TYPEC_PORT_NONE) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type for MgPhy]\n", __func__));
    return;
  }
  // The lookup comes before the first write, so an unknown mask, 0 included, leaves the PHY
  // unchanged.
  const DP_MODE_SETTING* Setting = FindDpModeSetting(LaneMask);
  if (Setting == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid Phy Lane Assignment value]\n", __func__));
    return;
  }
  UINT32 Base = MG_PHY_BASE(Port);
  // Mask 0xC puts mode 2 (0x80 in bits 7:6) at PHY base + 0x7A0, and the second loop then sets
  // 0x2000 there.
  for (UINT32 Pair = 0; Pair < Setting->PairCount; Pair++) {
    GfxMmioAndThenOr32(Base + Setting->Pairs[Pair], ~kDpModeMask, Setting->Mode << kDpModeShift);
  }
  for (UINT32 Pair = 0; Pair < Setting->PairCount; Pair++) {
    GfxMmioOr32(Base + Setting->Pairs[Pair], kDpModeLanePairOn);
  }
}
