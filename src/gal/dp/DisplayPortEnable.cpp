// DisplayPort enable and disable.
//
// Enable: power (well 4 for pipe C, AUX IO), the link (FIA lanes of a Type-C
// port, port PLL, DDI IO power, PHY lane mode, transport and buffer, link
// training), then the stream (transcoder clock, pipe size and scaler, M/N,
// timings, colour depth, main stream attributes, DDI function, transcoder
// and plane). Training that fails switches the link off again and retries
// at the next lower link rate; below the lowest rate with fewer lanes from
// the highest rate again, down to one lane.
//
// Disable undoes it in reverse. A Type-C PHY stays the display engine's while
// its sink is connected.
#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "gal/clock/PortPll.h"
#include "gal/clock/Watermark.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GalModeSet.h"
#include "gal/core/GfxMmio.h"
#include "gal/dp/Aux.h"
#include "gal/dp/DisplayPort.h"
#include "gal/dp/DpBandwidth.h"
#include "gal/edid/Edid.h"
#include "gal/pipeline/CurrentBank.h"
#include "gal/pipeline/Fia.h"
#include "gal/pipeline/Pipe.h"
#include "gal/pipeline/Plane.h"
#include "gal/pipeline/Port.h"
#include "gal/pipeline/Scaler.h"
#include "gal/pipeline/Transcoder.h"
#include "gal/power/PowerWell.h"

// What the last enable of a DDI that failed gave back already (bit n = DDI
// n), so that the disable the mode set still runs for its display does not
// give it back a second time (another display's use of a shared PLL or
// well): the link, PLL and DDI IO power after a failed training, and pipe C's
// power well.
MODULE_STATE constinit UINT32 mDpLinkReleasedDdis = 0;
MODULE_STATE constinit UINT32 mDpWellReleasedDdis = 0;

namespace {

// The deepest colour the transcoder sends: 12 bits per colour.
constexpr UINT32 kMaxTranscoderDepth = 36;
// Without compression a link carries no fewer than 6 bits per colour.
constexpr UINT32 kMinUncompressedDepth = 18;

const CHAR8* DdiName(UINT32 Ddi) { return Ddi < DDI_TYPE_COUNT ? mDdiTypeNames[Ddi] : "Ddi-?"; }

BOOLEAN IsMgPhyPort(UINT32 Ddi) { return (BOOLEAN)(Ddi != DdiTypeB); }

// Whether the sink takes a compressed stream; compression is not part of
// this driver yet, so every stream goes out uncompressed.
BOOLEAN SinkWantsCompression(DISPLAY_DEVICE* DisplayDevice) { return FALSE; }

// What one enable works with, decided before the link comes up.
struct DP_LINK_PLAN {
  UINT32 Ddi;
  UINT32 PortState;
  UINT8 LaneAssignment;  // Type-C PHY lanes the FIA gave the port
  BOOLEAN Compression;
  UINT32 Depth;    // bits per pixel
  UINT32 BpcMask;  // EDID_BPC_*
  UINT32 FirstLinkRate;
  UINT32 LinkRate;
  UINT32 LinkClock;    // kbit/s per lane
  UINT32 SymbolClock;  // kHz
  UINT8 LaneCountByte;
  UINT32 Lanes;
};

// Symbol-clock count a Type-C port in alternate mode needs in DDI_BUF_CTL
// bits 15:8: the symbol clocks in 100 us, rounded up.
UINT32 TypeCSymbolClockCount(UINT32 SymbolClock) {
  UINT32 PeriodPs = 1000000000U / SymbolClock;
  return (100000U + PeriodPs - 1) / PeriodPs;
}

VOID SetRate(DP_LINK_PLAN* Plan, UINT32 LinkRate) {
  Plan->LinkRate = LinkRate;
  Plan->LinkClock = DpLinkClockOfCode(LinkRate);
  Plan->SymbolClock = Plan->LinkClock / 10;
}

VOID SetLanes(DP_LINK_PLAN* Plan, UINT32 Lanes) {
  Plan->Lanes = Lanes;
  Plan->LaneCountByte = (UINT8)((Plan->LaneCountByte & DP_LANE_COUNT_FLAGS) | Lanes);
}

// The colour depth the link carries at its present rate and lanes, and the
// bits per colour that go with it.
EFI_STATUS FitColorDepth(DISPLAY_TIMING* Timing, DP_LINK_PLAN* Plan) {
  UINT32 PixelClock = Timing->PixelClock;
  EFI_STATUS Status = DpLibGetPanelColorDepth(&PixelClock, Plan->Lanes, Plan->SymbolClock, &Plan->Depth);
  if (!EFI_ERROR(Status) && !Plan->Compression) {
    // The transcoder sends the depth the link was fitted to.
    if (Plan->Depth < kMinUncompressedDepth) {
      Status = EFI_UNSUPPORTED;
    } else {
      Plan->BpcMask = EdidBpcMaskFromColorDepth(Plan->Depth);
    }
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unable to Get the Panel Color Depth]\n", "DpEnableDisplayDevice"));
  }
  return Status;
}

// An enabled transport is idled for a while before it is switched off.
VOID StopRunningTransport(UINT32 TransportControl) {
  if ((GfxMmioRead32(TransportControl) & DP_TP_CTL_ENABLE) == 0) {
    return;
  }
  GfxMmioAndThenOr32(TransportControl, DP_TP_CTL_PATTERN_KEEP_MASK, DP_TP_CTL_PATTERN_IDLE);
  MicroSecondDelay(DP_TP_IDLE_BEFORE_DISABLE_US);
  GfxMmioAnd32(TransportControl, ~DP_TP_CTL_ENABLE);
}

// Port width, lane reversal and, in alternate mode, the symbol-clock count.
VOID ProgramBuffer(DISPLAY_DEVICE* DisplayDevice, const EFP_PRIVATE_DATA* Efp, const DP_LINK_PLAN* Plan) {
  UINT32 BufCtl = DDI_BUF_CTL(Plan->Ddi);
  GfxMmioAndThenOr32(BufCtl, DP_DDI_BUF_WIDTH_KEEP_MASK, Plan->Lanes * 2 - 2);
  if (Efp->LaneReversal != 0 && (Plan->PortState == TC_PORT_STATE_NONE || Plan->PortState == TC_PORT_STATE_LEGACY)) {
    GfxMmioOr32(BufCtl, DP_DDI_BUF_LANE_REVERSAL);
  }
  if (Plan->PortState == TC_PORT_STATE_TYPEC) {
    GfxMmioAndThenOr32(BufCtl, DP_DDI_BUF_TC_COUNT_KEEP_MASK,
                       TypeCSymbolClockCount(Plan->SymbolClock) << DP_DDI_BUF_TC_COUNT_SHIFT);
  }
}

// Clock, power and PHY of the link up to the enabled buffer, ready to train.
EFI_STATUS BringUpLink(DISPLAY_DEVICE* DisplayDevice, EFP_PRIVATE_DATA* Efp, DP_LINK_PLAN* Plan) {
  const UINT32 TransportControl = DP_TP_CTL(Plan->Ddi);
  const BOOLEAN Flx = (BOOLEAN)(Plan->PortState == TC_PORT_STATE_FLX);
  StopRunningTransport(TransportControl);
  if (IsMgPhyPort(Plan->Ddi) && !Flx) {
    ConfigureReqLanesInFIA(DisplayDevice, Plan->Lanes);
  }
  EFI_STATUS Status = PortPllConfiguration(DisplayDevice, Plan->SymbolClock);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP Pll configuration failed]\n", "DpEnableDisplayDevice"));
    return Status;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP Pll configuration is done]\n", "DpEnableDisplayDevice"));
  if (!Flx) {
    Status = EnableDdiIOPower(Plan->Ddi);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unable to set DDI IO power state]\n", "DpEnableDisplayDevice"));
      return Status;
    }
  }
  if (Plan->Compression) {
    EnableFec(DisplayDevice);
  }
  if (IsMgPhyPort(Plan->Ddi) && !Flx) {
    ConfigureMgDpMode(DisplayDevice, Plan->LaneAssignment);
  }
  // Training pattern 1, with enhanced framing when the sink can do it.
  GfxMmioAndThenOr32(TransportControl, DP_TP_CTL_TRAINING_KEEP_MASK,
                     (Plan->LaneCountByte & DP_LANE_COUNT_ENHANCED_FRAMING) != 0 ? DP_TP_CTL_ENHANCED_FRAMING : 0);
  GfxMmioOr32(TransportControl, DP_TP_CTL_ENABLE);
  if (Plan->Ddi == DdiTypeB) {
    GalPowerUpDdiLanes(Plan->Ddi, Plan->Lanes, Efp->LaneReversal);
  }
  ProgramBuffer(DisplayDevice, Efp, Plan);
  Status = PortEnable(Plan->Ddi);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Port enable failed]\n", "DpEnableDisplayDevice"));
    return Status;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Enabled transport control and Buffer control]\n", "DpEnableDisplayDevice"));
  return EFI_SUCCESS;
}

// Buffer, transport, DDI IO power and PLL off after a training that failed.
EFI_STATUS TakeDownLink(DISPLAY_DEVICE* DisplayDevice, const DP_LINK_PLAN* Plan) {
  PortDisable(Plan->Ddi);
  GfxMmioAnd32(DP_TP_CTL(Plan->Ddi), ~DP_TP_CTL_ENABLE);
  if (EFI_ERROR(PortWaitForIdle(Plan->Ddi))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Wait for DDI_BUF_CTL DDI Idle Status = 1 failed]\n", "DpEnableDisplayDevice"));
    return EFI_TIMEOUT;
  }
  if (Plan->PortState != TC_PORT_STATE_FLX) {
    DisableDdiIOPower(Plan->Ddi);
  }
  PortPllDisable(DisplayDevice);
  mDpLinkReleasedDdis |= 1U << Plan->Ddi;
  return EFI_SUCCESS;
}

// The next link to try after a failed training: the next lower rate, and
// below the lowest rate half the lanes from the first rate again. FALSE when
// one lane at the lowest rate has failed too.
BOOLEAN FallBack(DP_LINK_PLAN* Plan) {
  switch (Plan->LinkClock) {
    case 8100000:
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP Link Training Failure at HBR3]\n", "DpEnableDisplayDevice"));
      SetRate(Plan, DP_LINK_RATE_HBR2);
      return TRUE;
    case 5400000:
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP Link Training Failure at HBR2]\n", "DpEnableDisplayDevice"));
      SetRate(Plan, DP_LINK_RATE_HBR);
      return TRUE;
    case 1620000:
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP Link Training Failure at LBR]\n", "DpEnableDisplayDevice"));
      if (Plan->Lanes <= 1) {
        return FALSE;
      }
      SetLanes(Plan, Plan->Lanes / 2);
      SetRate(Plan, Plan->FirstLinkRate);
      DEBUG(
          (DEBUG_INFO, "[INFO]:[%a()]:[Retrying link training with %d lanes]\n", "DpEnableDisplayDevice", Plan->Lanes));
      return TRUE;
    default:
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP Link Training Failure at HBR]\n", "DpEnableDisplayDevice"));
      SetRate(Plan, DP_LINK_RATE_RBR);
      return TRUE;
  }
}

// Brings the link up and trains it, falling back to lower rates and fewer
// lanes until training succeeds or nothing lower is left.
EFI_STATUS TrainWithFallback(DISPLAY_DEVICE* DisplayDevice, EFP_PRIVATE_DATA* Efp, DISPLAY_TIMING* Timing,
                             DP_LINK_PLAN* Plan) {
  for (;;) {
    EFI_STATUS Status = FitColorDepth(Timing, Plan);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // From here until a take-down the link holds what its disable releases.
    mDpLinkReleasedDdis &= ~(1U << Plan->Ddi);
    Status = BringUpLink(DisplayDevice, Efp, Plan);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_STATUS Training = DpLibTrainLink(DisplayDevice, Efp->AuxChannel, Plan->LinkRate, Plan->LaneCountByte);
    if (!EFI_ERROR(Training)) {
      return EFI_SUCCESS;
    }
    Status = TakeDownLink(DisplayDevice, Plan);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!FallBack(Plan)) {
      return Training;
    }
  }
}

// Power, lanes, depth and the first link to try.
EFI_STATUS PlanLink(DISPLAY_DEVICE* DisplayDevice, EFP_PRIVATE_DATA* Efp, DISPLAY_TIMING* Timing, DP_LINK_PLAN* Plan) {
  if (IsMgPhyPort(Plan->Ddi)) {
    Plan->LaneAssignment = GetMgPhyPortLaneAssignment(DisplayDevice);
  }
  if (SimulationMode == 0 && Plan->PortState != TC_PORT_STATE_FLX) {
    EFI_STATUS Status = EnableAuxIOPower(Efp->AuxChannel, Plan->PortState);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnableAuxIoPower() failed.]\n", "DpEnableDisplayDevice"));
      return Status;
    }
  }
  Plan->Compression = SinkWantsCompression(DisplayDevice);
  Plan->Depth = GetPanelColorDepth(DisplayDevice);
  Plan->BpcMask = GetPanelSupportedBpc(DisplayDevice);
  if (!Plan->Compression && Plan->Depth > kMaxTranscoderDepth) {
    Plan->Depth = kMaxTranscoderDepth;
  }

  const UINT8 PortRate = CalculatePortMaxLinkRateDpcd();
  const UINT32 LinkRate = Efp->MaxLinkRate < PortRate ? Efp->MaxLinkRate : PortRate;
  if (DpLinkClockOfCode(LinkRate) == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unsupported Link rate by panel]\n", "DpEnableDisplayDevice"));
    return EFI_INVALID_PARAMETER;
  }
  Plan->FirstLinkRate = LinkRate;
  SetRate(Plan, LinkRate);
  Plan->LaneCountByte = Efp->AllowedLaneCount;
  Plan->Lanes = Efp->AllowedLaneCount & DP_LANE_COUNT_MASK;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Used Lane Count = %d]\n", "DpEnableDisplayDevice", Plan->Lanes));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Dp Pixel Clock(in KHz) = %d]\n", "DpEnableDisplayDevice", Timing->PixelClock));
  return EFI_SUCCESS;
}

// Transcoder, pipe and plane for the trained link.
VOID StartStream(DISPLAY_DEVICE* DisplayDevice, const EFP_PRIVATE_DATA* Efp, const UINT32* SourceSize,
                 const DISPLAY_TIMING* Timing, const DP_LINK_PLAN* Plan) {
  TranscoderClockSelect(DisplayDevice);
  PipeProgramWatermarkValues();
  PipeProgramSourceImageSize(SourceSize[0], SourceSize[1]);
  PlaneProgramSourceImageSize(SourceSize[0], SourceSize[1]);
  PipeScalarEnable(Timing);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP pipe scalar is enabled]\n", "DpEnableDisplayDevice"));

  UnmaskPipeVblankInterrupt();
  DpLibConfigMNTu(Timing->PixelClock, Plan->SymbolClock, Plan->Lanes, Plan->Depth, Efp->DownspreadEnabled);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP MNTu calculation is done]\n", "DpEnableDisplayDevice"));

  TranscoderSetTimings(DisplayDevice, 0, Timing);
  TranscoderSetPanelColorDepth(Plan->BpcMask);
  PipeEnableDithering(0, Plan->BpcMask);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP transcoder configuration is done]\n", "DpEnableDisplayDevice"));

  TranscoderProgramSyncPolarity(Timing);
  TranscoderSetMsa(0, Plan->BpcMask);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP Main stream attributes are set]\n", "DpEnableDisplayDevice"));

  TranscoderDdiFuncCtrlEnable(DisplayDevice, 0, 0, Plan->Lanes);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP transcoder DDI function control is enabled]\n", "DpEnableDisplayDevice"));
  TranscoderEnable();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP transcoder is enabled]\n", "DpEnableDisplayDevice"));
  PlaneEnable();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP Plane is enabled]\n", "DpEnableDisplayDevice"));
}

BOOLEAN IsDpLaneCount(UINT32 Lanes) { return (BOOLEAN)(Lanes == 1 || Lanes == 2 || Lanes == 4); }

// Pipe C's power well, unless the failed enable gave it back already.
VOID ReleasePipeCWell(UINT32 Ddi, const EFP_PRIVATE_DATA* Efp) {
  if (Efp->Resources.Pipe == PIPE_C && (mDpWellReleasedDdis & (1U << Ddi)) == 0) {
    DisablePowerWell4();
  }
}

}  // namespace

EFI_STATUS DpEnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize, DISPLAY_TIMING* Timing) {
  EFP_PRIVATE_DATA* Efp = DpEfpData(DisplayDevice);
  if (Efp == NULL || SourceSize == NULL || Timing == NULL ||
      (DisplayDevice->DdiType < DdiTypeB || DisplayDevice->DdiType > DdiTypeF) ||
      !IsDpLaneCount(Efp->AllowedLaneCount & DP_LANE_COUNT_MASK)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  DP_LINK_PLAN Plan = {};
  Plan.Ddi = DisplayDevice->DdiType;
  Plan.PortState = Efp->TypeCPortState;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Dp Enable display sequence started for port: %a]\n", __func__, DdiName(Plan.Ddi)));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Type C Port State: %d]\n", __func__, Plan.PortState));
  Efp->LinkTrainingDone = 0;
  mDpLinkReleasedDdis &= ~(1U << Plan.Ddi);
  mDpWellReleasedDdis &= ~(1U << Plan.Ddi);

  EFI_STATUS Status;
  if (Efp->Resources.Pipe == PIPE_C) {
    Status = EnablePowerWell4();
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnablePowerWell4() failed]\n", __func__));
      return Status;
    }
  }
  PlaneProgramDisplayBuffers();
  PipeProgramMbusDboxCredits();

  Status = PlanLink(DisplayDevice, Efp, Timing, &Plan);
  if (!EFI_ERROR(Status)) {
    Status = TrainWithFallback(DisplayDevice, Efp, Timing, &Plan);
  }
  if (EFI_ERROR(Status)) {
    if (Efp->Resources.Pipe == PIPE_C) {
      DisablePowerWell4();
      mDpWellReleasedDdis |= 1U << Plan.Ddi;
    }
    DEBUG(
        (DEBUG_INFO, "[INFO]:[%a()]:[DP Enable display sequence failed for Port: %a]\n", __func__, DdiName(Plan.Ddi)));
    return Status;
  }

  Efp->LinkTrainingDone = (UINT8)Plan.LinkRate;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Link training is completed successfully]\n", __func__));
  GfxMmioAndThenOr32(DP_TP_CTL(Plan.Ddi), DP_TP_CTL_PATTERN_KEEP_MASK, DP_TP_CTL_PATTERN_NORMAL);
  StartStream(DisplayDevice, Efp, SourceSize, Timing, &Plan);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Dp Enable display sequence is completed for port: %a]\n", __func__,
         DdiName(Plan.Ddi)));
  return EFI_SUCCESS;
}

VOID DpDisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = DpEfpData(DisplayDevice);
  if (Efp == NULL || DisplayDevice->DdiType < DdiTypeB || DisplayDevice->DdiType > DdiTypeF) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter]\n", __func__));
    return;
  }
  const UINT32 Ddi = DisplayDevice->DdiType;
  const UINT32 PortState = Efp->TypeCPortState;
  const BOOLEAN Flx = (BOOLEAN)(PortState == TC_PORT_STATE_FLX);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Dp Disable display sequence started for Port: %a]\n", __func__, DdiName(Ddi)));
  Efp->LinkTrainingDone = 0;

  PlaneDisable();
  TranscoderDisable();
  TranscoderDdiFuncCtrlDisable();
  PipeScalarDisable();
  TranscoderNoClockSelect();

  // The link of an enable that failed is down already.
  if ((mDpLinkReleasedDdis & (1U << Ddi)) == 0) {
    // Lane reversal may change only while the buffer is off.
    PortDisable(Ddi);
    if ((GfxMmioRead32(DDI_BUF_CTL(Ddi)) & DP_DDI_BUF_LANE_REVERSAL) != 0) {
      GfxMmioAnd32(DDI_BUF_CTL(Ddi), ~DP_DDI_BUF_LANE_REVERSAL);
    }
    GfxMmioAnd32(DP_TP_CTL(Ddi), ~DP_TP_CTL_ENABLE);
    if (EFI_ERROR(PortWaitForIdle(Ddi))) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Wait for DDI_BUF_CTL DDI Idle Status = 1 failed]\n", __func__));
      ReleasePipeCWell(Ddi, Efp);
      mDpWellReleasedDdis &= ~(1U << Ddi);
      Efp->TypeCPortState = TC_PORT_STATE_NONE;
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Dp Disable display sequence finished for Port %a]\n", __func__, DdiName(Ddi)));
      return;
    }
    if (!Flx) {
      DisableDdiIOPower(Ddi);
    }
    PortPllDisable(DisplayDevice);
  }
  mDpLinkReleasedDdis &= ~(1U << Ddi);

  // The AUX channel of an FLX sink stays powered while the sink is there;
  // it is released with the state it was powered in.
  if (SimulationMode == 0 && (!Flx || EFI_ERROR(DpCheckLiveStatus(DisplayDevice)))) {
    DisableAuxIOPower(Efp->AuxChannel, PortState);
  }
  // A Type-C PHY goes back to its other users once its sink has left.
  if (!Flx && EFI_ERROR(DpCheckLiveStatus(DisplayDevice))) {
    DpReleaseTypeCPhy(Ddi);
  }
  ReleasePipeCWell(Ddi, Efp);
  mDpWellReleasedDdis &= ~(1U << Ddi);
  Efp->TypeCPortState = TC_PORT_STATE_NONE;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Dp Disable display sequence finished for Port %a]\n", __func__, DdiName(Ddi)));
}

VOID EnableFec(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = DpEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid display device]\n", __func__));
    return;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Started]\n", __func__));
  UINT8 Ready = DPCD_FEC_READY;
  if (EFI_ERROR(AuxWrite(Efp->AuxChannel, DPCD_FEC_CONFIGURATION, AUX_NATIVE_WRITE, 1, Efp->TypeCPortState, &Ready))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxWrite() has failed for DPCD offset: 0x%x]\n", __func__,
           DPCD_FEC_CONFIGURATION));
    return;
  }
  const UINT32 TransportControl = DP_TP_CTL(DisplayDevice->DdiType);
  GfxMmioOr32(TransportControl, DP_TP_CTL_FEC_ENABLE);
  if (SimulationMode != 0) {
    return;
  }
  for (UINT32 Poll = 0; Poll < DP_FEC_POLL_COUNT; Poll++) {
    MicroSecondDelay(DP_FEC_POLL_INTERVAL_US);
    if ((GfxMmioRead32(TransportControl) & DP_TP_CTL_FEC_READY) != 0) {
      return;
    }
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Timeout error happened]\n", __func__));
}
