/*
 * Programs the window and control registers of CurrentPipe's scaler. Disabling clears position,
 * control and size, the position through PipeScalarSetWindowPosition. Enabling touches only
 * control and size, so the window stays at whatever position was last written.
 */
#include "gal/pipeline/Scaler.h"

#include "base/DebugLog.h"
#include "gal/core/GfxMmio.h"
#include "gal/pipeline/CurrentBank.h"

VOID PipeScalarSetWindowPosition(VOID) {
  if (CurrentPipe >= PIPE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current pipe.]\n", __func__));
    return;
  }
  GfxMmioWrite32(PIPE_SCALER_WINDOW_POSITION_REG(CurrentPipe), 0);
}

VOID PipeScalarDisable(VOID) {
  if (CurrentPipe >= PIPE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current pipe.]\n", __func__));
    return;
  }
  PipeScalarSetWindowPosition();
  GfxMmioWrite32(PIPE_SCALER_CONTROL_REG(CurrentPipe), 0);
  GfxMmioWrite32(PIPE_SCALER_WINDOW_SIZE_REG(CurrentPipe), 0);
}

VOID PipeScalarEnable(const DISPLAY_TIMING* Timing) {
  if (Timing == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid parameter.]\n", __func__));
    return;
  }
  if (CurrentPipe >= PIPE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current pipe.]\n", __func__));
    return;
  }
  UINT32 Control = PIPE_SCALER_CONTROL_REG(CurrentPipe);
  // Enable with the scaler's mode and filter fields cleared.
  GfxMmioAndThenOr32(Control, 0x7E7FFFFF, PIPE_SCALER_ENABLE_BIT);
  // Bits 27:25, 30 and 29 are cleared one write at a time. The write before has already cleared
  // 24:23 and set the enable bit, which these masks keep.
  GfxMmioAnd32(Control, 0xF1FFFFFF);
  GfxMmioAnd32(Control, 0xBFFFFFFF);
  GfxMmioAnd32(Control, 0xDFFFFFFF);
  // The window covers the whole active area; an interlaced timing counts the
  // lines of both fields.
  UINT32 VActive = Timing->VActive;
  if (Timing->Interlaced != 0) {
    VActive *= 2;
  }
  // Width goes in the upper half, height in the lower: 1920 by 540 interlaced gives 1920 << 16 |
  // 1080, or 0x07800438.
  GfxMmioWrite32(PIPE_SCALER_WINDOW_SIZE_REG(CurrentPipe), (Timing->HActive << 16) | VActive);
}
