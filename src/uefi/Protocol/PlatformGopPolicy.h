// The platform's GOP policy protocol: where the VBT is, the lid and dock
// state, and optionally the GUID under which GOP is to be published.
//
// The platform firmware publishes it; the driver only consumes it. Members
// were added over revisions, so a platform of an older revision may publish a
// shorter structure: GetPlatformDockStatus exists from revision 2,
// GopOverrideGuid from revision 3, and neither may be touched below that.
#pragma once

#include "uefi/UefiBaseType.h"

inline constexpr EFI_GUID gPlatformGopPolicyProtocolGuid = {
    0xEC2E931B, 0x3281, 0x48A5, {0x81, 0x07, 0xDF, 0x8A, 0x8B, 0xED, 0x3C, 0x5D}};

#define PLATFORM_GOP_POLICY_PROTOCOL_REVISION_1 1
#define PLATFORM_GOP_POLICY_PROTOCOL_REVISION_2 2
#define PLATFORM_GOP_POLICY_PROTOCOL_REVISION_3 3

// LidStatus values: 1 is open, any other value is closed.
#define LID_STATUS_OPEN 1U
#define LID_STATUS_CLOSED 0U

typedef EFI_STATUS(EFIAPI* GET_PLATFORM_LID_STATUS)(UINT32* LidStatus);
typedef EFI_STATUS(EFIAPI* GET_VBT_DATA)(EFI_PHYSICAL_ADDRESS* VbtAddress, UINT32* VbtSize);
typedef EFI_STATUS(EFIAPI* GET_PLATFORM_DOCK_STATUS)(UINT32* DockStatus);

struct PLATFORM_GOP_POLICY_PROTOCOL {
  UINT32 Revision;
  GET_PLATFORM_LID_STATUS GetPlatformLidStatus;
  GET_VBT_DATA GetVbtData;
  // Revision 2 and later.
  GET_PLATFORM_DOCK_STATUS GetPlatformDockStatus;
  // Revision 3 and later.
  EFI_GUID GopOverrideGuid;
};
static_assert(offsetof(PLATFORM_GOP_POLICY_PROTOCOL, Revision) == 0);
static_assert(offsetof(PLATFORM_GOP_POLICY_PROTOCOL, GetPlatformLidStatus) == 8);
static_assert(offsetof(PLATFORM_GOP_POLICY_PROTOCOL, GetVbtData) == 16);
static_assert(offsetof(PLATFORM_GOP_POLICY_PROTOCOL, GetPlatformDockStatus) == 24);
static_assert(offsetof(PLATFORM_GOP_POLICY_PROTOCOL, GopOverrideGuid) == 32);
static_assert(sizeof(PLATFORM_GOP_POLICY_PROTOCOL) == 48);

// Bytes a platform of each revision publishes at least.
#define PLATFORM_GOP_POLICY_SIZE_REVISION_1 offsetof(PLATFORM_GOP_POLICY_PROTOCOL, GetPlatformDockStatus)
#define PLATFORM_GOP_POLICY_SIZE_REVISION_2 offsetof(PLATFORM_GOP_POLICY_PROTOCOL, GopOverrideGuid)
#define PLATFORM_GOP_POLICY_SIZE_REVISION_3 sizeof(PLATFORM_GOP_POLICY_PROTOCOL)
