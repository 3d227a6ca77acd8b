/*
 * Programs the registers of the pipe that CurrentPipe selects and polls for its vertical blank.
 * CurrentPipe is shared state that must be set before a call; each function checks it against
 * PIPE_COUNT first, because it scales the register address. The plane code calls the wait here
 * after arming an enable or disable.
 */
#include "gal/pipeline/Pipe.h"

#include "base/DebugLog.h"
#include "gal/core/GfxMmio.h"
#include "gal/edid/Edid.h"
#include "gal/pipeline/CurrentBank.h"

namespace {

// Dither bpc field of pipe miscellaneous for a supported-bpc code; FALSE for
// a code the pipe cannot dither to.
BOOLEAN DitherBpcField(UINT32 BpcCode, UINT32* Field) {
  // The field values do not rise with depth: 8 bpc is 0, 10 is 1, 6 is 2 and 12 is 3, so they
  // cannot be computed from the code.
  switch (BpcCode) {
    case EDID_BPC_6: *Field = 2; return TRUE;
    case EDID_BPC_8: *Field = 0; return TRUE;
    case EDID_BPC_10: *Field = 1; return TRUE;
    case EDID_BPC_12: *Field = 3; return TRUE;
    default: *Field = 0; return FALSE;
  }
}

}  // namespace

VOID PipeProgramSourceImageSize(UINT32 Width, UINT32 Height) {
  if (CurrentPipe >= PIPE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unknown current pipe.]\n", __func__));
    return;
  }
  // Both sizes must be at least 1, since 0 - 1 wraps to all ones. 1920x1080 gives 0x077F0437,
  // width in the high half; the plane size register has the halves the other way round.
  GfxMmioWrite32(PIPE_SRC_SIZE_REG(CurrentPipe), ((Width - 1) << 16) | (Height - 1));
}

VOID PipeEnableDithering(UINT64 Unused, UINT32 BpcCode) {
  if (CurrentPipe >= PIPE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current pipe.]\n", __func__));
    return;
  }
  UINT32 Field;
  if (!DitherBpcField(BpcCode, &Field)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid panel color depth.]\n", __func__));
  }
  UINT32 Misc = PIPE_MISC_REG(CurrentPipe);
  // For 6 bpc this clears bits 7:5 and sets 2 << 5 = 0x40. Depth and type are in place before the
  // enable bit goes on.
  GfxMmioAndThenOr32(Misc, PIPE_MISC_DITHER_BPC_KEEP_MASK, Field << PIPE_MISC_DITHER_BPC_SHIFT);
  GfxMmioAnd32(Misc, PIPE_MISC_DITHER_TYPE_KEEP_MASK);
  // At 8 bpc the pipe sends what the plane holds; dithering stays as it was.
  if (BpcCode != EDID_BPC_8) {
    GfxMmioOr32(Misc, PIPE_MISC_DITHER_ENABLE_BIT);
  }
}

VOID UnmaskPipeVblankInterrupt(VOID) {
  if (CurrentPipe >= PIPE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current pipe.]\n", __func__));
    return;
  }
  // A cleared mask bit lets the interrupt through; the other mask bits are kept.
  GfxMmioAnd32(PIPE_INTERRUPT_MASK_REG(CurrentPipe), ~PIPE_VBLANK_INTERRUPT_BIT);
}

EFI_STATUS WaitForPipeVblank(VOID) {
  if (CurrentPipe >= PIPE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current pipe.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  if (SimulationMode != 0) {
    return EFI_SUCCESS;
  }
  UINT32 Identity = PIPE_INTERRUPT_IDENTITY_REG(CurrentPipe);
  // Writing 1 clears a status left from an earlier blank, which would otherwise end the wait at
  // once.
  GfxMmioOr32(Identity, PIPE_VBLANK_INTERRUPT_BIT);
  // The status was just cleared, so every read comes after a stall.
  for (UINT32 Waited = 0; Waited < PIPE_VBLANK_WAIT_BUDGET_US; Waited += PIPE_VBLANK_WAIT_INTERVAL_US) {
    MicroSecondDelay(PIPE_VBLANK_WAIT_INTERVAL_US);
    if ((GfxMmioRead32(Identity) & PIPE_VBLANK_INTERRUPT_BIT) != 0) {
      return EFI_SUCCESS;
    }
  }
  DEBUG((DEBUG_WARN,
         "[WARNING]:[%a()]:[The VBlank interrupt is not received for the requested pipe. Proceeding further after "
         "timeout.]\n",
         __func__));
  return EFI_TIMEOUT;
}

VOID PipeProgramMbusDboxCredits(VOID) {
  if (CurrentPipe >= PIPE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid Pipe]\n", __func__));
    return;
  }
  UINT32 Dbox = PIPE_MBUS_DBOX_CTL_REG(CurrentPipe);
  // Three separate updates set bits 3:0 to 2, bits 15:14 to 1 and bits 12:8 to 8, together 0x4802;
  // the remaining bits are kept.
  GfxMmioAndThenOr32(Dbox, 0xFFFFFFF0, 2);
  GfxMmioAndThenOr32(Dbox, 0xFFFF3FFF, 1U << 14);
  GfxMmioAndThenOr32(Dbox, 0xFFFFE0FF, 8U << 8);
}
