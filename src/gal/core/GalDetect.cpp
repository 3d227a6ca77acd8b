#include "gal/core/GalDetect.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "driver/PlatformPolicy.h"

EFI_STATUS GalDetectNoEncoder(DISPLAY_DEVICE* DisplayDevice) { return EFI_UNSUPPORTED; }

// Each encoder puts its detection operation into its entry here.
MODULE_STATE constinit GAL_DETECT_OPERATIONS mGalDetectOperations = {
    /* Edp */ GalDetectNoEncoder,
    /* MipiDsi */ GalDetectNoEncoder,
    /* Hdmi */ GalDetectNoEncoder,
    /* Dp */ GalDetectNoEncoder,
};

EFI_STATUS GalDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  switch (DisplayDevice->DisplayType) {
    case DisplayTypeEdp:
    case DisplayTypeMipi:
      // A built-in panel behind a closed lid is not shown.
      if (mLidStatus != LID_STATUS_OPEN) {
        DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[LFP Lid is closed]\n", __func__));
        return EFI_NOT_FOUND;
      }
      if (DisplayDevice->DisplayType == DisplayTypeEdp) {
        Status = mGalDetectOperations.Edp(DisplayDevice);
        if (EFI_ERROR(Status)) {
          DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EdpDetectDisplayDevice() failed]\n", __func__));
        }
      } else {
        Status = mGalDetectOperations.MipiDsi(DisplayDevice);
        if (EFI_ERROR(Status)) {
          DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[MipiDsiDetectDisplayDevice() failed]\n", __func__));
        }
      }
      return Status;
    case DisplayTypeHdmi:
      Status = mGalDetectOperations.Hdmi(DisplayDevice);
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[HdmiDetectDisplayDevice() failed]\n", __func__));
      }
      return Status;
    case DisplayTypeDvi:
      Status = mGalDetectOperations.Hdmi(DisplayDevice);
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DVI Detection - HdmiDetectDisplayDevice() failed]\n", __func__));
      }
      return Status;
    case DisplayTypeDp:
      Status = mGalDetectOperations.Dp(DisplayDevice);
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DpDetectDisplayDevice() failed]\n", __func__));
      }
      return Status;
    default:
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unknown DisplayType]\n", __func__));
      return EFI_NOT_FOUND;
  }
}
