// Platform configuration handed over by the platform's GOP policy protocol:
// the VBT location, the lid and dock state, and the GUID GOP is published
// under.
#pragma once

#include "uefi/Protocol/PlatformGopPolicy.h"
#include "uefi/UefiBaseType.h"

// The located policy protocol; NULL until PlatformPolicyInit succeeds.
extern PLATFORM_GOP_POLICY_PROTOCOL* mGopPolicy;
// 1 when GetPlatformLidStatus answered at initialisation.
extern UINT8 mLidStatusSupported;
// Last lid status read; 1 (open) at load.
extern UINT32 mLidStatus;
// 1 when the policy is revision 2 or later and GetPlatformDockStatus answered
// at initialisation.
extern UINT8 mDockStatusSupported;
// The GUID the driver installs GOP under and looks it up by on child handles:
// the standard GOP GUID, or the platform's override once one was applied.
extern EFI_GUID gGopProtocolGuid;

// Locates the platform GOP policy protocol (first Start).
EFI_STATUS PlatformPolicyInit(VOID);

// Reads lid and dock support and applies an override GUID (first Start,
// after the VBT manager). Never fails: unreported states count as
// unsupported, the lid as open.
VOID InitializePlatformParams(VOID);

// The lid state detection acts on: read again from the platform when it
// reports the lid (a failure, EFI_UNSUPPORTED or other, counts as open), else
// the last value. Updates mLidStatus.
UINT32 GetCurrentLidStatus(VOID);
