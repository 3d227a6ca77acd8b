#include "driver/GopBist.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "base/UefiLib.h"
#include "driver/ChildDevice.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GalHotplug.h"

MODULE_STATE constinit GOP_BIST_OPERATIONS mGopBistOperations = {
    /* EdpEnableBist */ EdpEnableBist,
    /* EdpDisableBist */ EdpDisableBist,
};

namespace {

constexpr DISPLAY_BIST_PROTOCOL kBistTemplate = {
    DISPLAY_BIST_PROTOCOL_REVISION,
    GalEnableBist,
    GalDisableBist,
};

// As for the brightness protocol: the instance is matched by its address
// against the child that carries the GOP.
DXE_GFX_CHILD_DEVICE* ChildInUse(const DISPLAY_BIST_PROTOCOL* This) {
  DXE_GFX_CHILD_DEVICE* Child = mActiveGopChild;
  if (Child == NULL || This != &Child->Bist || Child->Signature != DXE_GFX_CHILD_DEVICE_SIGNATURE) {
    return NULL;
  }
  return Child;
}

// The child's panel when it is an eDP panel, else NULL.
DISPLAY_DEVICE* EdpPanelOf(const DXE_GFX_CHILD_DEVICE* Child) {
  DISPLAY_DEVICE* Panel = GalGetChildPanel(Child->GfxChildInfo);
  return Panel != NULL && Panel->DisplayType == DisplayTypeEdp ? Panel : NULL;
}

// The checks both members make before the panel is reached: a live
// instance whose child is shown. Logs under the caller's name.
EFI_STATUS CheckInstance(const DISPLAY_BIST_PROTOCOL* This, const CHAR8* Caller, DXE_GFX_CHILD_DEVICE** Child) {
  if (This == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter]\n", Caller));
    return EFI_INVALID_PARAMETER;
  }
  *Child = ChildInUse(This);
  if (*Child == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[The panel of this protocol is not shown]\n", Caller));
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI GalEnableBist(DISPLAY_BIST_PROTOCOL* This) {
  DXE_GFX_CHILD_DEVICE* Child = NULL;
  EFI_STATUS Status = CheckInstance(This, __func__, &Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DISPLAY_DEVICE* Panel = EdpPanelOf(Child);
  if (Panel == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Bist is not supported]\n", __func__));
    return EFI_UNSUPPORTED;
  }
  // The panel's AUX traffic must not interleave with the hot-plug poll's.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  Status = mGopBistOperations.EdpEnableBist(Panel);
  gBS->RestoreTPL(OldTpl);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EdpEnableBist () failed]\n", __func__));
  }
  return Status;
}

EFI_STATUS EFIAPI GalDisableBist(DISPLAY_BIST_PROTOCOL* This) {
  DXE_GFX_CHILD_DEVICE* Child = NULL;
  EFI_STATUS Status = CheckInstance(This, __func__, &Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DISPLAY_DEVICE* Panel = EdpPanelOf(Child);
  if (Panel == NULL) {
    // Nothing runs that could be switched off.
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Bist is not supported]\n", __func__));
    return EFI_SUCCESS;
  }
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  Status = mGopBistOperations.EdpDisableBist(Panel);
  gBS->RestoreTPL(OldTpl);
  // A self test that may still be running is not reported as stopped.
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EdpDisableBist () failed]\n", __func__));
  }
  return Status;
}

EFI_STATUS InstallDisplayBistProtocol(DXE_GFX_CHILD_DEVICE* Child) {
  if (Child == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Child->Bist = kBistTemplate;
  return gBS->InstallMultipleProtocolInterfaces(&Child->Handle, &gDisplayBistProtocolGuid, &Child->Bist, NULL);
}

EFI_STATUS UninstallDisplayBistProtocol(DXE_GFX_CHILD_DEVICE* Child) {
  if (Child == NULL || Child->Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VOID* Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Child->Handle, &gDisplayBistProtocolGuid, &Interface))) {
    return EFI_SUCCESS;
  }
  return gBS->UninstallMultipleProtocolInterfaces(Child->Handle, &gDisplayBistProtocolGuid, &Child->Bist, NULL);
}
