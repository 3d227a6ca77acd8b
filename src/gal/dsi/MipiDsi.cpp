// The MIPI DSI encoder. It is not built into this driver yet: its displays are
// never detected, and a mode set that reaches it fails with EFI_UNSUPPORTED.
#include "gal/core/GalEncoders.h"

EFI_STATUS MipiDsiDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice) { return EFI_UNSUPPORTED; }
EFI_STATUS MipiDsiEnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize, DISPLAY_TIMING* Timing) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS MipiDsiDisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice) { return EFI_SUCCESS; }
VOID MipiDsiSetBrightnessLevel(DISPLAY_DEVICE* DisplayDevice) {}
BOOLEAN MipiDsiPanelEnabled(VOID) { return FALSE; }
