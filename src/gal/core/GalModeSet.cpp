#include "gal/core/GalModeSet.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "base/UefiLib.h"
#include "gal/clock/CdClock.h"
#include "gal/clock/Watermark.h"
#include "gal/core/GalBase.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GfxMmio.h"
#include "gal/pipeline/CurrentBank.h"
#include "gal/pipeline/Pipe.h"
#include "gal/pipeline/Plane.h"
#include "gal/pipeline/Scaler.h"
#include "gal/power/PowerWell.h"

MODULE_STATE constinit DISPLAY_DEVICE* mCurrentActiveDisplays[GAL_DISPLAY_SLOT_COUNT] = {NULL, NULL};
MODULE_STATE constinit DISPLAY_DEVICE* mDisplaysToActivate[GAL_DISPLAY_SLOT_COUNT] = {NULL, NULL};
MODULE_STATE constinit BOOLEAN mActiveDisplayFailed[GAL_DISPLAY_SLOT_COUNT] = {FALSE, FALSE};
MODULE_STATE constinit GAL_CURRENT_MODE mCurrentMode = {0, 0, 0};
MODULE_STATE constinit GAL_SET_MODE_OPERATION mGalSetModeOperation = NULL;

namespace {

// The DSI disable reports a status the mode set has no use for: a disable
// never fails.
VOID MipiDsiDisable(DISPLAY_DEVICE* DisplayDevice) { (VOID) MipiDsiDisableDisplayDevice(DisplayDevice); }

}  // namespace

MODULE_STATE constinit GAL_MODE_SET_ENCODERS mGalEncoderOperations = {
    /* Edp */ {EdpEnableDisplayDevice, EdpDisableDisplayDevice},
    /* Dp */ {DpEnableDisplayDevice, DpDisableDisplayDevice},
    /* Hdmi */ {HdmiEnableDisplayDevice, HdmiDisableDisplayDevice},
    /* MipiDsi */ {MipiDsiEnableDisplayDevice, MipiDsiDisable},
    /* EdpMaxPixelClock */ EdpGetMaxPixelClock,
    /* DpMaxPixelClock */ DpGetMaxPixelClock,
};

namespace {

// The encoder of a display type, with the line its enable failure is logged
// with.
struct ENCODER_DISPATCH {
  const GAL_ENCODER_OPERATIONS* Operations;  // NULL for a type outside the enumeration
  const CHAR8* EnableFailedLine;
};

// DVI is driven by the HDMI encoder.
ENCODER_DISPATCH EncoderOf(UINT32 DisplayType) {
  switch (DisplayType) {
    case DisplayTypeEdp: return {&mGalEncoderOperations.Edp, "[ERROR]:[%a()]:[EdpEnableDisplayDevice() failed]\n"};
    case DisplayTypeDp: return {&mGalEncoderOperations.Dp, "[ERROR]:[%a()]:[DpEnableDisplayDevice() failed]\n"};
    case DisplayTypeHdmi:
    case DisplayTypeDvi: return {&mGalEncoderOperations.Hdmi, "[ERROR]:[%a()]:[HdmiEnableDisplayDevice() failed]\n"};
    case DisplayTypeMipi:
      return {&mGalEncoderOperations.MipiDsi, "[ERROR]:[%a()]:[MipiDsiEnableDisplayDevice() failed]\n"};
    default: return {NULL, NULL};
  }
}

VOID ReleaseResources(GFX_RESOURCES* Resources) {
  Resources->Pipe = GAL_RESOURCE_PIPE_NONE;
  Resources->Pll = GAL_RESOURCE_PLL_NONE;
  Resources->Plane = GAL_RESOURCE_PLANE_NONE;
  Resources->Transcoder = GAL_RESOURCE_TRANSCODER_NONE;
}

VOID SelectCurrentBank(const GFX_RESOURCES* Resources) {
  CurrentPipe = Resources->Pipe;
  CurrentPlane = Resources->Plane;
  CurrentTranscoder = Resources->Transcoder;
}

// Pipe C, plane 1C, scaler C and transcoder C sit in power well 4, which
// drops what is written to them while it is off. Their encoder takes its own
// use of the well, but only after the plane set-up here, and gives it back
// before its disable is over; the mode set holds a use of its own around its
// steps, so that all of them reach the hardware. FALSE when the well does not
// come up.
BOOLEAN HoldPipePower(UINT32 Pipe, BOOLEAN* Held) {
  *Held = FALSE;
  if (Pipe != PIPE_C) {
    return TRUE;
  }
  if (EFI_ERROR(EnablePowerWell4())) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnablePowerWell4() failed for pipe C.]\n", "HoldPipePower"));
    return FALSE;
  }
  *Held = TRUE;
  return TRUE;
}

VOID ReleasePipePower(BOOLEAN Held) {
  if (Held) {
    DisablePowerWell4();
  }
}

BOOLEAN IsPanel(const DISPLAY_DEVICE* DisplayDevice) { return (BOOLEAN)(DisplayDevice->DeviceClass == DeviceClassLfp); }

// A display without EDID that is not a built-in panel is driven with the
// internal timing of each mode: it is switched off and enabled in full on
// every mode set.
BOOLEAN TakesTimingFromMode(const DISPLAY_DEVICE* DisplayDevice) {
  return (BOOLEAN)(DisplayDevice->Edid == NULL && !IsPanel(DisplayDevice));
}

// The quick path: the display runs already with its timing; only what the
// plane and the pipe scan out changes, and the pipe scaler fits the new size
// to the timing.
VOID QuickSetMode(DISPLAY_DEVICE* DisplayDevice, const MODE_SET_CONFIG* ModeSetConfig) {
  PlaneDisable();
  PipeProgramWatermarkValues();
  PipeScalarSetWindowPosition();
  PipeProgramSourceImageSize(ModeSetConfig->HActive, ModeSetConfig->VActive);
  PlaneProgramSourceImageSize(ModeSetConfig->HActive, ModeSetConfig->VActive);
  if (DisplayDevice->Timing.HActive == ModeSetConfig->HActive &&
      DisplayDevice->Timing.VActive == ModeSetConfig->VActive) {
    PipeScalarDisable();
  } else {
    PipeScalarEnable(&DisplayDevice->Timing);
  }
  PlaneEnable();
}

}  // namespace

EFI_STATUS EnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, const MODE_SET_CONFIG* ModeSetConfig, BOOLEAN FullSetMode,
                               UINT32 Slot) {
  if (DisplayDevice == NULL || ModeSetConfig == NULL || Slot >= GAL_DISPLAY_SLOT_COUNT ||
      GalDisplayResources(DisplayDevice) == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  GFX_RESOURCES* Resources = GalDisplayResources(DisplayDevice);
  const ENCODER_DISPATCH Encoder = EncoderOf(DisplayDevice->DisplayType);
  if (Encoder.Operations == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display type.]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  if (FullSetMode) {
    EFI_STATUS Status = GalAllocateGfxResources(DisplayDevice, Slot);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GalAllocateGfxResources() failed]\n", __func__));
      ReleaseResources(Resources);
      return Status;
    }
  }
  BOOLEAN PowerHeld;
  if (!HoldPipePower(Resources->Pipe, &PowerHeld)) {
    if (FullSetMode) {
      ReleaseResources(Resources);
    }
    return EFI_DEVICE_ERROR;
  }
  GalSetupScratchPadRegisters(DisplayDevice);
  SelectCurrentBank(Resources);
  SetupPlaneForMode(DisplayDevice, ModeSetConfig);
  CalculateWatermarkValues(&DisplayDevice->Timing, ModeSetConfig);

  if (!FullSetMode) {
    QuickSetMode(DisplayDevice, ModeSetConfig);
    ReleasePipePower(PowerHeld);
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[QuickSetMode completed.]\n", __func__));
    return EFI_SUCCESS;
  }
  UINT32 SourceSize[2] = {ModeSetConfig->HActive, ModeSetConfig->VActive};
  EFI_STATUS Status = Encoder.Operations->Enable(DisplayDevice, SourceSize, &DisplayDevice->Timing);
  ReleasePipePower(PowerHeld);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, Encoder.EnableFailedLine, __func__));
    return EFI_DEVICE_ERROR;
  }
  return Status;
}

EFI_STATUS DisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  GFX_RESOURCES* Resources = GalDisplayResources(DisplayDevice);
  const ENCODER_DISPATCH Encoder = EncoderOf(DisplayDevice->DisplayType);
  if (Resources == NULL) {
    // Without resources there is no bank to switch off.
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Display type %x has no resources.]\n", __func__, DisplayDevice->DisplayType));
  } else if (Encoder.Operations == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display type.]\n", __func__));
  } else {
    SelectCurrentBank(Resources);
    BOOLEAN PowerHeld;
    HoldPipePower(Resources->Pipe, &PowerHeld);
    Encoder.Operations->Disable(DisplayDevice);
    ReleasePipePower(PowerHeld);
  }
  GfxMmioWrite32(GAL_SCRATCH_PAD_REG, 0);
  if (Resources != NULL) {
    ReleaseResources(Resources);
  }
  return EFI_SUCCESS;
}

VOID ClearVideoMemory(const MODE_SET_CONFIG* ModeSetConfig) {
  if (ModeSetConfig == NULL) {
    return;
  }
  const UINT64 RowBytes = ((UINT64)ModeSetConfig->BytesPerPixel * ModeSetConfig->HActive + 63) & ~(UINT64)63;
  UINT64 Size = RowBytes * ModeSetConfig->VActive;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Starting clear memory from address 0x%lx]\n", __func__, GfxFrameBufferBase));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Video Memory size is 0x%x]\n", __func__, (UINT32)Size));
  // The frame buffer is the stolen memory: nothing past it is cleared.
  const UINT64 StolenBytes = (UINT64)DsmSize << 20;
  if (Size > StolenBytes) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Video memory of 0x%lx bytes exceeds the stolen memory of %d MB]\n", __func__,
           Size, DsmSize));
    Size = StolenBytes;
  }
  if (GfxFrameBufferBase == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[No frame buffer]\n", __func__));
    return;
  }
  // The base is 16-byte aligned (start-up clears its low bits) and the size
  // whole 64-byte rows or megabytes: aligned 8-byte stores cover it. Each
  // store to the aperture is a bus transaction, so the widest plain store
  // costs least.
  volatile UINT64* Word = (volatile UINT64*)(UINTN)GfxFrameBufferBase;
  for (UINT64 Count = Size / sizeof(UINT64); Count != 0; Count--) {
    *Word++ = 0;
  }
}

namespace {

// IsDynamicCdClockSupportEnabled of the child's first display when it is a
// panel, else 0.
UINT8 DynamicCdClockOf(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL || !IsPanel(DisplayDevice) || DisplayDevice->PrivateData == NULL ||
      DisplayDevice->PrivateDataSize < sizeof(LFP_PRIVATE_DATA)) {
    return 0;
  }
  return ((const LFP_PRIVATE_DATA*)DisplayDevice->PrivateData)->IsDynamicCdClockSupportEnabled;
}

VOID SwitchOff(UINT32 Slot) {
  DisableDisplayDevice(mCurrentActiveDisplays[Slot]);
  mCurrentActiveDisplays[Slot] = NULL;
  mActiveDisplayFailed[Slot] = FALSE;
}

// A display stays in its slot only when it is the one to activate there, has
// a timing of its own and came up the last time.
VOID SwitchOffDisplaysThatChange(VOID) {
  for (UINT32 Slot = 0; Slot < GAL_DISPLAY_SLOT_COUNT; Slot++) {
    DISPLAY_DEVICE* Active = mCurrentActiveDisplays[Slot];
    if (Active == NULL) {
      continue;
    }
    DISPLAY_DEVICE* ToActivate = mDisplaysToActivate[Slot];
    if (TakesTimingFromMode(Active)) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[No EDID information for current display: %x and not eDP.]\n", "GalSetMode",
             Active->DisplayType));
    } else if (Active == ToActivate && !mActiveDisplayFailed[Slot]) {
      continue;
    } else if (Active == ToActivate) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Display %x did not come up in the last mode set: switching it off.]\n",
             "GalSetMode", Active->DisplayType));
    } else {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Current active display: %x and display to activate: %x.]\n", "GalSetMode",
             Active->DisplayType, ToActivate != NULL ? ToActivate->DisplayType : 0));
    }
    SwitchOff(Slot);
  }
}

// The optimal CD clock for a lone panel that supports it, else the maximum.
EFI_STATUS SetCdClockForMode(UINT8 DynamicCdClock) {
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[IsDynamicCdClockSupportEnabled = %d]\n", "GalSetMode", DynamicCdClock));
  DISPLAY_DEVICE* First = mDisplaysToActivate[0];
  const BOOLEAN Optimize =
      (BOOLEAN)(DynamicCdClock == 1 && mDisplaysToActivate[1] == NULL && First != NULL && IsPanel(First));
  if (EFI_ERROR(OptimizeCdClock(Optimize, Optimize ? First : NULL))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[OptimizeCdClock() failed.]\n", "GalSetMode"));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Enables the display to activate in a slot, if any: in full unless it runs
// there already, not at all when it runs at the size of the mode. The slot
// records the display once its enable has programmed anything.
EFI_STATUS ActivateSlot(UINT32 Slot, const MODE_SET_CONFIG* ModeSetConfig) {
  DISPLAY_DEVICE* Display = mDisplaysToActivate[Slot];
  if (Display == NULL) {
    return EFI_SUCCESS;
  }
  mDisplaysToActivate[Slot] = NULL;
  BOOLEAN FullSetMode;
  if (TakesTimingFromMode(Display)) {
    FullSetMode = TRUE;
  } else if (Display != mCurrentActiveDisplays[Slot]) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Full set mode flag is set for display to activate: %x.]\n", "GalSetMode",
           Display->DisplayType));
    FullSetMode = TRUE;
  } else if (ModeSetConfig->HActive == mCurrentMode.HActive && ModeSetConfig->VActive == mCurrentMode.VActive) {
    return EFI_SUCCESS;
  } else {
    FullSetMode = FALSE;
  }
  if (Slot == 0) {
    ClearVideoMemory(ModeSetConfig);
  }
  EFI_STATUS Status = EnableDisplayDevice(Display, ModeSetConfig, FullSetMode, Slot);
  if (!EFI_ERROR(Status)) {
    mCurrentActiveDisplays[Slot] = Display;
    mActiveDisplayFailed[Slot] = FALSE;
    return Status;
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnableDisplayDevice() failed.]\n", "GalSetMode"));
  // A display that was given back its resources touched no hardware: its
  // slot stays off. One whose encoder failed is recorded, to be switched off
  // by the next mode set.
  const GFX_RESOURCES* Resources = GalDisplayResources(Display);
  if (Resources != NULL && Resources->Pipe != GAL_RESOURCE_PIPE_NONE) {
    mCurrentActiveDisplays[Slot] = Display;
    mActiveDisplayFailed[Slot] = TRUE;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS SetModeAtNotify(GFX_CHILD_INFO* GfxChildInfo, const MODE_SET_CONFIG* ModeSetConfig) {
  const UINT8 DynamicCdClock = DynamicCdClockOf(GfxChildInfo->DisplayDevice[0]);
  for (UINT32 Slot = 0; Slot < GAL_DISPLAY_SLOT_COUNT; Slot++) {
    mDisplaysToActivate[Slot] = ModeSetConfig != NULL ? GfxChildInfo->DisplayDevice[Slot] : NULL;
  }
  if (ModeSetConfig != NULL) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Mode set called for mode number: %dx%d with %d bytes per pixel.]\n",
           "GalSetMode", ModeSetConfig->HActive, ModeSetConfig->VActive, ModeSetConfig->BytesPerPixel));
  }
  SwitchOffDisplaysThatChange();
  EFI_STATUS Status = SetCdClockForMode(DynamicCdClock);
  // Without a configuration nothing comes on.
  for (UINT32 Slot = 0; ModeSetConfig != NULL && Slot < GAL_DISPLAY_SLOT_COUNT; Slot++) {
    EFI_STATUS SlotStatus = ActivateSlot(Slot, ModeSetConfig);
    if (EFI_ERROR(SlotStatus)) {
      Status = EFI_DEVICE_ERROR;
    } else if (!EFI_ERROR(Status)) {
      Status = SlotStatus;
    }
  }
  mCurrentMode.HActive = ModeSetConfig != NULL ? ModeSetConfig->HActive : 0;
  mCurrentMode.VActive = ModeSetConfig != NULL ? ModeSetConfig->VActive : 0;
  mCurrentMode.BitsPerPixel = GAL_MODE_BITS_PER_PIXEL;
  return Status;
}

}  // namespace

EFI_STATUS GalSetMode(GFX_CHILD_INFO* GfxChildInfo, const MODE_SET_CONFIG* ModeSetConfig) {
  if (GfxChildInfo == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GfxChildInfo is NULL]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  if (ModeSetConfig != NULL &&
      (ModeSetConfig->HActive == 0 || ModeSetConfig->VActive == 0 || ModeSetConfig->BytesPerPixel == 0)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Mode %dx%d with %d bytes per pixel cannot be set.]\n", __func__,
           ModeSetConfig->HActive, ModeSetConfig->VActive, ModeSetConfig->BytesPerPixel));
    return EFI_INVALID_PARAMETER;
  }
  if (mGalSetModeOperation != NULL) {
    return mGalSetModeOperation(GfxChildInfo, ModeSetConfig);
  }
  // The module state is changed by one mode set at a time.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  EFI_STATUS Status = SetModeAtNotify(GfxChildInfo, ModeSetConfig);
  gBS->RestoreTPL(OldTpl);
  return Status;
}
