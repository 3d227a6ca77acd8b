// The combo PHY lane power-up of the mode set, which the eDP enable calls.
// It belongs to the mode set's files; this copy stands in until they are on
// this branch and is deleted then.
#include "base/DebugLog.h"
#include "display/DisplayDevice.h"
#include "gal/core/GfxMmio.h"

VOID GalPowerUpDdiLanes(UINT32 DdiType, UINT32 LaneCount, UINT32 LaneReversal);

VOID GalPowerUpDdiLanes(UINT32 DdiType, UINT32 LaneCount, UINT32 LaneReversal) {
  UINT32 Mask = 0;
  switch (LaneCount) {
    case 1: Mask = LaneReversal != 0 ? 7U : 14U; break;
    case 2: Mask = LaneReversal != 0 ? 3U : 12U; break;
    case 4: Mask = 0; break;
    default: DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid Lane Count]\n", __func__)); break;
  }
  UINT32 Offset = 0;
  switch (DdiType) {
    case DdiTypeA: Offset = 0x162028U; break;
    case DdiTypeB: Offset = 0x6C028U; break;
    default: DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid DDI Type]\n", __func__)); return;
  }
  GfxMmioAndThenOr32(Offset, 0xFFFFFF0FU, Mask << 4);
}
