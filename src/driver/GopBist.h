// The display BIST protocol: the built-in self test of an eDP panel, on the
// child that carries the GOP while it shows the panel.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/Protocol/TavixSideProtocols.h"

EFI_STATUS EFIAPI GalEnableBist(DISPLAY_BIST_PROTOCOL* This);
EFI_STATUS EFIAPI GalDisableBist(DISPLAY_BIST_PROTOCOL* This);

// The eDP encoder's self-test entries. Tests replace entries; a fresh image
// load restores them.
struct GOP_BIST_OPERATIONS {
  EFI_STATUS (*EdpEnableBist)(DISPLAY_DEVICE* DisplayDevice);
  EFI_STATUS (*EdpDisableBist)(DISPLAY_DEVICE* DisplayDevice);
};
extern GOP_BIST_OPERATIONS mGopBistOperations;

// Fills the child's instance from the template and installs it on the child.
EFI_STATUS InstallDisplayBistProtocol(DXE_GFX_CHILD_DEVICE* Child);
// Uninstalls it where it is installed; EFI_SUCCESS when it is not.
EFI_STATUS UninstallDisplayBistProtocol(DXE_GFX_CHILD_DEVICE* Child);
