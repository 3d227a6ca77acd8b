/*
 * Chooses a detection routine by display type and returns that routine's status.
 * GalDetectDisplayDevice first turns away a null device and a built-in panel whose lid is not
 * open, then calls through mGalDetectOperations, so a replaced table entry takes effect on the
 * next call. DetectWith makes the call and logs a failure without changing the status.
 */
#include "gal/core/GalDetect.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "gal/core/GalEncoders.h"

// Filled by position, so the order must match the fields of GAL_DETECT_OPERATIONS.
MODULE_STATE constinit GAL_DETECT_OPERATIONS mGalDetectOperations = {
    /* Edp */ EdpDetectDisplayDevice,
    /* MipiDsi */ MipiDsiDetectDisplayDevice,
    /* Hdmi */ HdmiDetectDisplayDevice,
    /* Dp */ DpDetectDisplayDevice,
};

namespace {

// Runs one encoder's detection; a failure is logged with FailureLine.
EFI_STATUS DetectWith(GAL_DETECT_DISPLAY_DEVICE Detect, const CHAR8* FailureLine, DISPLAY_DEVICE* DisplayDevice) {
  EFI_STATUS Status = Detect(DisplayDevice);
  if (EFI_ERROR(Status)) {
    // FailureLine is itself the format string and must contain exactly one %a, which receives the
    // public function's name.
    DEBUG((DEBUG_ERROR, FailureLine, "GalDetectDisplayDevice"));
  }
  return Status;
}

}  // namespace

EFI_STATUS GalDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32 LidStatus) {
  if (DisplayDevice == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Type = DisplayDevice->DisplayType;
  // Any status other than GAL_LID_STATUS_OPEN counts as closed; external displays ignore the lid.
  if ((Type == DisplayTypeEdp || Type == DisplayTypeMipi) && LidStatus != GAL_LID_STATUS_OPEN) {
    // A built-in panel behind a closed lid is not shown.
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[LFP Lid is closed]\n", __func__));
    return EFI_NOT_FOUND;
  }
  switch (Type) {
    case DisplayTypeEdp:
      return DetectWith(mGalDetectOperations.Edp, "[ERROR]:[%a()]:[EdpDetectDisplayDevice() failed]\n", DisplayDevice);
    case DisplayTypeMipi:
      return DetectWith(mGalDetectOperations.MipiDsi, "[ERROR]:[%a()]:[MipiDsiDetectDisplayDevice() failed]\n",
                        DisplayDevice);
    case DisplayTypeHdmi:
      return DetectWith(mGalDetectOperations.Hdmi, "[ERROR]:[%a()]:[HdmiDetectDisplayDevice() failed]\n",
                        DisplayDevice);
    case DisplayTypeDvi:
      return DetectWith(mGalDetectOperations.Hdmi,
                        "[ERROR]:[%a()]:[DVI Detection - HdmiDetectDisplayDevice() failed]\n", DisplayDevice);
    case DisplayTypeDp:
      return DetectWith(mGalDetectOperations.Dp, "[ERROR]:[%a()]:[DpDetectDisplayDevice() failed]\n", DisplayDevice);
    default: DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unknown DisplayType]\n", __func__)); return EFI_NOT_FOUND;
  }
}
