// DisplayPort detection: is a sink there, how is it connected, what can it
// do, and its EDID; and the highest pixel clock its link carries.
#include "gal/dp/DisplayPort.h"

#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GfxMmio.h"
#include "gal/dp/Aux.h"
#include "gal/dp/DpBandwidth.h"
#include "gal/edid/Edid.h"
#include "gal/pipeline/Fia.h"
#include "gal/pipeline/Port.h"
#include "gal/power/PowerWell.h"

namespace {

// Sinks that support multi-stream transport get this long to leave it.
constexpr UINT32 kMstmOffDelayUs = 10000;

const CHAR8* DdiName(UINT32 Ddi) { return Ddi < DDI_TYPE_COUNT ? mDdiTypeNames[Ddi] : "Ddi-?"; }

EFI_STATUS DpcdRead(const EFP_PRIVATE_DATA* Efp, UINT32 Address, UINT8* Value) {
  return AuxRead(Efp->AuxChannel, Address, AUX_NATIVE_READ, 1, Efp->TypeCPortState, Value);
}

EFI_STATUS DpcdWrite(const EFP_PRIVATE_DATA* Efp, UINT32 Address, UINT8 Value) {
  return AuxWrite(Efp->AuxChannel, Address, AUX_NATIVE_WRITE, 1, Efp->TypeCPortState, &Value);
}

// Capability registers of a receiver with extended capabilities are read
// from their copy at 0x2200.
UINT32 CapabilityAddress(const EFP_PRIVATE_DATA* Efp, UINT32 Address) {
  return Efp->ExtendedReceiverCaps != 0 ? DPCD_EXTENDED_CAPS_BASE + Address : Address;
}

// The port state of a buffer earlier firmware left running, from the VBT: a
// Type-C port whose DDI IO power is on runs in alternate mode, one without it
// through FLX.
UINT32 RunningPortState(DISPLAY_DEVICE* DisplayDevice, const EFP_PRIVATE_DATA* Efp) {
  if (Efp->TypeCPort != 0 || Efp->FlxPort != 0) {
    return IsDdiIoPowerEnabled(DisplayDevice->DdiType) ? TC_PORT_STATE_TYPEC : TC_PORT_STATE_FLX;
  }
  return TC_PORT_STATE_LEGACY;
}

// Sink power-up, extended-capability flag, revision and MST off, for a sink
// whose link is not running yet.
EFI_STATUS WakeSink(EFP_PRIVATE_DATA* Efp) {
  (VOID) DpcdWrite(Efp, DPCD_SET_POWER, DPCD_SET_POWER_D0);
  UINT8 Interval = 0;
  EFI_STATUS Status = DpcdRead(Efp, DPCD_TRAINING_AUX_RD_INTERVAL, &Interval);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed]\n", "DpInitializePort"));
    return Status;
  }
  Efp->ExtendedReceiverCaps = (Interval & DPCD_EXTENDED_RECEIVER_CAP) != 0 ? 1 : 0;
  if (Efp->ExtendedReceiverCaps != 0) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP panel supports extended registers. AuxReadInterval value: 0x%x]\n",
           "DpInitializePort", Interval));
  }
  UINT8 Revision = 0;
  Status = DpcdRead(Efp, CapabilityAddress(Efp, DPCD_REV), &Revision);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed]\n", "DpInitializePort"));
    return Status;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DPCD revision is 0x%x]\n", "DpInitializePort", Revision));
  if (Revision < DPCD_REV_12) {
    return EFI_SUCCESS;
  }
  // This driver drives one stream: a sink that can do MST is put into SST.
  UINT8 MstCapability = 0;
  if (EFI_ERROR(DpcdRead(Efp, DPCD_MSTM_CAP, &MstCapability)) || (MstCapability & DPCD_MSTM_CAPABLE) == 0) {
    return EFI_SUCCESS;
  }
  Status = DpcdWrite(Efp, DPCD_MSTM_CTRL, 0);
  MicroSecondDelay(kMstmOffDelayUs);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed]\n", "DpInitializePort"));
  }
  return Status;
}

// Down-spread is used when the sink supports it and the VBT allows it for
// this kind of sink (a branch device such as a dongle, or a direct sink).
EFI_STATUS ReadDownspread(EFP_PRIVATE_DATA* Efp) {
  Efp->DownspreadEnabled = 0;
  UINT8 MaxDownspread = 0;
  UINT8 Downstream = 0;
  EFI_STATUS Status = DpcdRead(Efp, DPCD_MAX_DOWNSPREAD, &MaxDownspread);
  if (!EFI_ERROR(Status)) {
    Status = DpcdRead(Efp, CapabilityAddress(Efp, DPCD_DOWN_STREAM_PORT_PRESENT), &Downstream);
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed]\n", "DpInitializePort"));
    return Status;
  }
  const BOOLEAN Branch = (BOOLEAN)((Downstream & DPCD_BRANCH_PRESENT) != 0);
  const UINT8 Allowed = Branch ? Efp->DownspreadForDongle : Efp->DownspreadForPanel;
  if (Allowed != 0 && (MaxDownspread & DPCD_MAX_DOWNSPREAD_0_5) != 0) {
    DEBUG(
        (DEBUG_INFO,
         Branch ? "[INFO]:[%a()]:[Enable down spread for dongle]\n" : "[INFO]:[%a()]:[Enable down spread for panel]\n",
         "DpInitializePort"));
    Efp->DownspreadEnabled = 1;
  }
  return EFI_SUCCESS;
}

// Frees the EDID the record holds before a new one is read into it.
VOID DropEdid(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice->Edid != NULL) {
    FreePool(DisplayDevice->Edid);
  }
  DisplayDevice->Edid = NULL;
  DisplayDevice->EdidSize = 0;
  DisplayDevice->EdidValid = 0;
}

// The EDID, a synthetic one when the VBT says not to read it, or none for a
// VGA converter. EFI_NOT_FOUND when the read fails for any other sink.
EFI_STATUS AcquireEdid(DISPLAY_DEVICE* DisplayDevice, const EFP_PRIVATE_DATA* Efp) {
  if (Efp->EdidSupported == 0) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Edid Read disabled create fake EDID]\n", "DpDetectDisplayDevice"));
    return EFPCreateFakeEdid(DisplayDevice);
  }
  DropEdid(DisplayDevice);
  if (!EFI_ERROR(ReadEDID(DisplayDevice, &DisplayDevice->Edid, &DisplayDevice->EdidSize))) {
    return EFI_SUCCESS;
  }
  if (IsEdidLessDownstreamDeviceConnected(DisplayDevice)) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[ReadEdid failed]\n", "DpDetectDisplayDevice"));
  DisplayDevice->Attached = 0;
  return EFI_NOT_FOUND;
}

// The lanes the display may use: the sink's on DDI B, on a Type-C port no
// more than the FIA gave it. EFI_DEVICE_ERROR when the FIA gave none.
EFI_STATUS LimitLanes(DISPLAY_DEVICE* DisplayDevice, EFP_PRIVATE_DATA* Efp) {
  if (DisplayDevice->DdiType == DdiTypeB) {
    Efp->AllowedLaneCount = Efp->MaxLaneCountCaps;
    return EFI_SUCCESS;
  }
  const UINT32 FiaLanes = DpLaneCountFromFiaMask(GetMgPhyPortLaneAssignment(DisplayDevice));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Assigned LaneCount to MgPhy Port by FIA = %d]\n", "DpDetectDisplayDevice",
         FiaLanes));
  if (FiaLanes == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[No Lanes are assigned for MgPhy Port]\n", "DpDetectDisplayDevice"));
    return EFI_DEVICE_ERROR;
  }
  UINT32 SinkLanes = Efp->MaxLaneCountCaps & DP_LANE_COUNT_MASK;
  UINT32 Lanes = FiaLanes < SinkLanes ? FiaLanes : SinkLanes;
  Efp->AllowedLaneCount = (UINT8)(Lanes | (Efp->MaxLaneCountCaps & DP_LANE_COUNT_FLAGS));
  return EFI_SUCCESS;
}

// Steps from the capability reads on; AUX IO power is up.
EFI_STATUS DetectSink(DISPLAY_DEVICE* DisplayDevice, EFP_PRIVATE_DATA* Efp) {
  if (EFI_ERROR(DpInitializePort(DisplayDevice))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DpInitializePort() failed]\n", "DpDetectDisplayDevice"));
    return EFI_NOT_FOUND;
  }
  DisplayDevice->Attached = DpIsDisplayAttached(DisplayDevice) ? 1 : 0;
  if (DisplayDevice->Attached == 0) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = AcquireEdid(DisplayDevice, Efp);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Efp->PanelColorDepth = GetPanelColorDepth(DisplayDevice);
  Status = LimitLanes(DisplayDevice, Efp);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP Detection successful for port: %a]\n", "DpDetectDisplayDevice",
         DdiName(DisplayDevice->DdiType)));
  return EFI_SUCCESS;
}

// After a failed detection a Type-C or legacy port's PHY goes back to its
// other users.
VOID ForgetConnection(DISPLAY_DEVICE* DisplayDevice, EFP_PRIVATE_DATA* Efp) {
  if (Efp->TypeCPortState == TC_PORT_STATE_TYPEC || Efp->TypeCPortState == TC_PORT_STATE_LEGACY) {
    Efp->TypeCPortState = TC_PORT_STATE_NONE;
    DpReleaseTypeCPhy(DisplayDevice->DdiType);
  }
}

}  // namespace

UINT32 DpLaneCountFromFiaMask(UINT8 LaneMask) {
  switch (LaneMask) {
    case 0x1:
    case 0x2:
    case 0x4:
    case 0x8: return 1;
    case 0x3:
    case 0xC: return 2;
    case 0xF: return 4;
    default: return 0;
  }
}

EFI_STATUS DpDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = DpEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid display device]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Ddi = DisplayDevice->DdiType;
  DisplayDevice->Attached = 0;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Detecting DP display on port: %a]\n", __func__, DdiName(Ddi)));
  if (IsHDPortEnabled(Ddi)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[%a is being used as a debug port. GOP will not enable this port.]\n", __func__,
           DdiName(Ddi)));
    return EFI_DEVICE_ERROR;
  }

  // A buffer earlier firmware left running keeps its connection: nothing is
  // set up, checked or powered for it here.
  const BOOLEAN Running = (BOOLEAN)(IsPortEnabled(Ddi) != 0);
  EFI_STATUS Status;
  if (!Running) {
    DpSetupHpdRegs(DisplayDevice);
    Status = DpCheckLiveStatus(DisplayDevice);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DpCheckLiveStatus() failed]\n", __func__));
      return Status;
    }
  }
  const BOOLEAN SwitchAuxPower = (BOOLEAN)(!Running && SimulationMode == 0);
  if (SwitchAuxPower) {
    Status = EnableAuxIOPower(Efp->AuxChannel, Efp->TypeCPortState);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnableAuxIoPower() failed.]\n", __func__));
      // The PHY the live check took is of no use without AUX.
      ForgetConnection(DisplayDevice, Efp);
      return Status;
    }
  }

  Status = DetectSink(DisplayDevice, Efp);

  // The AUX channel is powered again for the enable; an FLX channel stays up
  // while its sink is there.
  if (SwitchAuxPower && (Efp->TypeCPortState != TC_PORT_STATE_FLX || EFI_ERROR(Status))) {
    DisableAuxIOPower(Efp->AuxChannel, Efp->TypeCPortState);
  }
  if (EFI_ERROR(Status)) {
    ForgetConnection(DisplayDevice, Efp);
  }
  return Status;
}

EFI_STATUS DpInitializePort(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = DpEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid display device]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  if (IsPortEnabled(DisplayDevice->DdiType) != 0) {
    if (DisplayDevice->DdiType != DdiTypeB) {
      Efp->TypeCPortState = RunningPortState(DisplayDevice, Efp);
    }
    UINT8 Interval = 0;
    Status = DpcdRead(Efp, DPCD_TRAINING_AUX_RD_INTERVAL, &Interval);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed]\n", __func__));
      return Status;
    }
    Efp->ExtendedReceiverCaps = (Interval & DPCD_EXTENDED_RECEIVER_CAP) != 0 ? 1 : 0;
  } else {
    Status = WakeSink(Efp);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  Status = ReadDownspread(Efp);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = DpcdRead(Efp, CapabilityAddress(Efp, DPCD_MAX_LINK_RATE), &Efp->MaxLinkRate);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed]\n", __func__));
    return Status;
  }
  Status = DpcdRead(Efp, DPCD_MAX_LANE_COUNT, &Efp->MaxLaneCountCaps);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed]\n", __func__));
    return Status;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Maximum Link Rate for DP is 0x%x]\n", __func__, Efp->MaxLinkRate));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Panel Lane Count for DP is %d]\n", __func__,
         Efp->MaxLaneCountCaps & DP_LANE_COUNT_MASK));
  return EFI_SUCCESS;
}

BOOLEAN DpIsDisplayAttached(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = DpEfpData(DisplayDevice);
  if (Efp == NULL) {
    return FALSE;
  }
  if (Efp->EdidSupported == 0) {
    return TRUE;
  }
  UINT8 Header[EDID_HEADER_SIZE];
  if (EFI_ERROR(I2CReadOverAux(Efp->AuxChannel, EDID_HEADER_SIZE, Efp->TypeCPortState, Header))) {
    DEBUG((DEBUG_WARN, "[WARNING]:[%a()]:[I2CReadOverAux transaction failed]\n", __func__));
  } else if (EFI_ERROR(VerifyEdidHeader(Header))) {
    DEBUG((DEBUG_WARN, "[WARNING]:[%a()]:[VerifyEdidHeader failed]\n", __func__));
  } else {
    return TRUE;
  }

  // No EDID: a VGA converter answers with its downstream port and the count
  // of monitors behind it.
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Check if EDIDless VGA is connected]\n", __func__));
  UINT8 Downstream = 0;
  UINT8 SinkCount = 0;
  if (EFI_ERROR(DpcdRead(Efp, CapabilityAddress(Efp, DPCD_DOWN_STREAM_PORT_PRESENT), &Downstream)) ||
      EFI_ERROR(DpcdRead(Efp, DPCD_SINK_COUNT, &SinkCount))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux Transaction failed]\n", __func__));
    return FALSE;
  }
  if ((Downstream & (DPCD_BRANCH_PRESENT | DPCD_DOWNSTREAM_TYPE_MASK)) !=
          (DPCD_BRANCH_PRESENT | DPCD_DOWNSTREAM_TYPE_VGA) ||
      (SinkCount & DPCD_SINK_COUNT_MASK) == 0) {
    return FALSE;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[EDIDless VGA is connected]\n", __func__));
  return TRUE;
}

BOOLEAN IsEdidLessDownstreamDeviceConnected(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = DpEfpData(DisplayDevice);
  if (Efp == NULL) {
    return FALSE;
  }
  UINT8 Downstream = 0;
  if (EFI_ERROR(DpcdRead(Efp, CapabilityAddress(Efp, DPCD_DOWN_STREAM_PORT_PRESENT), &Downstream))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux Transaction failed]\n", __func__));
    return FALSE;
  }
  return (BOOLEAN)((Downstream & DPCD_DOWNSTREAM_TYPE_MASK) == DPCD_DOWNSTREAM_TYPE_VGA);
}

UINT32 DpGetMaxPixelClock(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = DpEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid display device]\n", __func__));
    return 0;
  }
  const UINT8 PortRate = CalculatePortMaxLinkRateDpcd();
  const UINT32 LinkRate = Efp->MaxLinkRate < PortRate ? Efp->MaxLinkRate : PortRate;
  const UINT32 LinkClock = DpLinkClockOfCode(LinkRate);
  if (LinkClock == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unsupported Link rate by panel]\n", __func__));
    return 0;
  }
  const UINT32 Lanes = Efp->AllowedLaneCount & DP_LANE_COUNT_MASK;
  const UINT32 Depth = Efp->PanelColorDepth;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[LinkRate = %d Mbps, AllowedLaneCount = %d, PanelColorDepth = %d]\n", __func__,
         LinkClock / 1000, Lanes, Depth));
  if (Depth == 0) {
    // A display without a colour depth carries no pixels.
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[PanelColorDepth is 0]\n", __func__));
    return 0;
  }
  const UINT32 MaxPixelClock = Lanes * LinkClock * 8 / (Depth * 10);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DpMaxPixelClock = %d KHz]\n", __func__, MaxPixelClock));
  return MaxPixelClock;
}
