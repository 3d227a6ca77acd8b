// Child handles of the graphics controller: one per child record of the
// display manager, named by an ACPI _ADR device-path node that encodes its one
// or two displays. Exactly one child at a time carries the Graphics Output
// Protocol and what goes with it (EDID active); every child carries its
// device path, the private child-device protocol and, for a single display
// with an EDID, EDID discovered.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/Protocol/DevicePath.h"
#include "uefi/UefiBaseType.h"

// The child-device protocol: its interface is the DXE_GFX_CHILD_DEVICE itself.
inline constexpr EFI_GUID gGfxChildDeviceProtocolGuid = {
    0x39487C79, 0x236D, 0x4666, {0x87, 0xE5, 0x09, 0x54, 0x7C, 0xAA, 0xE1, 0xBC}};

// The child that carries the GOP now, or NULL.
extern DXE_GFX_CHILD_DEVICE* mActiveGopChild;

// _ADR fields of a display output (ACPI display output device convention).
#define ACPI_ADR_SCHEME_ACPI 0x80000000U  // bit 31: ACPI-defined identification
#define ACPI_ADR_DETECTABLE 0x00010000U   // bit 16: firmware can detect the display
#define ACPI_ADR_DISPLAY_TYPE_SHIFT 12U   // bits 12-15
#define ACPI_ADR_DEVICE_CLASS_SHIFT 8U    // bits 8-11
#define ACPI_ADR_DDI_TYPE_SHIFT 4U        // bits 4-7
#define ACPI_ADR_FIELD_MASK 0x0FU         // every field is 4 bits; bits 0-3 hold the EFP index

// The _ADR node of a child: one 32-bit _ADR per display.
struct ACPI_ADR_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Adr[2];
};
static_assert(sizeof(ACPI_ADR_NODE) == 12);
#define ACPI_ADR_NODE_LENGTH_SINGLE 8U
#define ACPI_ADR_NODE_LENGTH_DUAL 12U

// Longest child name, NUL excluded ("UNKNOWN MONITOR0 + UNKNOWN MONITOR0").
#define CHILD_DEVICE_NAME_MAX_LENGTH 40U

// _ADR of one display.
UINT32 AcpiAdrOfDisplay(const DISPLAY_DEVICE* DisplayDevice);
// The child's _ADR node (8 bytes for one display, 12 for two).
EFI_STATUS BuildAcpiAdrNode(const DXE_GFX_CHILD_DEVICE* Child, ACPI_ADR_NODE* Node);
// The child's name: each display's type and EFP digit, joined by " + "
// ("EDP1", "EDP1 + HDMI2").
EFI_STATUS BuildChildDeviceName(const DXE_GFX_CHILD_DEVICE* Child, CHAR16* Name, UINTN NameLength);

// EFI_SUCCESS when ChildHandle holds the controller's PCI I/O open as a
// child, EFI_UNSUPPORTED otherwise.
EFI_STATUS IsChildOfController(EFI_HANDLE Controller, EFI_HANDLE ChildHandle);
// The child record behind a child handle of this driver.
EFI_STATUS GetGfxChildDevice(EFI_HANDLE ChildHandle, DXE_GFX_CHILD_DEVICE** Child);

// Creates the child's handle: device path, name, child-device protocol, the
// BY_CHILD_CONTROLLER open of the controller's PCI I/O and EDID discovered. A
// failure takes back what it did, so a later Start retries the child afresh.
EFI_STATUS InstallChildHandleWorker(EFI_HANDLE Controller, DXE_GFX_CHILD_DEVICE* Child);
// Builds the child's modes, sets mode 0 and installs GOP and its companions.
EFI_STATUS InstallGop(DXE_GFX_CHILD_DEVICE* Child);
// The protocols of a built-in panel on the GOP child (brightness, BIST).
EFI_STATUS InstallLfpSpecificProtocols(DXE_GFX_CHILD_DEVICE* Child);
// Adopts the displays that earlier firmware left lit for the child's mode 0.
VOID StoreActiveDisplaysConfiguration(GFX_CHILD_INFO* GfxChildInfo);

// Start with a RemainingDevicePath naming one child: that child's handle,
// with the GOP moved to it.
EFI_STATUS InstallSingleChildHandle(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
// Every child's handle, the GOP on the first child unless a child has it.
EFI_STATUS InstallAllChildHandles(EFI_HANDLE Controller);

// Switches the child's displays off and takes its GOP and companions away.
EFI_STATUS UninstallChildProtocols(DXE_GFX_CHILD_DEVICE* Child);
// Removes a child handle; the record stays in the list and can be installed
// again.
EFI_STATUS UninstallChildHandle(EFI_HANDLE Controller, EFI_HANDLE ChildHandle);
