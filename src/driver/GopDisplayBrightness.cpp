/*
 * Serves the brightness protocol that a child carries while it holds the GOP. Installing copies a
 * constant template into the child's own record, so the address of that copy later tells which
 * child a caller means. Each protocol member checks its arguments first, then matches the instance
 * against the shared mActiveGopChild, and goes on only if they agree. Reading a level uses the
 * panel's stored private data, while setting one goes through GalSetBrightnessLevel.
 */
#include "driver/GopDisplayBrightness.h"

#include "base/DebugLog.h"
#include "base/UefiLib.h"
#include "driver/ChildDevice.h"
#include "gal/core/GalHotplug.h"

namespace {

constexpr DISPLAY_BRIGHTNESS_PROTOCOL kBrightnessTemplate = {
    DISPLAY_BRIGHTNESS_PROTOCOL_REVISION,
    GetMaxBrightnessLevel,
    GetCurrentBrightnessLevel,
    SetBrightnessLevel,
};

// The child whose instance This is, while it carries the GOP. An instance
// of a child that has gone (hot-plug replaced it) is recognised by its
// address alone: its memory is not read.
DXE_GFX_CHILD_DEVICE* ChildInUse(const DISPLAY_BRIGHTNESS_PROTOCOL* This) {
  DXE_GFX_CHILD_DEVICE* Child = mActiveGopChild;
  // The order matters: Child must be non-null before its fields are used, and This is only
  // compared, never dereferenced. The signature is read from the active child's record.
  if (Child == NULL || This != &Child->Brightness || Child->Signature != DXE_GFX_CHILD_DEVICE_SIGNATURE) {
    return NULL;
  }
  return Child;
}

}  // namespace

EFI_STATUS EFIAPI GetMaxBrightnessLevel(DISPLAY_BRIGHTNESS_PROTOCOL* This, UINT32* MaxBrightnessLevel) {
  if (This == NULL || MaxBrightnessLevel == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  // Only a live instance is needed here; no panel is looked up, since the maximum is a constant.
  if (ChildInUse(This) == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[The panel of this protocol is not shown]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  *MaxBrightnessLevel = DISPLAY_BRIGHTNESS_LEVEL_MAX;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetCurrentBrightnessLevel(DISPLAY_BRIGHTNESS_PROTOCOL* This, UINT32* CurrentBrightnessLevel) {
  if (This == NULL || CurrentBrightnessLevel == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  DXE_GFX_CHILD_DEVICE* Child = ChildInUse(This);
  if (Child == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[The panel of this protocol is not shown]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  // The child can be live and still have no built-in panel, which gives EFI_NOT_FOUND rather than
  // EFI_INVALID_PARAMETER.
  const DISPLAY_DEVICE* Panel = GalGetChildPanel(Child->GfxChildInfo);
  if (Panel == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EDP/MIPI display device not found.]\n", __func__));
    return EFI_NOT_FOUND;
  }
  *CurrentBrightnessLevel = ((const LFP_PRIVATE_DATA*)Panel->PrivateData)->CurrentBacklightBrightnessValue;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetBrightnessLevel(DISPLAY_BRIGHTNESS_PROTOCOL* This, UINT32 BrightnessLevel) {
  // The level is unsigned, so one upper bound is enough: 255 passes, 256 is refused before
  // anything changes.
  if (This == NULL || BrightnessLevel > DISPLAY_BRIGHTNESS_LEVEL_MAX) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  DXE_GFX_CHILD_DEVICE* Child = ChildInUse(This);
  if (Child == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[The panel of this protocol is not shown]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  // The hot-plug poll must not replace the panel's record while its encoder
  // applies the level.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  EFI_STATUS Status = GalSetBrightnessLevel(Child->GfxChildInfo, BrightnessLevel);
  // Runs on success and failure alike, so the caller gets its own TPL back before the status is
  // returned.
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS InstallDisplayBrightnessProtocol(DXE_GFX_CHILD_DEVICE* Child) {
  if (Child == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Child->Brightness = kBrightnessTemplate;
  // A null Child->Handle makes the firmware create a handle and store it there.
  return gBS->InstallMultipleProtocolInterfaces(&Child->Handle, &gDisplayBrightnessProtocolGuid, &Child->Brightness,
                                                NULL);
}

EFI_STATUS UninstallDisplayBrightnessProtocol(DXE_GFX_CHILD_DEVICE* Child) {
  if (Child == NULL || Child->Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VOID* Interface = NULL;
  // Interface only serves this probe; the uninstall below names the child's own instance, the
  // address given at installation.
  if (EFI_ERROR(gBS->HandleProtocol(Child->Handle, &gDisplayBrightnessProtocolGuid, &Interface))) {
    return EFI_SUCCESS;
  }
  return gBS->UninstallMultipleProtocolInterfaces(Child->Handle, &gDisplayBrightnessProtocolGuid, &Child->Brightness,
                                                  NULL);
}
