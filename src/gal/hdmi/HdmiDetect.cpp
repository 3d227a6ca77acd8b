// HDMI and DVI detection: the port's hot-plug set-up and live status, the
// EDID, HDMI versus DVI by the sink's audio support, the HDMI Forum
// capabilities and the SCDC version handshake.
#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GfxMmio.h"
#include "gal/edid/Edid.h"
#include "gal/hdmi/Gmbus.h"
#include "gal/hdmi/Hdmi.h"
#include "gal/pipeline/Port.h"

namespace {

// Live state bit of each port in the south interrupt registers, and its
// hot-plug detect enable bit; 0 for a port HDMI cannot use.
constexpr UINT32 kLiveStateBit[DDI_TYPE_COUNT] = {0, 0x20000, 0x1000000, 0x2000000, 0x4000000, 0x8000000, 0, 0};
constexpr UINT32 kHotplugEnableBit[DDI_TYPE_COUNT] = {0, 0x80, 0x8, 0x80, 0x800, 0x8000, 0, 0};

constexpr CHAR16 kUnknownPortName[] = u"Unknown";
constexpr const CHAR16* kPortNames[DDI_TYPE_COUNT] = {u"Ddi-A", u"Ddi-B", u"Ddi-C",     u"Ddi-D",
                                                      u"Ddi-E", u"Ddi-F", u"DdiMipi-A", u"DdiMipi-C"};

// The CEA-861 extension in the block after the base block.
constexpr UINT32 kCeaTagOffset = 0x80;
constexpr UINT32 kCeaRevisionOffset = 0x81;
constexpr UINT32 kCeaDtdStartOffset = 0x82;
constexpr UINT32 kCeaDataBlocksOffset = 0x84;
constexpr UINT32 kCeaBlockEnd = 0x100;
constexpr UINT8 kCeaExtensionTag = 0x02;
constexpr UINT8 kCeaRevision3 = 0x03;
constexpr UINT8 kDataBlockTagMask = 0xE0;
constexpr UINT8 kDataBlockLengthMask = 0x1F;
constexpr UINT8 kAudioDataBlockTag = 0x20;
constexpr UINT8 kVendorDataBlockTag = 0x60;
// HDMI Forum block: OUI at +1..+3, version, max TMDS character rate and the
// flags byte at +4..+6, one more byte at +7.
constexpr UINT32 kOuiBytes = 3;
constexpr UINT32 kHfVsdbCapabilityOffset = 4;
constexpr UINT32 kHfVsdbCapabilityBytes = 4;
constexpr UINT8 kHfVsdbLte340ScrambleBit = 0x08;
constexpr UINT8 kHfVsdbScdcPresentBit = 0x80;
constexpr UINT8 kHfVsdbReadRequestBit = 0x40;

// A byte of the sink's EDID, read from the sink; 0 when the read fails.
UINT8 ReadSinkEdidByte(UINT8 Pin, UINT32 Offset) {
  UINT8 Byte = 0;
  (VOID) GmbusRead(GMBUS_EDID_SLAVE, Pin, Offset, 1, &Byte);
  return Byte;
}

// Walks the data blocks of the sink's CEA extension, reading every byte from
// the sink. Only blocks that lie wholly inside the data-block collection, and
// the collection only as far as the extension block reaches, are visited: the
// length bytes come from the sink and may be wrong.
struct CEA_BLOCK_WALK {
  UINT8 Pin;
  UINT32 Next;  // offset of the next block's header
  UINT32 End;   // end of the collection
};

BOOLEAN CeaWalkStart(DISPLAY_DEVICE* DisplayDevice, UINT8 Pin, CEA_BLOCK_WALK* Walk) {
  if (DisplayDevice->Edid == NULL || DisplayDevice->EdidSize < EDID_BLOCK_SIZE ||
      DisplayDevice->Edid[EDID_OFFSET_EXTENSIONS] == 0) {
    return FALSE;
  }
  if (ReadSinkEdidByte(Pin, kCeaTagOffset) != kCeaExtensionTag) {
    return FALSE;
  }
  if (ReadSinkEdidByte(Pin, kCeaRevisionOffset) != kCeaRevision3) {
    return FALSE;
  }
  UINT32 End = kCeaTagOffset + ReadSinkEdidByte(Pin, kCeaDtdStartOffset);
  if (End > kCeaBlockEnd) {
    End = kCeaBlockEnd;
  }
  Walk->Pin = Pin;
  Walk->Next = kCeaDataBlocksOffset;
  Walk->End = End;
  return (BOOLEAN)(End > kCeaDataBlocksOffset);
}

// The next block: its offset and header byte. FALSE at the end of the
// collection or at a block that runs past it.
BOOLEAN CeaWalkNext(CEA_BLOCK_WALK* Walk, UINT32* Offset, UINT8* Header) {
  if (Walk->Next >= Walk->End) {
    return FALSE;
  }
  UINT8 Byte = ReadSinkEdidByte(Walk->Pin, Walk->Next);
  UINT32 Following = Walk->Next + (Byte & kDataBlockLengthMask) + 1;
  if (Following > Walk->End) {
    return FALSE;
  }
  *Offset = Walk->Next;
  *Header = Byte;
  Walk->Next = Following;
  return TRUE;
}

// Hot-plug detect enable bit and, when asked for, the interrupt's unmask and
// enable. The port is known to be one HDMI can use.
VOID SetupHpd(const EFP_PRIVATE_DATA* Efp, UINT32 Ddi) {
  UINT32 Control = Ddi == DdiTypeB ? SHOTPLUG_CTL_DDI_REG : SHOTPLUG_CTL_TC_REG;
  // The status bits of every port in the register are write-1-to-clear:
  // they are written as 0, so no other port's pending event is lost.
  UINT32 StatusBits = Ddi == DdiTypeB ? SHOTPLUG_CTL_DDI_STATUS_BITS : SHOTPLUG_CTL_TC_STATUS_BITS;
  GfxMmioAndThenOr32(Control, ~StatusBits, kHotplugEnableBit[Ddi]);
  if (Efp->HpdInterruptEnable != 0) {
    GfxMmioAnd32(SDE_INTERRUPT_MASK_REG, ~kLiveStateBit[Ddi]);
    GfxMmioOr32(SDE_INTERRUPT_ENABLE_REG, kLiveStateBit[Ddi]);
  }
}

// SCDC version handshake of an HDMI 2.x sink: the source announces version 1
// and turns read requests off. The sink's answers are not checked.
VOID ScdcHandshake(UINT8 Pin) {
  UINT8 SinkVersion = 0;
  (VOID) GmbusRead(GMBUS_SCDC_SLAVE_READ, Pin, SCDC_SINK_VERSION, 1, &SinkVersion);
  if (SinkVersion == 1) {
    UINT8 Value = 1;
    (VOID) GmBusI2CWrite(Pin, SCDC_SOURCE_VERSION, &Value);
    Value = 0;
    (VOID) GmBusI2CWrite(Pin, SCDC_CONFIG_0, &Value);
  }
}

// The EDID the display is detected with: read from the sink, or made from
// the VBT's timing when the connector does without one.
EFI_STATUS AcquireEdid(DISPLAY_DEVICE* DisplayDevice, const EFP_PRIVATE_DATA* Efp) {
  if (Efp->EdidSupported == 0) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Edid Read disabled create fake EDID]\n", "HdmiDetectDisplayDevice"));
    (VOID) EFPCreateFakeEdid(DisplayDevice);
    return EFI_SUCCESS;
  }
  // An EDID of an earlier detection of this record is replaced.
  if (DisplayDevice->Edid != NULL) {
    FreePool(DisplayDevice->Edid);
    DisplayDevice->Edid = NULL;
    DisplayDevice->EdidSize = 0;
  }
  EFI_STATUS Status = ReadEDID(DisplayDevice, &DisplayDevice->Edid, &DisplayDevice->EdidSize);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[ReadEdid () failed]\n", "HdmiDetectDisplayDevice"));
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// HDMI needs a sink with audio, DVI one without.
EFI_STATUS CheckDisplayKind(DISPLAY_DEVICE* DisplayDevice) {
  BOOLEAN Audio = HdmiIsAudioSupported(DisplayDevice);
  if (DisplayDevice->DisplayType == DisplayTypeHdmi && !Audio) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[HDMI Detection failed. No Audio block found in EDID]\n",
           "HdmiDetectDisplayDevice"));
    return EFI_NOT_FOUND;
  }
  if (DisplayDevice->DisplayType == DisplayTypeDvi && Audio) {
    DEBUG(
        (DEBUG_ERROR, "[ERROR]:[%a()]:[DVI Detection failed. Audio block found in EDID]\n", "HdmiDetectDisplayDevice"));
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFP_PRIVATE_DATA* HdmiEfpData(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL || DisplayDevice->DeviceClass != DeviceClassEfp || DisplayDevice->PrivateData == NULL ||
      DisplayDevice->PrivateDataSize < sizeof(EFP_PRIVATE_DATA)) {
    return NULL;
  }
  return (EFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
}

const CHAR16* HdmiPortName(UINT32 DdiType) { return DdiType < DDI_TYPE_COUNT ? kPortNames[DdiType] : kUnknownPortName; }

VOID HdmiSetupHpdRegs(DISPLAY_DEVICE* DisplayDevice) {
  const EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return;
  }
  UINT32 Ddi = DisplayDevice->DdiType;
  if (Ddi >= DDI_TYPE_COUNT || kLiveStateBit[Ddi] == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unknown DDI Type]\n", __func__));
    if (Efp->HpdInterruptEnable != 0) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unknown DDI Type]\n", __func__));
    }
    return;
  }
  SetupHpd(Efp, Ddi);
}

EFI_STATUS HdmiCheckLiveStatus(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Ddi = DisplayDevice->DdiType;
  if (SimulationMode != 0) {
    if (Ddi != DdiTypeB) {
      Efp->TypeCPortState = TC_PORT_STATE_LEGACY;
    }
    return EFI_SUCCESS;
  }
  UINT32 Status = GfxMmioRead32(SDE_INTERRUPT_STATUS_REG);
  UINT32 LiveBit = 0;
  UINT32 PhyModeBit = 0;
  if (Ddi >= DDI_TYPE_COUNT || kLiveStateBit[Ddi] == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type]\n", __func__));
  } else {
    LiveBit = kLiveStateBit[Ddi];
    if (Ddi != DdiTypeB) {
      Efp->TypeCPortState = TC_PORT_STATE_LEGACY;
      PhyModeBit = 1U << (Ddi - DdiTypeC);
    }
  }
  if ((Status & LiveBit) == 0) {
    Efp->TypeCPortState = TC_PORT_STATE_NONE;
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Live Status Bit is not set for HDMI]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  if (Ddi == DdiTypeB) {
    return EFI_SUCCESS;
  }
  if (GfxMmioPoll32(TC_PHY_MODE_STATUS_REG, PhyModeBit, PhyModeBit, TC_PHY_MODE_POLL_BUDGET_US,
                    TC_PHY_MODE_POLL_INTERVAL_US, GfxPollSameInSimulation) != EFI_SUCCESS) {
    Efp->TypeCPortState = TC_PORT_STATE_NONE;
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Time-out while checking for Port PHY Mode status]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

BOOLEAN HdmiIsDisplayAttached(DISPLAY_DEVICE* DisplayDevice) {
  const EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return FALSE;
  }
  if (Efp->EdidSupported == 0) {
    return TRUE;
  }
  UINT8 Header[EDID_HEADER_SIZE] = {0};
  if (EFI_ERROR(GmbusRead(GMBUS_EDID_SLAVE, Efp->GmbusPin, 0, EDID_HEADER_SIZE, Header))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GmbusRead() failed]\n", __func__));
    return FALSE;
  }
  if (EFI_ERROR(VerifyEdidHeader(Header))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[VerifyEdidHeader() failed]\n", __func__));
    return FALSE;
  }
  return TRUE;
}

BOOLEAN HdmiIsAudioSupported(DISPLAY_DEVICE* DisplayDevice) {
  const EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return FALSE;
  }
  CEA_BLOCK_WALK Walk;
  if (!CeaWalkStart(DisplayDevice, Efp->GmbusPin, &Walk)) {
    return FALSE;
  }
  UINT32 Offset = 0;
  UINT8 Header = 0;
  while (CeaWalkNext(&Walk, &Offset, &Header)) {
    if ((Header & kDataBlockTagMask) == kAudioDataBlockTag) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID HdmiReadHfVsdb(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return;
  }
  Efp->HfVsdbOui = 0;
  Efp->HfVsdbVersion = 0;
  Efp->HfVsdbMaxTmdsCharRate = 0;
  Efp->HfVsdbFlags = (UINT8)(Efp->HfVsdbFlags & ~HF_VSDB_FLAGS_MASK);

  CEA_BLOCK_WALK Walk;
  if (!CeaWalkStart(DisplayDevice, Efp->GmbusPin, &Walk)) {
    return;
  }
  UINT32 Block = 0;
  UINT8 Header = 0;
  BOOLEAN Found = FALSE;
  while (!Found && CeaWalkNext(&Walk, &Block, &Header)) {
    // A vendor block short of the OUI and the four capability bytes is not
    // an HDMI Forum block: its reads would take the next block's bytes.
    UINT32 Length = Header & kDataBlockLengthMask;
    if ((Header & kDataBlockTagMask) != kVendorDataBlockTag ||
        Length < kHfVsdbCapabilityOffset - 1 + kHfVsdbCapabilityBytes) {
      continue;
    }
    UINT8 Oui[kOuiBytes] = {0};
    (VOID) GmbusRead(GMBUS_EDID_SLAVE, Efp->GmbusPin, Block + 1, kOuiBytes, Oui);
    Efp->HfVsdbOui = (UINT32)Oui[0] | ((UINT32)Oui[1] << 8) | ((UINT32)Oui[2] << 16);
    if (Efp->HfVsdbOui == HF_VSDB_OUI) {
      Found = TRUE;
    } else {
      Efp->HfVsdbOui = 0;
    }
  }
  if (!Found) {
    return;
  }
  UINT8 Capabilities[kHfVsdbCapabilityBytes] = {0};
  (VOID)
      GmbusRead(GMBUS_EDID_SLAVE, Efp->GmbusPin, Block + kHfVsdbCapabilityOffset, kHfVsdbCapabilityBytes, Capabilities);
  Efp->HfVsdbVersion = Capabilities[0];
  Efp->HfVsdbMaxTmdsCharRate = Capabilities[1];
  UINT8 Flags = 0;
  if ((Capabilities[2] & kHfVsdbLte340ScrambleBit) != 0) {
    Flags |= HF_VSDB_FLAG_LTE_340_SCRAMBLE;
  }
  if ((Capabilities[2] & kHfVsdbScdcPresentBit) != 0) {
    Flags |= HF_VSDB_FLAG_SCDC_PRESENT;
  }
  if ((Capabilities[2] & kHfVsdbReadRequestBit) != 0) {
    Flags |= HF_VSDB_FLAG_READ_REQUEST;
  }
  Efp->HfVsdbFlags = (UINT8)(Efp->HfVsdbFlags | Flags);
}

BOOLEAN HdmiHfVsdbPresent(const EFP_PRIVATE_DATA* Efp) {
  return (BOOLEAN)(Efp != NULL && Efp->HfVsdbVersion == HF_VSDB_VERSION_1 && Efp->HfVsdbOui == HF_VSDB_OUI);
}

BOOLEAN HdmiIsScramblingInUse(const EFP_PRIVATE_DATA* Efp) {
  if (!HdmiHfVsdbPresent(Efp)) {
    return FALSE;
  }
  return (BOOLEAN)((UINT32)Efp->HfVsdbMaxTmdsCharRate * HF_VSDB_TMDS_RATE_UNIT_MHZ > 340 ||
                   (Efp->HfVsdbFlags & HF_VSDB_FLAG_LTE_340_SCRAMBLE) != 0);
}

EFI_STATUS HdmiDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Ddi = DisplayDevice->DdiType;
  DisplayDevice->Attached = 0;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Detecting HDMI display for Port: %s]\n", __func__, HdmiPortName(Ddi)));
  if (IsHDPortEnabled(Ddi)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[%s is being used as a debug port. GOP will not enable this port.]\n", __func__,
           HdmiPortName(Ddi)));
    return EFI_DEVICE_ERROR;
  }

  // A port that earlier firmware left lit carries its display already.
  if (IsPortEnabled(Ddi) != 0) {
    if (Ddi != DdiTypeB) {
      Efp->TypeCPortState = TC_PORT_STATE_LEGACY;
    }
  } else {
    HdmiSetupHpdRegs(DisplayDevice);
    EFI_STATUS Status = HdmiCheckLiveStatus(DisplayDevice);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[HdmiCheckLiveStatus() failed]\n", __func__));
      return Status;
    }
  }

  DisplayDevice->Attached = HdmiIsDisplayAttached(DisplayDevice) ? 1 : 0;
  if (DisplayDevice->Attached == 0) {
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(AcquireEdid(DisplayDevice, Efp))) {
    DisplayDevice->Attached = 0;
    return EFI_NOT_FOUND;
  }
  if (SimulationMode == 0 && EFI_ERROR(CheckDisplayKind(DisplayDevice))) {
    DisplayDevice->Attached = 0;
    return EFI_NOT_FOUND;
  }

  HdmiReadHfVsdb(DisplayDevice);
  if (HdmiHfVsdbPresent(Efp) && (Efp->HfVsdbFlags & HF_VSDB_FLAG_SCDC_PRESENT) != 0) {
    ScdcHandshake(Efp->GmbusPin);
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HDMI/DVI Detection successful for Port: %s]\n", __func__, HdmiPortName(Ddi)));
  return EFI_SUCCESS;
}
