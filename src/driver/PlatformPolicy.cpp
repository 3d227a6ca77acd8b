#include "driver/PlatformPolicy.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "base/UefiLib.h"
#include "gal/pipeline/Port.h"
#include "uefi/Protocol/GraphicsOutput.h"

MODULE_STATE constinit PLATFORM_GOP_POLICY_PROTOCOL* mGopPolicy = NULL;
MODULE_STATE constinit UINT8 mLidStatusSupported = 0;
MODULE_STATE constinit UINT32 mLidStatus = LID_STATUS_OPEN;
MODULE_STATE constinit UINT8 mDockStatusSupported = 0;
MODULE_STATE constinit EFI_GUID gGopProtocolGuid = gEfiGraphicsOutputProtocolGuid;

EFI_STATUS PlatformPolicyInit(VOID) {
  EFI_STATUS Status = gBS->LocateProtocol(&gPlatformGopPolicyProtocolGuid, NULL, (VOID**)&mGopPolicy);
  if (EFI_ERROR(Status)) {
    mGopPolicy = NULL;
    DEBUG(
        (DEBUG_ERROR, "[ERROR]:[%a()]:[Platform GOP Policy Protocol not found with Status = %r]\n", __func__, Status));
    return Status;
  }
  return EFI_SUCCESS;
}

VOID InitializePlatformParams(VOID) {
  if (mGopPolicy == NULL) {
    // Start never gets here without a policy; keep the load-time defaults.
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Platform GOP Policy Protocol is not located.]\n", __func__));
    return;
  }

  // The lid is read again at every detection; this read only tells whether
  // the platform reports it at all. A platform that does not (or fails) has
  // its panels treated as behind an open lid.
  UINT32 LidStatus = LID_STATUS_OPEN;
  EFI_STATUS Status = mGopPolicy->GetPlatformLidStatus(&LidStatus);
  if (!EFI_ERROR(Status)) {
    mLidStatusSupported = 1;
  } else {
    mLidStatusSupported = 0;
    LidStatus = LID_STATUS_OPEN;
  }
  // Detection falls back on the last value when the lid is not reported; a
  // lid seen by an earlier Start must not outlive a platform that no longer
  // reports it.
  mLidStatus = LidStatus;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[mGopPolicy->GetPlatformLidStatus() with Status = %r and LidStatus = %d ]\n",
         __func__, Status, LidStatus));

  // GetPlatformDockStatus is not part of a revision 0 or 1 protocol; the
  // structure may end before it.
  if (mGopPolicy->Revision < PLATFORM_GOP_POLICY_PROTOCOL_REVISION_2) {
    mDockStatusSupported = 0;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DockStatus is not supported since Gop Policy revision is less than 2]\n",
           __func__));
  } else {
    UINT32 DockStatus = 1;
    Status = mGopPolicy->GetPlatformDockStatus(&DockStatus);
    if (!EFI_ERROR(Status)) {
      mDockStatusSupported = 1;
    } else {
      mDockStatusSupported = 0;
      DockStatus = 1;
    }
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[mGopPolicy->GetPlatformDockStatus() with Status = %r and DockStatus = %d ]\n",
           __func__, Status, DockStatus));
  }
  // The ports ask for the dock state again whenever they choose redriver levels.
  mGalGetDockStatus = mDockStatusSupported != 0 ? mGopPolicy->GetPlatformDockStatus : NULL;

  // The override GUID exists from revision 3; a zero first dword means the
  // platform does not override.
  if (mGopPolicy->Revision >= PLATFORM_GOP_POLICY_PROTOCOL_REVISION_3 && mGopPolicy->GopOverrideGuid.Data1 != 0) {
    gGopProtocolGuid = mGopPolicy->GopOverrideGuid;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Override GUID is being used]\n", __func__));
  }

  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[GOP Guid to be used is %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X]\n",
         __func__, gGopProtocolGuid.Data1, gGopProtocolGuid.Data2, gGopProtocolGuid.Data3, gGopProtocolGuid.Data4[0],
         gGopProtocolGuid.Data4[1], gGopProtocolGuid.Data4[2], gGopProtocolGuid.Data4[3], gGopProtocolGuid.Data4[4],
         gGopProtocolGuid.Data4[5], gGopProtocolGuid.Data4[6], gGopProtocolGuid.Data4[7]));
}

UINT32 GetCurrentLidStatus(VOID) {
  if (mLidStatusSupported != 0 && mGopPolicy != NULL) {
    // A platform that reported the lid at initialisation but fails now
    // (EFI_UNSUPPORTED or another error) is treated as having it open, as at
    // initialisation.
    UINT32 LidStatus = LID_STATUS_OPEN;
    if (EFI_ERROR(mGopPolicy->GetPlatformLidStatus(&LidStatus))) {
      LidStatus = LID_STATUS_OPEN;
    }
    mLidStatus = LidStatus;
  }
  return mLidStatus;
}
