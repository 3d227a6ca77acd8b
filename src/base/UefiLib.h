// The firmware-wide pointers set when the image starts, and helpers that use
// them.
#pragma once

#include "uefi/Protocol/ComponentName2.h"
#include "uefi/UefiTables.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE* gST;
extern EFI_BOOT_SERVICES* gBS;
extern EFI_RUNTIME_SERVICES* gRT;

// Sets the pointers above; the image entry runs this before the driver's own
// entry point.
VOID UefiLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Finds Language in SupportedLanguages (a ';'-separated list) and returns the
// matching table entry's string. Language codes are compared on their first
// three characters.
EFI_STATUS LookupUnicodeString(const CHAR8* Language, const CHAR8* SupportedLanguages,
                               const EFI_UNICODE_STRING_TABLE* Table, CHAR16** UnicodeString);
