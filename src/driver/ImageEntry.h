// The image's entry point: library constructors, then the driver's entry.
#pragma once

#include "uefi/UefiTables.h"

extern "C" EFI_STATUS EFIAPI TavixImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
