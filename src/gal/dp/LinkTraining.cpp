// Full DisplayPort link training: clock recovery, channel equalisation, the
// end of training and the DP 1.2 link-quality check.
#include "gal/dp/LinkTraining.h"

#include "base/DebugLog.h"
#include "gal/core/GfxMmio.h"
#include "gal/dp/Aux.h"
#include "gal/dp/LinkTrainingInternal.h"
#include "gal/pipeline/Fia.h"
#include "gal/pipeline/Port.h"

namespace {

// What clock recovery and equalisation act on.
struct TRAINING_LINK {
  DISPLAY_DEVICE* Display;
  UINT8 AuxChannel;
  UINT32 Ddi;
  UINT32 PortState;
  UINT8 LaneAssignment;  // Type-C lanes of the port (DDI C..F)
  UINT32 LaneCount;
  UINT32 IntervalCode;
  // Lane bit rate in kbit/s, for example 2700000. It reaches the PHY with each new set of levels.
  UINT32 LinkClock;
  UINT8 DpcdRevision;
  // The MMIO address of the DDI's DP_TP_CTL register, not its contents. The registers lie 0x100
  // apart, so DDI index 2 gives 0x64240.
  UINT32 TransportControl;
};

// Drive levels with the flags that tell the sink the source can go no higher.
struct DRIVE_LEVELS {
  UINT8 VoltageSwing;
  UINT8 PreEmphasis;
  // Both flags start FALSE in each phase. Clock recovery does not hand them on; equalisation works
  // them out again from the adjust request.
  BOOLEAN MaxSwingReached;
  BOOLEAN MaxPreEmphasisReached;
};

// Stall before a status read, by TRAINING_AUX_RD_INTERVAL code.
VOID StallTrainingInterval(UINT32 IntervalCode, BOOLEAN Equalization) {
  UINT32 Microseconds = 0;
  if (IntervalCode == 0) {
    Microseconds = Equalization ? DP_EQ_INTERVAL_US : DP_CR_INTERVAL_US;
  } else if (IntervalCode <= DP_INTERVAL_MAX_CODE) {
    // Codes 1 to 4 wait equally long in both phases: code 2 gives 2 * 4000 = 8000 us. The phase
    // matters for code 0 alone.
    Microseconds = IntervalCode * DP_INTERVAL_UNIT_US;
  } else {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Undefined TrainingAuxReadInterval]\n", __func__));
    return;
  }
  MicroSecondDelay(Microseconds);
}

// Checks what clock recovery and equalisation are given and collects the
// port they train: DDI, port state, and the Type-C lanes of DDI C..F.
EFI_STATUS PrepareTrainingLink(const CHAR8* Caller, DISPLAY_DEVICE* Display, UINT8 AuxChannel, UINT32 LaneCount,
                               UINT32 IntervalCode, UINT32 LinkClock, TRAINING_LINK* Link) {
  // This has to come first, because everything below dereferences Display. The callers pass an
  // uninitialised TRAINING_LINK and use it after EFI_SUCCESS alone, so a field added to the struct
  // must be set here too.
  if (!DpTrainingDisplayValid(Caller, Display) || !DpTrainingLaneCountValid(Caller, LaneCount)) {
    return EFI_INVALID_PARAMETER;
  }
  Link->Display = Display;
  Link->AuxChannel = AuxChannel;
  Link->Ddi = Display->DdiType;
  Link->LaneCount = LaneCount;
  Link->IntervalCode = IntervalCode;
  Link->LinkClock = LinkClock;
  Link->TransportControl = DP_TP_CTL(Display->DdiType);
  // This is an AUX read, repeated for each training phase. A failed read leaves 0 here, which
  // ranks below every DPCD revision and so rules out pattern 4.
  Link->DpcdRevision = GetDpcdRevision(Display, AuxChannel);
  // DDI A and B have no Type-C lanes and keep this 0.
  Link->LaneAssignment = 0;
  if (Display->DdiType > DdiTypeB) {
    Link->LaneAssignment = GetMgPhyPortLaneAssignment(Display);
  }
  Link->PortState = DpTrainingPortState(Display);
  return EFI_SUCCESS;
}

// The PHY first, the sink after: the sink judges the levels it receives.
VOID DriveLevels(const TRAINING_LINK& Link, const DRIVE_LEVELS& Levels) {
  DpTrainingProgramPhy(Link.Display, Link.PortState, Link.LaneCount, Link.LaneAssignment, Levels.VoltageSwing,
                       Levels.PreEmphasis, Link.LinkClock);
  // The status of this write is not used here. Whether the levels work shows in the lane status
  // read after the next interval.
  SetTrainingLanes(Link.AuxChannel, Link.LaneCount, Levels.VoltageSwing, Levels.PreEmphasis, Levels.MaxSwingReached,
                   Levels.MaxPreEmphasisReached, Link.PortState);
}

// The levels of an adjust request as this port can drive them: a Type-C PHY
// drives level 3 as 2; level 3 (or the 2 a Type-C PHY gives instead) tells
// the sink the maximum is reached. The flags stay set once set.
VOID LevelsForRequest(const TRAINING_LINK& Link, UINT16 AdjustRequest, DRIVE_LEVELS* Levels) {
  // The swing tested below has already been lowered to fit the pre-emphasis. Request 0x0007 on one
  // lane (swing 3, pre-emphasis 1) arrives as swing 2, so MaxSwingReached is not set by it, while
  // 0x0003 arrives as swing 3 and sets it.
  GetRequestedDriveLevels(AdjustRequest, &Levels->VoltageSwing, &Levels->PreEmphasis, Link.LaneCount);
  const BOOLEAN TypeCPhy = (BOOLEAN)(Link.Ddi > DdiTypeB);
  if (Levels->VoltageSwing == DP_MAX_DRIVE_LEVEL) {
    // The flag is set before the level is lowered, since a Type-C PHY's 2 could not be told from
    // an ordinary request for 2 afterwards.
    Levels->MaxSwingReached = TRUE;
    if (TypeCPhy) {
      Levels->VoltageSwing = DP_MAX_DRIVE_LEVEL - 1;
    }
  }
  if (Levels->PreEmphasis == DP_MAX_DRIVE_LEVEL) {
    Levels->MaxPreEmphasisReached = TRUE;
    if (TypeCPhy) {
      // The swing is not raised again to match. Request 0x000C on a Type-C PHY gives pre-emphasis
      // 3 and swing 0, then drives pre-emphasis 2 with swing still 0.
      Levels->PreEmphasis = DP_MAX_DRIVE_LEVEL - 1;
    }
  }
}

// Each lane has four status bits, lane 0 lowest, and bit 0 of each nibble is clock recovery done.
// The default case serves 4 lanes, the one count left after validation.
UINT16 ClockRecoveryMask(UINT32 LaneCount) {
  switch (LaneCount) {
    case 1: return 0x0001;
    case 2: return 0x0011;
    default: return 0x1111;
  }
}

// Bits 0 to 2 of a lane's nibble are clock recovery, equalisation and symbol lock, so a finished
// lane reads 7. The masks include clock recovery.
UINT16 EqualizedMask(UINT32 LaneCount) {
  switch (LaneCount) {
    case 1: return 0x0007;
    case 2: return 0x0077;
    default: return 0x7777;
  }
}

BOOLEAN ClockRecovered(UINT16 LaneStatus, UINT32 LaneCount) {
  const UINT16 Mask = ClockRecoveryMask(LaneCount);
  // Every lane in use has to be locked. With two lanes, status 0x0001 masked with 0x0011 stays
  // 0x0001 and fails, because lane 1 is missing.
  return (BOOLEAN)((LaneStatus & Mask) == Mask);
}

// LANE0_1_STATUS and LANE2_3_STATUS as one value; 0 when the read fails.
UINT16 ReadLaneStatus(const TRAINING_LINK& Link) {
  UINT8 Status[2] = {0, 0};
  if (EFI_ERROR(DpcdRead(Link.AuxChannel, Link.PortState, DPCD_LANE0_1_STATUS, 2, Status))) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
  }
  // Lanes 0 and 1 end up in the low byte, as the masks above expect. A value of 0 has no lane
  // locked, so a failed read counts as clock recovery not done and can't pass for success.
  return (UINT16)(Status[0] | Status[1] << 8);
}

// Takes the channel and port state rather than a TRAINING_LINK because the link-quality check,
// which has none, uses it too. The 0 of a failed read means not aligned to both callers.
UINT8 ReadAlignStatus(UINT8 AuxChannel, UINT32 PortState) {
  UINT8 Align = 0;
  if (EFI_ERROR(DpcdRead(AuxChannel, PortState, DPCD_LANE_ALIGN_STATUS_UPDATED, 1, &Align))) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
  }
  return Align;
}

// TRAINING_PATTERN_SET read back with a new pattern: the select field
// replaced by Pattern (0x21..0x23, scrambling off), or for pattern 4 select 7
// with scrambling on.
VOID SetSinkTrainingPattern(const TRAINING_LINK& Link, UINT8 Pattern) {
  UINT8 Value = 0;
  if (EFI_ERROR(DpcdRead(Link.AuxChannel, Link.PortState, DPCD_TRAINING_PATTERN_SET, 1, &Value))) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
  }
  if (Pattern == DPCD_TRAINING_PATTERN_4) {
    // After clock recovery the register holds 0x21: 0x21 & 0xD7 = 0x01, and OR 0x07 gives 0x07.
    // Bit 5 is gone, so the sink descrambles again, as pattern 4 needs.
    Value = (UINT8)((Value & DPCD_TRAINING_PATTERN_4_KEEP_MASK) | DPCD_TRAINING_PATTERN_4);
  } else {
    // The old select bits must go before the new ones are ORed in. From 0x21 to pattern 2 this
    // gives 0x20 | 0x22 = 0x22; without the clearing, 0x21 | 0x22 would be 0x23, which is pattern
    // 3.
    Value = (UINT8)((Value & ~DpcdTrainingPatternField(Link.DpcdRevision)) | Pattern);
  }
  if (EFI_ERROR(DpcdWrite(Link.AuxChannel, Link.PortState, DPCD_TRAINING_PATTERN_SET, 1, &Value))) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
  }
}

// Equalisation with one pattern, from the levels clock recovery ended with:
// at most six status checks and five adjustments.
EFI_STATUS EqualizeChannel(const CHAR8* Caller, const TRAINING_LINK& Link, UINT32 TransportPattern, UINT8 SinkPattern,
                           UINT16 AdjustRequest) {
  // The source changes its pattern before the sink is told to look for it. The select field goes
  // in one write because an all-zero field means pattern 1, so clearing it separately would put
  // pattern 1 back on the link for a moment.
  GfxMmioAndThenOr32(Link.TransportControl, DP_TP_CTL_PATTERN_KEEP_MASK, TransportPattern);
  SetSinkTrainingPattern(Link, SinkPattern);
  DRIVE_LEVELS Levels = {0, 0, FALSE, FALSE};
  // The request is all that clock recovery hands over, so its levels are rebuilt here. A link that
  // locked at the default levels arrives with 0 and starts at swing 0, pre-emphasis 0.
  LevelsForRequest(Link, AdjustRequest, &Levels);
  DriveLevels(Link, Levels);

  // The loop ends by a return alone. Failed checks 1 to 5 each lead to new levels; the sixth makes
  // Adjustments 6, which is over the limit of 5.
  for (UINT32 Adjustments = 0;;) {
    StallTrainingInterval(Link.IntervalCode, TRUE);
    const UINT16 LaneStatus = ReadLaneStatus(Link);
    const UINT8 Align = ReadAlignStatus(Link.AuxChannel, Link.PortState);
    // Tested before equalisation, since a lane that lost its clock can't be equalised and new
    // levels under this pattern are not tried for it. The whole training fails here, whatever
    // adjustments are left.
    if (!ClockRecovered(LaneStatus, Link.LaneCount)) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Clock Recovery not done]\n", Caller));
      return EFI_DEVICE_ERROR;
    }
    const UINT16 Equalized = EqualizedMask(Link.LaneCount);
    // Alignment between lanes is reported in a register of its own, so full lane status (0x7777 on
    // 4 lanes) is not enough by itself.
    if ((LaneStatus & Equalized) == Equalized && (Align & DPCD_INTERLANE_ALIGN_DONE) != 0) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Channel Equalization Done]\n", Caller));
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Channel Equalization Done and Vswing and PreEmphLevel are %d and %d]\n",
             Caller, Levels.VoltageSwing, Levels.PreEmphasis));
      return EFI_SUCCESS;
    }
    Adjustments++;
    const UINT16 Request = GetAdjustRequestLanes(Link.AuxChannel, Link.PortState);
    if (Adjustments > DP_EQ_MAX_ADJUSTMENTS) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Channel Equalization Failed]\n", Caller));
      return EFI_DEVICE_ERROR;
    }
    // The same Levels object is passed each time, so a maximum flag set by an earlier request is
    // still sent to the sink after it asks for less.
    LevelsForRequest(Link, Request, &Levels);
    DriveLevels(Link, Levels);
  }
}

// Equalisation with the best pattern both ends support.
EFI_STATUS EqualizeWithBestPattern(DISPLAY_DEVICE* Display, UINT8 AuxChannel, UINT32 LaneCount, UINT32 IntervalCode,
                                   UINT32 LinkClock, UINT8 MaxDownspread, UINT8 LaneCountByte, UINT16 Adjust) {
  // The two capability bits come from different DPCD bytes: pattern 4 from MAX_DOWNSPREAD, pattern
  // 3 from MAX_LANE_COUNT. The choice is made once; when the chosen pattern fails, no lower one is
  // tried.
  if ((MaxDownspread & DPCD_TPS4_SUPPORTED) != 0) {
    return TrainPattern4(Display, AuxChannel, LaneCount, IntervalCode, LinkClock, Adjust);
  }
  if ((LaneCountByte & DP_LANE_COUNT_TPS3_SUPPORTED) != 0) {
    return TrainPattern3(Display, AuxChannel, LaneCount, IntervalCode, LinkClock, Adjust);
  }
  return TrainPattern2(Display, AuxChannel, LaneCount, IntervalCode, LinkClock, Adjust);
}

// Training off in the sink (pattern select and scrambling disable cleared),
// idle pattern on the link. The status of the two DPCD accesses.
EFI_STATUS EndTraining(UINT8 AuxChannel, UINT32 PortState, UINT8 DpcdRevision, UINT32 TransportControl) {
  UINT8 Value = 0;
  EFI_STATUS Status = DpcdRead(AuxChannel, PortState, DPCD_TRAINING_PATTERN_SET, 1, &Value);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
  }
  // Both forms end at 0 in these bits: 0x22 loses select 2 and the scrambling disable, and 0x07 on
  // a DPCD 1.4 sink loses select 7. Other bits read from the register are written back as they
  // were.
  Value = (UINT8)(Value & ~(DpcdTrainingPatternField(DpcdRevision) | DPCD_SCRAMBLING_DISABLE));
  // Written even when the read failed, so that the sink is still told to leave training.
  const EFI_STATUS WriteStatus = DpcdWrite(AuxChannel, PortState, DPCD_TRAINING_PATTERN_SET, 1, &Value);
  if (EFI_ERROR(WriteStatus)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
  }
  // The sink leaves training before the source stops sending the pattern. The link is left on the
  // idle pattern; normal video is not selected here.
  GfxMmioAndThenOr32(TransportControl, DP_TP_CTL_PATTERN_KEEP_MASK, DP_TP_CTL_PATTERN_IDLE);
  MicroSecondDelay(DP_TRAINING_END_US);
  // The read's error wins when both accesses fail.
  return EFI_ERROR(Status) ? Status : WriteStatus;
}

// A DP 1.2 sink at 5.4 Gbit/s may lose its alignment shortly after training.
EFI_STATUS ReadLqaAfterTraining(UINT8 AuxChannel, UINT32 PortState) {
  MicroSecondDelay(DP_LQA_DELAY_US);
  // Alignment alone is judged here; the lane status is not read again. A failed read also counts
  // as lost alignment and so leads to the retrain.
  const UINT8 Align = ReadAlignStatus(AuxChannel, PortState);
  if ((Align & DPCD_INTERLANE_ALIGN_DONE) == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Interlane Alignment failed]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// The entry of the eDP panel's supported-link-rate table an index names; 0
// for an index the panel did not fill.
UINT32 EdpTableLinkRate(UINT32 Index) {
  // The count says how many entries the panel filled, and the second test keeps the index inside
  // the 8-entry array whatever the count holds.
  if (Index >= mEdpSupportedLinkRateCount || Index >= EDP_SUPPORTED_LINK_RATE_ENTRIES) {
    return 0;
  }
  return mEdpSupportedLinkRates[Index];
}

}  // namespace

UINT8 GetDpcdRevision(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel) {
  if (!DpTrainingDisplayValid(__func__, DisplayDevice)) {
    return 0;
  }
  UINT32 Address = DPCD_REV;
  // The display type is tested first, so the external display's data is consulted for a DP display
  // and not for eDP.
  if (DisplayDevice->DisplayType == DisplayTypeDp && DpTrainingEfpData(DisplayDevice)->ExtendedReceiverCaps != 0) {
    Address = DPCD_REV_EXTENDED;
  }
  UINT8 Revision = 0;
  // Callers compare the revision with "at least" or "below", so 0 makes the sink count as older
  // than DPCD 1.2.
  if (EFI_ERROR(DpcdRead(AuxChannel, DpTrainingPortState(DisplayDevice), Address, 1, &Revision))) {
    return 0;
  }
  return Revision;
}

UINT16 GetAdjustRequestLanes(UINT8 AuxChannel, UINT32 PortState) {
  UINT8 Request[2] = {0, 0};
  if (EFI_ERROR(DpcdRead(AuxChannel, PortState, DPCD_ADJUST_REQUEST_LANE0_1, 2, Request))) {
    return 0;
  }
  return (UINT16)(Request[0] | Request[1] << 8);
}

VOID GetRequestedDriveLevels(UINT16 AdjustRequest, UINT8* VoltageSwing, UINT8* PreEmphasis, UINT32 LaneCount) {
  if (VoltageSwing == NULL || PreEmphasis == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid parameter.]\n", __func__));
    return;
  }
  const UINT32 Lanes = LaneCount == 4 ? 4U : 2U;
  UINT8 Swing = 0;
  UINT8 PreEmph = 0;
  for (UINT32 Lane = 0; Lane < Lanes; Lane++) {
    // A lane's nibble holds the swing in bits 1:0 and the pre-emphasis in bits 3:2; 0x9 is swing 1
    // with pre-emphasis 2.
    const UINT8 Nibble = (UINT8)((AdjustRequest >> (4 * Lane)) & 0xF);
    if ((Nibble & 0x3) > Swing) {
      Swing = (UINT8)(Nibble & 0x3);
    }
    if ((Nibble >> 2) > PreEmph) {
      PreEmph = (UINT8)(Nibble >> 2);
    }
  }
  // All lanes share one pair of levels, and the two maxima may come from different lanes. Request
  // 0x0093 on two lanes asks for 3/0 on lane 0 and 1/2 on lane 1; the maxima are swing 3 and
  // pre-emphasis 2, and the swing drops to 3 - 2 = 1. Pre-emphasis is at most 3, so the difference
  // is never negative.
  if (Swing > DP_MAX_DRIVE_LEVEL - PreEmph) {
    Swing = (UINT8)(DP_MAX_DRIVE_LEVEL - PreEmph);
  }
  *VoltageSwing = Swing;
  *PreEmphasis = PreEmph;
}

EFI_STATUS SetTrainingLanes(UINT8 AuxChannel, UINT32 LaneCount, UINT8 VoltageSwing, UINT8 PreEmphasis,
                            BOOLEAN MaxSwingReached, BOOLEAN MaxPreEmphasisReached, UINT32 PortState) {
  if (!DpTrainingLaneCountValid(__func__, LaneCount) || !DpTrainingLevelsValid(__func__, VoltageSwing, PreEmphasis)) {
    return EFI_INVALID_PARAMETER;
  }
  // Swing 1 with pre-emphasis 2 gives 2 << 3 | 1 = 0x11. Swing 0 with pre-emphasis 3 and its
  // maximum flag gives 0x18 | 0x20 = 0x38.
  UINT8 Value = (UINT8)(PreEmphasis << DPCD_TRAINING_PRE_EMPHASIS_SHIFT | VoltageSwing);
  if (MaxSwingReached) {
    Value |= DPCD_TRAINING_MAX_SWING_REACHED;
  }
  if (MaxPreEmphasisReached) {
    Value |= DPCD_TRAINING_MAX_PRE_EMPHASIS_REACHED;
  }
  // Each lane gets the same byte, and the first LaneCount of them are sent. The count was checked
  // above, which keeps the transfer inside this array.
  UINT8 Lanes[4] = {Value, Value, Value, Value};
  return DpcdWrite(AuxChannel, PortState, DPCD_TRAINING_LANE0_SET, LaneCount, Lanes);
}

EFI_STATUS TrainPattern1(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT32 LaneCount, UINT32 IntervalCode,
                         UINT32 LinkClock, UINT16* AdjustRequest) {
  if (AdjustRequest == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid parameter.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  TRAINING_LINK Link;
  if (EFI_ERROR(PrepareTrainingLink(__func__, DisplayDevice, AuxChannel, LaneCount, IntervalCode, LinkClock, &Link))) {
    return EFI_INVALID_PARAMETER;
  }
  GfxMmioAndThenOr32(Link.TransportControl, DP_TP_CTL_PATTERN_KEEP_MASK, DP_TP_CTL_PATTERN_1);
  SetSinkTrainingPattern(Link, DPCD_TRAINING_PATTERN_1);

  DRIVE_LEVELS Levels = {0, 0, FALSE, FALSE};
  UINT16 Adjust = 0;
  if (DpTrainingVbtStartLevels(DisplayDevice, &Levels.VoltageSwing, &Levels.PreEmphasis)) {
    // Packed like the sink's own request, so that the loop below can compare the two directly.
    // Swing 2 with pre-emphasis 1 gives 1 << 2 | 2 = 6, and 0x6666 on four lanes. Without VBT
    // levels Adjust stays 0.
    const UINT16 LaneRequest = (UINT16)(Levels.PreEmphasis << 2 | Levels.VoltageSwing);
    for (UINT32 Lane = 0; Lane < LaneCount; Lane++) {
      Adjust = (UINT16)(Adjust | LaneRequest << (4 * Lane));
    }
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Starting Adjust value based on VBT is: 0x%x]\n", __func__, Adjust));
  }
  // Levels must be on the link before the first status read; the loop sends new ones after a
  // failed read and not before.
  DriveLevels(Link, Levels);

  for (UINT32 StatusReads = 1, SameRequests = 0;; StatusReads++) {
    StallTrainingInterval(IntervalCode, FALSE);
    if (ClockRecovered(ReadLaneStatus(Link), LaneCount)) {
      *AdjustRequest = Adjust;
      return EFI_SUCCESS;
    }
    const UINT16 Request = GetAdjustRequestLanes(AuxChannel, Link.PortState);
    // Compared with the request last followed, which at first is the VBT's or 0. A sink that keeps
    // asking for exactly the starting levels ends the loop at its fifth status read, when
    // SameRequests reaches 5.
    if (Request == Adjust) {
      SameRequests++;
      if (SameRequests > DP_CR_SAME_REQUEST_LIMIT) {
        break;
      }
    } else {
      // The changed request itself is not counted; the count starts again with its first repeat.
      SameRequests = 0;
    }
    // Nothing higher to drive; and a sink that keeps changing its request
    // does not keep the link in clock recovery for ever.
    if (Levels.MaxSwingReached || StatusReads == DP_CR_MAX_STATUS_READS) {
      // MaxSwingReached was set at the end of an earlier pass, so the maximum swing has been
      // driven and had its status read before the loop gives up.
      break;
    }
    // Kept in step with the levels being driven, so that on lock the caller gets the request
    // behind the levels that worked. The caller's value is written on success alone.
    Adjust = Request;
    LevelsForRequest(Link, Request, &Levels);
    DriveLevels(Link, Levels);
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Clock Recovery Failed]\n", __func__));
  return EFI_DEVICE_ERROR;
}

EFI_STATUS TrainPattern2(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT32 LaneCount, UINT32 IntervalCode,
                         UINT32 LinkClock, UINT16 AdjustRequest) {
  TRAINING_LINK Link;
  if (EFI_ERROR(PrepareTrainingLink(__func__, DisplayDevice, AuxChannel, LaneCount, IntervalCode, LinkClock, &Link))) {
    return EFI_INVALID_PARAMETER;
  }
  // The function's own name goes along as Caller, so the log shows which pattern ran although the
  // three share one routine.
  return EqualizeChannel(__func__, Link, DP_TP_CTL_PATTERN_2, DPCD_TRAINING_PATTERN_2, AdjustRequest);
}

EFI_STATUS TrainPattern3(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT32 LaneCount, UINT32 IntervalCode,
                         UINT32 LinkClock, UINT16 AdjustRequest) {
  TRAINING_LINK Link;
  if (EFI_ERROR(PrepareTrainingLink(__func__, DisplayDevice, AuxChannel, LaneCount, IntervalCode, LinkClock, &Link))) {
    return EFI_INVALID_PARAMETER;
  }
  return EqualizeChannel(__func__, Link, DP_TP_CTL_PATTERN_3, DPCD_TRAINING_PATTERN_3, AdjustRequest);
}

EFI_STATUS TrainPattern4(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT32 LaneCount, UINT32 IntervalCode,
                         UINT32 LinkClock, UINT16 AdjustRequest) {
  TRAINING_LINK Link;
  if (EFI_ERROR(PrepareTrainingLink(__func__, DisplayDevice, AuxChannel, LaneCount, IntervalCode, LinkClock, &Link))) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before anything on the link changes. A revision that could not be read is 0 and is
  // refused here too.
  if (Link.DpcdRevision < DPCD_REV_14) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[TPS4 is not supported for DPCD version %x]\n", __func__,
           Link.DpcdRevision));
    return EFI_DEVICE_ERROR;
  }
  return EqualizeChannel(__func__, Link, DP_TP_CTL_PATTERN_4, DPCD_TRAINING_PATTERN_4, AdjustRequest);
}

EFI_STATUS DpLibTrainLink(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT32 LinkRate, UINT8 LaneCountByte) {
  // One byte carries the count and two capability bits: 0xC4 means 4 lanes, pattern 3 supported
  // and enhanced framing supported.
  const UINT32 LaneCount = LaneCountByte & DP_LANE_COUNT_MASK;
  if (!DpTrainingDisplayValid(__func__, DisplayDevice) || !DpTrainingLaneCountValid(__func__, LaneCount)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 BufferControl = DDI_BUF_CTL(DisplayDevice->DdiType);
  const UINT32 TransportControl = DP_TP_CTL(DisplayDevice->DdiType);
  const UINT32 PortState = DpTrainingPortState(DisplayDevice);
  const BOOLEAN Edp = (BOOLEAN)(DisplayDevice->DisplayType == DisplayTypeEdp);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Start Full Link Training]\n", __func__));
  const UINT8 DpcdRevision = GetDpcdRevision(DisplayDevice, AuxChannel);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DpcdRevision = 0x%X]\n", __func__, DpcdRevision));
  UINT8 EdpRevision = 0;
  if (Edp && EFI_ERROR(DpcdRead(AuxChannel, PortState, DPCD_EDP_REV, 1, &EdpRevision))) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[EdpRevision = 0x%X]\n", __func__, EdpRevision));

  // Decides what LinkRate means from here on: an index into the panel's table, or a link-rate
  // code. It also selects the DPCD register the value is written to.
  const BOOLEAN RateTable = (BOOLEAN)(Edp && EdpRevision >= EDP_REV_14);
  UINT32 LinkClock = 0;
  if (RateTable) {
    const UINT32 TableRate = EdpTableLinkRate(LinkRate);
    if (TableRate != 0) {
      DEBUG(
          (DEBUG_INFO, "[INFO]:[%a()]:[The corresponding link rate is: %d in units of 200KHz]\n", __func__, TableRate));
    }
    // A table entry of 13500 gives 13500 * 200 = 2700000 kbit/s. An index without an entry gives 0
    // and is rejected below.
    LinkClock = TableRate * EDP_LINK_RATE_UNIT_KHZ;
  } else {
    LinkClock = DpLinkClockOfCode(LinkRate);
  }
  // Catches an unknown code and an unfilled table index alike, before anything is written to the
  // sink.
  if (LinkClock == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unsupported Link rate by panel]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }

  // Collects the failures of the setup accesses below. Each of them is still carried out, and a
  // failure is logged once without stopping the training.
  BOOLEAN AuxFailed = FALSE;
  UINT8 MaxDownspread = 0;
  AuxFailed |= EFI_ERROR(DpcdRead(AuxChannel, PortState, DPCD_MAX_DOWNSPREAD, 1, &MaxDownspread));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DownSpread Value = 0x%X]\n", __func__, MaxDownspread));
  // Stays 0 for a sink before DPCD 1.2, which selects the default waits of 100 us and 400 us.
  UINT32 IntervalCode = 0;
  if (DpcdRevision >= DPCD_REV_12) {
    UINT8 Interval = 0;
    AuxFailed |= EFI_ERROR(DpcdRead(AuxChannel, PortState, DPCD_TRAINING_AUX_RD_INTERVAL, 1, &Interval));
    IntervalCode = Interval & DPCD_TRAINING_INTERVAL_MASK;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[TRAINING_AUX_RD_INTERVAL = 0x%X]\n", __func__, IntervalCode));
  }
  UINT8 RateValue = (UINT8)LinkRate;
  AuxFailed |=
      EFI_ERROR(DpcdWrite(AuxChannel, PortState, RateTable ? DPCD_LINK_RATE_SET : DPCD_LINK_BW_SET, 1, &RateValue));
  // The register field holds lanes - 1: field bits 0x6 shift down to 3 and give 4 lanes.
  const UINT32 PortWidth =
      ((GfxMmioRead32(BufferControl) & DDI_BUF_CTL_PORT_WIDTH_MASK) >> DDI_BUF_CTL_PORT_WIDTH_SHIFT) + 1;
  UINT8 LaneCountSet = (UINT8)PortWidth;
  if (PortWidth <= LaneCount) {
    // The framing bit sits at bit 7 in both the capability byte and LANE_COUNT_SET, so it is
    // copied without a shift. A port width of 4 with 0xC4 gives 0x84.
    LaneCountSet |= (UINT8)(LaneCountByte & DP_LANE_COUNT_ENHANCED_FRAMING);
  }
  AuxFailed |= EFI_ERROR(DpcdWrite(AuxChannel, PortState, DPCD_LANE_COUNT_SET, 1, &LaneCountSet));
  if (AuxFailed) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
  }

  // A DP 1.2 sink at 5.4 Gbit/s gets one link-quality check, and one retrain
  // when its lanes fell out of alignment.
  BOOLEAN QualityCheck = (BOOLEAN)(DisplayDevice->DisplayType == DisplayTypeDp && DpcdRevision == DPCD_REV_12 &&
                                   LinkRate == DP_LINK_RATE_HBR2);
  // Runs at most twice. QualityCheck is cleared before the check is made, so a second pass returns
  // right after EndTraining, without another check.
  for (;;) {
    UINT16 Adjust = 0;
    if (EFI_ERROR(TrainPattern1(DisplayDevice, AuxChannel, LaneCount, IntervalCode, LinkClock, &Adjust))) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[TP1 Failed]\n", __func__));
      // The link rate is not lowered here; another rate means a new call.
      return EFI_DEVICE_ERROR;
    }
    // Adjust carries the clock-recovery result into equalisation, so the two must run in this
    // order and with the same lane count.
    if (EFI_ERROR(EqualizeWithBestPattern(DisplayDevice, AuxChannel, LaneCount, IntervalCode, LinkClock, MaxDownspread,
                                          LaneCountByte, Adjust))) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[TP2/TP3/TP4 Failed]\n", __func__));
      return EFI_DEVICE_ERROR;
    }
    const EFI_STATUS Status = EndTraining(AuxChannel, PortState, DpcdRevision, TransportControl);
    if (!QualityCheck) {
      return Status;
    }
    QualityCheck = FALSE;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP1.2, Check for LQA]\n", __func__));
    if (!EFI_ERROR(ReadLqaAfterTraining(AuxChannel, PortState))) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP1.2, Check for LQA passed]\n", __func__));
      // A passed check does not hide an earlier AUX error: the status of EndTraining is what the
      // caller gets.
      return Status;
    }
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP1.2, Check for LQA failed once, re-Link training done.]\n", __func__));
  }
}

// The codes count steps of 270000 kbit/s: 6 * 270000 = 1620000 and 30 * 270000 = 8100000. Codes
// between the four listed ones give 0 and are not computed, and DpLibTrainLink turns that 0 into
// EFI_INVALID_PARAMETER.
UINT32 DpLinkClockOfCode(UINT32 LinkRateCode) {
  switch (LinkRateCode) {
    case DP_LINK_RATE_RBR: return DP_LINK_CLOCK_RBR;
    case DP_LINK_RATE_HBR: return DP_LINK_CLOCK_HBR;
    case DP_LINK_RATE_HBR2: return DP_LINK_CLOCK_HBR2;
    case DP_LINK_RATE_HBR3: return DP_LINK_CLOCK_HBR3;
    default: return 0;
  }
}
