// The display brightness protocol of a built-in panel, on the child that
// carries the GOP while it shows the panel. Levels run from 0 to 255; setting
// one stores it as the panel's backlight level and hands it to the panel's
// encoder.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/Protocol/TavixSideProtocols.h"

EFI_STATUS EFIAPI GetMaxBrightnessLevel(DISPLAY_BRIGHTNESS_PROTOCOL* This, UINT32* MaxBrightnessLevel);
EFI_STATUS EFIAPI GetCurrentBrightnessLevel(DISPLAY_BRIGHTNESS_PROTOCOL* This, UINT32* CurrentBrightnessLevel);
EFI_STATUS EFIAPI SetBrightnessLevel(DISPLAY_BRIGHTNESS_PROTOCOL* This, UINT32 BrightnessLevel);

// Fills the child's instance from the template and installs it on the child.
EFI_STATUS InstallDisplayBrightnessProtocol(DXE_GFX_CHILD_DEVICE* Child);
// Uninstalls it where it is installed; EFI_SUCCESS when it is not.
EFI_STATUS UninstallDisplayBrightnessProtocol(DXE_GFX_CHILD_DEVICE* Child);
