/*
 * Answers UEFI queries for the driver name, the version, and controller or child names by looking
 * a language up in string tables. The driver, version and controller tables start with NULL
 * strings. BuildDriverNameString and SetupComponentNameStrings compose the text in module buffers
 * and link it in, so both must run before queries can return it. A controller query first
 * establishes that this driver holds the controller, while a child's name comes from the table in
 * its own device record.
 */
#include "driver/ComponentName.h"

#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "base/ModuleState.h"
#include "base/UefiLib.h"
#include "driver/BuildSettings.h"
#include "driver/ChildDevice.h"
#include "driver/TavixGopDriver.h"
#include "uefi/Protocol/PciIo.h"

namespace {

// The cast only satisfies the non-const CHAR8* fields; the literal must not be written through
// them.
constexpr CHAR8* kSupportedLanguages = const_cast<CHAR8*>("en-US");
constexpr CHAR16* kControllerName = const_cast<CHAR16*>(u"Tavix(R) Graphics Controller");

}  // namespace

// The extra element holds the NUL, and the same total is passed as the capacity of each append.
MODULE_STATE constinit CHAR16 mDriverNameString[DRIVER_NAME_MAX_LENGTH + 1] = {};
MODULE_STATE constinit CHAR16 mDriverVersionString[DRIVER_VERSION_MAX_LENGTH + 1] = {};

// One "en-US" entry each and a terminator; the entry points at its string once
// the entry point has built it.
MODULE_STATE constinit EFI_UNICODE_STRING_TABLE mDriverNameTable[] = {{kSupportedLanguages, NULL}, {NULL, NULL}};
MODULE_STATE constinit EFI_UNICODE_STRING_TABLE mDriverVersionTable[] = {{kSupportedLanguages, NULL}, {NULL, NULL}};
MODULE_STATE constinit EFI_UNICODE_STRING_TABLE mControllerNameTable[] = {{kSupportedLanguages, NULL}, {NULL, NULL}};

MODULE_STATE constinit EFI_COMPONENT_NAME2_PROTOCOL gTavixGopComponentName2 = {
    TavixGopComponentNameGetDriverName, TavixGopComponentNameGetControllerName, kSupportedLanguages};

MODULE_STATE constinit COMPONENT_NAME_VERSION_PROTOCOL gTavixGopComponentNameVersion = {
    TavixGopComponentNameGetDriverName, GetDriverVersion, TavixGopComponentNameGetControllerName, kSupportedLanguages};

// A 16-byte record that other firmware may read; it stays zero.
MODULE_STATE constinit UINT8 mDriverRecord[16] = {};

MODULE_STATE constinit GOP_DRIVER_RECORD_PROTOCOL gTavixGopDriverRecord = {GOP_DRIVER_RECORD_PROTOCOL_REVISION,
                                                                           GetDriverRecord};

// Settings "1", "2" and "3" give "Tavix(R) GOP Driver [1.2.3] [DEBUG]", 35 characters. The fixed
// text takes 32 of the 63 allowed, which leaves 31 for the three settings together.
VOID BuildDriverNameString(VOID) {
  // Emptying the buffer first lets a repeated call rebuild the name instead of appending to the
  // old one.
  mDriverNameString[0] = 0;
  StrCatAsciiS(mDriverNameString, DRIVER_NAME_MAX_LENGTH + 1, "Tavix(R) GOP Driver");
  StrCatAsciiS(mDriverNameString, DRIVER_NAME_MAX_LENGTH + 1, " [");
  StrCatAsciiS(mDriverNameString, DRIVER_NAME_MAX_LENGTH + 1, mVersionMajorSetting);
  StrCatAsciiS(mDriverNameString, DRIVER_NAME_MAX_LENGTH + 1, ".");
  StrCatAsciiS(mDriverNameString, DRIVER_NAME_MAX_LENGTH + 1, mVersionMinorSetting);
  StrCatAsciiS(mDriverNameString, DRIVER_NAME_MAX_LENGTH + 1, ".");
  StrCatAsciiS(mDriverNameString, DRIVER_NAME_MAX_LENGTH + 1, mVersionBuildSetting);
  StrCatAsciiS(mDriverNameString, DRIVER_NAME_MAX_LENGTH + 1, "]");
  StrCatAsciiS(mDriverNameString, DRIVER_NAME_MAX_LENGTH + 1, " [DEBUG]");
  mDriverNameTable[0].UnicodeString = mDriverNameString;
}

// The two dots leave 14 of the 16 characters for the three version settings.
VOID SetupComponentNameStrings(VOID) {
  mDriverVersionString[0] = 0;
  StrCatAsciiS(mDriverVersionString, DRIVER_VERSION_MAX_LENGTH + 1, mVersionMajorSetting);
  StrCatAsciiS(mDriverVersionString, DRIVER_VERSION_MAX_LENGTH + 1, ".");
  StrCatAsciiS(mDriverVersionString, DRIVER_VERSION_MAX_LENGTH + 1, mVersionMinorSetting);
  StrCatAsciiS(mDriverVersionString, DRIVER_VERSION_MAX_LENGTH + 1, ".");
  StrCatAsciiS(mDriverVersionString, DRIVER_VERSION_MAX_LENGTH + 1, mVersionBuildSetting);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[GOP Driver Version: %s]\n", __func__, mDriverVersionString));
  mDriverVersionTable[0].UnicodeString = mDriverVersionString;
  mControllerNameTable[0].UnicodeString = kControllerName;
}

EFI_STATUS EFIAPI TavixGopComponentNameGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, CHAR8* Language,
                                                     CHAR16** DriverName) {
  return LookupUnicodeString(Language, kSupportedLanguages, mDriverNameTable, DriverName);
}

EFI_STATUS EFIAPI GetDriverVersion(COMPONENT_NAME_VERSION_PROTOCOL* This, CHAR8* Language, CHAR16** Version) {
  return LookupUnicodeString(Language, kSupportedLanguages, mDriverVersionTable, Version);
}

EFI_STATUS EFIAPI TavixGopComponentNameGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller,
                                                         EFI_HANDLE ChildHandle, CHAR8* Language,
                                                         CHAR16** ControllerName) {
  // Only a controller this driver holds has a name here.
  VOID* PciIo = NULL;
  // Opening BY_DRIVER serves as a probe: EFI_ALREADY_STARTED means this same driver binding
  // already has the controller open.
  EFI_STATUS Status =
      gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &PciIo, gTavixGopDriverBinding.DriverBindingHandle,
                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    // Success means the driver did not hold the controller, so the open just made is undone;
    // otherwise the query itself would leave it claimed.
    gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, gTavixGopDriverBinding.DriverBindingHandle, Controller);
    return EFI_UNSUPPORTED;
  }
  // Other errors land here too, such as EFI_ACCESS_DENIED when another driver holds PCI I/O.
  if (Status != EFI_ALREADY_STARTED) {
    return EFI_UNSUPPORTED;
  }

  if (ChildHandle == NULL) {
    if (Language == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    return LookupUnicodeString(Language, kSupportedLanguages, mControllerNameTable, ControllerName);
  }

  if (EFI_ERROR(IsChildOfController(Controller, ChildHandle))) {
    return EFI_UNSUPPORTED;
  }
  DXE_GFX_CHILD_DEVICE* Child = NULL;
  if (EFI_ERROR(GetGfxChildDevice(ChildHandle, &Child))) {
    return EFI_UNSUPPORTED;
  }
  // Language is tested after the handles, so a foreign child gives EFI_UNSUPPORTED even when
  // Language is NULL.
  if (Language == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return LookupUnicodeString(Language, kSupportedLanguages, Child->ChildDeviceNameTable, ControllerName);
}

// The caller gets the address of the module's own record, not a copy, and must not free it.
VOID* EFIAPI GetDriverRecord(VOID) { return mDriverRecord; }
