// The timing a display is driven with: the decoded form of an EDID detailed
// timing descriptor.
#pragma once

#include <stddef.h>

#include "uefi/UefiBaseType.h"

#define DISPLAY_TIMING_INTERLACED 0x80U

// Sync polarity values of HSyncPolarity / VSyncPolarity.
#define DISPLAY_SYNC_POLARITY_NOT_SPECIFIED 0U
#define DISPLAY_SYNC_POLARITY_NEGATIVE 1U
#define DISPLAY_SYNC_POLARITY_POSITIVE 2U

struct DISPLAY_TIMING {
  UINT32 PixelClock;  // kHz
  UINT32 HActive;
  UINT32 HBlank;
  UINT32 HSyncOffset;  // front porch
  UINT32 HSyncWidth;
  UINT32 VActive;
  UINT32 VBlank;
  UINT32 VSyncOffset;
  UINT32 VSyncWidth;
  UINT32 Interlaced;     // 0, or DISPLAY_TIMING_INTERLACED
  UINT32 HSyncPolarity;  // DISPLAY_SYNC_POLARITY_*
  UINT32 VSyncPolarity;
};
static_assert(sizeof(DISPLAY_TIMING) == 48);
static_assert(offsetof(DISPLAY_TIMING, VActive) == 20);
static_assert(offsetof(DISPLAY_TIMING, VSyncPolarity) == 44);

// The mode a mode set lights: the picture size GOP hands out, its refresh
// rate and its bytes per pixel (the mode manager always asks for 60 Hz and 4
// bytes per pixel).
struct MODE_SET_CONFIG {
  UINT32 HActive;
  UINT32 VActive;
  UINT32 RefreshRate;
  UINT32 BytesPerPixel;
};
static_assert(sizeof(MODE_SET_CONFIG) == 16);
