/*
 * Sets up, enables and disables the plane that CurrentPlane selects, which must be below
 * PLANE_COUNT because it scales register addresses and indexes the buffer table. Set-up writes
 * take effect only once the surface address is rewritten, which the stride, enable and disable
 * functions do through one shared helper. Enable and disable then wait for a vertical blank on
 * CurrentPipe, so both selectors must refer to the same display path.
 */
#include "gal/pipeline/Plane.h"

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "gal/clock/Watermark.h"
#include "gal/core/GfxMmio.h"
#include "gal/pipeline/CurrentBank.h"
#include "gal/pipeline/Pipe.h"

namespace {

// The display buffer is split evenly between the three planes; the last one
// takes the remainder.
struct PLANE_BUFFER_SHARE {
  UINT32 StartBlock;
  UINT32 EndBlock;
};
// Block numbers are inclusive and the ranges must not overlap: 2048 blocks give 682, 682 and 684.
// The last block, 2047, is the largest value that fits the 11-bit register fields.
constexpr PLANE_BUFFER_SHARE kPlaneBufferShare[PLANE_COUNT] = {{0, 681}, {682, 1363}, {1364, 2047}};

// The screen goes blank through the sequencer before the engine stops the VGA
// display, with a short settling time in between.
VOID TurnOffVgaDisplay(VOID) {
  // The index port chooses which sequencer register the data port reaches, so it is written first.
  // Reading the old value back keeps the other clocking-mode bits.
  PlatformIoWrite8(VGA_SEQUENCER_INDEX_PORT, VGA_SEQUENCER_CLOCKING_MODE);
  UINT8 ClockingMode = PlatformIoRead8(VGA_SEQUENCER_DATA_PORT);
  PlatformIoWrite8(VGA_SEQUENCER_DATA_PORT, (UINT8)(ClockingMode | VGA_SEQUENCER_SCREEN_OFF_BIT));
  MicroSecondDelay(100);
  GfxMmioOr32(VGA_CONTROL_REG, VGA_DISPLAY_DISABLE_BIT);
}

// This helper and the next do not check CurrentPlane; their callers have already done so.
VOID PlaneDisableGamma(VOID) { GfxMmioOr32(PLANE_COLOR_CTL_REG(CurrentPlane), PLANE_COLOR_CTL_GAMMA_DISABLE_BIT); }

VOID PlaneDisableWatermark(VOID) { GfxMmioAnd32(PLANE_WM0_REG(CurrentPlane), ~PLANE_WM_ENABLE_BIT); }

}  // namespace

VOID PlaneSetDisplayMemStride(DISPLAY_DEVICE* DisplayDevice, const MODE_SET_CONFIG* Mode) {
  if (Mode == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid parameter.]\n", __func__));
    return;
  }
  if (CurrentPlane >= PLANE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unknown current plane]\n", __func__));
    return;
  }
  // Rounds up so that a partly filled unit still counts: 1366 pixels of 4 bytes are 5464 bytes,
  // and (5464 + 63) / 64 = 86. 1920 pixels give exactly 120.
  GfxMmioWrite32(PLANE_STRIDE_REG(CurrentPlane), (Mode->HActive * Mode->BytesPerPixel + 63) / 64);
  GfxMmioWrite32(PLANE_OFFSET_REG(CurrentPlane), 0);
  PlaneWriteDisplaySurfaceBaseAddressReg();
}

VOID PlaneSetPixelFormat(DISPLAY_DEVICE* DisplayDevice, const MODE_SET_CONFIG* Mode) {
  if (CurrentPlane >= PLANE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unknown current plane]\n", __func__));
    return;
  }
  // Clears bits 27:23 and sets bit 26. The surface address is not rewritten here, so the format
  // waits for a later arming write.
  GfxMmioAndThenOr32(PLANE_CTL_REG(CurrentPlane), PLANE_CTL_FORMAT_KEEP_MASK, PLANE_CTL_FORMAT_XRGB_8888);
}

VOID PlaneEnable180DegRotation(DISPLAY_DEVICE* DisplayDevice, const MODE_SET_CONFIG* Mode) {
  if (DisplayDevice == NULL || (DisplayDevice->DeviceClass == DeviceClassLfp && DisplayDevice->PrivateData == NULL)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid parameter.]\n", __func__));
    return;
  }
  if (CurrentPlane >= PLANE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current plane.]\n", __func__));
    return;
  }
  // The private data is read as panel data only after the class is known to be a built-in panel.
  // When no rotation is wanted, the rotation bits are left as they were.
  if (DisplayDevice->DeviceClass != DeviceClassLfp ||
      ((const LFP_PRIVATE_DATA*)DisplayDevice->PrivateData)->Enable180DegRotation == 0) {
    return;
  }
  GfxMmioAndThenOr32(PLANE_CTL_REG(CurrentPlane), PLANE_CTL_ROTATION_KEEP_MASK, PLANE_CTL_ROTATION_180);
}

VOID PlaneProgramSourceImageSize(UINT32 Width, UINT32 Height) {
  if (CurrentPlane >= PLANE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unknown current plane]\n", __func__));
    return;
  }
  // 1920x1080 gives 0x0437077F. Both sizes must be at least 1, or the subtraction wraps.
  GfxMmioWrite32(PLANE_SIZE_REG(CurrentPlane), ((Height - 1) << 16) | (Width - 1));
}

VOID PlaneProgramDisplayBuffers(VOID) {
  if (CurrentPlane >= PLANE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current plane.]\n", __func__));
    return;
  }
  const PLANE_BUFFER_SHARE& Share = kPlaneBufferShare[CurrentPlane];
  // Plane 1B (index 1) gets 1363 << 16 | 682 = 0x055302AA.
  GfxMmioAndThenOr32(PLANE_BUF_CFG_REG(CurrentPlane), PLANE_BUF_CFG_KEEP_MASK,
                     (Share.EndBlock << 16) | Share.StartBlock);
}

VOID PlaneWriteDisplaySurfaceBaseAddressReg(VOID) {
  if (CurrentPlane >= PLANE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current plane.]\n", __func__));
    return;
  }
  UINT32 Surface = PLANE_SURFACE_REG(CurrentPlane);
  // The write itself arms the update, even though the value is unchanged; reading it first
  // preserves the address already set.
  GfxMmioWrite32(Surface, GfxMmioRead32(Surface));
}

VOID PlaneEnable(VOID) {
  if (CurrentPlane >= PLANE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current plane.]\n", __func__));
    return;
  }
  UINT32 Blocks = 0;
  UINT32 Lines = 0;
  GetWatermarkBlocksAndLines(&Blocks, &Lines);
  // The watermark register is written whole, so nothing of an earlier level survives. It and the
  // gamma setting precede the enable bit, and the surface write follows to arm them together.
  GfxMmioWrite32(PLANE_WM0_REG(CurrentPlane), PLANE_WM_ENABLE_BIT | (Lines << PLANE_WM_LINES_SHIFT) | Blocks);
  PlaneDisableGamma();
  GfxMmioOr32(PLANE_CTL_REG(CurrentPlane), PLANE_CTL_ENABLE_BIT);
  PlaneWriteDisplaySurfaceBaseAddressReg();
  WaitForPipeVblank();
}

VOID PlaneDisable(VOID) {
  if (CurrentPlane >= PLANE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current plane.]\n", __func__));
    return;
  }
  GfxMmioAnd32(PLANE_CTL_REG(CurrentPlane), ~PLANE_CTL_ENABLE_BIT);
  PlaneWriteDisplaySurfaceBaseAddressReg();
  // The wait's result is not checked, so after a time-out the VGA display and the watermark are
  // still turned off.
  WaitForPipeVblank();
  TurnOffVgaDisplay();
  PlaneDisableWatermark();
}
