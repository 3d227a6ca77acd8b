// The HDMI and DVI encoder: the port's pixel-clock limit and the enable and
// disable sequences of an HDMI or DVI display on DDI B (combo PHY) or DDI C..F
// (Type-C PHYs wired to a legacy connector). Detection is in HdmiDetect.cpp,
// the TMDS rate, scrambling and InfoFrame in HdmiLink.cpp.
//
// Enable order: power well 4 for pipe C, display buffer and MBUS credits, FIA
// lanes, PLL, DDI IO power, Type-C PHY mode, transcoder clock, pipe and
// scaler, transcoder timings and depth, DDI function (with scrambling), sync
// polarity, transcoder on, drive levels and lane power, port on, plane on,
// InfoFrame, and the sink's scrambler lock. Disable runs the other way round.
#include "gal/hdmi/Hdmi.h"
#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "gal/clock/PortPll.h"
#include "gal/clock/Watermark.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GalModeSet.h"
#include "gal/core/GfxMmio.h"
#include "gal/edid/Edid.h"
#include "gal/hdmi/Gmbus.h"
#include "gal/pipeline/CurrentBank.h"
#include "gal/pipeline/Fia.h"
#include "gal/pipeline/Pipe.h"
#include "gal/pipeline/Plane.h"
#include "gal/pipeline/Port.h"
#include "gal/pipeline/Scaler.h"
#include "gal/pipeline/Transcoder.h"
#include "gal/power/PowerWell.h"

namespace {

// Single-link TMDS limits by the VBT's maximum data rate code, and DVI's.
constexpr UINT32 kHdmiMaxPixelClock[] = {594000, 297000, 165000};
constexpr UINT32 kDviMaxPixelClock = 165000;

constexpr UINT32 kHdmiLaneCount = 4;
constexpr UINT8 kDualModeIdentification[DUAL_MODE_ID_SIZE] = {'D', 'P', '-', 'H', 'D', 'M', 'I', ' ',
                                                              'A', 'D', 'A', 'P', 'T', 'O', 'R', 0x04};

// HDMI leaves DDI B through the combo PHY; DDI C..F are Type-C PHYs.
BOOLEAN IsHdmiPort(UINT32 Ddi) { return (BOOLEAN)(Ddi >= DdiTypeB && Ddi <= DdiTypeF); }

// The enable's AVI InfoFrame step. Behind a DP dual-mode connector the
// InfoFrame goes out only when the adaptor identifies itself; a DVI display
// gets none.
VOID SendInfoFrame(DISPLAY_DEVICE* DisplayDevice, const EFP_PRIVATE_DATA* Efp) {
  if (Efp->DpDualModeHdmi != 0) {
    UINT8 Identification[DUAL_MODE_ID_SIZE] = {0};
    if (EFI_ERROR(GmbusRead(GMBUS_DUAL_MODE_SLAVE, Efp->GmbusPin, 0, DUAL_MODE_ID_SIZE, Identification))) {
      DEBUG((DEBUG_WARN, "[WARNING]:[%a()]:[GmbusRead() failed. We will enable the display as DVI.]\n",
             "HdmiEnableDisplayDevice"));
    } else if (CompareMem(Identification, kDualModeIdentification, DUAL_MODE_ID_SIZE) == 0) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP HDMI Adaptor string matched.]\n", "HdmiEnableDisplayDevice"));
      HdmiSetAviInfoFrame();
    } else {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP HDMI Adaptor string mismatch.]\n", "HdmiEnableDisplayDevice"));
    }
    return;
  }
  if (DisplayDevice->DisplayType == DisplayTypeHdmi) {
    HdmiSetAviInfoFrame();
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI AVI Info frame is programmed successfully.]\n", "HdmiEnableDisplayDevice"));
  }
}

// Drive levels of the port's PHY, and on the combo PHY the lane power.
VOID ProgramDriveLevels(DISPLAY_DEVICE* DisplayDevice, const EFP_PRIVATE_DATA* Efp, UINT8 LaneMask, UINT32 Rate) {
  if (DisplayDevice->DdiType != DdiTypeB) {
    SetMgPhyVswingPreEmphValues(DisplayDevice, LaneMask, 0, 0, Efp->HdmiLevelShifter);
    return;
  }
  // The combo PHY takes the bit rate per lane: ten bits per TMDS character.
  SetComboPhyVswingPreEmphValues(DisplayDevice, kHdmiLaneCount, 0, 0, Efp->HdmiLevelShifter, Rate * 10);
  GalPowerUpDdiLanes(DisplayDevice->DdiType, kHdmiLaneCount, Efp->LaneReversal);
}

}  // namespace

UINT32 HdmiGetMaxPixelClock(DISPLAY_DEVICE* DisplayDevice) {
  const EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return 0;
  }
  if (DisplayDevice->DisplayType == DisplayTypeDvi) {
    return kDviMaxPixelClock;
  }
  if (Efp->HdmiMaxDataRate >= sizeof(kHdmiMaxPixelClock) / sizeof(kHdmiMaxPixelClock[0])) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unsupported Data rate for HDMI]\n", __func__));
    return 0;
  }
  return kHdmiMaxPixelClock[Efp->HdmiMaxDataRate];
}

EFI_STATUS HdmiEnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize, DISPLAY_TIMING* Timing) {
  EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL || SourceSize == NULL || Timing == NULL || !IsHdmiPort(DisplayDevice->DdiType)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid display device, size or timing.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Ddi = DisplayDevice->DdiType;
  const BOOLEAN TypeC = (BOOLEAN)(Ddi != DdiTypeB);
  const BOOLEAN PipeC = (BOOLEAN)(Efp->Resources.Pipe == PIPE_C);
  DEBUG(
      (DEBUG_INFO, "[INFO]:[%a()]:[HDMI Enable display sequence started for Port: %s]\n", __func__, HdmiPortName(Ddi)));
  const UINT32 BufCtl = DDI_BUF_CTL(Ddi);
  EFI_STATUS Status;
  UINT8 LaneMask = 0;
  UINT32 BpcCode;
  UINT32 Rate;
  BOOLEAN Scrambling;

  if (PipeC) {
    Status = EnablePowerWell4();
    if (EFI_ERROR(Status)) {
      // No use of the well was taken: nothing to give back.
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnablePowerWell4() failed]\n", __func__));
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI Enable display sequence failed for Port: %s]\n", __func__,
             HdmiPortName(Ddi)));
      return Status;
    }
  }
  PlaneProgramDisplayBuffers();
  PipeProgramMbusDboxCredits();
  BpcCode = SimulationMode != 0 ? EDID_BPC_8 : GetPanelSupportedBpc(DisplayDevice);
  if (TypeC) {
    LaneMask = GetMgPhyPortLaneAssignment(DisplayDevice);
  }
  Rate = HdmiGetTmdsCharacterRate(DisplayDevice);
  if (TypeC) {
    ConfigureReqLanesInFIA(DisplayDevice, kHdmiLaneCount);
  }

  Status = PortPllConfiguration(DisplayDevice, Rate);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[HDMI Pll configuration failed]\n", __func__));
    goto Failed;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI Pll configuration is done]\n", __func__));
  Status = EnableDdiIOPower(Ddi);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unable to enable DDI I/O power for HDMI DDI Type %x]\n", __func__, Ddi));
    goto Failed;
  }
  if (TypeC) {
    ConfigureMgDpMode(DisplayDevice, LaneMask);
  }

  TranscoderClockSelect(DisplayDevice);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI transcoder clock is selected]\n", __func__));
  PipeProgramWatermarkValues();
  PipeProgramSourceImageSize(SourceSize[0], SourceSize[1]);
  PlaneProgramSourceImageSize(SourceSize[0], SourceSize[1]);
  // The scaler window covers the whole active area from 0, 0, whatever
  // earlier firmware left in its position.
  PipeScalarSetWindowPosition();
  PipeScalarEnable(Timing);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI pipe scalar is enabled]\n", __func__));
  UnmaskPipeVblankInterrupt();
  TranscoderSetTimings(DisplayDevice, 0, Timing);
  TranscoderSetPanelColorDepth(BpcCode);
  PipeEnableDithering(0, BpcCode);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI transcoder configuration is done.]\n", __func__));
  TranscoderDdiFuncCtrlEnable(DisplayDevice, 0, 0, 0);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI transcoder DDI function control is enabled.]\n", __func__));
  Scrambling = HdmiIsScramblingInUse(Efp);
  if (Scrambling) {
    TranscoderEnableScrambling(DisplayDevice);
  }
  TranscoderProgramSyncPolarity(Timing);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI Sync polarity programming is done.]\n", __func__));
  TranscoderEnable();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI transcoder is enabled.]\n", __func__));

  ProgramDriveLevels(DisplayDevice, Efp, LaneMask, Rate);
  if (Efp->LaneReversal == 1) {
    GfxMmioOr32(BufCtl, DDI_BUF_CTL_LANE_REVERSAL);
  }
  Status = PortEnable(Ddi);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Port enable failed]\n", __func__));
    goto Failed;
  }
  PlaneEnable();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI Plane is enabled]\n", __func__));
  SendInfoFrame(DisplayDevice, Efp);
  if (Scrambling && !GetScramblingStatus(DisplayDevice)) {
    Status = EFI_DEVICE_ERROR;
    goto Failed;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI Enable display sequence completed for Port: %s]\n", __func__,
         HdmiPortName(Ddi)));
  return EFI_SUCCESS;

Failed:
  // The steps done so far stay; only pipe C's power well is given back.
  if (PipeC) {
    DisablePowerWell4();
  }
  DEBUG(
      (DEBUG_INFO, "[INFO]:[%a()]:[HDMI Enable display sequence failed for Port: %s]\n", __func__, HdmiPortName(Ddi)));
  return Status;
}

VOID HdmiDisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL || !IsHdmiPort(DisplayDevice->DdiType)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid display device.]\n", __func__));
    return;
  }
  const UINT32 Ddi = DisplayDevice->DdiType;
  const UINT32 BufCtl = DDI_BUF_CTL(Ddi);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI Disable display sequence started for Port: %s]\n", __func__,
         HdmiPortName(Ddi)));

  if (DisplayDevice->DisplayType == DisplayTypeHdmi) {
    if (CurrentPipe < PIPE_COUNT) {
      GfxMmioAnd32(VIDEO_DIP_CTL_REG(CurrentPipe), ~VIDEO_DIP_AVI_ENABLE);
    } else {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid Pipe]\n", __func__));
    }
  } else if (DisplayDevice->DisplayType != DisplayTypeDvi) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid Display Type]\n", __func__));
  }
  PlaneDisable();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI Plane is disabled.]\n", __func__));
  TranscoderDisable();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI transcoder is disabled.]\n", __func__));
  TranscoderDdiFuncCtrlDisable();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI transcoder DDI function control is disabled.]\n", __func__));
  PipeScalarDisable();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI pipe scalar is disabled.]\n", __func__));
  TranscoderNoClockSelect();
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI transcoder no clock selected.]\n", __func__));

  if ((GfxMmioRead32(BufCtl) & DDI_BUF_CTL_LANE_REVERSAL) != 0) {
    GfxMmioAnd32(BufCtl, ~DDI_BUF_CTL_LANE_REVERSAL);
  }
  PortDisable(Ddi);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI Port is disabled.]\n", __func__));
  if (EFI_ERROR(PortWaitForIdle(Ddi))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Wait for DDI_BUF_CTL DDI Idle Status = 1 failed]\n", __func__));
  } else {
    DisableDdiIOPower(Ddi);
    (VOID) PortPllDisable(DisplayDevice);
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI Pll is disabled.]\n", __func__));
    if (HdmiIsScramblingInUse(Efp)) {
      TranscoderDisableScrambling(DisplayDevice);
    }
  }

  if (Efp->Resources.Pipe == PIPE_C) {
    DisablePowerWell4();
  }
  Efp->TypeCPortState = TC_PORT_STATE_NONE;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI Disable display sequence finished for Port: %s]\n", __func__,
         HdmiPortName(Ddi)));
}
