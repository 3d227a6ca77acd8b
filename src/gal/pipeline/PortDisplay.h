// What the port and FIA operations take from a display record.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// DDI C..F are Type-C ports 0..3.
#define TYPEC_PORT_COUNT 4U
#define TYPEC_PORT_NONE 0xFFFFFFFFU

// The connector data of an external display, or NULL for a built-in panel or
// a record whose private data is missing or short.
inline const EFP_PRIVATE_DATA* PortEfpData(const DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice->DeviceClass != DeviceClassEfp || DisplayDevice->PrivateData == NULL ||
      DisplayDevice->PrivateDataSize < sizeof(EFP_PRIVATE_DATA)) {
    return NULL;
  }
  return (const EFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
}

// The Type-C port of the display's DDI (0 for DDI C .. 3 for DDI F), or
// TYPEC_PORT_NONE for a DDI on a combo PHY.
inline UINT32 PortTypeCIndex(const DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice->DdiType >= DdiTypeC && DisplayDevice->DdiType <= DdiTypeF) {
    return DisplayDevice->DdiType - DdiTypeC;
  }
  return TYPEC_PORT_NONE;
}
