// The driver's build settings as decimal strings: the simulation switch and
// the version numbers. They come from the build configuration.
#pragma once

#include "uefi/UefiBaseType.h"

// Simulation switch; exactly 1 (leading blanks and zeros ignored) selects
// simulation mode. Kept writable so an image loader may patch a built image.
extern CHAR8 mSimulationSetting[8];
extern const CHAR8 mVersionMajorSetting[];
extern const CHAR8 mVersionMinorSetting[];
extern const CHAR8 mVersionBuildSetting[];

// PCI identity of the supported graphics devices.
extern const UINT16 mGfxVendorId;
extern const UINT16 mSupportedDeviceIds[];
extern const UINTN mSupportedDeviceIdCount;
