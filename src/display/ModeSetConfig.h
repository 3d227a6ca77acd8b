// The mode a display is set to: what the mode manager hands to the engine
// library's mode set, and what the plane, pipe and watermark operations size
// the scan-out with.
#pragma once

#include <stddef.h>

#include "uefi/UefiBaseType.h"

struct MODE_SET_CONFIG {
  UINT32 HActive;
  UINT32 VActive;
  UINT32 RefreshRate;    // Hz; always 60
  UINT32 BytesPerPixel;  // always 4
};
static_assert(sizeof(MODE_SET_CONFIG) == 16);
static_assert(offsetof(MODE_SET_CONFIG, BytesPerPixel) == 12);
