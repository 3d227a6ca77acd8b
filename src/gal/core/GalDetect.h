// Display detection dispatch: asks the encoder of a display's type whether
// the display is really there.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// An encoder's detection operation: EFI_SUCCESS and Attached = 1 when the
// display is present; it may fill Edid, EdidSize, EdidValid and private data.
typedef EFI_STATUS (*GAL_DETECT_DISPLAY_DEVICE)(DISPLAY_DEVICE* DisplayDevice);

// One detection operation per encoder. HDMI detection also serves DVI.
struct GAL_DETECT_OPERATIONS {
  GAL_DETECT_DISPLAY_DEVICE Edp;
  GAL_DETECT_DISPLAY_DEVICE MipiDsi;
  GAL_DETECT_DISPLAY_DEVICE Hdmi;
  GAL_DETECT_DISPLAY_DEVICE Dp;
};

// The encoders' detection operations (see GalEncoders.h). Tests may replace
// entries; a fresh image load restores them.
extern GAL_DETECT_OPERATIONS mGalDetectOperations;

// The lid status the platform reports: 1 while the lid is open.
#define GAL_LID_STATUS_OPEN 1U

// Detects one display by its type. Built-in panels are detected only while
// LidStatus (the lid as the platform reports it now) is open; a closed lid
// gives EFI_NOT_FOUND. An unknown type gives EFI_NOT_FOUND.
EFI_STATUS GalDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32 LidStatus);
