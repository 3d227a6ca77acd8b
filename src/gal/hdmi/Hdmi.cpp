// The HDMI and DVI encoder. It is not built into this driver yet: its displays are
// never detected, and a mode set that reaches it fails with EFI_UNSUPPORTED.
#include "gal/core/GalEncoders.h"

EFI_STATUS HdmiDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice) { return EFI_UNSUPPORTED; }
EFI_STATUS HdmiEnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize, DISPLAY_TIMING* Timing) {
  return EFI_UNSUPPORTED;
}
VOID HdmiDisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice) {}
UINT32 HdmiGetMaxPixelClock(DISPLAY_DEVICE* DisplayDevice) { return 0; }
