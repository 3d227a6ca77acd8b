// eDP enable and disable: panel power, the link with its lower-rate retries,
// the scan-out path and the backlight, each with the panel's delays.
//
// Enable, in order:
//   panel power on -> hot-plug (the panel ready), VDD force released
//   -> PLL, DDI IO power, transport and DDI buffer -> link training (a panel
//      before eDP 1.4 is power-cycled and retrained one rate lower on a
//      failure) -> normal pixel output
//   -> transcoder clock, pipe, scaler, transcoder timings, M/N, DDI function,
//      the multi-SST splitter -> transcoder and plane on (valid video)
//   -> T8, brightness, PWM on, PWM-on to backlight delay, backlight enable.
// Disable undoes it: backlight off, backlight-off to PWM-off delay, PWM off,
// T9, scan-out path off, link off, panel power off (the sequencer keeps T10
// and T12), DDI IO power and PLL off.
#include "base/DebugLog.h"
#include "gal/clock/PortPll.h"
#include "gal/clock/Watermark.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GalModeSet.h"
#include "gal/core/GfxMmio.h"
#include "gal/dp/DpBandwidth.h"
#include "gal/dp/EmbeddedDisplayPort.h"
#include "gal/dp/LinkTraining.h"
#include "gal/dp/PanelPower.h"
#include "gal/edid/Edid.h"
#include "gal/pipeline/Pipe.h"
#include "gal/pipeline/Plane.h"
#include "gal/pipeline/Port.h"
#include "gal/pipeline/Scaler.h"
#include "gal/pipeline/Transcoder.h"
#include "gal/power/PowerWell.h"

// TEMP until the mode set's lane power-up is merged.
VOID GalPowerUpDdiLanes(UINT32 DdiType, UINT32 LaneCount, UINT32 LaneReversal);

namespace {

constexpr const CHAR8 kEnable[] = "EdpEnableDisplayDevice";
// An enabled transport runs the idle pattern this long before it is switched
// off.
constexpr UINT32 kTransportIdleUs = 17000;

// The link of one attempt: the value training takes (a link-rate code, or an
// index into the supported-link-rate table) and its link clock.
struct EDP_LINK {
  UINT32 Value;
  UINT32 Clock;
};

UINT32 Delay100Us(UINT32 Units) { return Units * EDP_DELAY_UNIT_US; }

// Step 4: the first link to try.
EFI_STATUS ChooseLink(DISPLAY_DEVICE* DisplayDevice, UINT32 LinkRateCode, EDP_LINK* Link) {
  if (EdpUsesLinkRateTable()) {
    UINT8 Index = GetOptimalLinkRateIndex(DisplayDevice);
    if (Index == EDP_NO_LINK_RATE_INDEX) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Didn't get valid Link Rate]\n", kEnable));
      return EFI_INVALID_PARAMETER;
    }
    Link->Value = Index;
    Link->Clock = (UINT32)mEdpSupportedLinkRates[Index] * EDP_LINK_RATE_UNIT_KHZ;
    return EFI_SUCCESS;
  }
  Link->Value = LinkRateCode;
  Link->Clock = DpLinkClockOfCode(LinkRateCode);
  if (Link->Clock == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unsupported Link rate by panel]\n", kEnable));
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The next lower link-rate code after a failed training, or 0 when the
// lowest rate failed (the failure is final).
UINT32 FallbackLinkRate(UINT32 LinkClock) {
  if (LinkClock == DP_LINK_CLOCK_HBR3) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP Link Training Failure at HBR3]\n", kEnable));
    return DP_LINK_RATE_HBR2;
  }
  if (LinkClock == DP_LINK_CLOCK_HBR2) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP Link Training Failure at HBR2]\n", kEnable));
    return DP_LINK_RATE_HBR;
  }
  if (LinkClock == DP_LINK_CLOCK_RBR) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP Link Training Failure at LBR]\n", kEnable));
    return 0;
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP Link Training Failure at HBR]\n", kEnable));
  return DP_LINK_RATE_RBR;
}

// Steps 5.1 and 5.2: the panel powered and ready, VDD left to the sequencer.
EFI_STATUS PowerPanelOn(DISPLAY_DEVICE* DisplayDevice) {
  EFI_STATUS Status = EdpPanelPowerOn();
  if (!EFI_ERROR(Status)) {
    Status = EdpWaitForHpdSignal(DisplayDevice);
  }
  EdpReleaseVddForce();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EdpSetPanelPowerOn Status = 0x%X]\n", kEnable, Status));
  }
  return Status;
}

// The link taken down again after a failed training. FALSE when the DDI
// buffer did not go idle (the panel is then left powered).
BOOLEAN TakeLinkDown(DISPLAY_DEVICE* DisplayDevice, BOOLEAN DdiIoPowerOff) {
  const UINT32 Ddi = DisplayDevice->DdiType;
  PortDisable(Ddi);
  GfxMmioAnd32(DP_TP_CTL(Ddi), ~DP_TP_CTL_ENABLE);
  if (EFI_ERROR(PortWaitForIdle(Ddi))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Wait for DDI_BUF_CTL DDI Idle Status = 1 failed]\n", kEnable));
    return FALSE;
  }
  EdpPanelPowerOff();
  if (DdiIoPowerOff) {
    DisableDdiIOPower(Ddi);
  }
  PortPllDisable(DisplayDevice);
  return TRUE;
}

// Steps 5.5 to 5.10: clock, IO power, transport and buffer of one attempt.
EFI_STATUS StartLink(DISPLAY_DEVICE* DisplayDevice, const LFP_PRIVATE_DATA* Lfp, UINT32 SymbolClock, UINT32 Lanes) {
  const UINT32 Ddi = DisplayDevice->DdiType;
  if ((GfxMmioRead32(DP_TP_CTL(Ddi)) & DP_TP_CTL_ENABLE) != 0) {
    GfxMmioAndThenOr32(DP_TP_CTL(Ddi), DP_TP_CTL_PATTERN_KEEP_MASK, DP_TP_CTL_PATTERN_IDLE);
    MicroSecondDelay(kTransportIdleUs);
    GfxMmioAnd32(DP_TP_CTL(Ddi), ~DP_TP_CTL_ENABLE);
  }
  EFI_STATUS Status = PortPllConfiguration(DisplayDevice, SymbolClock);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[eDP Pll configuration failed]\n", kEnable));
    EdpPanelPowerOff();
    return Status;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[eDP Pll configuration is done]\n", kEnable));
  Status = EnableDdiIOPower(Ddi);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unable to enable DDI IO Power for DDI Type: 0x%x]\n", kEnable, Ddi));
    return Status;
  }
  GfxMmioAndThenOr32(DP_TP_CTL(Ddi), EDP_TP_CTL_LINK_SETUP_KEEP_MASK,
                     (mEdpMaxLaneCount & DP_LANE_COUNT_ENHANCED_FRAMING) != 0 ? DP_TP_CTL_ENHANCED_FRAMING : 0);
  GfxMmioOr32(DP_TP_CTL(Ddi), DP_TP_CTL_ENABLE);
  GalPowerUpDdiLanes(Ddi, Lanes, Lfp->LaneReversal);
  GfxMmioAndThenOr32(DDI_BUF_CTL(Ddi), EDP_DDI_BUF_CTL_WIDTH_KEEP_MASK, Lanes * 2U - 2U);
  if (Lfp->LaneReversal != 0) {
    GfxMmioOr32(DDI_BUF_CTL(Ddi), EDP_DDI_BUF_CTL_LANE_REVERSAL);
  }
  Status = PortEnable(Ddi);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Port enable failed]\n", kEnable));
    return Status;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Enabled transport control and Buffer control.]\n", kEnable));
  return EFI_SUCCESS;
}

// Step 5: power, link and training, retried one rate lower for a panel
// before eDP 1.4. On success *Link holds the trained link.
EFI_STATUS BringUpLink(DISPLAY_DEVICE* DisplayDevice, LFP_PRIVATE_DATA* Lfp, const DISPLAY_TIMING* Timing,
                       EDP_LINK* Link, UINT32* Depth, UINT32* BpcMask) {
  const UINT32 Lanes = mEdpMaxLaneCount & DP_LANE_COUNT_MASK;
  for (;;) {
    EFI_STATUS Status = PowerPanelOn(DisplayDevice);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[eDP Panel power on is done.]\n", kEnable));
    *BpcMask = GetPanelSupportedBpc(DisplayDevice);
    const UINT32 SymbolClock = Link->Clock / 10U;
    if (!EdpUsesLinkRateTable()) {
      UINT32 PixelClock = Timing->PixelClock;
      Status = DpLibGetPanelColorDepth(&PixelClock, Lanes, SymbolClock, Depth);
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unsupported colordepth by panel]\n", kEnable));
        EdpPanelPowerOff();
        return Status;
      }
    }
    Status = StartLink(DisplayDevice, Lfp, SymbolClock, Lanes);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (mEdpFastLinkTraining != 0) {
      Status = DpLibTrainFastLink(DisplayDevice, Lfp->AuxChannel, mEdpMaxLaneCount);
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Fast Link Training Failed]\n", kEnable));
        return TakeLinkDown(DisplayDevice, FALSE) ? Status : EFI_TIMEOUT;
      }
      return EFI_SUCCESS;
    }
    Status = DpLibTrainLink(DisplayDevice, Lfp->AuxChannel, Link->Value, mEdpMaxLaneCount);
    if (!EFI_ERROR(Status)) {
      return EFI_SUCCESS;
    }
    if (!TakeLinkDown(DisplayDevice, TRUE)) {
      return EFI_TIMEOUT;
    }
    if (EdpUsesLinkRateTable()) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Link training failure at link rate: %dKHz]\n", kEnable, Link->Clock));
      return Status;
    }
    UINT32 Lower = FallbackLinkRate(Link->Clock);
    if (Lower == 0) {
      return Status;
    }
    Link->Value = Lower;
    Link->Clock = DpLinkClockOfCode(Lower);
  }
}

// Steps 7 to 13: from normal pixel output to a running transcoder and plane.
VOID StartScanOut(DISPLAY_DEVICE* DisplayDevice, const LFP_PRIVATE_DATA* Lfp, const UINT32* SourceSize,
                  const DISPLAY_TIMING* Timing, UINT32 SymbolClock, UINT32 Depth, UINT32 BpcMask) {
  const UINT32 Lanes = mEdpMaxLaneCount & DP_LANE_COUNT_MASK;
  TranscoderClockSelect(DisplayDevice);
  // A panel that takes compressed streams is driven uncompressed: the
  // compression engines are not part of this encoder, and the pixel-clock
  // limit of the mode table is that of an uncompressed link.
  PipeProgramWatermarkValues();
  PipeProgramSourceImageSize(SourceSize[0], SourceSize[1]);
  PlaneProgramSourceImageSize(SourceSize[0], SourceSize[1]);
  if (Timing->HActive != SourceSize[0] || Timing->VActive != SourceSize[1]) {
    PipeScalarEnable(Timing);
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[eDP Panel fitter is enabled]\n", kEnable));
  }
  UnmaskPipeVblankInterrupt();
  TranscoderSetTimings(DisplayDevice, 0, Timing);
  TranscoderSetPanelColorDepth(BpcMask);
  PipeEnableDithering(0, BpcMask);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[eDP transcoder configuration and pipe dithering is done]\n", kEnable));
  DpLibConfigMNTu(Timing->PixelClock, SymbolClock, Lanes, Depth, Lfp->DownspreadSupported);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[eDP MNTu calculation is done]\n", kEnable));
  TranscoderProgramSyncPolarity(Timing);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[eDP Sync polarity is done]\n", kEnable));
  TranscoderSetMsa(0, BpcMask);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Main stream attributes are set for eDP]\n", kEnable));
  TranscoderDdiFuncCtrlEnable(DisplayDevice, 0, 0, Lanes);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[eDP transcoder DDI function control is enabled]\n", kEnable));
  if (Lfp->MsoCaps[0] != 0) {
    GfxMmioAndThenOr32(
        EDP_MSO_CTL_REG, EDP_MSO_CTL_KEEP_MASK,
        EDP_MSO_CTL_ENABLE | ((Lfp->PixelOverlap & EDP_MSO_PIXEL_OVERLAP_MASK) << EDP_MSO_PIXEL_OVERLAP_SHIFT));
  }
  TranscoderEnable();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[eDP transcoder is enabled]\n", kEnable));
  PlaneEnable();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[eDP Plane is enabled]\n", kEnable));
}

// Step 14: T8 from valid video, with the PWM running its own delay before
// the backlight enable.
VOID BacklightOn(LFP_PRIVATE_DATA* Lfp) {
  if (Lfp->DataOnToBacklightDelay > Lfp->PwmOnToBacklightDelay) {
    MicroSecondDelay(Delay100Us(Lfp->DataOnToBacklightDelay - Lfp->PwmOnToBacklightDelay));
  }
  EdpSetBrightnessLevel(Lfp);
  EdpSetPwmOn(Lfp);
  MicroSecondDelay(Delay100Us(Lfp->PwmOnToBacklightDelay));
  EdpBacklightOn();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Backlight is enabled]\n", kEnable));
}

}  // namespace

EFI_STATUS EdpEnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize, DISPLAY_TIMING* Timing) {
  LFP_PRIVATE_DATA* Lfp = EdpPanelData(DisplayDevice);
  if (Lfp == NULL || SourceSize == NULL || Timing == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 PortMax = CalculatePortMaxLinkRateDpcd();
  const UINT32 LinkRateCode = mEdpMaxLinkRate < PortMax ? mEdpMaxLinkRate : PortMax;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[EDP Enable display sequence started for Port: %s]\n", __func__,
         EdpPortName(DisplayDevice)));
  PlaneProgramDisplayBuffers();
  PipeProgramMbusDboxCredits();
  if (SimulationMode == 0) {
    EFI_STATUS Status = EnableAuxIOPower(Lfp->AuxChannel, TC_PORT_STATE_NONE);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnableAuxIoPower() failed.]\n", __func__));
      return Status;
    }
  }
  UINT32 Depth = GetPanelColorDepth(DisplayDevice);
  EDP_LINK Link = {0, 0};
  EFI_STATUS Status = ChooseLink(DisplayDevice, LinkRateCode, &Link);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 BpcMask = 0;
  Status = BringUpLink(DisplayDevice, Lfp, Timing, &Link, &Depth, &BpcMask);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Link training is completed successfully]\n", __func__));
  GfxMmioAndThenOr32(DP_TP_CTL(DisplayDevice->DdiType), DP_TP_CTL_PATTERN_KEEP_MASK, DP_TP_CTL_PATTERN_NORMAL);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Set link training pattern to normal]\n", __func__));
  StartScanOut(DisplayDevice, Lfp, SourceSize, Timing, Link.Clock / 10U, Depth, BpcMask);
  BacklightOn(Lfp);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[EDP Enable display sequence completed for Port: %s]\n", __func__,
         EdpPortName(DisplayDevice)));
  return EFI_SUCCESS;
}

VOID EdpDisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice) {
  LFP_PRIVATE_DATA* Lfp = EdpPanelData(DisplayDevice);
  if (Lfp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter]\n", __func__));
    return;
  }
  const UINT32 Ddi = DisplayDevice->DdiType;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[EDP Disable display sequence started for Port: %s]\n", __func__,
         EdpPortName(DisplayDevice)));
  EdpBacklightOff();
  MicroSecondDelay(Delay100Us(Lfp->BacklightOffToPwmOffDelay));
  EdpSetPwmOff(Lfp);
  if (Lfp->BacklightOffToDataOffDelay > Lfp->BacklightOffToPwmOffDelay) {
    MicroSecondDelay(Delay100Us(Lfp->BacklightOffToDataOffDelay - Lfp->BacklightOffToPwmOffDelay));
  }
  PlaneDisable();
  TranscoderDisable();
  TranscoderDdiFuncCtrlDisable();
  PipeScalarDisable();
  TranscoderNoClockSelect();
  // The buffer takes its lane reversal at the enable: the bit is cleared
  // once the buffer is off.
  const BOOLEAN Reversed = (GfxMmioRead32(DDI_BUF_CTL(Ddi)) & EDP_DDI_BUF_CTL_LANE_REVERSAL) != 0;
  PortDisable(Ddi);
  if (Reversed) {
    GfxMmioAnd32(DDI_BUF_CTL(Ddi), ~EDP_DDI_BUF_CTL_LANE_REVERSAL);
  }
  GfxMmioAnd32(DP_TP_CTL(Ddi), ~DP_TP_CTL_ENABLE);
  if (EFI_ERROR(PortWaitForIdle(Ddi))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Wait for DDI_BUF_CTL DDI Idle Status = 1 failed]\n", __func__));
    return;
  }
  EdpPanelPowerOff();
  DisableDdiIOPower(Ddi);
  PortPllDisable(DisplayDevice);
  if (SimulationMode == 0) {
    DisableAuxIOPower(Lfp->AuxChannel, TC_PORT_STATE_NONE);
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[EDP Disable display sequence finished for Port: %s]\n", __func__,
         EdpPortName(DisplayDevice)));
}
