// Lane power of the combo PHYs behind DDI A and DDI B: the encoders of those
// ports power up the lanes their link uses and leave the others down.
#include "gal/core/GalDdiLanes.h"
#include "base/DebugLog.h"
#include "display/DisplayDevice.h"
#include "gal/core/GfxMmio.h"

namespace {

// Common-lane DW10 of combo PHY A and B: bits 7:4 power the lanes down.
constexpr UINT32 kComboPhyACommonLaneDw10 = 0x162028;
constexpr UINT32 kComboPhyBCommonLaneDw10 = 0x6C028;
constexpr UINT32 kPowerDownKeepMask = 0xFFFFFF0F;
constexpr UINT32 kPowerDownShift = 4;

// Lanes to power down for a link width; a reversed link uses the top lanes.
UINT32 PowerDownMask(UINT32 LaneCount, UINT32 LaneReversal) {
  switch (LaneCount) {
    case 1: return LaneReversal != 0 ? 7 : 14;
    case 2: return LaneReversal != 0 ? 3 : 12;
    case 4: return 0;
    default: DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid Lane Count]\n", "GalPowerUpDdiLanes")); return 0;
  }
}

}  // namespace

VOID GalPowerUpDdiLanes(UINT32 DdiType, UINT32 LaneCount, UINT32 LaneReversal) {
  UINT32 Mask = PowerDownMask(LaneCount, LaneReversal);
  UINT32 Register;
  switch (DdiType) {
    case DdiTypeA: Register = kComboPhyACommonLaneDw10; break;
    case DdiTypeB: Register = kComboPhyBCommonLaneDw10; break;
    default: DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid DDI Type]\n", __func__)); return;
  }
  GfxMmioAndThenOr32(Register, kPowerDownKeepMask, Mask << kPowerDownShift);
}
