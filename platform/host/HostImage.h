// The host image loader's side of the driver: fresh module state per load and
// the build settings a firmware build would fix.
#pragma once

#include <string>

#include "uefi/UefiTables.h"

namespace tavix::host {

// Restores every MODULE_STATE global of the driver to its load-time value, as
// firmware does by loading a fresh copy of the image.
void ResetDriverImageState();

// The image's entry point as firmware calls it.
EFI_IMAGE_ENTRY_POINT DriverImageEntryPoint();

// Replaces the simulation build setting (a decimal string, "1" by default) in
// the freshly reset image, as building the driver with another setting would.
void SetSimulationSetting(const std::string& setting);

}  // namespace tavix::host
