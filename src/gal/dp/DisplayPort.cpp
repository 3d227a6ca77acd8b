// The DisplayPort encoder. It is not built into this driver yet: its displays are
// never detected, and a mode set that reaches it fails with EFI_UNSUPPORTED.
#include "gal/core/GalEncoders.h"

EFI_STATUS DpDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice) { return EFI_UNSUPPORTED; }
EFI_STATUS DpEnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize, DISPLAY_TIMING* Timing) {
  return EFI_UNSUPPORTED;
}
VOID DpDisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice) {}
UINT32 DpGetMaxPixelClock(DISPLAY_DEVICE* DisplayDevice) { return 0; }
