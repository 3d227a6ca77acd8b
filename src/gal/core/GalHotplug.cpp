/*
 * Polls for display changes and applies panel brightness. GalDetectHotplug reads the latched
 * hot-plug state, lets HandleSouthEvent or HandleNorthEvent report long pulses and clear the
 * latches, and compares the lid with its last known state when no port event was found. The
 * handlers return whether clearing worked and report the event separately through Result, so a
 * pass repeated after a failed clear keeps an event already seen. GalSetBrightnessLevel finds the
 * panel with GalGetChildPanel and reaches its encoder through mGalBrightnessOperations.
 */
#include "gal/core/GalHotplug.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "base/PrintLib.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GfxMmio.h"
#include "uefi/Protocol/TavixSideProtocols.h"

MODULE_STATE constinit GAL_BRIGHTNESS_OPERATIONS mGalBrightnessOperations = {
    /* EdpSetBrightnessLevel */ EdpSetBrightnessLevel,
    /* MipiDsiSetBrightnessLevel */ MipiDsiSetBrightnessLevel,
    /* MipiDsiPanelEnabled */ MipiDsiPanelEnabled,
};

namespace {

// The helpers log under the public function's name, which __func__ would not give them.
constexpr CHAR8 kDetectHotplug[] = "GalDetectHotplug";

// One row serves both sides because the south and north controls are tested with the same bit;
// only the text differs.
struct HPD_PORT_TEXT {
  UINT32 LongPulseBit;
  const CHAR8* Legacy;  // reported from the south Type-C control
  const CHAR8* North;   // reported from a north control
};

// Reported in this order.
constexpr HPD_PORT_TEXT kHpdPorts[] = {
    {HOTPLUG_TC_LONG_PULSE_F, "Legacy Port F]\n", "TC/FLX Port F]\n"},
    {HOTPLUG_TC_LONG_PULSE_E, "Legacy Port E]\n", "TC/FLX Port E]\n"},
    {HOTPLUG_TC_LONG_PULSE_D, "Legacy Port D]\n", "TC/FLX Port D]\n"},
    {HOTPLUG_TC_LONG_PULSE_C, "Legacy Port C]\n", "TC/FLX Port C]\n"},
};

// One line naming every port whose long-pulse bit is set in Control.
VOID LogPortsWithEvent(UINT32 Control, BOOLEAN North) {
  CHAR8 Line[DEBUG_MAX_LINE];
  UINTN Length = AsciiSPrint(Line, sizeof(Line), "[INFO]:[%a()]:[Hotplug event detected on: ", kDetectHotplug);
  for (const HPD_PORT_TEXT& Port : kHpdPorts) {
    if ((Control & Port.LongPulseBit) != 0) {
      // AsciiSPrint returns the length without the terminator, so each port name starts on the
      // previous terminator and the space left shrinks to match.
      Length += AsciiSPrint(Line + Length, sizeof(Line) - Length, "%a", North ? Port.North : Port.Legacy);
    }
  }
  DEBUG((DEBUG_INFO, "%a", Line));
}

// South pass: what the PCH latched for DDI B and the legacy Type-C ports.
EFI_STATUS HandleSouthEvent(UINT32 Identity, EFI_STATUS* Result) {
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[SOUTH HPD IIR Value Received 0x%08x]\n", kDetectHotplug, Identity));
  const UINT32 TypeCControl = GfxMmioRead32(SOUTH_HOTPLUG_CTL_TC_REG);
  if ((TypeCControl & HOTPLUG_TC_LONG_PULSE_BITS) != 0) {
    *Result = EFI_SUCCESS;
    LogPortsWithEvent(TypeCControl, FALSE);
  }
  if ((GfxMmioRead32(SOUTH_HOTPLUG_CTL_DDI_REG) & SOUTH_HOTPLUG_DDI_B_LONG_PULSE) != 0) {
    *Result = EFI_SUCCESS;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Hotplug event detected on Port B]\n", kDetectHotplug));
  }
  return ClearSouthHpdBits();
}

// North pass: what the display engine latched for its Type-C or FLX ports.
EFI_STATUS HandleNorthEvent(UINT32 ControlReg, EFI_STATUS* Result) {
  const UINT32 Control = GfxMmioRead32(ControlReg);
  if ((Control & HOTPLUG_TC_LONG_PULSE_BITS) != 0) {
    *Result = EFI_SUCCESS;
    LogPortsWithEvent(Control, TRUE);
  }
  return ClearNorthHpdBits();
}

// A lid that opened or closed since it was last read is a change too. A
// platform that fails to answer has its lid treated as open.
EFI_STATUS DetectLidChange(const GAL_HOTPLUG_PLATFORM* Platform) {
  UINT32 LidStatus = LID_STATUS_OPEN;
  if (EFI_ERROR(Platform->GetLidStatus(&LidStatus))) {
    // Set again in case the callback wrote to the variable before it failed. If the stored state
    // is not open, a failed read therefore counts as a change.
    LidStatus = LID_STATUS_OPEN;
  }
  if (LidStatus == *Platform->LidStatus) {
    return EFI_NOT_FOUND;
  }
  *Platform->LidStatus = LidStatus;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[LFP Lid event detected]\n", kDetectHotplug));
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ClearSouthHpdBits(VOID) {
  // The status bits are cleared by writing 1 to them, hence an OR followed by a check that they
  // read back as 0. The port bits go before the summary bits in the identity register, and the
  // first register that does not clear ends the sequence with the later ones untouched.
  GfxMmioOr32(SOUTH_HOTPLUG_CTL_TC_REG, SOUTH_HOTPLUG_TC_STATUS_BITS);
  if ((GfxMmioRead32(SOUTH_HOTPLUG_CTL_TC_REG) & SOUTH_HOTPLUG_TC_STATUS_BITS) != 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Digital port C/D/E/F South HPD not cleared]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  GfxMmioOr32(SOUTH_HOTPLUG_CTL_DDI_REG, SOUTH_HOTPLUG_DDI_B_STATUS_BITS);
  if ((GfxMmioRead32(SOUTH_HOTPLUG_CTL_DDI_REG) & SOUTH_HOTPLUG_DDI_B_STATUS_BITS) != 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Digital port B HPD not cleared]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  GfxMmioOr32(SOUTH_INTERRUPT_IDENTITY_REG, SOUTH_HOTPLUG_SUMMARY_BITS);
  if ((GfxMmioRead32(SOUTH_INTERRUPT_IDENTITY_REG) & SOUTH_HOTPLUG_SUMMARY_BITS) != 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[HPD IIR not cleared]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Follows the same write-one-to-clear sequence as the south side and covers both north controls,
// whichever one reported.
EFI_STATUS ClearNorthHpdBits(VOID) {
  GfxMmioOr32(NORTH_HOTPLUG_CTL_FLX_REG, HOTPLUG_TC_LONG_PULSE_BITS);
  if ((GfxMmioRead32(NORTH_HOTPLUG_CTL_FLX_REG) & HOTPLUG_TC_LONG_PULSE_BITS) != 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Digital port C/D/E/F FLX HPD not cleared]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  GfxMmioOr32(NORTH_HOTPLUG_CTL_TC_REG, HOTPLUG_TC_LONG_PULSE_BITS);
  if ((GfxMmioRead32(NORTH_HOTPLUG_CTL_TC_REG) & HOTPLUG_TC_LONG_PULSE_BITS) != 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Digital port C/D/E/F TC HPD not cleared]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  GfxMmioOr32(NORTH_HOTPLUG_IDENTITY_REG, NORTH_HOTPLUG_IDENTITY_BITS);
  if ((GfxMmioRead32(NORTH_HOTPLUG_IDENTITY_REG) & NORTH_HOTPLUG_IDENTITY_BITS) != 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[HPD IIR not cleared]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS GalDetectHotplug(const GAL_HOTPLUG_PLATFORM* Platform) {
  // A platform without a lid callback needs no stored lid state; one with a callback must supply
  // it, since DetectLidChange dereferences it.
  if (Platform == NULL || (Platform->GetLidStatus != NULL && Platform->LidStatus == NULL)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid platform record]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  // A platform whose VBT does not enable hot-plug never gets its registers read.
  if (!Platform->HotplugSupported) {
    return EFI_NOT_FOUND;
  }

  EFI_STATUS Result = EFI_NOT_FOUND;
  for (UINT32 Pass = 0; Pass < GAL_HOTPLUG_PASSES; Pass++) {
    const UINT32 SouthIdentity = GfxMmioRead32(SOUTH_INTERRUPT_IDENTITY_REG);
    EFI_STATUS Cleared = EFI_SUCCESS;
    // South is served first. A south pass that clears its bits ends the loop, so a north event
    // stays latched for a later call.
    if ((SouthIdentity & SOUTH_HOTPLUG_SUMMARY_BITS) != 0) {
      Cleared = HandleSouthEvent(SouthIdentity, &Result);
    } else {
      const UINT32 NorthIdentity = GfxMmioRead32(NORTH_HOTPLUG_IDENTITY_REG);
      if ((NorthIdentity & NORTH_HOTPLUG_FLX_BITS) != 0) {
        DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[FLX HPD IIR Value Received 0x%08x]\n", __func__, NorthIdentity));
        Cleared = HandleNorthEvent(NORTH_HOTPLUG_CTL_FLX_REG, &Result);
      } else if ((NorthIdentity & NORTH_HOTPLUG_TC_BITS) != 0) {
        DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[TC HPD IIR Value Received 0x%08x]\n", __func__, NorthIdentity));
        Cleared = HandleNorthEvent(NORTH_HOTPLUG_CTL_TC_REG, &Result);
      } else {
        // Nothing is pending anywhere.
        break;
      }
    }
    // A pass that could not clear what it read is run again.
    if (!EFI_ERROR(Cleared)) {
      break;
    }
  }

  // A port event skips the lid check and leaves the stored lid state as it was, so a lid change
  // can still be found by a later call. A clear that failed on the last pass does not alter the
  // result.
  if (Result == EFI_SUCCESS || Platform->GetLidStatus == NULL) {
    return Result;
  }
  return DetectLidChange(Platform);
}

DISPLAY_DEVICE* GalGetChildPanel(const GFX_CHILD_INFO* GfxChildInfo) {
  if (GfxChildInfo == NULL) {
    return NULL;
  }
  for (DISPLAY_DEVICE* DisplayDevice : GfxChildInfo->DisplayDevice) {
    if (DisplayDevice != NULL && DisplayDevice->DeviceClass == DeviceClassLfp) {
      const BOOLEAN HasPanelData =
          (BOOLEAN)(DisplayDevice->PrivateData != NULL && DisplayDevice->PrivateDataSize >= sizeof(LFP_PRIVATE_DATA));
      // The search ends at the first built-in panel even if its private data is missing or too
      // small. GalSetBrightnessLevel relies on this size check when it casts that data.
      return HasPanelData ? DisplayDevice : NULL;
    }
  }
  return NULL;
}

EFI_STATUS GalSetBrightnessLevel(GFX_CHILD_INFO* GfxChildInfo, UINT32 Level) {
  if (GfxChildInfo == NULL || Level > DISPLAY_BRIGHTNESS_LEVEL_MAX) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid child or brightness level %d]\n", __func__, Level));
    return EFI_INVALID_PARAMETER;
  }
  DISPLAY_DEVICE* Panel = GalGetChildPanel(GfxChildInfo);
  if (Panel == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EDP/MIPI display device not found.]", __func__));
    return EFI_NOT_FOUND;
  }
  LFP_PRIVATE_DATA* PanelData = (LFP_PRIVATE_DATA*)Panel->PrivateData;
  // Stored before the encoder is called, because EdpSetBrightnessLevel is handed only the panel
  // data. For a MIPI panel that is not enabled yet, the level is kept here without being sent.
  PanelData->CurrentBacklightBrightnessValue = Level;
  // A level below the panel's minimum is still applied; the caller is told.
  EFI_STATUS Status = EFI_SUCCESS;
  if (Level < PanelData->MinBrightness) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Brightness level %d is below the panel's minimum %d]\n", __func__, Level,
           PanelData->MinBrightness));
    Status = EFI_UNSUPPORTED;
  }
  if (Panel->DisplayType == DisplayTypeEdp) {
    mGalBrightnessOperations.EdpSetBrightnessLevel(PanelData);
  } else if (Panel->DisplayType == DisplayTypeMipi && mGalBrightnessOperations.MipiDsiPanelEnabled()) {
    // The DSI link carries the level only once the panel is up.
    mGalBrightnessOperations.MipiDsiSetBrightnessLevel(Panel);
  }
  return Status;
}
