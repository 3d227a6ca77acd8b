/*
 * Turns the connectors declared in the VBT into three linked lists: supported displays, copies of
 * those found attached, and child devices that point to attached displays. Each list is built from
 * the one before it, so enumeration runs in that order and freeing runs in reverse. Attached
 * copies own their EDID and private data but share the MIPI buffers of the supported record, which
 * alone frees them. Slot bits tie displays to the VBT's display configurations, which decide the
 * displays a child shows. If nothing is attached and the VBT asks for it, a DVI display is added
 * without detection.
 */
#include "driver/DisplayManager.h"

#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "base/ModuleState.h"
#include "driver/PlatformPolicy.h"
#include "driver/VbtManager.h"
#include "gal/core/GalDetect.h"
#include "gal/hdmi/GmbusPins.h"

// A head that points to itself is an empty circular list, so the lists can be walked or freed
// before the first enumeration.
MODULE_STATE constinit LIST_ENTRY mSupportedDisplays = {&mSupportedDisplays, &mSupportedDisplays};
MODULE_STATE constinit LIST_ENTRY mAttachedDisplays = {&mAttachedDisplays, &mAttachedDisplays};
MODULE_STATE constinit LIST_ENTRY mDxeGfxChildDeviceList = {&mDxeGfxChildDeviceList, &mDxeGfxChildDeviceList};

namespace {

// Names the private-data helpers log under: the lines belong to the
// operation that fills the record.
constexpr const CHAR8 kEnumerateLfpPrivateData[] = "EnumerateLFPPrivateData";

// The display types a connector of a block 2 device type carries, in the
// order their records are created (at most three per connector).
struct CONNECTOR_CLASS {
  // Compared as a whole 16-bit value, not as a set of flags.
  UINT16 DeviceType;
  const CHAR8* LogLine;
  // Just the first DisplayCount entries of DisplayTypes are meaningful; the rest are zero-filled
  // by the initializer.
  UINT32 DisplayCount;
  UINT32 DisplayTypes[3];
};

// One connector can yield several records: VBT_DEVICE_TYPE_DP_HDMI_DVI gives DP, then HDMI, then
// DVI. A new device type needs a row here, or EnumerateSupportedDisplays skips its block 2 entry.
constexpr CONNECTOR_CLASS kConnectorClasses[] = {
    {VBT_DEVICE_TYPE_MIPI, "[INFO]:[%a()]:[Display class is: MIPI only.]\n", 1, {DisplayTypeMipi}},
    {VBT_DEVICE_TYPE_EDP, "[INFO]:[%a()]:[Display class is: EDP only.]\n", 1, {DisplayTypeEdp}},
    {VBT_DEVICE_TYPE_HDMI_DVI, "[INFO]:[%a()]:[Display class is: HDMI_DVI.]\n", 2, {DisplayTypeHdmi, DisplayTypeDvi}},
    {VBT_DEVICE_TYPE_DP_HDMI_DVI,
     "[INFO]:[%a()]:[Display class is: DP with HDMI and DVI.]\n",
     3,
     {DisplayTypeDp, DisplayTypeHdmi, DisplayTypeDvi}},
    {VBT_DEVICE_TYPE_DP, "[INFO]:[%a()]:[Display class is: DP only.]\n", 1, {DisplayTypeDp}},
    {VBT_DEVICE_TYPE_DVI, "[INFO]:[%a()]:[Display class is: DVI only.]\n", 1, {DisplayTypeDvi}},
    {VBT_DEVICE_TYPE_DP_DVI, "[INFO]:[%a()]:[Display class is: DP with DVI.]\n", 2, {DisplayTypeDp, DisplayTypeDvi}},
};

// NULL marks a device type without a row, and the enumeration then passes over that connector.
const CONNECTOR_CLASS* ConnectorClassOf(UINT16 DeviceType) {
  for (const CONNECTOR_CLASS& Class : kConnectorClasses) {
    if (Class.DeviceType == DeviceType) {
      return &Class;
    }
  }
  return NULL;
}

// This choice decides which private-data structure a display gets, so it has to agree with the
// casts made in the two private-data fillers.
BOOLEAN IsLfpType(UINT32 DisplayType) {
  return (BOOLEAN)(DisplayType == DisplayTypeEdp || DisplayType == DisplayTypeMipi);
}

// EFP index of a block 2 handle; a handle that is no EFP slot gives 0.
UINT64 EfpIndexOfHandle(UINT16 Handle) {
  for (UINT32 Index = 0; Index < EFP_INDEX_COUNT; Index++) {
    if (Handle == mEfpSlotBits[Index]) {
      return Index;
    }
  }
  // Index 0 is also a real slot, so the result alone does not show whether the handle was found.
  return 0;
}

// Reduces a flag to 0 or 1 whatever its position: Value 0x28 with Mask 0x20 gives 1, not 0x20.
UINT8 Bit(UINT8 Value, UINT8 Mask) { return (UINT8)((Value & Mask) != 0); }

// Frees a display record with what it owns: its EDID, the buffers a MIPI
// panel's private data copied from the VBT (only when the record owns them,
// i.e. it is a supported display, not a copy) and its private data.
VOID FreeDisplayDevice(DISPLAY_DEVICE* DisplayDevice, BOOLEAN OwnsMipiBuffers) {
  // Pointers are tested one by one because a record can arrive partly filled after a failed
  // allocation.
  if (DisplayDevice->Edid != NULL) {
    FreePool(DisplayDevice->Edid);
  }
  // The MIPI buffer pointers live inside the private data, so they are released before it. The
  // type test matters because the cast holds just for built-in panel records.
  if (OwnsMipiBuffers && DisplayDevice->DisplayType == DisplayTypeMipi && DisplayDevice->PrivateData != NULL) {
    LFP_PRIVATE_DATA* Lfp = (LFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
    if (Lfp->MipiConfig != NULL) {
      FreePool(Lfp->MipiConfig);
    }
    if (Lfp->MipiPps != NULL) {
      FreePool(Lfp->MipiPps);
    }
    if (Lfp->MipiPwmBacklightDelays != NULL) {
      FreePool(Lfp->MipiPwmBacklightDelays);
    }
  }
  if (DisplayDevice->PrivateData != NULL) {
    FreePool(DisplayDevice->PrivateData);
  }
  FreePool(DisplayDevice);
}

VOID FreeDisplayList(LIST_ENTRY* List, BOOLEAN OwnsMipiBuffers) {
  while (!IsListEmpty(List)) {
    LIST_ENTRY* Node = GetFirstNode(List);
    DISPLAY_DEVICE* DisplayDevice = DISPLAY_DEVICE_FROM_LINK(Node);
    // Unlinking comes before the signature check, so the loop moves on even past a bad record, and
    // before the free, because the link is part of the record itself.
    RemoveEntryList(Node);
    if (DisplayDevice == NULL) {
      // Not a display record: nothing in it can be trusted, so it is only
      // unlinked.
      DEBUG(
          (DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Display list holds a record without the DDEV signature]\n", __func__));
      continue;
    }
    FreeDisplayDevice(DisplayDevice, OwnsMipiBuffers);
  }
}

// The VBT counts delays in units of 100 microseconds; a value of 25 is logged as 2500.
VOID LogLfpDelay(const CHAR8* Format, UINT32 Delay100Us) {
  DEBUG((DEBUG_INFO, Format, kEnumerateLfpPrivateData, Delay100Us * 100));
}

// Fast-link-training codes: rate 0/1/2 -> link rate 6/10/20, lane 0/1/3 ->
// 1/2/4 lanes. An unknown code stays in the field as read.
VOID FillEdpFastLinkTraining(LFP_PRIVATE_DATA* Lfp, UINT16 Flt) {
  static constexpr UINT8 kRates[] = {6, 10, 20};
  // The word holds four nibbles. For example 0x2131 has rate code 1, lane code 3, pre-emphasis 1
  // and voltage swing 2, which is stored as rate 10 with 4 lanes.
  UINT8 RateCode = (UINT8)(Flt & 0xF);
  UINT8 LaneCode = (UINT8)((Flt >> 4) & 0xF);
  Lfp->FltPreEmphasis = (UINT8)((Flt >> 8) & 0xF);
  Lfp->FltVoltageSwing = (UINT8)((Flt >> 12) & 0xF);
  if (RateCode < sizeof(kRates)) {
    Lfp->FltDataRate = kRates[RateCode];
  } else {
    Lfp->FltDataRate = RateCode;
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DataRate.]\n", kEnumerateLfpPrivateData));
  }
  // Lane code 2 has no mapping: it falls to the last branch and is stored as 2 with an exception
  // line.
  if (LaneCode == 0) {
    Lfp->FltLaneCount = 1;
  } else if (LaneCode == 1) {
    Lfp->FltLaneCount = 2;
  } else if (LaneCode == 3) {
    Lfp->FltLaneCount = 4;
  } else {
    Lfp->FltLaneCount = LaneCode;
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid LaneCount.]\n", kEnumerateLfpPrivateData));
  }
  // These two lines print the raw codes, not the translated fields, so 4 lanes appear as 0x3.
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Edp FLT DataRate     :0x%x]\n", kEnumerateLfpPrivateData, RateCode));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Edp FLT Lanecount    :0x%x]\n", kEnumerateLfpPrivateData, LaneCode));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Edp FLT Preemphasis  :0x%x]\n", kEnumerateLfpPrivateData, Lfp->FltPreEmphasis));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Edp FLT VoltageSwing :0x%x]\n", kEnumerateLfpPrivateData, Lfp->FltVoltageSwing));
}

// One byte per panel holds both selections: 0x12 means source 2 and controller 1.
VOID FillPwmSelection(LFP_PRIVATE_DATA* Lfp, const VBT_BLOCK_PTR_TABLE* Vbt, UINT32 PanelIndex) {
  UINT8 Selection = VbtBlockRead8(Vbt->pBlock43Backlight, VBT_B43_PWM_SELECTION + PanelIndex);
  Lfp->PwmSourceSelection = (UINT8)(Selection & 0xF);
  Lfp->PwmControllerSelection = (UINT8)(Selection >> 4);
}

VOID FillEdpPrivateData(LFP_PRIVATE_DATA* Lfp, const VBT_CHILD_DEVICE* Child, const VBT_BLOCK_PTR_TABLE* Vbt,
                        UINT32 PanelIndex) {
  const UINT8* Edp = Vbt->pBlock27Edp;
  // Each panel has a run of five 16-bit delays, found by its index times the record size, and read
  // below at offsets 0 to 8.
  const UINT32 Timings = VBT_B27_POWER_TIMINGS + VBT_B27_POWER_TIMINGS_SIZE * PanelIndex;
  const UINT32 PwmDelays = VBT_B27_PWM_DELAYS_STRIDE * PanelIndex;

  Lfp->AuxChannel = Child->AuxChannel;
  // The two-bit code counts steps of 6 above 18: codes 0, 1, 2 and 3 give 18, 24, 30 and 36. For
  // panel 3 the field starts at bit 6.
  Lfp->PanelColorDepth = 18U + 6U * VbtBlockBits(Edp, VBT_B27_COLOR_DEPTH, 4, 2 * PanelIndex, 2);
  Lfp->IsT3OptimizationEnabled = VbtBlockBit(Edp, VBT_B27_T3_OPTIMIZATION, 2, PanelIndex);
  // The delays are stored as read, in units of 100 microseconds; just the log lines convert them.
  Lfp->PowerUpDelay = VbtBlockRead16(Edp, Timings + 0);
  Lfp->DataOnToBacklightDelay = VbtBlockRead16(Edp, Timings + 2);
  Lfp->BacklightOffToDataOffDelay = VbtBlockRead16(Edp, Timings + 4);
  Lfp->PowerDownDelay = VbtBlockRead16(Edp, Timings + 6);
  Lfp->PowerCycleDelay = VbtBlockRead16(Edp, Timings + 8);
  Lfp->PwmOnToBacklightDelay = VbtBlockRead16(Edp, VBT_B27_PWM_ON_TO_BACKLIGHT + PwmDelays);
  Lfp->BacklightOffToPwmOffDelay = VbtBlockRead16(Edp, VBT_B27_BACKLIGHT_TO_PWM_OFF + PwmDelays);
  FillPwmSelection(Lfp, Vbt, PanelIndex);
  // Four bits per panel, so the field of panel 5 starts at bit 20.
  Lfp->EdpSwingTableSelect = VbtBlockBits(Edp, VBT_B27_SWING_TABLE, 8, 4 * PanelIndex, 4);
  Lfp->FastLinkTrainingSupported = VbtBlockBit(Edp, VBT_B27_FLT_ENABLED, 2, PanelIndex);
  // For an older VBT the start-level fields stay 0 from the zeroed allocation, which reads as the
  // feature being off.
  if (GetBdbVersion() >= BDB_VERSION_VBT_START_LEVELS) {
    Lfp->UseVbtStartLevels = VbtBlockBit(Edp, VBT_B27_VBT_START_LEVELS, 2, PanelIndex);
    if (Lfp->UseVbtStartLevels == 1) {
      // The low nibble is pre-emphasis and the high nibble voltage swing: 0x21 gives 1 and 2.
      UINT8 Levels = VbtBlockRead8(Edp, VBT_B27_START_LEVELS + PanelIndex);
      Lfp->VbtStartPreEmphasis = (UINT8)(Levels & 0xF);
      Lfp->VbtStartVoltageSwing = (UINT8)(Levels >> 4);
    }
  }
  // Without fast link training the Flt fields remain zero, so FastLinkTrainingSupported has to be
  // checked before they are used.
  if (Lfp->FastLinkTrainingSupported == 1) {
    FillEdpFastLinkTraining(Lfp, VbtBlockRead16(Edp, VBT_B27_FLT_PARAMS + 2 * PanelIndex));
  }
  // This flag belongs to the connector, so it comes from the block 2 entry rather than from the
  // panel's block 27 data.
  Lfp->IsHpdInversionRequired = Bit(Child->PortFlags, VBT_CHILD_HPD_INVERSION);

  LogLfpDelay("[INFO]:[%a()]:[Edp Panel PowerUp Delay(uS) = %d]\n", Lfp->PowerUpDelay);
  LogLfpDelay("[INFO]:[%a()]:[Edp Data TurnOn To Panel Backlight Enable Delay(uS) = %d]\n",
              Lfp->DataOnToBacklightDelay);
  LogLfpDelay("[INFO]:[%a()]:[Edp Panel PwmOn To Backlight Enable Delay(uS) = %d]\n", Lfp->PwmOnToBacklightDelay);
  LogLfpDelay("[INFO]:[%a()]:[Edp Panel Backlight Disable To PwmOff Delay(uS) = %d]\n", Lfp->BacklightOffToPwmOffDelay);
  LogLfpDelay("[INFO]:[%a()]:[Edp Panel BacklightOff To Data TurnOff Delay(uS) = %d]\n",
              Lfp->BacklightOffToDataOffDelay);
  LogLfpDelay("[INFO]:[%a()]:[Edp Panel Power Down Delay(uS) = %d]\n", Lfp->PowerDownDelay);
  LogLfpDelay("[INFO]:[%a()]:[Edp Panel Power Cycle Delay(uS) = %d]\n", Lfp->PowerCycleDelay);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Edp Panel Color Depth  = %d bpp ]\n", kEnumerateLfpPrivateData,
         Lfp->PanelColorDepth));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Edp Panel IsT3OptimizationEnabled = %d ]\n", kEnumerateLfpPrivateData,
         Lfp->IsT3OptimizationEnabled));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Edp Panel IsHpdInversionRequired = %d ]\n", kEnumerateLfpPrivateData,
         Lfp->IsHpdInversionRequired));
}

// A pool copy of Length bytes at Offset of Block. A record the VBT does not
// hold wholly is handed on zero-filled (the DSI code then sees an unusable
// configuration rather than bytes from beyond the block). NULL only when the
// pool is exhausted.
UINT8* CopyMipiRecord(const UINT8* Block, UINT32 Offset, UINT32 Length) {
  // The buffer is zeroed up front because that is the content handed on when the copy fails.
  UINT8* Copy = (UINT8*)AllocateZeroPool(Length);
  // The order of the tests matters: no copy is tried without a buffer, and an absent block yields
  // the zeroed buffer without a log line here.
  if (Copy != NULL && !VbtBlockCopy(Copy, Block, Offset, Length) && Block != NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[MIPI record at block 52 offset %d is not in the VBT]\n",
           kEnumerateLfpPrivateData, Offset));
  }
  return Copy;
}

// The VBT as the panel of PanelIndex sees it. The per-panel tables have no
// entry beyond their last panel: an index past them would read the table that
// follows (panel names, brightness bytes, the MIPI power timings), so those
// tables read as absent blocks for it, as they do for a VBT without them.
VBT_BLOCK_PTR_TABLE PanelView(const VBT_BLOCK_PTR_TABLE* Vbt, UINT32 PanelIndex) {
  // The pointers are cleared in a local copy, so the shared block table keeps its blocks for other
  // readers.
  VBT_BLOCK_PTR_TABLE View = *Vbt;
  if (PanelIndex >= VBT_PANEL_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Panel index %d is beyond the VBT's panel tables]\n",
           kEnumerateLfpPrivateData, PanelIndex));
    View.pBlock27Edp = NULL;
    View.pBlock42LfpData = NULL;
    View.pBlock43Backlight = NULL;
  }
  // Block 52 has its own panel limit and is tested apart from the others. Blocks without a
  // per-panel limit here, such as 1, 40 and 53, stay visible.
  if (PanelIndex >= VBT_B52_PANEL_COUNT) {
    View.pBlock52MipiConfig = NULL;
  }
  return View;
}

// Formats 1 to 3 give 18 and format 4 gives 24. Anything else gives 0 with an error line, which
// includes format 0 from a zero-filled configuration.
UINT32 MipiColorDepth(UINT8 ColorFormat) {
  if (ColorFormat >= 1 && ColorFormat <= 3) {
    return 18;
  }
  if (ColorFormat == 4) {
    return 24;
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Incorrect MIPI Colour Format]\n", kEnumerateLfpPrivateData));
  return 0;
}

// MIPI panel fields. Returns FALSE when a buffer could not be allocated: the
// filling of the record ends there.
BOOLEAN FillMipiPrivateData(LFP_PRIVATE_DATA* Lfp, const VBT_BLOCK_PTR_TABLE* Vbt, UINT32 PanelIndex) {
  const UINT8* Mipi = Vbt->pBlock52MipiConfig;
  const UINT32 ConfigOffset = VBT_B52_FIRST_CONFIG + VBT_MIPI_CONFIG_SIZE * PanelIndex;
  // Remembered before the copy, because afterwards a zero-filled buffer cannot be told from a
  // configuration that really holds zeros.
  const BOOLEAN HasConfig = VbtBlockHasField(Mipi, ConfigOffset, VBT_MIPI_CONFIG_SIZE);
  if (!HasConfig) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[MIPI configuration of panel index %d is not in the VBT]\n",
           kEnumerateLfpPrivateData, PanelIndex));
  }
  // Each buffer is stored in the record as soon as it exists. When a later allocation fails,
  // FreeDisplayDevice can still find and release the earlier ones, so the early returns free
  // nothing.
  Lfp->MipiConfig = CopyMipiRecord(Mipi, ConfigOffset, VBT_MIPI_CONFIG_SIZE);
  if (Lfp->MipiConfig == NULL) {
    DEBUG((DEBUG_WARN, "[WARNING]:[%a()]:[No memory to allocate for MIPI_CONF]\n", kEnumerateLfpPrivateData));
    return FALSE;
  }
  Lfp->MipiPps = CopyMipiRecord(Mipi, VBT_B52_POWER_TIMINGS + VBT_MIPI_PPS_SIZE * PanelIndex, VBT_MIPI_PPS_SIZE);
  if (Lfp->MipiPps == NULL) {
    DEBUG((DEBUG_WARN, "[WARNING]:[%a()]:[No memory to allocate for MIPI_PPS]\n", kEnumerateLfpPrivateData));
    return FALSE;
  }
  Lfp->MipiPwmBacklightDelays =
      CopyMipiRecord(Mipi, VBT_B52_PWM_DELAYS + VBT_MIPI_PWM_DELAYS_SIZE * PanelIndex, VBT_MIPI_PWM_DELAYS_SIZE);
  if (Lfp->MipiPwmBacklightDelays == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[No memory to allocate for MIPI_PWM_BACKLIGHT_DELAYS]\n",
           kEnumerateLfpPrivateData));
    return FALSE;
  }
  FillPwmSelection(Lfp, Vbt, PanelIndex);

  // From here on the configuration is read from the copy, so a missing one decodes as zeros
  // instead of reading past the block.
  const UINT8* Config = Lfp->MipiConfig;
  UINT16 PanelId = ReadLe16(Config + VBT_MIPI_CONFIG_PANEL_ID);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Mipi Dsi Panel Identifier = 0x%x]\n", kEnumerateLfpPrivateData, PanelId));
  // A zero-filled stand-in for a missing record names no panel.
  if (HasConfig && Vbt->pBlock53MipiSeq != NULL && PanelId == 0) {
    // This points into the VBT block and is not a pool copy, so FreeDisplayDevice leaves it alone
    // and it must not outlive the VBT.
    Lfp->MipiSequenceBlock = Vbt->pBlock53MipiSeq;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Mipi Lfp Panel Index = 0x%x]\n", kEnumerateLfpPrivateData, PanelIndex));
  Lfp->GmbusPin = 1;

  const UINT32 ColorWord = ReadLe32(Config + VBT_MIPI_CONFIG_COLOR);
  Lfp->PanelColorDepth =
      MipiColorDepth((UINT8)((ColorWord >> VBT_MIPI_CONFIG_COLOR_SHIFT) & VBT_MIPI_CONFIG_COLOR_MASK));
  const UINT32 LaneWord = ReadLe16(Config + VBT_MIPI_CONFIG_LANES);
  // The field stores the lane count minus one: 3 means 4 lanes, and a zero-filled configuration
  // reports 1.
  const UINT32 Lanes = ((LaneWord >> VBT_MIPI_CONFIG_LANES_SHIFT) & VBT_MIPI_CONFIG_LANES_MASK) + 1;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Mipi Dsi Number Of Data Lanes = %d]\n", kEnumerateLfpPrivateData, Lanes));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Mipi Dsi Panel Color Depth = %d bpp]\n", kEnumerateLfpPrivateData,
         Lfp->PanelColorDepth));

  // Unlike the eDP delays, these get no fields of their own in the record; they stay in the two
  // buffers and are decoded here just for the log.
  const UINT8* Pps = Lfp->MipiPps;
  const UINT8* Pwm = Lfp->MipiPwmBacklightDelays;
  LogLfpDelay("[INFO]:[%a()]:[Mipi Dsi Panel PowerUp Delay(uS) = %d]\n", ReadLe16(Pps + 0));
  LogLfpDelay("[INFO]:[%a()]:[Mipi Dsi Data TurnOn To Panel Backlight Enable Delay(uS) = %d]\n", ReadLe16(Pps + 2));
  LogLfpDelay("[INFO]:[%a()]:[Mipi Dsi Panel PwmOn To Backlight Enable Delay(uS) = %d]\n", ReadLe16(Pwm + 0));
  LogLfpDelay("[INFO]:[%a()]:[Mipi Dsi Panel Backlight Disable To PwmOff Delay(uS) = %d]\n", ReadLe16(Pwm + 2));
  LogLfpDelay("[INFO]:[%a()]:[Mipi Dsi Panel BacklightOff To Data TurnOff Delay(uS) = %d]\n", ReadLe16(Pps + 4));
  LogLfpDelay("[INFO]:[%a()]:[Mipi Dsi Panel Power Down Delay(uS) = %d]\n", ReadLe16(Pps + 6));
  LogLfpDelay("[INFO]:[%a()]:[Mipi Dsi Panel Power Cycle Delay(uS) = %d]\n", ReadLe16(Pps + 8));
  return TRUE;
}

// Fields every built-in panel takes from blocks 1, 40, 42 and 43.
VOID FillCommonLfpPrivateData(LFP_PRIVATE_DATA* Lfp, const VBT_BLOCK_PTR_TABLE* Vbt, UINT32 PanelIndex) {
  const UINT8* LfpData = Vbt->pBlock42LfpData;
  const UINT8* Backlight = Vbt->pBlock43Backlight;
  // The index selects a fixed-size entry behind the start of each block's table; index 2 lies two
  // entry sizes past the first.
  const UINT32 LfpEntry = VBT_B42_FIRST_ENTRY + VBT_B42_ENTRY_SIZE * PanelIndex;
  const UINT32 BacklightEntry = VBT_B43_FIRST_ENTRY + VBT_B43_ENTRY_SIZE * PanelIndex;

  // With an older VBT the overlap keeps the 0 of the zeroed record.
  if (GetBdbVersion() >= BDB_VERSION_PIXEL_OVERLAP) {
    Lfp->PixelOverlap = VbtBlockRead8(LfpData, VBT_B42_PIXEL_OVERLAP + PanelIndex);
  }
  Lfp->Enable180DegRotation = Bit(VbtBlockRead8(Vbt->pBlock1Features, VBT_B1_FLAGS1), VBT_B1_FLAGS1_ROTATE_180);
  Lfp->EdidReadEnabled = Bit(VbtBlockRead8(Vbt->pBlock40LfpOptions, VBT_B40_FLAGS), VBT_B40_FLAGS_EDID_READ);
  // The results of these copies are not checked: data missing from the block leaves the zeroed
  // field, as in CopyMipiRecord.
  VbtBlockCopy(Lfp->PanelDtd, LfpData, LfpEntry + VBT_B42_ENTRY_DTD, VBT_DTD_SIZE);
  VbtBlockCopy(Lfp->PanelPnpId, LfpData, LfpEntry + VBT_B42_ENTRY_PNP, VBT_PNP_ID_SIZE);
  UINT8 BacklightFlags = VbtBlockRead8(Backlight, BacklightEntry + VBT_B43_ENTRY_FLAGS);
  // These two fields keep the masked bits in their place rather than becoming 0 or 1 through Bit,
  // so they are to be tested for zero or nonzero.
  Lfp->BacklightControlMethod = (UINT8)(BacklightFlags & VBT_B43_CONTROL_METHOD);
  Lfp->BacklightInverterPolarity = (UINT8)(BacklightFlags & VBT_B43_INVERTER_POLARITY);
  Lfp->PwmFreq = VbtBlockRead16(Backlight, BacklightEntry + VBT_B43_ENTRY_PWM_FREQ);
  Lfp->CurrentBacklightBrightnessValue = VbtBlockRead8(Backlight, VBT_B43_CURRENT_BRIGHTNESS + PanelIndex);
  Lfp->MinBrightness = VbtBlockRead8(Backlight, BacklightEntry + VBT_B43_ENTRY_MIN_BRIGHTNESS);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[LfpPrivateData->BacklightControlMethod  = %d ]\n", kEnumerateLfpPrivateData,
         Lfp->BacklightControlMethod));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[LfpPrivateData->BacklightInverterPolarity  = %d ]\n", kEnumerateLfpPrivateData,
         Lfp->BacklightInverterPolarity));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[LfpPrivateData->PwmFreq  = %dHz ]\n", kEnumerateLfpPrivateData, Lfp->PwmFreq));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[LfpPrivateData->CurrentBacklightBrightnessValue  = %d ]\n",
         kEnumerateLfpPrivateData, Lfp->CurrentBacklightBrightnessValue));
  // The PWM selections were set by the eDP or MIPI filler, so that one has to run first for these
  // lines to show them. A display of neither type logs 0.
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[LfpPrivateData->PwmSourceSelection  = %d ]\n", kEnumerateLfpPrivateData,
         Lfp->PwmSourceSelection));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[LfpPrivateData->PwmControllerSelection  = %d ]\n", kEnumerateLfpPrivateData,
         Lfp->PwmControllerSelection));
  Lfp->PanelIndex = PanelIndex;
  // One bit per panel: panel 3 uses bit 3.
  Lfp->DownspreadEnable = VbtBlockBit(Vbt->pBlock40LfpOptions, VBT_B40_DOWNSPREAD, 2, PanelIndex);
  Lfp->IsDynamicCdClockSupportEnabled =
      Bit(VbtBlockRead8(Vbt->pBlock1Features, VBT_B1_FLAGS0), VBT_B1_FLAGS0_DYNAMIC_CDCLK);
  VbtBlockCopy(Lfp->PanelName, LfpData, VBT_B42_PANEL_NAMES + VBT_PANEL_NAME_SIZE * PanelIndex, VBT_PANEL_NAME_SIZE);
}

// Creates one supported display of a connector and appends it. FALSE when the
// pool is exhausted (the enumeration ends).
BOOLEAN AddSupportedDisplay(UINT32 DisplayType, const VBT_CHILD_DEVICE* Child, UINT32 ChildIndex) {
  DISPLAY_DEVICE* DisplayDevice = (DISPLAY_DEVICE*)AllocateZeroPool(sizeof(DISPLAY_DEVICE));
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[AllocateZeroPool() for DISPLAY_DEVICE failed]\n",
           "EnumerateSupportedDisplays"));
    return FALSE;
  }
  // Both branches set the signature, which must be in place before the record is linked, because
  // list walks check it to recognize a display.
  if (IsLfpType(DisplayType)) {
    DisplayDevice->Signature = DISPLAY_DEVICE_SIGNATURE;
    DisplayDevice->DeviceClass = DeviceClassLfp;
    DisplayDevice->EfpIndex = 0;
  } else {
    InitializeEfpDisplayDevice(DisplayDevice, Child);
  }
  // Set before the eDP check below, which depends on it.
  DisplayDevice->DdiType = GetDdiType(Child->PortNumber);
  DisplayDevice->DisplayType = DisplayType;
  if (DisplayType == DisplayTypeEdp && DisplayDevice->DdiType != DdiTypeA) {
    // The eDP panel is wired to DDI A only; a panel declared elsewhere is
    // listed but cannot be driven.
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid EDP DDI Type: %0x]\n", "EnumerateSupportedDisplays",
           DisplayDevice->DdiType));
    DisplayDevice->DisplayType = DisplayTypeNone;
  }
  // Linked before its private data is filled. If that allocation fails, the display stays listed
  // with a NULL PrivateData, and EnumerateAttachedDisplays skips it.
  InsertTailList(&mSupportedDisplays, &DisplayDevice->Link);
  // Tests the requested type, not the one in the record. An eDP panel turned into DisplayTypeNone
  // above therefore still gets an LFP record, but just the fields common to built-in panels.
  if (IsLfpType(DisplayType)) {
    EnumerateLFPPrivateData(DisplayDevice, ChildIndex);
  } else {
    EnumerateEFPPrivateData(DisplayDevice, ChildIndex);
  }
  return TRUE;
}

// Appends a child showing Display0 (and Display1 for a pair). FALSE when the
// pool is exhausted (the enumeration ends).
BOOLEAN AddChild(DISPLAY_DEVICE* Display0, DISPLAY_DEVICE* Display1) {
  DXE_GFX_CHILD_DEVICE* Child = (DXE_GFX_CHILD_DEVICE*)AllocateZeroPool(sizeof(DXE_GFX_CHILD_DEVICE));
  if (Child == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[AllocateZeroPool() for DXE_GFX_CHILD_DEVICE failed]\n",
           "EnumerateDxeGfxChildDevices"));
    return FALSE;
  }
  GFX_CHILD_INFO* Info = (GFX_CHILD_INFO*)AllocateZeroPool(sizeof(GFX_CHILD_INFO));
  if (Info == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[AllocateZeroPool() for GFX_CHILD_INFO failed]\n",
           "EnumerateDxeGfxChildDevices"));
    // The child is not linked yet, so nothing else would free it.
    FreePool(Child);
    return FALSE;
  }
  Child->Signature = DXE_GFX_CHILD_DEVICE_SIGNATURE;
  Info->IsDualDisplay = Display1 != NULL ? 1U : 0U;
  // The child borrows these pointers from the attached list and never frees the displays; it must
  // be gone, or rebuilt, before they are used after a new attached enumeration.
  Info->DisplayDevice[0] = Display0;
  Info->DisplayDevice[1] = Display1;
  Child->GfxChildInfo = Info;
  InsertTailList(&mDxeGfxChildDeviceList, &Child->Link);
  return TRUE;
}

// The outcomes steer EnumerateDxeGfxChildDevices: ConfigNoChild moves on to the next
// configuration, while ConfigOutOfResources ends the work without trying the fallback.
enum CONFIG_RESULT { ConfigNoChild, ConfigChildAdded, ConfigOutOfResources };

// One block 253 configuration (display vectors A and B) against the attached
// vector. A configuration whose display cannot be resolved to one attached
// display (a vector of several slot bits) makes no child: a child always has
// its displays.
CONFIG_RESULT ChildFromConfiguration(UINT8 Attached, UINT8 A, UINT8 B) {
  // Vector B names the second display of a pair; 0 means a single display.
  if ((Attached & A) == 0 || (B != 0 && (Attached & B) == 0)) {
    // With Attached 0x05, A 0x01 and B 0x04 pass, but B 0x02 stops here because 0x05 & 0x02 is 0.
    return ConfigNoChild;
  }
  DISPLAY_DEVICE* Display0 = NULL;
  DISPLAY_DEVICE* Display1 = NULL;
  // The mask test above passes on any shared bit, but the lookup wants an exact match. With
  // Attached 0x01, A 0x03 gets this far and then finds no display, since a display has at most one
  // slot bit.
  if (EFI_ERROR(GetDisplayDeviceFromVector(A, &Display0))) {
    return ConfigNoChild;
  }
  if (B != 0 && EFI_ERROR(GetDisplayDeviceFromVector(B, &Display1))) {
    return ConfigNoChild;
  }
  return AddChild(Display0, Display1) ? ConfigChildAdded : ConfigOutOfResources;
}

}  // namespace

// Returns a pointer into the VBT itself, so callers must not free it. NULL covers a missing VBT,
// an index out of range and an entry that block 2 does not hold wholly.
const VBT_CHILD_DEVICE* GetVbtChildDevice(UINT32 ChildIndex) {
  VBT_BLOCK_PTR_TABLE* Vbt = GetVbtBlockPtrTable();
  if (Vbt == NULL || ChildIndex >= VBT_B2_CHILD_COUNT) {
    return NULL;
  }
  UINT32 Offset = VBT_B2_FIRST_CHILD + sizeof(VBT_CHILD_DEVICE) * ChildIndex;
  // The whole entry has to fit before the cast, because callers read its fields without further
  // bounds checks.
  if (!VbtBlockHasField(Vbt->pBlock2ChildDevices, Offset, sizeof(VBT_CHILD_DEVICE))) {
    return NULL;
  }
  return (const VBT_CHILD_DEVICE*)(Vbt->pBlock2ChildDevices + Offset);
}

namespace {

// What both private-data fillers read from: the VBT and the display's
// block 2 entry.
struct PRIVATE_DATA_SOURCE {
  // Both pointers are borrowed from the VBT and need no release.
  const VBT_BLOCK_PTR_TABLE* Vbt;
  const VBT_CHILD_DEVICE* Child;
};

// The start both fillers share: the VBT must be there (else an exception
// line under Caller), the display and its entry must exist, and a zeroed
// record of Size bytes is attached to the display with its size
// (AllocationFailedLine logged under Caller when the pool is exhausted).
BOOLEAN AttachPrivateData(const CHAR8* Caller, const CHAR8* AllocationFailedLine, DISPLAY_DEVICE* DisplayDevice,
                          UINT32 ChildIndex, UINT32 Size, PRIVATE_DATA_SOURCE* Source) {
  Source->Vbt = GetVbtBlockPtrTable();
  if (Source->Vbt == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[VBT Block pointer table must be present at this time.]\n", Caller));
    return FALSE;
  }
  // A missing entry or display ends the call without a log line, unlike a missing VBT or an
  // exhausted pool.
  Source->Child = GetVbtChildDevice(ChildIndex);
  if (DisplayDevice == NULL || Source->Child == NULL) {
    return FALSE;
  }
  VOID* Record = AllocateZeroPool(Size);
  if (Record == NULL) {
    DEBUG((DEBUG_EXCEPTION, AllocationFailedLine, Caller));
    return FALSE;
  }
  // The display now owns the record, and FreeDisplayDevice releases it. The old pointer is
  // overwritten, so the display must not already own private data.
  DisplayDevice->PrivateData = Record;
  DisplayDevice->PrivateDataSize = Size;
  return TRUE;
}

}  // namespace

// Leaves the record untouched if either argument is NULL. PrivateData is reset without being
// freed, so this is meant for a fresh record, as in AddSupportedDisplay.
VOID InitializeEfpDisplayDevice(DISPLAY_DEVICE* DisplayDevice, const VBT_CHILD_DEVICE* Child) {
  if (DisplayDevice == NULL || Child == NULL) {
    return;
  }
  DisplayDevice->Signature = DISPLAY_DEVICE_SIGNATURE;
  DisplayDevice->DeviceClass = DeviceClassEfp;
  DisplayDevice->PrivateData = NULL;
  DisplayDevice->EfpIndex = EfpIndexOfHandle(Child->Handle);
}

VOID EnumerateEFPPrivateData(DISPLAY_DEVICE* DisplayDevice, UINT32 ChildIndex) {
  PRIVATE_DATA_SOURCE Source = {};
  if (!AttachPrivateData(__func__, "[EXCEPTION]:[%a()]:[AllocateZeroPool() for EFP_PRIVATE_DATA failed]\n",
                         DisplayDevice, ChildIndex, sizeof(EFP_PRIVATE_DATA), &Source)) {
    return;
  }
  const VBT_BLOCK_PTR_TABLE* Vbt = Source.Vbt;
  const VBT_CHILD_DEVICE* Child = Source.Child;
  // The cast matches the size passed to AttachPrivateData just above, and the record starts
  // zeroed.
  EFP_PRIVATE_DATA* Efp = (EFP_PRIVATE_DATA*)DisplayDevice->PrivateData;

  const UINT8 Features0 = VbtBlockRead8(Vbt->pBlock1Features, VBT_B1_FLAGS0);
  const UINT8 Features3 = VbtBlockRead8(Vbt->pBlock1Features, VBT_B1_FLAGS3);
  Efp->AuxChannel = Child->AuxChannel;
  Efp->GmbusPin = GetPchGmBusPinPair(Child->DdcPin);
  Efp->DownspreadForPanel = Bit(Features3, VBT_B1_FLAGS3_DOWNSPREAD_PANEL);
  Efp->DownspreadForDongle = Bit(Features3, VBT_B1_FLAGS3_DOWNSPREAD_DONGLE);
  // One byte carries both HDMI settings: the masked part selects the level shifter and the bits
  // above the shift give the maximum data rate.
  Efp->HdmiLevelShifter = (UINT8)(Child->HdmiConfig & VBT_CHILD_HDMI_LEVEL_SHIFTER);
  Efp->HdmiMaxDataRate = (UINT8)(Child->HdmiConfig >> VBT_CHILD_HDMI_MAX_DATA_RATE_SHIFT);
  Efp->HpdInterruptEnable = Bit(Features0, VBT_B1_FLAGS0_HOTPLUG_SUPPORT);
  Efp->RoutingFlag = Bit(Child->PortFlags, VBT_CHILD_ROUTING);
  Efp->OnDockRedriverPresent = Bit(Child->OnDockRedriver, VBT_CHILD_REDRIVER_PRESENT);
  Efp->OnBoardRedriverPresent = Bit(Child->OnBoardRedriver, VBT_CHILD_REDRIVER_PRESENT);
  Efp->OnDockRedriverSettings = (UINT8)(Child->OnDockRedriver & VBT_CHILD_REDRIVER_SETTINGS);
  Efp->OnBoardRedriverSettings = (UINT8)(Child->OnBoardRedriver & VBT_CHILD_REDRIVER_SETTINGS);
  // True just for the HDMI record of a combined DP, HDMI and DVI connector; the DP and DVI records
  // of that connector get 0. DisplayType must therefore be set before this function runs.
  Efp->DpDualModeHdmi =
      (UINT8)(DisplayDevice->DisplayType == DisplayTypeHdmi && Child->DeviceType == VBT_DEVICE_TYPE_DP_HDMI_DVI);
  Efp->LaneReversal = Bit(Child->PortFlags, VBT_CHILD_LANE_REVERSAL);
  Efp->FlxPort = Bit(Child->TypeCFlags, VBT_CHILD_FLX);
  // An FLX port is a Type-C port as well.
  Efp->TypeCPort = (UINT8)(Bit(Child->TypeCFlags, VBT_CHILD_TYPEC) | Efp->FlxPort);
  Efp->TypeCPortState = TC_PORT_STATE_NONE;
  Efp->IsHpdInversionRequired = Bit(Child->PortFlags, VBT_CHILD_HPD_INVERSION);
  // The VBT flag is inverted: a set bit means no EDID is needed, so EdidSupported becomes 0.
  Efp->EdidSupported = (UINT8)!Bit(Child->EdidFlags, VBT_CHILD_NO_EDID_NEEDED);
  // The timing follows the EFP slot, not the block 2 position: EfpIndex 2 reads the third DTD. The
  // index must have been set by InitializeEfpDisplayDevice beforehand.
  const UINT32 EfpDtd = VBT_B28_FIRST_DTD + VBT_DTD_SIZE * (UINT32)DisplayDevice->EfpIndex;
  VbtBlockCopy(Efp->EfpDtd, Vbt->pBlock28EfpTimings, EfpDtd, VBT_DTD_SIZE);
}

VOID EnumerateLFPPrivateData(DISPLAY_DEVICE* DisplayDevice, UINT32 ChildIndex) {
  PRIVATE_DATA_SOURCE Source = {};
  if (!AttachPrivateData(__func__, "[EXCEPTION]:[%a()]:[Out of memory!!]\n", DisplayDevice, ChildIndex,
                         sizeof(LFP_PRIVATE_DATA), &Source)) {
    return;
  }
  const VBT_CHILD_DEVICE* Child = Source.Child;
  LFP_PRIVATE_DATA* Lfp = (LFP_PRIVATE_DATA*)DisplayDevice->PrivateData;

  // The index is not tied to a display, so the same one serves whichever built-in panel is being
  // filled.
  const UINT32 PanelIndex = GetVbtPanelIndex();
  // The view lives on the stack. The fillers may keep block pointers taken from it, as
  // MipiSequenceBlock does, but not a pointer to the view.
  const VBT_BLOCK_PTR_TABLE View = PanelView(Source.Vbt, PanelIndex);
  const VBT_BLOCK_PTR_TABLE* Vbt = &View;
  Lfp->LaneReversal = Bit(Child->PortFlags, VBT_CHILD_LANE_REVERSAL);
  if (DisplayDevice->DisplayType == DisplayTypeEdp) {
    FillEdpPrivateData(Lfp, Child, Vbt, PanelIndex);
  } else if (DisplayDevice->DisplayType == DisplayTypeMipi) {
    // A panel whose buffers could not be allocated keeps what was filled so
    // far and stays listed; its detection finds the missing buffers.
    if (!FillMipiPrivateData(Lfp, Vbt, PanelIndex)) {
      // The common fields, PanelIndex among them, stay zero in this case.
      return;
    }
  }
  // Runs for a panel reset to DisplayTypeNone too, and after the type-specific filler, whose PWM
  // selections it logs.
  FillCommonLfpPrivateData(Lfp, Vbt, PanelIndex);
}

VOID EnumerateSupportedDisplays(VOID) {
  // The supported displays are the root of the other lists (attached
  // displays share their MIPI buffers, children point to attached
  // displays), so emptying them empties everything.
  FreeAllDisplays();
  VBT_BLOCK_PTR_TABLE* Vbt = GetVbtBlockPtrTable();
  if (Vbt == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[GetVbtBlockPtrTable() failed.]\n", __func__));
    return;
  }
  // Exactly eight entries are examined, whatever block 2 holds beyond them.
  for (UINT32 ChildIndex = 0; ChildIndex < VBT_B2_CHILD_COUNT; ChildIndex++) {
    const VBT_CHILD_DEVICE* Child = GetVbtChildDevice(ChildIndex);
    if (Child == NULL) {
      // A missing entry does not end the loop; the remaining indexes are still tried.
      continue;
    }
    const CONNECTOR_CLASS* Class = ConnectorClassOf(Child->DeviceType);
    if (Class == NULL) {
      continue;
    }
    DEBUG((DEBUG_INFO, Class->LogLine, __func__));
    // All records of one connector come from the same entry, so they share its DDI type, and its
    // external displays share one EFP index.
    for (UINT32 Index = 0; Index < Class->DisplayCount; Index++) {
      if (!AddSupportedDisplay(Class->DisplayTypes[Index], Child, ChildIndex)) {
        // Displays added before the pool ran out stay in the list.
        return;
      }
    }
  }
}

// Duplicates the record, its EDID and its private data, but not buffers that the private data
// points to. A MIPI copy thus shares those with the original, which must outlive it.
DISPLAY_DEVICE* CopyOf(const DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    return NULL;
  }
  DISPLAY_DEVICE* Copy = (DISPLAY_DEVICE*)AllocateCopyPool(sizeof(DISPLAY_DEVICE), DisplayDevice);
  if (Copy == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Out of memory!!]\n", __func__));
    return NULL;
  }
  // The copy belongs to no list yet and owns nothing until its own buffers
  // are made.
  InitializeListHead(&Copy->Link);
  // Cleared at once because the raw copy still holds the original's pointers, and releasing those
  // through the copy would free them twice.
  Copy->Edid = NULL;
  Copy->PrivateData = NULL;
  // An EDID pointer with size 0 is not copied and leaves the copy's Edid NULL.
  if (DisplayDevice->Edid != NULL && DisplayDevice->EdidSize != 0) {
    Copy->Edid = (UINT8*)AllocateCopyPool(DisplayDevice->EdidSize, DisplayDevice->Edid);
    if (Copy->Edid == NULL) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Out of memory!!]\n", __func__));
      FreePool(Copy);
      return NULL;
    }
  }
  if (DisplayDevice->PrivateData != NULL && DisplayDevice->PrivateDataSize != 0) {
    Copy->PrivateData = AllocateCopyPool((UINTN)DisplayDevice->PrivateDataSize, DisplayDevice->PrivateData);
    if (Copy->PrivateData == NULL) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Out of memory!!]\n", __func__));
      // The EDID may already have been duplicated, so it is undone along with the record.
      if (Copy->Edid != NULL) {
        FreePool(Copy->Edid);
      }
      FreePool(Copy);
      return NULL;
    }
  }
  return Copy;
}

VOID EnumerateAttachedDisplays(VOID) {
  // Children of an earlier run point to the records released here, so they must not be used until
  // EnumerateDxeGfxChildDevices has rebuilt them.
  FreeAttachedDisplays();
  for (LIST_ENTRY* Node = GetFirstNode(&mSupportedDisplays); !IsNull(&mSupportedDisplays, Node);
       Node = GetNextNode(&mSupportedDisplays, Node)) {
    DISPLAY_DEVICE* Supported = DISPLAY_DEVICE_FROM_LINK(Node);
    if (Supported == NULL) {
      DEBUG(
          (DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Display list holds a record without the DDEV signature]\n", __func__));
      // The walk stops at a bad record but keeps the displays already attached.
      return;
    }
    if (Supported->PrivateData == NULL) {
      // Its private data could not be allocated at enumeration: every
      // encoder needs it, so the display cannot be detected or driven.
      DEBUG((DEBUG_EXCEPTION,
             "[EXCEPTION]:[%a()]:[Display type %x on DDI type %x has no private data and is not detected]\n", __func__,
             Supported->DisplayType, Supported->DdiType));
      continue;
    }
    // Detection works on a copy, so its changes to the record's own fields do not reach the
    // supported list, and a later run starts from the enumerated state.
    DISPLAY_DEVICE* Copy = CopyOf(Supported);
    if (Copy == NULL) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[AllocateCopyPool() for DISPLAY_DEVICE failed.]\n", __func__));
      return;
    }
    // Built-in panels follow the lid as it is now.
    if (EFI_ERROR(GalDetectDisplayDevice(Copy, GetCurrentLidStatus()))) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[GalDetectDisplayDevice() failed for Display type: %x and DDI type: %x]\n",
             __func__, Copy->DisplayType, Copy->DdiType));
      // FALSE because the MIPI buffers still belong to the supported record.
      FreeDisplayDevice(Copy, FALSE);
      continue;
    }
    InsertTailList(&mAttachedDisplays, &Copy->Link);
  }
}

namespace {

// The first match in VBT order wins. A bad record ends the search with NULL, which makes
// AddFakeDviDisplay create a new display.
const DISPLAY_DEVICE* FirstSupportedDvi(VOID) {
  for (LIST_ENTRY* Node = GetFirstNode(&mSupportedDisplays); !IsNull(&mSupportedDisplays, Node);
       Node = GetNextNode(&mSupportedDisplays, Node)) {
    const DISPLAY_DEVICE* DisplayDevice = DISPLAY_DEVICE_FROM_LINK(Node);
    if (DisplayDevice == NULL) {
      return NULL;
    }
    if (DisplayDevice->DisplayType == DisplayTypeDvi) {
      return DisplayDevice;
    }
  }
  return NULL;
}

// The supported DVI display, attached without detection.
VOID AddFakeCopyOfDvi(const DISPLAY_DEVICE* Dvi) {
  DISPLAY_DEVICE* Copy = CopyOf(Dvi);
  if (Copy == NULL) {
    DEBUG(
        (DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[AllocateCopyPool() for DISPLAY_DEVICE failed]\n", "AddFakeDviDisplay"));
    return;
  }
  // The display is presented without detection, so EDID data carried over from the supported
  // record is dropped.
  if (Copy->Edid != NULL) {
    FreePool(Copy->Edid);
    Copy->Edid = NULL;
  }
  Copy->EdidSize = 0;
  Copy->Attached = 1;
  // EdidValid is set here while Edid is NULL and EdidSize is 0, so the flag alone does not promise
  // EDID bytes.
  Copy->EdidValid = 1;
  // The cast relies on the size check in AddFakeDviDisplay.
  if (Copy->PrivateData != NULL) {
    ((EFP_PRIVATE_DATA*)Copy->PrivateData)->PanelColorDepth = 24;
  }
  InsertTailList(&mAttachedDisplays, &Copy->Link);
}

// A DVI display on DDI B that the VBT does not declare.
VOID AddNewFakeDvi(VOID) {
  DISPLAY_DEVICE* DisplayDevice = (DISPLAY_DEVICE*)AllocateZeroPool(sizeof(DISPLAY_DEVICE));
  if (DisplayDevice == NULL) {
    DEBUG(
        (DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[AllocateZeroPool() for DISPLAY_DEVICE failed]\n", "AddFakeDviDisplay"));
    return;
  }
  EFP_PRIVATE_DATA* Efp = (EFP_PRIVATE_DATA*)AllocateZeroPool(sizeof(EFP_PRIVATE_DATA));
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[AllocateZeroPool() for EFP_PRIVATE_DATA failed]\n",
           "AddFakeDviDisplay"));
    // Both allocations must succeed before anything is linked, so a failure leaves the attached
    // list unchanged.
    FreePool(DisplayDevice);
    return;
  }
  Efp->GmbusPin = 2;
  Efp->PanelColorDepth = 24;
  DisplayDevice->Signature = DISPLAY_DEVICE_SIGNATURE;
  DisplayDevice->DeviceClass = DeviceClassEfp;
  DisplayDevice->DisplayType = DisplayTypeDvi;
  DisplayDevice->DdiType = DdiTypeB;
  // Index 0 gives the display the slot bit mEfpSlotBits[0], through which the attached vector and
  // the block 253 configurations can find it.
  DisplayDevice->EfpIndex = 0;
  DisplayDevice->Attached = 1;
  DisplayDevice->EdidValid = 1;
  DisplayDevice->PrivateData = Efp;
  DisplayDevice->PrivateDataSize = sizeof(EFP_PRIVATE_DATA);
  InsertTailList(&mAttachedDisplays, &DisplayDevice->Link);
}

}  // namespace

VOID AddFakeDviDisplay(VOID) {
  // Emptying the list first leaves the added DVI display as its sole entry.
  FreeAttachedDisplays();
  if (GetVbtBlockPtrTable() == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[GetVbtBlockPtrTable() failed]\n", __func__));
    return;
  }
  // A supported DVI display whose private data could not be allocated is of
  // no use; the DDI B stand-in takes its place.
  const DISPLAY_DEVICE* Dvi = FirstSupportedDvi();
  // The size check backs the later cast to EFP_PRIVATE_DATA, whose color depth is written.
  if (Dvi != NULL && Dvi->PrivateData != NULL && Dvi->PrivateDataSize >= sizeof(EFP_PRIVATE_DATA)) {
    AddFakeCopyOfDvi(Dvi);
  } else {
    AddNewFakeDvi();
  }
}

// Built-in panels share one bit, and external displays on the same connector share theirs through
// EfpIndex. The result is 0 for NULL, an unknown class or an index out of range.
UINT8 GetDisplaySlotBit(const DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    return 0;
  }
  if (DisplayDevice->DeviceClass == DeviceClassLfp) {
    return DISPLAY_SLOT_LFP;
  }
  // The bound keeps the index inside mEfpSlotBits.
  if (DisplayDevice->DeviceClass == DeviceClassEfp && DisplayDevice->EfpIndex < EFP_INDEX_COUNT) {
    return mEfpSlotBits[DisplayDevice->EfpIndex];
  }
  return 0;
}

UINT8 GetAttachedDisplaysVector(VOID) {
  UINT8 Vector = 0;
  for (LIST_ENTRY* Node = GetFirstNode(&mAttachedDisplays); !IsNull(&mAttachedDisplays, Node);
       Node = GetNextNode(&mAttachedDisplays, Node)) {
    // Displays with the same slot bit merge into one, so the vector tells which slots are
    // occupied, not how many displays are attached.
    Vector |= GetDisplaySlotBit(DISPLAY_DEVICE_FROM_LINK(Node));
  }
  return Vector;
}

// The first attached display whose slot bit equals SlotBit wins. The output is set to NULL before
// the search, so it holds no stale pointer on EFI_NOT_FOUND.
EFI_STATUS GetDisplayDeviceFromVector(UINT8 SlotBit, DISPLAY_DEVICE** DisplayDevice) {
  if (DisplayDevice == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *DisplayDevice = NULL;
  // An empty list returns quietly, without the exception line logged below.
  if (IsListEmpty(&mAttachedDisplays)) {
    return EFI_NOT_FOUND;
  }
  for (LIST_ENTRY* Node = GetFirstNode(&mAttachedDisplays); !IsNull(&mAttachedDisplays, Node);
       Node = GetNextNode(&mAttachedDisplays, Node)) {
    DISPLAY_DEVICE* Candidate = DISPLAY_DEVICE_FROM_LINK(Node);
    // SlotBit 0 is refused explicitly, as it would otherwise match a display that has no slot.
    if (Candidate != NULL && SlotBit != 0 && GetDisplaySlotBit(Candidate) == SlotBit) {
      *DisplayDevice = Candidate;
      return EFI_SUCCESS;
    }
  }
  DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[No valid display found.]\n", __func__));
  return EFI_NOT_FOUND;
}

VOID EnumerateDxeGfxChildDevices(VOID) {
  // Old children go first, so the early returns below leave an empty list rather than stale
  // entries.
  FreeDxeGfxChildDevices();
  VBT_BLOCK_PTR_TABLE* Vbt = GetVbtBlockPtrTable();
  if (Vbt == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[GetVbtBlockPtrTable() failed.]\n", __func__));
    return;
  }
  const UINT8 Attached = GetAttachedDisplaysVector();
  if (Attached == 0) {
    return;
  }
  // Only the configurations that lie wholly inside block 253 are used,
  // whatever its count says.
  const UINT8* Configs = Vbt->pBlock253Configs;
  const UINT32 Count = VbtBlockRead16(Configs, VBT_B253_COUNT);
  BOOLEAN ChildMade = FALSE;
  for (UINT32 Index = 0; Index < Count; Index++) {
    const UINT32 Entry = VBT_B253_FIRST_ENTRY + VBT_B253_ENTRY_SIZE * Index;
    if (!VbtBlockHasField(Configs, Entry, VBT_B253_ENTRY_SIZE)) {
      // Later entries lie further out still, so none of them could fit either.
      break;
    }
    // An entry starts with vector A, followed by vector B. Every configuration that matches adds a
    // child, so one display can appear in several children.
    CONFIG_RESULT Result = ChildFromConfiguration(Attached, Configs[Entry], Configs[Entry + 1]);
    if (Result == ConfigOutOfResources) {
      // Children already made are kept. The fallback is left out because it would need memory from
      // the same exhausted pool.
      return;
    }
    ChildMade = (BOOLEAN)(ChildMade || Result == ConfigChildAdded);
  }
  if (ChildMade) {
    return;
  }
  // No configuration matched: every attached display gets its own child.
  for (LIST_ENTRY* Node = GetFirstNode(&mAttachedDisplays); !IsNull(&mAttachedDisplays, Node);
       Node = GetNextNode(&mAttachedDisplays, Node)) {
    DISPLAY_DEVICE* DisplayDevice = DISPLAY_DEVICE_FROM_LINK(Node);
    // Several displays on one connector each get a child here, even though they share a slot bit.
    if (DisplayDevice == NULL || !AddChild(DisplayDevice, NULL)) {
      return;
    }
  }
}

VOID InitializeDisplayManager(VOID) {
  VBT_BLOCK_PTR_TABLE* Vbt = GetVbtBlockPtrTable();
  // Returning here leaves the three lists as they were.
  if (Vbt == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[GetVbtBlockPtrTable() failed.]\n", __func__));
    return;
  }
  EnumerateSupportedDisplays();
  EnumerateAttachedDisplays();
  const UINT8 Features0 = VbtBlockRead8(Vbt->pBlock1Features, VBT_B1_FLAGS0);
  // Both conditions are needed: the VBT option has no effect while an attached display occupies a
  // slot.
  if (GetAttachedDisplaysVector() == 0 && (Features0 & VBT_B1_FLAGS0_BOOT_TO_DVI_KVMR) != 0) {
    DEBUG((DEBUG_INFO,
           "[INFO]:[%a()]:[No attached displays found. Boot to DVI/KVMR session option is enabled in VBT.]\n",
           __func__));
    // Has to come before the children are built, so that the added display gets one as well.
    AddFakeDviDisplay();
  }
  EnumerateDxeGfxChildDevices();
}

// Releases the child and its info record but not the displays they refer to, which belong to the
// attached list.
VOID FreeDxeGfxChildDevices(VOID) {
  while (!IsListEmpty(&mDxeGfxChildDeviceList)) {
    LIST_ENTRY* Node = GetFirstNode(&mDxeGfxChildDeviceList);
    DXE_GFX_CHILD_DEVICE* Child = DXE_GFX_CHILD_DEVICE_FROM_LINK(Node);
    // The entry is taken off before it is judged, so a bad record cannot hold up the loop; it is
    // unlinked and not freed.
    RemoveEntryList(Node);
    if (Child == NULL) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Child list holds a record without the DGCS signature]\n", __func__));
      continue;
    }
    if (Child->GfxChildInfo != NULL) {
      FreePool(Child->GfxChildInfo);
    }
    FreePool(Child);
  }
}

// FALSE leaves the MIPI buffers to the supported records they were copied from.
VOID FreeAttachedDisplays(VOID) { FreeDisplayList(&mAttachedDisplays, FALSE); }

// Borrowers go before owners: children point to attached displays, and attached copies share MIPI
// buffers that the last call releases. The lists end up empty and can be filled again.
VOID FreeAllDisplays(VOID) {
  FreeDxeGfxChildDevices();
  FreeAttachedDisplays();
  FreeDisplayList(&mSupportedDisplays, TRUE);
}
