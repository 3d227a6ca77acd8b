// The embedded DisplayPort encoder. It is not built into this driver yet: its displays are
// never detected, and a mode set that reaches it fails with EFI_UNSUPPORTED.
#include "gal/core/GalEncoders.h"

EFI_STATUS EdpDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice) { return EFI_UNSUPPORTED; }
EFI_STATUS EdpEnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize, DISPLAY_TIMING* Timing) {
  return EFI_UNSUPPORTED;
}
VOID EdpDisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice) {}
UINT32 EdpGetMaxPixelClock(DISPLAY_DEVICE* DisplayDevice) { return 0; }
VOID EdpSetBrightnessLevel(LFP_PRIVATE_DATA* PanelData) {}
EFI_STATUS EdpEnableBist(DISPLAY_DEVICE* DisplayDevice) { return EFI_UNSUPPORTED; }
EFI_STATUS EdpDisableBist(DISPLAY_DEVICE* DisplayDevice) { return EFI_UNSUPPORTED; }
