// eDP detection, the panel's capabilities, the link-rate choice and the
// pixel-clock limit, the panel's self test and the backlight dispatch.
#include "gal/dp/EmbeddedDisplayPort.h"

#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "base/ModuleState.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GfxMmio.h"
#include "gal/dp/Aux.h"
#include "gal/dp/DpBandwidth.h"
#include "gal/dp/EdpDpcd.h"
#include "gal/dp/PanelPower.h"
#include "gal/dsi/BacklightPwm.h"
#include "gal/edid/Edid.h"
#include "gal/pipeline/Port.h"
#include "gal/power/PowerWell.h"

MODULE_STATE constinit UINT8 mEdpRevision = 0;
MODULE_STATE constinit UINT8 mEdpMaxLinkRate = 0;
MODULE_STATE constinit UINT8 mEdpMaxLaneCount = 0;
MODULE_STATE constinit UINT8 mEdpFastLinkTraining = 0;
MODULE_STATE constinit UINT8 mEdpDscSupported = 0;

namespace {

constexpr const CHAR16* kPortNames[DDI_TYPE_COUNT] = {u"Ddi-A", u"Ddi-B", u"Ddi-C",     u"Ddi-D",
                                                      u"Ddi-E", u"Ddi-F", u"DdiMipi-A", u"DdiMipi-C"};

// The EDID's first detailed timing descriptor.
constexpr UINT32 kEdidFirstDtd = 54;

// Symbol clocks (link clock / 10, kHz) the source's PLLs produce for a
// supported-link-rate entry.
constexpr UINT32 kSourceSymbolClocks[] = {162000, 216000, 270000, 324000, 432000, 540000, 648000, 810000};

// DSC: decompression needs a DisplayPort 1.4 receiver.
constexpr UINT8 kDscMinDpcdRevision = 0x14;
constexpr UINT8 kDscBpcMask = 0x06;

EFI_STATUS ReadDpcd(UINT8 AuxChannel, UINT32 Address, UINT32 Count, UINT8* Buffer) {
  return AuxRead(AuxChannel, Address, AUX_NATIVE_READ, Count, TC_PORT_STATE_NONE, Buffer);
}

// A failed initialisation leaves the panel's VDD to the sequencer again.
EFI_STATUS CleanUp(EFI_STATUS Status) {
  EdpReleaseVddForce();
  return Status;
}

BOOLEAN IsSourceLinkClock(UINT32 LinkClock) {
  for (UINT32 SymbolClock : kSourceSymbolClocks) {
    if (LinkClock == SymbolClock * 10U) {
      return TRUE;
    }
  }
  return FALSE;
}

UINT32 PortMaxLinkClock(const CHAR8* Function) {
  UINT32 Code = CalculatePortMaxLinkRateDpcd();
  if (Code == DP_LINK_RATE_HBR2 || Code == DP_LINK_RATE_HBR3) {
    return DpLinkClockOfCode(Code);
  }
  DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unsupported Link rate by panel]\n", Function));
  return 0;
}

// Bandwidth rule solved for the pixel clock: lanes x link clock x 8 /
// (depth x 10). A depth of 0 (an EDID that reserves its depth code) carries
// nothing.
UINT32 MaxPixelClock(UINT32 Lanes, UINT32 LinkClock, UINT32 Depth) {
  if (Depth == 0) {
    return 0;
  }
  return (UINT32)((UINT64)Lanes * LinkClock * 8U / (Depth * 10U));
}

// The eDP branch of the sink's compression capability: a DisplayPort 1.4
// receiver with decompression and a decoder colour depth. Only recorded: the
// compression engines are not driven by this encoder.
BOOLEAN EdpReadDscSupport(UINT8 AuxChannel) {
  UINT8 Value = 0;
  if (EFI_ERROR(ReadDpcd(AuxChannel, DPCD_REV, 1, &Value)) || Value < kDscMinDpcdRevision) {
    return FALSE;
  }
  if (EFI_ERROR(ReadDpcd(AuxChannel, EDP_DSC_SUPPORT, 1, &Value)) || (Value & EDP_DSC_SUPPORT_DECOMPRESSION) == 0) {
    return FALSE;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[eDP Sink support DSC]\n", "IsVdscSupportedInSink"));
  if (EFI_ERROR(ReadDpcd(AuxChannel, EDP_DSC_DECODER_COLOR_DEPTH, 1, &Value)) || (Value & kDscBpcMask) == 0) {
    return FALSE;
  }
  return TRUE;
}

// Step 6 of the initialisation: the panel's link rates.
EFI_STATUS ReadLinkRates(const LFP_PRIVATE_DATA* Lfp) {
  if (mEdpFastLinkTraining != 0) {
    mEdpMaxLinkRate = Lfp->FltDataRate;
    return EFI_SUCCESS;
  }
  if (mEdpRevision < EDP_REV_14) {
    EFI_STATUS Status = ReadDpcd(Lfp->AuxChannel, DPCD_MAX_LINK_RATE, 1, &mEdpMaxLinkRate);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed for MaxLinkRate]\n", "EdpInitializePort"));
    }
    return Status;
  }
  mEdpMaxLinkRate = 0;
  for (UINT32 Index = 0; Index < EDP_SUPPORTED_LINK_RATE_ENTRIES; Index++) {
    UINT32 Address = EDP_SUPPORTED_LINK_RATES + 2U * Index;
    UINT8 Entry[2] = {0, 0};
    if (EFI_ERROR(ReadDpcd(Lfp->AuxChannel, Address, 2, Entry))) {
      DEBUG(
          (DEBUG_ERROR, "[ERROR]:[%a()]:[AuxRead() has failed for DPCD offset: 0x%x]\n", "EdpInitializePort", Address));
      break;
    }
    UINT16 Rate = (UINT16)(Entry[0] | (Entry[1] << 8));
    if (Rate == 0) {
      break;
    }
    mEdpSupportedLinkRates[mEdpSupportedLinkRateCount++] = Rate;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Found a new Sink supported link rate: %d]\n", "EdpInitializePort", Rate));
  }
  return EFI_SUCCESS;
}

// Step 8 of the initialisation: a panel must name a link rate and lanes.
EFI_STATUS CheckLinkCapabilities(const LFP_PRIVATE_DATA* Lfp) {
  if ((!EdpUsesLinkRateTable() && mEdpMaxLinkRate == 0) || (mEdpMaxLaneCount & DP_LANE_COUNT_MASK) == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unknown Link Rate or Lane Count]\n", "EdpInitializePort"));
    return EFI_UNSUPPORTED;
  }
  if (EdpUsesLinkRateTable() && mEdpSupportedLinkRateCount == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[For eDP 1.4 atleast one supported link rate must be present.]\n",
           "EdpInitializePort"));
    return EFI_UNSUPPORTED;
  }
  if (mEdpRevision >= EDP_REV_14) {
    mEdpDscSupported = EdpReadDscSupport(Lfp->AuxChannel) ? 1 : 0;
  }
  return EFI_SUCCESS;
}

// The EDID: the panel's own, or one built from the VBT. The panel's own
// first timing then replaces the VBT's.
VOID AcquirePanelEdid(DISPLAY_DEVICE* DisplayDevice, LFP_PRIVATE_DATA* Lfp) {
  if (Lfp->EdidReadEnabled == 0) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[EDID read is disabled\n", "EdpDetectDisplayDevice"));
    CreateFakeEdid(DisplayDevice, Lfp->PanelDtd, Lfp->PanelPnpId, Lfp->PanelColorDepth);
    return;
  }
  UINT8* Edid = NULL;
  UINT32 EdidSize = 0;
  if (EFI_ERROR(ReadEDID(DisplayDevice, &Edid, &EdidSize))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[ReadEdid() failed]\n", "EdpDetectDisplayDevice"));
    CreateFakeEdid(DisplayDevice, Lfp->PanelDtd, Lfp->PanelPnpId, Lfp->PanelColorDepth);
    return;
  }
  // A detection after a hot-plug replaces the EDID of the one before.
  if (DisplayDevice->Edid != NULL) {
    FreePool(DisplayDevice->Edid);
  }
  DisplayDevice->Edid = Edid;
  DisplayDevice->EdidSize = EdidSize;
  CopyMem(Lfp->PanelDtd, Edid + kEdidFirstDtd, VBT_DTD_BYTES);
}

// Steps 4 to 7 of detection, with AUX IO power on.
EFI_STATUS DetectPoweredPanel(DISPLAY_DEVICE* DisplayDevice, LFP_PRIVATE_DATA* Lfp, BOOLEAN PortLit) {
  if (!PortLit) {
    EdpSetupHpdRegs(DisplayDevice);
    EFI_STATUS Status = EdpWaitForHpdSignal(DisplayDevice);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EdpWaitForHpdSignal failed]\n", "EdpDetectDisplayDevice"));
      // A panel that never came up is not left powered.
      return CleanUp(Status);
    }
  }
  if (EFI_ERROR(EdpInitializePort(DisplayDevice))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EdpInitializePort () Failed]\n", "EdpDetectDisplayDevice"));
    return EFI_NOT_FOUND;
  }
  DisplayDevice->Attached = 1;
  AcquirePanelEdid(DisplayDevice, Lfp);
  Lfp->PanelColorDepth = GetPanelColorDepth(DisplayDevice);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[EDP Detection successful for Port: %s]\n", "EdpDetectDisplayDevice",
         EdpPortName(DisplayDevice)));
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN EdpUsesLinkRateTable(VOID) { return (BOOLEAN)(mEdpRevision >= EDP_REV_14 && mEdpFastLinkTraining == 0); }

LFP_PRIVATE_DATA* EdpPanelData(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL || DisplayDevice->DisplayType != DisplayTypeEdp ||
      DisplayDevice->DeviceClass != DeviceClassLfp || DisplayDevice->PrivateData == NULL ||
      DisplayDevice->PrivateDataSize < sizeof(LFP_PRIVATE_DATA)) {
    return NULL;
  }
  return (LFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
}

const CHAR16* EdpPortName(const DISPLAY_DEVICE* DisplayDevice) {
  return DisplayDevice->DdiType < DDI_TYPE_COUNT ? kPortNames[DisplayDevice->DdiType] : u"Ddi-?";
}

EFI_STATUS EdpDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice) {
  LFP_PRIVATE_DATA* Lfp = EdpPanelData(DisplayDevice);
  if (Lfp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Not an eDP panel with its panel data]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  DisplayDevice->Attached = 0;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Detecting EDP display for Port: %s]\n", __func__, EdpPortName(DisplayDevice)));
  if (IsHDPortEnabled(DisplayDevice->DdiType)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[%s is being used as a debug port. GOP will not enable this port.]\n", __func__,
           EdpPortName(DisplayDevice)));
    return EFI_DEVICE_ERROR;
  }
  // A panel that earlier firmware left lit is powered and trained already.
  const BOOLEAN PortLit = IsPortEnabled(DisplayDevice->DdiType) != 0 ? TRUE : FALSE;
  const BOOLEAN SwitchAuxPower = (BOOLEAN)(SimulationMode == 0 && !PortLit);
  if (SwitchAuxPower) {
    EFI_STATUS Status = EnableAuxIOPower(Lfp->AuxChannel, TC_PORT_STATE_NONE);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnableAuxIoPower() failed.]\n", __func__));
      return Status;
    }
  }
  EFI_STATUS Result = DetectPoweredPanel(DisplayDevice, Lfp, PortLit);
  if (SwitchAuxPower) {
    DisableAuxIOPower(Lfp->AuxChannel, TC_PORT_STATE_NONE);
  }
  return Result;
}

EFI_STATUS EdpInitializePort(DISPLAY_DEVICE* DisplayDevice) {
  LFP_PRIVATE_DATA* Lfp = EdpPanelData(DisplayDevice);
  if (Lfp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Not an eDP panel with its panel data]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  mEdpSupportedLinkRateCount = 0;
  mEdpDscSupported = 0;
  EFI_STATUS Status = ReadDpcd(Lfp->AuxChannel, DPCD_EDP_REV, 1, &mEdpRevision);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxRead() has failed for DPCD offset: 0x%x]\n", __func__, DPCD_EDP_REV));
    return CleanUp(Status);
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[EDP revision value for eDP panel is: 0x%x]\n", __func__, mEdpRevision));

  Lfp->DownspreadSupported = 0;
  if (Lfp->DownspreadEnable != 0) {
    UINT8 Downspread = 0;
    Status = ReadDpcd(Lfp->AuxChannel, DPCD_MAX_DOWNSPREAD, 1, &Downspread);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed]\n", __func__));
      return CleanUp(Status);
    }
    Lfp->DownspreadSupported = (Downspread & DPCD_DOWNSPREAD_SUPPORTED) != 0 ? 1 : 0;
  }

  mEdpFastLinkTraining = EdpIsFastLinkTrainingSupported(DisplayDevice, Lfp->AuxChannel) ? 1 : 0;
  Status = EdpInitializePanelMsoCaps(DisplayDevice);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EdpInitializePanelMsoCaps() failed]\n", __func__));
    return CleanUp(Status);
  }
  if (Lfp->MsoCaps[0] != 0) {
    if (Lfp->MsoCaps[2] != 0 || Lfp->MsoCaps[1] == 4) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unsupported Edp MSO panel is connected]\n", __func__));
      return CleanUp(EFI_UNSUPPORTED);
    }
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Supported Edp MSO panel is connected]\n", __func__));
  }

  Status = ReadLinkRates(Lfp);
  if (EFI_ERROR(Status)) {
    return CleanUp(Status);
  }
  Status = ReadDpcd(Lfp->AuxChannel, DPCD_MAX_LANE_COUNT, 1, &mEdpMaxLaneCount);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed for MaxLaneCount]\n", __func__));
    return CleanUp(Status);
  }
  Status = CheckLinkCapabilities(Lfp);
  if (EFI_ERROR(Status)) {
    return CleanUp(Status);
  }
  if (IsPortEnabled(DisplayDevice->DdiType) == 0) {
    EdpProgramPanelPowerSequencer(Lfp);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EdpInitializePanelMsoCaps(DISPLAY_DEVICE* DisplayDevice) {
  LFP_PRIVATE_DATA* Lfp = EdpPanelData(DisplayDevice);
  if (Lfp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Not an eDP panel with its panel data]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  Lfp->MsoCaps[0] = 0;
  Lfp->MsoCaps[1] = 0;
  Lfp->MsoCaps[2] = 0;
  if (mEdpRevision < EDP_REV_14B) {
    return EFI_SUCCESS;
  }
  UINT8 Links = 0;
  EFI_STATUS Status = ReadDpcd(Lfp->AuxChannel, EDP_MSO_LINK_CAPABILITIES, 1, &Links);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed for Num of SST links]\n", __func__));
    return Status;
  }
  if ((Links & EDP_MSO_SST_LINK_COUNT_MASK) != 0) {
    Lfp->MsoCaps[0] = 1;
    Lfp->MsoCaps[1] = (UINT8)(Links & EDP_MSO_SST_LINK_COUNT_MASK);
    Lfp->MsoCaps[2] = (Links & EDP_MSO_INDEPENDENT_LINK_BIT) != 0 ? 1 : 0;
  }
  return EFI_SUCCESS;
}

BOOLEAN EdpIsFastLinkTrainingSupported(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel) {
  const LFP_PRIVATE_DATA* Lfp = EdpPanelData(DisplayDevice);
  UINT8 Downspread = 0;
  if (EFI_ERROR(ReadDpcd(AuxChannel, DPCD_MAX_DOWNSPREAD, 1, &Downspread))) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Aux Transaction Failed]\n", __func__));
    Downspread = 0;
  }
  if ((Downspread & DPCD_NO_AUX_HANDSHAKE_TRAINING) != 0 && Lfp != NULL && Lfp->FastLinkTrainingSupported != 0) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[FastLinkTraining is supported by the panel and Enabled in VBT]\n", __func__));
    return TRUE;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[FastLinkTraining is not supported]\n", __func__));
  return FALSE;
}

UINT8 GetOptimalLinkRateIndex(DISPLAY_DEVICE* DisplayDevice) {
  const UINT32 Lanes = mEdpMaxLaneCount & DP_LANE_COUNT_MASK;
  const UINT32 Depth = GetPanelColorDepth(DisplayDevice);
  const UINT32 PortLimit = PortMaxLinkClock(__func__);
  for (UINT32 Index = 0; Index < mEdpSupportedLinkRateCount; Index++) {
    UINT32 LinkClock = (UINT32)mEdpSupportedLinkRates[Index] * EDP_LINK_RATE_UNIT_KHZ;
    if (!IsSourceLinkClock(LinkClock) || LinkClock > PortLimit) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a ()]:[Link rate %d is not supported by source]\n", __func__, LinkClock));
      continue;
    }
    UINT32 Maximum = MaxPixelClock(Lanes, LinkClock, Depth);
    DEBUG((DEBUG_INFO,
           "[INFO]:[%a()]:[EdpMaxPixelClock@ %d link rate KHz : %d and Current Timing Config Pixel Clock: %d]\n",
           __func__, LinkClock, Maximum, DisplayDevice->Timing.PixelClock));
    if (Maximum >= DisplayDevice->Timing.PixelClock) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Found a optimal link rate: %d]\n", __func__, LinkClock));
      return (UINT8)Index;
    }
  }
  DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[No link rate found. This is not as per spec.]\n", __func__));
  return EDP_NO_LINK_RATE_INDEX;
}

UINT32 EdpGetMaxPixelClock(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    return 0;
  }
  const UINT32 Lanes = mEdpMaxLaneCount & DP_LANE_COUNT_MASK;
  const UINT32 Depth = GetPanelColorDepth(DisplayDevice);
  const UINT32 PortClock = DpLinkClockOfCode(CalculatePortMaxLinkRateDpcd());
  UINT32 PanelClock = 0;
  if (EdpUsesLinkRateTable()) {
    if (mEdpSupportedLinkRateCount != 0) {
      PanelClock = (UINT32)mEdpSupportedLinkRates[mEdpSupportedLinkRateCount - 1] * EDP_LINK_RATE_UNIT_KHZ;
    }
  } else {
    PanelClock = DpLinkClockOfCode(mEdpMaxLinkRate);
    if (PanelClock == 0) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unsupported Link rate by panel]\n", __func__));
    }
  }
  UINT32 Result = MaxPixelClock(Lanes, PortClock < PanelClock ? PortClock : PanelClock, Depth);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[EdpMaxPixelClock = %d KHz]\n", __func__, Result));
  return Result;
}

VOID EdpSetPwmOn(LFP_PRIVATE_DATA* PanelData) {
  switch (PanelData->PwmSourceSelection) {
    case PWM_SOURCE_DISPLAY: EnableDisplayPwm(PanelData); break;
    case PWM_SOURCE_PANEL_DRIVER:
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Panel driver will take care of providing PWM.]\n", __func__));
      break;
    default: DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unsupported PWM source selected]\n", __func__)); break;
  }
}

VOID EdpSetPwmOff(LFP_PRIVATE_DATA* PanelData) {
  switch (PanelData->PwmSourceSelection) {
    case PWM_SOURCE_DISPLAY: DisableDisplayPwm(PanelData); break;
    case PWM_SOURCE_PANEL_DRIVER:
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Panel driver will take care of providing PWM.]\n", __func__));
      break;
    default: DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unsupported PWM source selected]\n", __func__)); break;
  }
}

VOID EdpSetBrightnessLevel(LFP_PRIVATE_DATA* PanelData) {
  if (PanelData == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Panel data is missing]\n", __func__));
    return;
  }
  switch (PanelData->PwmSourceSelection) {
    case PWM_SOURCE_DISPLAY:
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[PWM Coming from Display]\n", __func__));
      SetDisplayPwmDutyCycle(PanelData);
      break;
    case PWM_SOURCE_PANEL_DRIVER:
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Panel driver will take care of providing PWM.]\n", __func__));
      break;
    default: DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unsupported PWM source selected]\n", __func__)); break;
  }
}
