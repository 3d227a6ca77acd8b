// Driver, version and controller names on the image handle ("en-US").
#pragma once

#include "uefi/Protocol/ComponentName2.h"
#include "uefi/Protocol/TavixDriverProtocols.h"

extern EFI_COMPONENT_NAME2_PROTOCOL gTavixGopComponentName2;
extern COMPONENT_NAME_VERSION_PROTOCOL gTavixGopComponentNameVersion;
extern GOP_DRIVER_RECORD_PROTOCOL gTavixGopDriverRecord;

// Longest driver name and version string, NUL excluded.
#define DRIVER_NAME_MAX_LENGTH 63
#define DRIVER_VERSION_MAX_LENGTH 16

extern CHAR16 mDriverNameString[DRIVER_NAME_MAX_LENGTH + 1];
extern CHAR16 mDriverVersionString[DRIVER_VERSION_MAX_LENGTH + 1];

// Builds the driver name: "Tavix(R) GOP Driver [major.minor.build] [DEBUG]".
VOID BuildDriverNameString(VOID);
// Builds the version string "major.minor.build" and points the tables at the
// version and controller names.
VOID SetupComponentNameStrings(VOID);

EFI_STATUS EFIAPI TavixGopComponentNameGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, CHAR8* Language,
                                                     CHAR16** DriverName);
EFI_STATUS EFIAPI TavixGopComponentNameGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller,
                                                         EFI_HANDLE ChildHandle, CHAR8* Language,
                                                         CHAR16** ControllerName);
EFI_STATUS EFIAPI GetDriverVersion(COMPONENT_NAME_VERSION_PROTOCOL* This, CHAR8* Language, CHAR16** Version);
VOID* EFIAPI GetDriverRecord(VOID);
