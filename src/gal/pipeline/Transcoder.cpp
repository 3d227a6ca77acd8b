/*
 * Programs the transcoder that CurrentTranscoder names, using it as an index into fixed address
 * tables. The timing registers are written whole, while the shared registers are changed by
 * read-modify-write so that each operation leaves the other fields alone. Colour depth, sync
 * polarity, port, mode, lanes and the EDP input all meet in one DDI function control register, and
 * TranscoderDdiFuncCtrlEnable sets its enable bit after its own fields. The configuration register
 * is shared in the same way between the interlace field and the transcoder's on/off bit.
 */
#include "gal/pipeline/Transcoder.h"

#include "base/DebugLog.h"
#include "gal/core/GfxMmio.h"
#include "gal/edid/Edid.h"
#include "gal/pipeline/CurrentBank.h"

namespace {

// Both address tables are indexed by the transcoder number, so their entries must stay in the same
// order: A, B, C, EDP.
constexpr UINT32 kTimingBase[TRANSCODER_COUNT] = {TRANSCODER_TIMING_BASE_A, TRANSCODER_TIMING_BASE_B,
                                                  TRANSCODER_TIMING_BASE_C, TRANSCODER_TIMING_BASE_EDP};
constexpr UINT32 kConfiguration[TRANSCODER_COUNT] = {0x70008, 0x71008, 0x72008, 0x7F008};
// Transcoders A, B and C choose their clock; the EDP transcoder always runs
// on DDI A's.
constexpr UINT32 kClockSelect[TranscoderEdp] = {0x46140, 0x46144, 0x46148};

// Reports a CurrentTranscoder outside the range, in the name of the operation.
BOOLEAN ValidTranscoder(const CHAR8* Function) {
  if (CurrentTranscoder < TRANSCODER_COUNT) {
    return TRUE;
  }
  DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current transcoder.]\n", Function));
  return FALSE;
}

// Indexes the table without a check, so callers must have validated CurrentTranscoder first. For
// the EDP transcoder it gives 0x6F000 + 0x400 = 0x6F400.
UINT32 DdiFunctionControl(VOID) { return kTimingBase[CurrentTranscoder] + TRANS_DDI_FUNC_CTL_OFFSET; }

// Bits-per-colour field of DDI function control for a supported-bpc code.
BOOLEAN DdiBpcField(UINT32 BpcCode, UINT32* Field) {
  // The register's codes do not rise with depth: 8 bpc is 0 and 6 bpc is 2. An unknown code also
  // yields 0, so a caller that ignores the FALSE result programs 8 bpc.
  switch (BpcCode) {
    case EDID_BPC_6: *Field = 2; return TRUE;
    case EDID_BPC_8: *Field = 0; return TRUE;
    case EDID_BPC_10: *Field = 1; return TRUE;
    case EDID_BPC_12: *Field = 3; return TRUE;
    default: *Field = 0; return FALSE;
  }
}

// DisplayPort MISC0 colour-depth code for a supported-bpc code.
BOOLEAN MsaDepthField(UINT32 BpcCode, UINT32* Field) {
  // Unlike the DDI field, these codes rise with depth, so the two conversions cannot share a
  // table.
  switch (BpcCode) {
    case EDID_BPC_6: *Field = 0; return TRUE;
    case EDID_BPC_8: *Field = 1; return TRUE;
    case EDID_BPC_10: *Field = 2; return TRUE;
    case EDID_BPC_12: *Field = 3; return TRUE;
    default: *Field = 0; return FALSE;
  }
}

// One timing register pair, counting from 1: (End - 1) << 16 | (Start - 1).
UINT32 TimingPair(UINT32 Start, UINT32 End) { return ((End - 1) << 16) | (Start - 1); }

// The horizontal timing of a panel driven in several segments is that of one
// segment. A record that claims segments but counts none is driven whole.
VOID ApplyPanelSegments(const DISPLAY_DEVICE* DisplayDevice, UINT32* HActive, UINT32* HBlank, UINT32* HSyncOffset,
                        UINT32* HSyncWidth) {
  if (DisplayDevice->DisplayType != DisplayTypeEdp || DisplayDevice->PrivateData == NULL) {
    return;
  }
  const LFP_PRIVATE_DATA* Lfp = (const LFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
  // Both bytes must be nonzero; the test on the second also keeps the divisions below from
  // dividing by zero.
  if (Lfp->MsoCaps[0] == 0 || Lfp->MsoCaps[1] == 0) {
    return;
  }
  // Integer division drops any remainder. With 2 segments, 3840 active pixels become 1920, and
  // blanking, sync offset and sync width are halved too.
  UINT32 Segments = Lfp->MsoCaps[1];
  *HActive /= Segments;
  *HBlank /= Segments;
  *HSyncOffset /= Segments;
  *HSyncWidth /= Segments;
}

}  // namespace

// Takes the index from its argument rather than CurrentTranscoder, and an index out of range gives
// 0 without a log entry. Callers must test for 0 before using the result as a register address.
UINT32 TranscoderTimingBase(UINT32 Transcoder) { return Transcoder < TRANSCODER_COUNT ? kTimingBase[Transcoder] : 0; }

UINT32 TranscoderConfigurationReg(UINT32 Transcoder) {
  return Transcoder < TRANSCODER_COUNT ? kConfiguration[Transcoder] : 0;
}

VOID TranscoderClockSelect(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid parameter.]\n", __func__));
    return;
  }
  // The range check comes first so that a bad index is logged. The EDP transcoder then returns
  // quietly, because kClockSelect has no entry for it.
  if (!ValidTranscoder(__func__) || CurrentTranscoder == TranscoderEdp) {
    return;
  }
  // DDI B is clock source 2, up to DDI F as 6. DDI A always goes through
  // the EDP transcoder.
  UINT32 Source = 0;
  if (DisplayDevice->DdiType >= DdiTypeB && DisplayDevice->DdiType <= DdiTypeF) {
    Source = DisplayDevice->DdiType + 1;
  } else {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type.]\n", __func__));
  }
  // The write happens even after an invalid DDI type, with Source still 0, which selects no clock.
  // For DDI C, Source is 3 and the field becomes 3 << 29, or 0x60000000.
  GfxMmioAndThenOr32(kClockSelect[CurrentTranscoder], TRANS_CLK_SEL_KEEP_MASK, Source << TRANS_CLK_SEL_SHIFT);
}

VOID TranscoderNoClockSelect(VOID) {
  if (!ValidTranscoder(__func__) || CurrentTranscoder == TranscoderEdp) {
    return;
  }
  GfxMmioAndThenOr32(kClockSelect[CurrentTranscoder], TRANS_CLK_SEL_KEEP_MASK, 0);
}

VOID TranscoderSetTimings(DISPLAY_DEVICE* DisplayDevice, UINT32 Unused, const DISPLAY_TIMING* Timing) {
  if (DisplayDevice == NULL || Timing == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid parameter.]\n", __func__));
    return;
  }
  if (!ValidTranscoder(__func__)) {
    return;
  }
  UINT32 HActive = Timing->HActive;
  UINT32 HBlank = Timing->HBlank;
  UINT32 HSyncOffset = Timing->HSyncOffset;
  UINT32 HSyncWidth = Timing->HSyncWidth;
  // The division has to come before the sums below, so that total, blanking and sync positions are
  // all those of one segment. Vertical values are not divided.
  ApplyPanelSegments(DisplayDevice, &HActive, &HBlank, &HSyncOffset, &HSyncWidth);
  // An interlaced timing describes one field; the transcoder counts frames.
  UINT32 Lines = Timing->Interlaced != 0 ? 2 : 1;
  UINT32 VActive = Timing->VActive * Lines;
  UINT32 VBlank = Timing->VBlank * Lines;
  UINT32 VSyncOffset = Timing->VSyncOffset * Lines;
  UINT32 VSyncWidth = Timing->VSyncWidth * Lines;

  UINT32 Base = kTimingBase[CurrentTranscoder];
  // Sync offsets count from the end of the active area. With 1920 active, an offset of 88 and a
  // width of 44, sync runs from 2008 to 2052 and is stored as 2051 << 16 | 2007.
  UINT32 HSyncStart = HActive + HSyncOffset;
  UINT32 VSyncStart = VActive + VSyncOffset;
  GfxMmioWrite32(Base + TRANS_HTOTAL_OFFSET, TimingPair(HActive, HActive + HBlank));
  // Blanking begins where the active area ends and lasts to the end of the line, so the total and
  // blank registers get the same pair. The vertical pair works alike.
  GfxMmioWrite32(Base + TRANS_HBLANK_OFFSET, TimingPair(HActive, HActive + HBlank));
  GfxMmioWrite32(Base + TRANS_HSYNC_OFFSET, TimingPair(HSyncStart, HSyncStart + HSyncWidth));
  GfxMmioWrite32(Base + TRANS_VTOTAL_OFFSET, TimingPair(VActive, VActive + VBlank));
  GfxMmioWrite32(Base + TRANS_VBLANK_OFFSET, TimingPair(VActive, VActive + VBlank));
  GfxMmioWrite32(Base + TRANS_VSYNC_OFFSET, TimingPair(VSyncStart, VSyncStart + VSyncWidth));
  UINT32 Configuration = kConfiguration[CurrentTranscoder];
  // For 1920 active, 280 blank and a sync offset of 88, the shift is 2007 - (2199 >> 1) = 908. The
  // progressive branch clears the interlace field, so an earlier interlaced mode does not linger.
  if (Timing->Interlaced != 0) {
    // The second field's vertical sync starts half a line later.
    GfxMmioWrite32(Base + TRANS_VSYNCSHIFT_OFFSET, (HSyncStart - 1) - ((HActive + HBlank - 1) >> 1));
    GfxMmioAndThenOr32(Configuration, TRANS_CONF_INTERLACE_KEEP_MASK, TRANS_CONF_INTERLACED);
  } else {
    GfxMmioAndThenOr32(Configuration, TRANS_CONF_INTERLACE_KEEP_MASK, 0);
  }
}

VOID TranscoderSetPanelColorDepth(UINT32 BpcCode) {
  if (!ValidTranscoder(__func__)) {
    return;
  }
  UINT32 Field;
  if (!DdiBpcField(BpcCode, &Field)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid panel color depth.]\n", __func__));
  }
  // An unsupported code is logged but still written, as field value 0, which means 8 bpc here.
  GfxMmioAndThenOr32(DdiFunctionControl(), TRANS_DDI_BPC_KEEP_MASK, Field << TRANS_DDI_BPC_SHIFT);
}

VOID TranscoderSetMsa(UINT32 Unused, UINT32 BpcCode) {
  if (!ValidTranscoder(__func__)) {
    return;
  }
  UINT32 Field;
  if (!MsaDepthField(BpcCode, &Field)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid panel color depth.]\n", __func__));
  }
  UINT32 Msa = kTimingBase[CurrentTranscoder] + TRANS_MSA_MISC_OFFSET;
  // The depth code sits in bits 7:5, so 8 bpc writes 1 << 5 = 0x20. The clock bit is set
  // separately and the other bits are kept.
  GfxMmioAndThenOr32(Msa, TRANS_MSA_DEPTH_KEEP_MASK, Field << TRANS_MSA_DEPTH_SHIFT);
  GfxMmioOr32(Msa, TRANS_MSA_SYNC_CLOCK_BIT);
}

VOID TranscoderProgramSyncPolarity(const DISPLAY_TIMING* Timing) {
  if (Timing == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid parameter.]\n", __func__));
    return;
  }
  if (CurrentTranscoder >= TRANSCODER_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid Current transcoder.]\n", __func__));
    return;
  }
  // A timing that leaves either polarity open keeps what the function holds.
  if (Timing->HSyncPolarity == DISPLAY_SYNC_POLARITY_NOT_SPECIFIED ||
      Timing->VSyncPolarity == DISPLAY_SYNC_POLARITY_NOT_SPECIFIED) {
    return;
  }
  UINT32 Function = DdiFunctionControl();
  // Any stated polarity other than positive clears the bit, which selects active low. Each sync
  // has its own bit, so the two can differ.
  if (Timing->HSyncPolarity == DISPLAY_SYNC_POLARITY_POSITIVE) {
    GfxMmioOr32(Function, TRANS_DDI_HSYNC_ACTIVE_HIGH_BIT);
  } else {
    GfxMmioAnd32(Function, ~TRANS_DDI_HSYNC_ACTIVE_HIGH_BIT);
  }
  if (Timing->VSyncPolarity == DISPLAY_SYNC_POLARITY_POSITIVE) {
    GfxMmioOr32(Function, TRANS_DDI_VSYNC_ACTIVE_HIGH_BIT);
  } else {
    GfxMmioAnd32(Function, ~TRANS_DDI_VSYNC_ACTIVE_HIGH_BIT);
  }
}

VOID TranscoderDdiFuncCtrlEnable(DISPLAY_DEVICE* DisplayDevice, UINT32 Unused1, UINT32 Unused2, UINT32 LaneCount) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid parameter.]\n", __func__));
    return;
  }
  if (!ValidTranscoder(__func__)) {
    return;
  }
  UINT32 Function = DdiFunctionControl();
  UINT32 Ddi = 0;
  // A type beyond DDI F is logged and the select field gets 0; programming then carries on through
  // to the enable.
  if (DisplayDevice->DdiType <= DdiTypeF) {
    Ddi = DisplayDevice->DdiType;
  } else {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type.]\n", __func__));
  }
  GfxMmioAndThenOr32(Function, TRANS_DDI_SELECT_KEEP_MASK, Ddi << TRANS_DDI_SELECT_SHIFT);
  // The EDP transcoder has no fixed pipe, so its input is chosen here from CurrentPipe. This
  // updates the same register as Function.
  if (CurrentTranscoder == TranscoderEdp) {
    SelectEdpTranscoderInput();
  }
  switch (DisplayDevice->DisplayType) {
    case DisplayTypeEdp:
    case DisplayTypeDp:
      GfxMmioAndThenOr32(Function, TRANS_DDI_MODE_KEEP_MASK, TRANS_DDI_MODE_DP_SST << TRANS_DDI_MODE_SHIFT);
      break;
    case DisplayTypeHdmi:
      GfxMmioAndThenOr32(Function, TRANS_DDI_MODE_KEEP_MASK, TRANS_DDI_MODE_HDMI << TRANS_DDI_MODE_SHIFT);
      break;
    case DisplayTypeDvi:
      GfxMmioAndThenOr32(Function, TRANS_DDI_MODE_KEEP_MASK, TRANS_DDI_MODE_DVI << TRANS_DDI_MODE_SHIFT);
      break;
    // Any other display type leaves the mode field as it was.
    default: break;
  }
  // Bits 3:1 hold the lane count minus one, with 4 lanes as 3.
  switch (LaneCount) {
    case 0: break;
    case 1: GfxMmioAndThenOr32(Function, TRANS_DDI_LANES_KEEP_MASK, 0x0); break;
    case 2: GfxMmioAndThenOr32(Function, TRANS_DDI_LANES_KEEP_MASK, 0x2); break;
    case 4: GfxMmioAndThenOr32(Function, TRANS_DDI_LANES_KEEP_MASK, 0x6); break;
    // Other counts, 3 included, are logged and keep the old lane field, and the function is still
    // enabled below.
    default: DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid lane count.]\n", __func__)); break;
  }
  // Enabling comes last, so the port, mode and lanes are already in the register when the function
  // turns on.
  GfxMmioOr32(Function, TRANS_DDI_FUNC_ENABLE_BIT);
}

VOID SelectEdpTranscoderInput(VOID) {
  UINT32 Input;
  switch (CurrentPipe) {
    case PIPE_A: Input = 0; break;
    case PIPE_B: Input = 5; break;
    case PIPE_C: Input = 6; break;
    // Returns before the write, so an invalid pipe keeps the previously selected input.
    default: DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid Current pipe.]\n", __func__)); return;
  }
  GfxMmioAndThenOr32(TRANS_DDI_FUNC_CTL_EDP_REG, TRANS_DDI_EDP_INPUT_KEEP_MASK, Input << TRANS_DDI_EDP_INPUT_SHIFT);
}

VOID TranscoderDdiFuncCtrlDisable(VOID) {
  if (!ValidTranscoder(__func__)) {
    return;
  }
  // Mode, colour depth, polarity and lanes survive the disable, but the port select does not and
  // must be written again before the next enable.
  GfxMmioAnd32(DdiFunctionControl(), TRANS_DDI_FUNC_DISABLE_KEEP_MASK);
}

VOID TranscoderEnable(VOID) {
  if (!ValidTranscoder(__func__)) {
    return;
  }
  // Sets the bit and returns without waiting for the state bit to follow.
  GfxMmioOr32(kConfiguration[CurrentTranscoder], TRANS_CONF_ENABLE_BIT);
}

VOID TranscoderDisable(VOID) {
  if (!ValidTranscoder(__func__)) {
    return;
  }
  UINT32 Configuration = kConfiguration[CurrentTranscoder];
  GfxMmioAnd32(Configuration, ~TRANS_CONF_ENABLE_BIT);
  // The transcoder stops at the end of the frame it is sending.
  for (UINT32 Read = 0; Read < TRANS_DISABLE_STATE_READS; Read++) {
    // The state is read before each delay, so a transcoder that has already stopped costs no wait.
    // The state bit is separate from the enable bit cleared above and shows when the stop has
    // taken effect.
    if ((GfxMmioRead32(Configuration) & TRANS_CONF_STATE_BIT) == 0) {
      return;
    }
    MicroSecondDelay(TRANS_DISABLE_STATE_INTERVAL_US);
  }
  // Reached only when all 40 reads still show the transcoder on. Callers get no return value, so
  // the log is the sole sign of the timeout.
  DEBUG((DEBUG_WARN,
         "[WARNING]:[%a()]:[Transcoder status after disable is still ON. Proceeding further after timeout.]\n",
         __func__));
}
