// The driver's own protocols on its image handle: the driver record and the
// component-name protocol that also reports the driver version.
#pragma once

#include "uefi/Protocol/ComponentName2.h"

inline constexpr EFI_GUID gGopDriverRecordProtocolGuid = {
    0xDBCB2FCD, 0xE29A, 0x410E, {0x9D, 0xD9, 0xFA, 0x9D, 0x5F, 0xF4, 0xCD, 0xA7}};
inline constexpr EFI_GUID gComponentNameVersionProtocolGuid = {
    0x651B7EBD, 0xCE13, 0x41D0, {0x82, 0xE5, 0xA0, 0x63, 0xAB, 0xBE, 0x9B, 0xB6}};

#define GOP_DRIVER_RECORD_PROTOCOL_REVISION 1

typedef VOID*(EFIAPI* GOP_GET_DRIVER_RECORD)(VOID);

struct GOP_DRIVER_RECORD_PROTOCOL {
  UINT64 Revision;
  GOP_GET_DRIVER_RECORD GetDriverRecord;
};
static_assert(sizeof(GOP_DRIVER_RECORD_PROTOCOL) == 16);

struct COMPONENT_NAME_VERSION_PROTOCOL;

typedef EFI_STATUS(EFIAPI* COMPONENT_NAME_VERSION_GET_DRIVER_VERSION)(COMPONENT_NAME_VERSION_PROTOCOL* This,
                                                                      CHAR8* Language, CHAR16** DriverVersion);

// GetDriverName and GetControllerName have the component-name-2 shapes.
struct COMPONENT_NAME_VERSION_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME GetDriverName;
  COMPONENT_NAME_VERSION_GET_DRIVER_VERSION GetDriverVersion;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  CHAR8* SupportedLanguages;
};
static_assert(offsetof(COMPONENT_NAME_VERSION_PROTOCOL, GetControllerName) == 16);
static_assert(sizeof(COMPONENT_NAME_VERSION_PROTOCOL) == 32);
