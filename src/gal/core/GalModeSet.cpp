#include "gal/core/GalModeSet.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "gal/clock/CdClock.h"
#include "gal/clock/PortPll.h"
#include "gal/pipeline/CurrentBank.h"

MODULE_STATE constinit DISPLAY_DEVICE* mCurrentActiveDisplays[GAL_DISPLAY_SLOT_COUNT] = {NULL, NULL};
MODULE_STATE constinit GAL_CURRENT_MODE mCurrentMode = {0, 0, 0};
MODULE_STATE constinit GAL_SET_MODE_OPERATION mGalSetModeOperation = GalSetModeWithoutEncoders;

namespace {

// The CD clock drives up to two pixels per clock, less a 1 % margin: the
// limit in kHz is the clock in MHz x 1980.
constexpr UINT32 kPixelClockPerCdClockMhz = 1980;

// Single-link TMDS limits by the VBT's HDMI maximum data rate code.
constexpr UINT32 kHdmiMaxPixelClock[] = {594000, 297000, 165000};
constexpr UINT32 kDviMaxPixelClock = 165000;
// A DSI configuration whose byte 6 bits 0-1 are set runs the faster link.
constexpr UINT32 kMipiConfigLinkByte = 6;
constexpr UINT8 kMipiConfigFastLinkMask = 0x03;
constexpr UINT32 kMipiFastMaxPixelClock = 500000;
constexpr UINT32 kMipiMaxPixelClock = 250000;

UINT32 Min(UINT32 A, UINT32 B) { return A < B ? A : B; }

const EFP_PRIVATE_DATA* EfpData(const DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice->DeviceClass != DeviceClassEfp || DisplayDevice->PrivateData == NULL ||
      DisplayDevice->PrivateDataSize < sizeof(EFP_PRIVATE_DATA)) {
    return NULL;
  }
  return (const EFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
}

const LFP_PRIVATE_DATA* LfpData(const DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice->DeviceClass != DeviceClassLfp || DisplayDevice->PrivateData == NULL ||
      DisplayDevice->PrivateDataSize < sizeof(LFP_PRIVATE_DATA)) {
    return NULL;
  }
  return (const LFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
}

// The encoder operation a mode set would need for the display: its enable,
// or its disable when the mode set switches displays off.
const CHAR8* EncoderOperationName(UINT32 DisplayType, BOOLEAN Enable) {
  switch (DisplayType) {
    case DisplayTypeEdp: return Enable ? "EdpEnableDisplayDevice" : "EdpDisableDisplayDevice";
    case DisplayTypeHdmi:
    case DisplayTypeDvi: return Enable ? "HdmiEnableDisplayDevice" : "HdmiDisableDisplayDevice";
    case DisplayTypeDp: return Enable ? "DpEnableDisplayDevice" : "DpDisableDisplayDevice";
    case DisplayTypeMipi: return Enable ? "MipiDsiEnableDisplayDevice" : "MipiDsiDisableDisplayDevice";
    default: return "the encoder operation";
  }
}

}  // namespace

EFI_STATUS GalSetMode(GFX_CHILD_INFO* GfxChildInfo, const MODE_SET_CONFIG* ModeSetConfig) {
  if (GfxChildInfo == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GfxChildInfo is NULL]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  return mGalSetModeOperation(GfxChildInfo, ModeSetConfig);
}

EFI_STATUS GalSetModeWithoutEncoders(GFX_CHILD_INFO* GfxChildInfo, const MODE_SET_CONFIG* ModeSetConfig) {
  const DISPLAY_DEVICE* First = GfxChildInfo->DisplayDevice[0];
  const UINT32 DisplayType = First != NULL ? First->DisplayType : 0;
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[%a() failed: the encoder of display type %d is not part of this build]\n",
         "GalSetMode", EncoderOperationName(DisplayType, (BOOLEAN)(ModeSetConfig != NULL)), DisplayType));
  return EFI_UNSUPPORTED;
}

UINT32 GalGetMaxSupportedPixelClock(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    return 0;
  }
  const UINT32 Base = CurrentCdClock * kPixelClockPerCdClockMhz;
  switch (DisplayDevice->DisplayType) {
    case DisplayTypeEdp:
    case DisplayTypeDp:
      // The link limit of the eDP and DP encoders joins here when they are built.
      return Base;
    case DisplayTypeHdmi: {
      const EFP_PRIVATE_DATA* Efp = EfpData(DisplayDevice);
      if (Efp == NULL || Efp->HdmiMaxDataRate >= sizeof(kHdmiMaxPixelClock) / sizeof(kHdmiMaxPixelClock[0])) {
        DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unsupported Data rate for HDMI]\n", __func__));
        return 0;
      }
      return Min(Base, kHdmiMaxPixelClock[Efp->HdmiMaxDataRate]);
    }
    case DisplayTypeDvi: return Min(Base, kDviMaxPixelClock);
    case DisplayTypeMipi: {
      const LFP_PRIVATE_DATA* Lfp = LfpData(DisplayDevice);
      const BOOLEAN FastLink = (BOOLEAN)(Lfp != NULL && Lfp->MipiConfig != NULL &&
                                         (Lfp->MipiConfig[kMipiConfigLinkByte] & kMipiConfigFastLinkMask) != 0);
      return Min(Base, FastLink ? kMipiFastMaxPixelClock : kMipiMaxPixelClock);
    }
    default: DEBUG((DEBUG_WARN, "[EXCEPTION]:[%a()]:[Invalid display type.]\n", __func__)); return 0;
  }
}

namespace {

// Pipe, plane and transcoder of an adopted display in a slot; a display whose
// private data cannot hold the resources is left as it is.
VOID StoreResourcesOf(DISPLAY_DEVICE* DisplayDevice, UINT32 Slot) {
  if (DisplayDevice->PrivateData == NULL || DisplayDevice->PrivateDataSize < sizeof(GFX_RESOURCES)) {
    return;
  }
  // Both private-data layouts begin with the resources.
  GFX_RESOURCES* Resources = (GFX_RESOURCES*)DisplayDevice->PrivateData;
  if (DisplayDevice->DeviceClass == DeviceClassLfp) {
    Resources->Pipe = PIPE_A;
    Resources->Plane = PLANE_1A;
    Resources->Transcoder = TRANSCODER_A;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Allocating Plane1A PipeA and TranscoderA.]\n", "GalStoreAllocatedGfxResources"));
  } else if (Slot == 0) {
    Resources->Pipe = PIPE_B;
    Resources->Plane = PLANE_1B;
    Resources->Transcoder = TRANSCODER_B;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Allocating Plane1B PipeB and TranscoderB.]\n", "GalStoreAllocatedGfxResources"));
  } else {
    Resources->Pipe = PIPE_C;
    Resources->Plane = PLANE_1C;
    Resources->Transcoder = TRANSCODER_C;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Allocating Plane1C PipeC and TranscoderC.]\n", "GalStoreAllocatedGfxResources"));
  }
  if (DisplayDevice->DdiType == DdiTypeA) {
    Resources->Transcoder = TranscoderEdp;
  }
  Resources->Pll = PLL_NONE;
}

}  // namespace

VOID GalStoreAllocatedGfxResources(GFX_CHILD_INFO* GfxChildInfo) {
  if (GfxChildInfo == NULL) {
    return;
  }
  for (UINT32 Slot = 0; Slot < GAL_DISPLAY_SLOT_COUNT; Slot++) {
    if (GfxChildInfo->DisplayDevice[Slot] != NULL) {
      StoreResourcesOf(GfxChildInfo->DisplayDevice[Slot], Slot);
    }
  }
}
