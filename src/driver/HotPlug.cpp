#include "driver/HotPlug.h"

#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "base/ModuleState.h"
#include "base/UefiLib.h"
#include "driver/ChildDevice.h"
#include "driver/DisplayManager.h"
#include "driver/PlatformPolicy.h"
#include "driver/VbtManager.h"
#include "gal/core/GalHotplug.h"
#include "gal/core/GalModeSet.h"

MODULE_STATE constinit EFI_EVENT mHotplugTimerEvent = NULL;
MODULE_STATE constinit HOTPLUG_CONTEXT* mHotplugContext = NULL;
MODULE_STATE constinit BOOLEAN mHotplugHandlerInstalled = FALSE;
MODULE_STATE constinit BOOLEAN mHotplugEventCreated = FALSE;

namespace {

BOOLEAN HotplugSupported(const VBT_BLOCK_PTR_TABLE* Vbt) {
  return (BOOLEAN)((VbtBlockRead8(Vbt->pBlock1Features, VBT_B1_FLAGS0) & VBT_B1_FLAGS0_HOTPLUG_SUPPORT) != 0);
}

DISPLAY_DEVICE* AttachedPanel(VOID) {
  for (LIST_ENTRY* Node = GetFirstNode(&mAttachedDisplays); !IsNull(&mAttachedDisplays, Node);
       Node = GetNextNode(&mAttachedDisplays, Node)) {
    DISPLAY_DEVICE* DisplayDevice = DISPLAY_DEVICE_FROM_LINK(Node);
    if (DisplayDevice == NULL) {
      return NULL;
    }
    if (DisplayDevice->DeviceClass == DeviceClassLfp && DisplayDevice->PrivateData != NULL &&
        DisplayDevice->PrivateDataSize >= sizeof(LFP_PRIVATE_DATA)) {
      return DisplayDevice;
    }
  }
  return NULL;
}

// Detection copies the panel's record from the VBT again, backlight level
// included: the level the panel had is kept across the rebuild so that a
// monitor plugged in does not change the panel's brightness.
VOID RememberPanelBrightness(HOTPLUG_CONTEXT* HotPlug) {
  const DISPLAY_DEVICE* Panel = AttachedPanel();
  if (Panel != NULL) {
    HotPlug->PanelBrightness = ((const LFP_PRIVATE_DATA*)Panel->PrivateData)->CurrentBacklightBrightnessValue;
    HotPlug->PanelBrightnessKnown = TRUE;
  }
}

VOID RestorePanelBrightness(const HOTPLUG_CONTEXT* HotPlug) {
  DISPLAY_DEVICE* Panel = AttachedPanel();
  if (Panel != NULL && HotPlug->PanelBrightnessKnown) {
    ((LFP_PRIVATE_DATA*)Panel->PrivateData)->CurrentBacklightBrightnessValue = HotPlug->PanelBrightness;
  }
}

// The engine must not be left driving a display whose record is about to be
// freed (a child whose GOP was never installed can leave its displays in
// the engine's slots): such displays are switched off first.
VOID SwitchOffDisplaysOfOldChildren(VOID) {
  if (mCurrentActiveDisplays[0] == NULL && mCurrentActiveDisplays[1] == NULL) {
    return;
  }
  for (LIST_ENTRY* Node = GetFirstNode(&mDxeGfxChildDeviceList); !IsNull(&mDxeGfxChildDeviceList, Node);
       Node = GetNextNode(&mDxeGfxChildDeviceList, Node)) {
    DXE_GFX_CHILD_DEVICE* Child = DXE_GFX_CHILD_DEVICE_FROM_LINK(Node);
    if (Child != NULL && Child->GfxChildInfo != NULL) {
      GalSetMode(Child->GfxChildInfo, NULL);
      return;
    }
  }
}

// Step a of the rebuild: every child handle goes. FALSE when one of them
// could not be removed (its record must then stay).
BOOLEAN UninstallAllChildHandles(EFI_HANDLE Controller) {
  UINTN HandleCount = 0;
  EFI_HANDLE* Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gGfxChildDeviceProtocolGuid, NULL, &HandleCount, &Handles);
  if (Status == EFI_NOT_FOUND) {
    HandleCount = 0;
  } else if (EFI_ERROR(Status)) {
    DEBUG(
        (DEBUG_ERROR, "[ERROR]:[%a()]:[LocateHandleBuffer() failed with error status: %r]\n", "DetectHotplug", Status));
    return FALSE;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Number of installed child handles currently: %d]\n", "DetectHotplug",
         (UINT32)HandleCount));
  BOOLEAN AllRemoved = TRUE;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    if (EFI_ERROR(UninstallChildHandle(Controller, Handles[Index]))) {
      AllRemoved = FALSE;
    }
  }
  if (Handles != NULL) {
    FreePool(Handles);
  }
  return AllRemoved;
}

// Step 4: the console follows the GOP to its new child.
VOID ConnectGopChild(EFI_HANDLE Controller) {
  UINTN HandleCount = 0;
  EFI_HANDLE* Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gGopProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    if (Status != EFI_NOT_FOUND) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[LocateHandleBuffer() failed with status: %r]\n", "DetectHotplug", Status));
    }
    HandleCount = 0;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Number of installed child handles after handling Hot plug event: %d]\n",
         "DetectHotplug", (UINT32)HandleCount));
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    if (!EFI_ERROR(IsChildOfController(Controller, Handles[Index]))) {
      gBS->ConnectController(Handles[Index], NULL, NULL, TRUE);
      break;
    }
  }
  if (Handles != NULL) {
    FreePool(Handles);
  }
}

VOID RebuildChildren(HOTPLUG_CONTEXT* HotPlug) {
  const EFI_HANDLE Controller = HotPlug->ControllerHandle;
  if (!UninstallAllChildHandles(Controller)) {
    // The records of children still installed cannot be freed: the handles
    // that went are put back and the rebuild waits for the next tick.
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[A child handle could not be removed; the rebuild is retried]\n",
           "DetectHotplug"));
    if (!EFI_ERROR(InstallAllChildHandles(Controller))) {
      ConnectGopChild(Controller);
    }
    return;
  }
  HotPlug->RebuildPending = FALSE;

  RememberPanelBrightness(HotPlug);
  SwitchOffDisplaysOfOldChildren();
  FreeDxeGfxChildDevices();
  FreeAttachedDisplays();
  EnumerateAttachedDisplays();
  EnumerateDxeGfxChildDevices();
  RestorePanelBrightness(HotPlug);

  if (EFI_ERROR(InstallAllChildHandles(Controller))) {
    return;
  }
  ConnectGopChild(Controller);
}

VOID DetectHotplug(HOTPLUG_CONTEXT* HotPlug) {
  VBT_BLOCK_PTR_TABLE* Vbt = GetVbtBlockPtrTable();
  if (Vbt == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GetVbtBlockPtrTable() has failed.]\n", __func__));
    return;
  }
  // The engine library asks for the lid only when nothing was plugged.
  GAL_HOTPLUG_PLATFORM Platform = {};
  Platform.HotplugSupported = HotplugSupported(Vbt);
  Platform.GetLidStatus = mLidStatusSupported != 0 && mGopPolicy != NULL ? mGopPolicy->GetPlatformLidStatus : NULL;
  Platform.LidStatus = &mLidStatus;
  if (GalDetectHotplug(&Platform) == EFI_SUCCESS) {
    HotPlug->RebuildPending = TRUE;
  }
  if (HotPlug->RebuildPending) {
    RebuildChildren(HotPlug);
  }
}

}  // namespace

EFI_STATUS InstallGfxHotPlugHandler(EFI_HANDLE Controller) {
  if (mHotplugHandlerInstalled) {
    // One timer per controller: a second one would poll twice.
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Hotplug event handler is already installed]\n", __func__));
    return EFI_ALREADY_STARTED;
  }
  HOTPLUG_CONTEXT* HotPlug = (HOTPLUG_CONTEXT*)AllocateZeroPool(sizeof(HOTPLUG_CONTEXT));
  if (HotPlug == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AllocatePool() for HOTPLUG_CONTEXT failed]\n", __func__));
    return EFI_OUT_OF_RESOURCES;
  }
  HotPlug->ControllerHandle = Controller;
  EfiInitializeLock(&HotPlug->Lock, TPL_CALLBACK);

  EFI_EVENT Event = NULL;
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HotplugHandler, HotPlug, &Event);
  if (EFI_ERROR(Status)) {
    DEBUG(
        (DEBUG_ERROR, "[ERROR]:[%a()]:[Unable to install hotplug event handler. Error code: %r]\n", __func__, Status));
    FreePool(HotPlug);
    return Status;
  }
  mHotplugTimerEvent = Event;
  mHotplugContext = HotPlug;
  mHotplugEventCreated = TRUE;
  mHotplugHandlerInstalled = TRUE;

  Status = gBS->SetTimer(Event, TimerPeriodic, HOTPLUG_POLL_PERIOD);
  if (EFI_ERROR(Status)) {
    UninstallGfxHotPlugHandler();
    DEBUG(
        (DEBUG_ERROR, "[ERROR]:[%a()]:[Unable to set timer for hot plug polling. Error code: %r]\n", __func__, Status));
    return Status;
  }
  return EFI_SUCCESS;
}

VOID EFIAPI HotplugHandler(EFI_EVENT Event, VOID* Context) {
  HOTPLUG_CONTEXT* HotPlug = (HOTPLUG_CONTEXT*)Context;
  if (HotPlug == NULL || HotPlug != mHotplugContext) {
    return;
  }
  // A run that has not finished yet is left alone.
  if (EFI_ERROR(EfiAcquireLockOrFail(&HotPlug->Lock))) {
    return;
  }
  DetectHotplug(HotPlug);
  EfiReleaseLock(&HotPlug->Lock);
  // Stop ran from inside this run: the context was left for it to free.
  if (HotPlug != mHotplugContext) {
    FreePool(HotPlug);
  }
}

VOID UninstallGfxHotPlugHandler(VOID) {
  if (mHotplugEventCreated) {
    gBS->CloseEvent(mHotplugTimerEvent);
  }
  // A run in progress frees the context itself when it ends.
  if (mHotplugContext != NULL && mHotplugContext->Lock.Lock != EfiLockAcquired) {
    FreePool(mHotplugContext);
  }
  mHotplugTimerEvent = NULL;
  mHotplugContext = NULL;
  mHotplugEventCreated = FALSE;
  mHotplugHandlerInstalled = FALSE;
}
