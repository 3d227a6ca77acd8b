// The steps the mode set runs around each encoder: resources, scratch pad and
// plane set-up; the pixel-clock limit of a display; the lane power-down of
// the combo PHYs.
#include "base/DebugLog.h"
#include "gal/clock/CdClock.h"
#include "gal/clock/PortPll.h"
#include "gal/core/GalModeSet.h"
#include "gal/core/GfxMmio.h"
#include "gal/pipeline/CurrentBank.h"
#include "gal/pipeline/Plane.h"

namespace {

// --- resources ---------------------------------------------------------------

// A panel always gets pipe, plane and transcoder A; an external display B in
// slot 0 and C in slot 1. Logged under the name of the operation that asks.
VOID AssignSlotResources(const DISPLAY_DEVICE* DisplayDevice, GFX_RESOURCES* Resources, UINT32 Slot,
                         const CHAR8* Function) {
  if (DisplayDevice->DeviceClass == DeviceClassLfp) {
    Resources->Pipe = PIPE_A;
    Resources->Plane = PLANE_1A;
    Resources->Transcoder = TRANSCODER_A;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Allocating Plane1A PipeA and TranscoderA.]\n", Function));
  } else if (Slot == 0) {
    Resources->Pipe = PIPE_B;
    Resources->Plane = PLANE_1B;
    Resources->Transcoder = TRANSCODER_B;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Allocating Plane1B PipeB and TranscoderB.]\n", Function));
  } else {
    Resources->Pipe = PIPE_C;
    Resources->Plane = PLANE_1C;
    Resources->Transcoder = TRANSCODER_C;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Allocating Plane1C PipeC and TranscoderC.]\n", Function));
  }
}

// TRUE unless the pipe is fused off.
BOOLEAN IsPipeCapabilityEnabled(UINT32 Pipe) {
  UINT32 FusedOffBit;
  switch (Pipe) {
    case PIPE_A: FusedOffBit = GAL_PIPE_A_FUSED_OFF_BIT; break;
    case PIPE_B: FusedOffBit = GAL_PIPE_B_FUSED_OFF_BIT; break;
    case PIPE_C: FusedOffBit = GAL_PIPE_C_FUSED_OFF_BIT; break;
    default: DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid Pipe]\n", __func__)); return FALSE;
  }
  return (BOOLEAN)((GfxMmioRead32(GAL_PIPE_CAPABILITY_REG) & FusedOffBit) == 0);
}

// DPCLKA_CFCR0: the clock source of DDI A (MIPI A) in bits 1:0, of DDI B
// (MIPI C) in bits 3:2, 0 DPLL0 and 1 DPLL1; the clock-off bits of DDI A and B
// are bits 10 and 11.
constexpr UINT32 kDdiClockSourceMask = 0x3;
constexpr UINT32 kDdiClockOffBitA = 1U << 10;

// The PLL of a display that earlier firmware left running. A Type-C port has
// its own PLL (or the FLX PLL), which the PLL choice names. A combo PHY PLL is
// enabled while it runs the display, so the choice would pass it by: it is
// the PLL the DDI's clock is routed from. The DSI ports run from the DSI
// clock with their DDI clock off, from the PLL routed to them.
UINT32 AdoptedDisplayPll(DISPLAY_DEVICE* DisplayDevice) {
  UINT32 Field;
  switch (DisplayDevice->DdiType) {
    case DdiTypeA:
    case DdiTypeMipiA: Field = 0; break;
    case DdiTypeB:
    case DdiTypeMipiC: Field = 1; break;
    default: return PortPllSelect(DisplayDevice);
  }
  const BOOLEAN NeedsDdiClock = (BOOLEAN)(DisplayDevice->DdiType == DdiTypeA || DisplayDevice->DdiType == DdiTypeB);
  const UINT32 Routing = GfxMmioRead32(DPCLKA_CFCR0_REG);
  const UINT32 Source = (Routing >> (2 * Field)) & kDdiClockSourceMask;
  const BOOLEAN Clocked = (BOOLEAN)((Routing & (kDdiClockOffBitA << Field)) == 0);
  if ((Clocked || !NeedsDdiClock) && Source <= 1) {
    return Source == 0 ? DPLL0 : DPLL1;
  }
  return PortPllSelect(DisplayDevice);
}

}  // namespace

EFI_STATUS GalAllocateGfxResources(DISPLAY_DEVICE* DisplayDevice, UINT32 Slot) {
  if (DisplayDevice == NULL || Slot >= GAL_DISPLAY_SLOT_COUNT || GalDisplayResources(DisplayDevice) == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  GFX_RESOURCES* Resources = GalDisplayResources(DisplayDevice);
  AssignSlotResources(DisplayDevice, Resources, Slot, __func__);
  if (DisplayDevice->DdiType == DdiTypeA) {
    Resources->Transcoder = TranscoderEdp;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Allocating TranscoderEdp for LFP display on DDI type A.]\n", __func__));
  }
  if (!IsPipeCapabilityEnabled(Resources->Pipe)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[The assigned Pipe is not enabled on Platform]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Calling PllSelect.]\n", __func__));
  Resources->Pll = PortPllSelect(DisplayDevice);
  return EFI_SUCCESS;
}

VOID GalStoreAllocatedGfxResources(GFX_CHILD_INFO* GfxChildInfo) {
  if (GfxChildInfo == NULL) {
    return;
  }
  for (UINT32 Slot = 0; Slot < GAL_DISPLAY_SLOT_COUNT; Slot++) {
    DISPLAY_DEVICE* DisplayDevice = GfxChildInfo->DisplayDevice[Slot];
    if (DisplayDevice == NULL || GalDisplayResources(DisplayDevice) == NULL) {
      continue;
    }
    GFX_RESOURCES* Resources = GalDisplayResources(DisplayDevice);
    AssignSlotResources(DisplayDevice, Resources, Slot, __func__);
    if (DisplayDevice->DdiType == DdiTypeA) {
      Resources->Transcoder = TranscoderEdp;
    }
    Resources->Pll = AdoptedDisplayPll(DisplayDevice);
  }
}

VOID GalSetupScratchPadRegisters(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL || GalDisplayResources(DisplayDevice) == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter.]\n", __func__));
    return;
  }
  UINT32 SlotBits;
  if (DisplayDevice->DeviceClass == DeviceClassLfp) {
    SlotBits = DISPLAY_SLOT_LFP;
  } else if (DisplayDevice->EfpIndex < EFP_INDEX_COUNT) {
    SlotBits = mEfpSlotBits[DisplayDevice->EfpIndex];
  } else {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid EFP type.]\n", __func__));
    return;
  }
  // One byte per plane: 1A in bits 7:0, 1B in 15:8, 1C in 23:16.
  const UINT32 Plane = GalDisplayResources(DisplayDevice)->Plane;
  if (Plane >= PLANE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid plane.]\n", __func__));
    return;
  }
  GfxMmioOr32(GAL_SCRATCH_PAD_REG, SlotBits << (8 * Plane));
}

VOID SetupPlaneForMode(DISPLAY_DEVICE* DisplayDevice, const MODE_SET_CONFIG* ModeSetConfig) {
  PlaneSetDisplayMemStride(DisplayDevice, ModeSetConfig);
  PlaneSetPixelFormat(DisplayDevice, ModeSetConfig);
  PlaneEnable180DegRotation(DisplayDevice, ModeSetConfig);
}

namespace {

// --- pixel-clock limit ---------------------------------------------------------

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

}  // namespace

UINT32 GalGetMaxSupportedPixelClock(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    return 0;
  }
  const UINT32 Base = CurrentCdClock * kPixelClockPerCdClockMhz;
  switch (DisplayDevice->DisplayType) {
    case DisplayTypeEdp: return Min(Base, mGalEncoderOperations.EdpMaxPixelClock(DisplayDevice));
    case DisplayTypeDp: return Min(Base, mGalEncoderOperations.DpMaxPixelClock(DisplayDevice));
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

VOID GalPowerUpDdiLanes(UINT32 DdiType, UINT32 LaneCount, UINT32 LaneReversal) {
  // Lanes 0..3 are bits 0..3 of the power-down mask: a link uses the lowest
  // lanes, or the highest when it is reversed.
  UINT32 PowerDownMask;
  switch (LaneCount) {
    case 1: PowerDownMask = LaneReversal != 0 ? 0x7 : 0xE; break;
    case 2: PowerDownMask = LaneReversal != 0 ? 0x3 : 0xC; break;
    case 4: PowerDownMask = 0x0; break;
    default:
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid Lane Count]\n", __func__));
      PowerDownMask = 0x0;
      break;
  }
  UINT32 Register;
  switch (DdiType) {
    case DdiTypeA: Register = GAL_COMBO_PHY_A_CL_DW10_REG; break;
    case DdiTypeB: Register = GAL_COMBO_PHY_B_CL_DW10_REG; break;
    default: DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid DDI Type]\n", __func__)); return;
  }
  GfxMmioAndThenOr32(Register, GAL_CL_DW10_POWER_DOWN_KEEP_MASK, PowerDownMask << GAL_CL_DW10_POWER_DOWN_SHIFT);
}
