// Lane power-up of the combo PHYs of DDI A and B for the DP encoder, until
// the mode set's own GalPowerUpDdiLanes is in this build: this file is
// deleted then (the two would define the same function).
#include "base/DebugLog.h"
#include "display/DisplayDevice.h"
#include "gal/core/GalModeSet.h"
#include "gal/core/GfxMmio.h"

namespace {
// Bits 7:4 of a combo PHY's common-lane register 10 power lanes 3..0 down.
constexpr UINT32 kComboPhyACommonLane10 = 0x162028;
constexpr UINT32 kComboPhyBCommonLane10 = 0x6C028;
constexpr UINT32 kPowerDownKeepMask = 0xFFFFFF0F;
constexpr UINT32 kPowerDownShift = 4;
}  // namespace

VOID GalPowerUpDdiLanes(UINT32 DdiType, UINT32 LaneCount, UINT32 LaneReversal) {
  // A link uses the lowest lanes, or the highest when it is reversed.
  UINT32 PowerDownMask;
  switch (LaneCount) {
    case 1: PowerDownMask = LaneReversal != 0 ? 0x7 : 0xE; break;
    case 2: PowerDownMask = LaneReversal != 0 ? 0x3 : 0xC; break;
    case 4: PowerDownMask = 0x0; break;
    default:
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid Lane Count]\n", __func__));
      PowerDownMask = 0x0;
      break;
  }
  UINT32 Register;
  switch (DdiType) {
    case DdiTypeA: Register = kComboPhyACommonLane10; break;
    case DdiTypeB: Register = kComboPhyBCommonLane10; break;
    default: DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid DDI Type]\n", __func__)); return;
  }
  GfxMmioAndThenOr32(Register, kPowerDownKeepMask, PowerDownMask << kPowerDownShift);
}
