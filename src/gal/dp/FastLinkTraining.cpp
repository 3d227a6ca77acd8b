// Fast link training of an eDP panel that trains without the AUX handshake:
// the VBT's rate, lanes and drive levels are driven for a fixed time per
// pattern and checked once.
#include "base/DebugLog.h"
#include "gal/core/GfxMmio.h"
#include "gal/dp/Aux.h"
#include "gal/dp/LinkTraining.h"
#include "gal/dp/LinkTrainingInternal.h"
#include "gal/pipeline/Port.h"

namespace {

// Fast training runs on the panel's port, which is never in a Type-C state.
constexpr UINT32 kFastTrainingPortState = TC_PORT_STATE_NONE;

// TRAINING_PATTERN_SET changes of fast training.
constexpr UINT8 kPattern1KeepMask = 0xFD;
// Bit 0 is cleared because pattern 1 leaves it set, and together with pattern 2's bit 1 it would
// select pattern 3.
constexpr UINT8 kPattern2KeepMask = 0xFE;
// Pattern select and scrambling disable cleared at the end.
constexpr UINT8 kEndKeepMask = 0xDC;

// The link clock fast training accepts for a VBT rate code: RBR, HBR, HBR2.
UINT32 FastTrainingLinkClock(UINT32 RateCode) {
  // HBR3 is folded into 0, the value callers already test for an unsupported code, so one
  // comparison rejects both.
  return RateCode == DP_LINK_RATE_HBR3 ? 0 : DpLinkClockOfCode(RateCode);
}

// The panel's VBT settings when they describe a link fast training can drive:
// 1, 2 or 4 lanes and levels a sink can be asked for. NULL otherwise, with
// one line logged under Caller's name.
const LFP_PRIVATE_DATA* FastTrainingSettings(const CHAR8* Caller, DISPLAY_DEVICE* DisplayDevice) {
  if (!DpTrainingDisplayValid(Caller, DisplayDevice)) {
    return NULL;
  }
  const LFP_PRIVATE_DATA* Lfp = DpTrainingLfpData(DisplayDevice);
  if (Lfp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Fast link training is for eDP panels only.]\n", Caller));
    return NULL;
  }
  // This also keeps the lane loop in FastEqualize within the four nibbles of the status word and
  // makes it run at least once.
  if (Lfp->FltLaneCount != 1 && Lfp->FltLaneCount != 2 && Lfp->FltLaneCount != 4) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unsupported Lane Count entered in VBT]\n", Caller));
    return NULL;
  }
  // Swing and pre-emphasis together may not exceed DP_MAX_DRIVE_LEVEL. Pre-emphasis is tested
  // first so that the subtraction can't go below zero; at full pre-emphasis only swing 0 passes.
  if (Lfp->FltPreEmphasis > DP_MAX_DRIVE_LEVEL || Lfp->FltVoltageSwing > DP_MAX_DRIVE_LEVEL - Lfp->FltPreEmphasis) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[VSwingLevel entered in VBT is not supported for Given PreEmphLevel]\n",
           Caller));
    return NULL;
  }
  return Lfp;
}

// The two flags say whether swing or pre-emphasis is at its maximum. As FastTrainingSettings
// limits their sum, at most one of them is TRUE.
EFI_STATUS SetFastTrainingLanes(UINT8 AuxChannel, const LFP_PRIVATE_DATA* Lfp) {
  return SetTrainingLanes(AuxChannel, Lfp->FltLaneCount, Lfp->FltVoltageSwing, Lfp->FltPreEmphasis,
                          (BOOLEAN)(Lfp->FltVoltageSwing == DP_MAX_DRIVE_LEVEL),
                          (BOOLEAN)(Lfp->FltPreEmphasis == DP_MAX_DRIVE_LEVEL), kFastTrainingPortState);
}

// Pattern 2 or 3 with the VBT levels and the one status check.
EFI_STATUS FastEqualize(const CHAR8* Caller, DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, BOOLEAN Pattern3) {
  // The settings are checked again here because both pattern functions have external linkage and
  // can be entered without DpLibTrainFastLink.
  const LFP_PRIVATE_DATA* Lfp = FastTrainingSettings(Caller, DisplayDevice);
  if (Lfp == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The source sends the new pattern before the sink is told to look for it.
  GfxMmioAndThenOr32(DP_TP_CTL(DisplayDevice->DdiType), DP_TP_CTL_PATTERN_KEEP_MASK,
                     Pattern3 ? DP_TP_CTL_PATTERN_3 : DP_TP_CTL_PATTERN_2);
  UINT8 Value = 0;
  if (EFI_ERROR(DpcdRead(AuxChannel, kFastTrainingPortState, DPCD_TRAINING_PATTERN_SET, 1, &Value))) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Read for DPCD 102h Transaction Failed]\n", Caller));
  }
  if (Pattern3) {
    // Pattern 3 sets both select bits, so nothing left by pattern 1 has to be cleared first.
    Value = (UINT8)(Value | DPCD_TRAINING_PATTERN_3);
  } else {
    Value = (UINT8)((Value & kPattern2KeepMask) | DPCD_TRAINING_PATTERN_2);
  }
  if (EFI_ERROR(DpcdWrite(AuxChannel, kFastTrainingPortState, DPCD_TRAINING_PATTERN_SET, 1, &Value))) {
    if (Pattern3) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", Caller));
    } else {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Traning Pattern 2 set Aux Write Failed]\n", Caller));
    }
  }
  SetFastTrainingLanes(AuxChannel, Lfp);
  // The fixed wait takes the place of polling: the sink gets this long to equalize before its
  // status is read once.
  MicroSecondDelay(DP_FAST_TRAINING_PHASE_US);

  // Starting from zero, any status byte that a read doesn't fill in counts as untrained in the
  // checks below.
  UINT8 Status[2] = {0, 0};
  UINT8 Align = 0;
  const EFI_STATUS StatusRead = DpcdRead(AuxChannel, kFastTrainingPortState, DPCD_LANE0_1_STATUS, 2, Status);
  const EFI_STATUS AlignRead = DpcdRead(AuxChannel, kFastTrainingPortState, DPCD_LANE_ALIGN_STATUS_UPDATED, 1, &Align);
  if (EFI_ERROR(StatusRead) || EFI_ERROR(AlignRead)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Lane Status Aux Read Failed]\n", Caller));
  }
  // The second byte holds lanes 2 and 3, so it goes into bits 15..8: bytes 0x77 and 0x77 give
  // 0x7777.
  const UINT16 LaneStatus = (UINT16)(Status[0] | Status[1] << 8);
  // Lane n in bits 4n+3..4n: bit 0 CR done, bit 1 EQ done, bit 2 symbol lock.
  UINT16 ClockRecovery = 0;
  UINT16 Equalized = 0;
  // Builds the bits required of the lanes in use: one lane gives 0x0001 and 0x0007, two give
  // 0x0011 and 0x0077, four give 0x1111 and 0x7777. Unused lanes are not looked at.
  for (UINT32 Lane = 0; Lane < Lfp->FltLaneCount; Lane++) {
    ClockRecovery = (UINT16)(ClockRecovery | 0x1U << (4 * Lane));
    Equalized = (UINT16)(Equalized | 0x7U << (4 * Lane));
  }
  // Checked ahead of equalization so the log tells the two apart. With two lanes, status 0x0071
  // passes here, since both clock recovery bits are set, but fails the next check because lane 1
  // lacks bits 1 and 2.
  if ((LaneStatus & ClockRecovery) != ClockRecovery) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Clock Recovery not done]\n", Caller));
    return EFI_DEVICE_ERROR;
  }
  if ((LaneStatus & Equalized) != Equalized || (Align & DPCD_INTERLANE_ALIGN_DONE) == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Channel Equalization Failed]\n", Caller));
    return EFI_DEVICE_ERROR;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Channel Equalization Done]\n", Caller));
  return EFI_SUCCESS;
}

}  // namespace

// Starts the clock recovery phase and returns without waiting or reading lane status. The caller
// supplies the delay, and FastEqualize judges clock recovery after the next pattern. The result is
// that of the TRAINING_PATTERN_SET write.
EFI_STATUS FastLinkTrainPattern1(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel) {
  const LFP_PRIVATE_DATA* Lfp = FastTrainingSettings(__func__, DisplayDevice);
  if (Lfp == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 LinkClock = FastTrainingLinkClock(Lfp->FltDataRate);
  if (LinkClock == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unsupported Link rate by panel]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  GfxMmioAndThenOr32(DP_TP_CTL(DisplayDevice->DdiType), DP_TP_CTL_PATTERN_KEEP_MASK, DP_TP_CTL_PATTERN_1);
  // The PHY levels depend on the link clock as well as on the VBT, and are set once here; the
  // equalization phase keeps them.
  SetComboPhyVswingPreEmphValues(DisplayDevice, Lfp->FltLaneCount, Lfp->FltVoltageSwing, Lfp->FltPreEmphasis, 0,
                                 LinkClock);
  UINT8 Value = 0;
  if (EFI_ERROR(DpcdRead(AuxChannel, kFastTrainingPortState, DPCD_TRAINING_PATTERN_SET, 1, &Value))) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Read for DPCD 102h Transaction Failed]\n", __func__));
  }
  Value = (UINT8)((Value & kPattern1KeepMask) | DPCD_TRAINING_PATTERN_1);
  const EFI_STATUS Status = DpcdWrite(AuxChannel, kFastTrainingPortState, DPCD_TRAINING_PATTERN_SET, 1, &Value);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Traning Pattern 1 set Aux Write Failed]\n", __func__));
  }
  SetFastTrainingLanes(AuxChannel, Lfp);
  return Status;
}

// Passes its own name down so that the shared helper's log lines show which pattern was being
// trained.
EFI_STATUS FastLinkTrainPattern2(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel) {
  return FastEqualize(__func__, DisplayDevice, AuxChannel, FALSE);
}

EFI_STATUS FastLinkTrainPattern3(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel) {
  return FastEqualize(__func__, DisplayDevice, AuxChannel, TRUE);
}

// Checks the VBT link before touching the panel or the port, sets rate and lanes in the sink, then
// runs pattern 1 and pattern 2 or 3. Unusable settings give EFI_INVALID_PARAMETER and a failed
// phase EFI_DEVICE_ERROR; otherwise the status of the closing pattern write is returned. The
// transport ends on the idle pattern, and the enable sequence switches it to normal pixels.
EFI_STATUS DpLibTrainFastLink(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT8 LaneCountByte) {
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Start Fast Link Training]\n", __func__));
  const LFP_PRIVATE_DATA* Lfp = FastTrainingSettings(__func__, DisplayDevice);
  if (Lfp == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The VBT may not ask for more lanes than the panel has.
  if (Lfp->FltLaneCount > (LaneCountByte & DP_LANE_COUNT_MASK)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unsupported Lane Count entered in VBT]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  // FastLinkTrainPattern1 makes the same test, but here it comes before the first DPCD write.
  if (FastTrainingLinkClock(Lfp->FltDataRate) == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unsupported Link rate by panel]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT8 EdpRevision = 0;
  // The revision serves the log line only; no later step depends on it.
  if (EFI_ERROR(DpcdRead(AuxChannel, kFastTrainingPortState, DPCD_EDP_REV, 1, &EdpRevision))) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[EdpRevision = 0x%X]\n", __func__, EdpRevision));

  // The VBT gives a link-rate code: it goes to LINK_BW_SET whatever the
  // panel's revision (LINK_RATE_SET takes an index into the panel's table).
  const UINT8 RateCode = Lfp->FltDataRate;
  // Rate and lane count go to the sink before any pattern, since it has to know the link it is to
  // lock to.
  BOOLEAN AuxFailed = EFI_ERROR(DpcdWrite(AuxChannel, kFastTrainingPortState, DPCD_LINK_BW_SET, 1, &RateCode));
  // The count comes from the VBT and the framing bit from the panel: two lanes with a
  // LaneCountByte of 0x84 give 0x82.
  const UINT8 LaneCountSet = (UINT8)(Lfp->FltLaneCount | (LaneCountByte & DP_LANE_COUNT_ENHANCED_FRAMING));
  // The compound assignment doesn't short-circuit, so the lane count is written even when the rate
  // write failed, and one log line covers both.
  AuxFailed |= EFI_ERROR(DpcdWrite(AuxChannel, kFastTrainingPortState, DPCD_LANE_COUNT_SET, 1, &LaneCountSet));
  if (AuxFailed) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
  }

  if (EFI_ERROR(FastLinkTrainPattern1(DisplayDevice, AuxChannel))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[TP1 Failed]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  // This is the wait of the pattern 1 phase; the equalization helper contains its own.
  MicroSecondDelay(DP_FAST_TRAINING_PHASE_US);
  EFI_STATUS Status = EFI_SUCCESS;
  // Pattern 3 needs both a panel that supports it and HBR2. RBR and HBR train with pattern 2 even
  // on such a panel, and HBR3 was refused above.
  if ((LaneCountByte & DP_LANE_COUNT_TPS3_SUPPORTED) != 0 && RateCode == DP_LINK_RATE_HBR2) {
    Status = FastLinkTrainPattern3(DisplayDevice, AuxChannel);
  } else {
    Status = FastLinkTrainPattern2(DisplayDevice, AuxChannel);
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[TP2/TP3 Failed]\n", __func__));
    return EFI_DEVICE_ERROR;
  }

  UINT8 Value = 0;
  if (EFI_ERROR(DpcdRead(AuxChannel, kFastTrainingPortState, DPCD_TRAINING_PATTERN_SET, 1, &Value))) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Read for DPCD 102h Failed]\n", __func__));
  }
  // Drops bits 0, 1 and 5 and keeps the rest, so 0x22 or 0x23 becomes 0x00.
  Value = (UINT8)(Value & kEndKeepMask);
  Status = DpcdWrite(AuxChannel, kFastTrainingPortState, DPCD_TRAINING_PATTERN_SET, 1, &Value);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
  }
  // The sink has been told that training is over before the source stops sending the pattern.
  GfxMmioAndThenOr32(DP_TP_CTL(DisplayDevice->DdiType), DP_TP_CTL_PATTERN_KEEP_MASK, DP_TP_CTL_PATTERN_IDLE);
  MicroSecondDelay(DP_TRAINING_END_US);
  return Status;
}
