// Lane power of the combo PHYs behind DDI A and DDI B, used by the encoders
// of those ports.
#pragma once

#include "uefi/UefiBaseType.h"

// Powers up the lanes a DDI A or DDI B link of LaneCount (1, 2 or 4) lanes
// uses, the others down; LaneReversal (non-zero) uses the lanes from the top.
VOID GalPowerUpDdiLanes(UINT32 DdiType, UINT32 LaneCount, UINT32 LaneReversal);
