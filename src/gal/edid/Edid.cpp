// EDID base-block checks, descriptor decoding and colour depth.
#include "gal/edid/Edid.h"

#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "display/DisplayDevice.h"

namespace {

constexpr UINT8 kEdidHeader[EDID_HEADER_SIZE] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

constexpr UINT32 kDefaultEfpDepth = 24;

UINT8 ClampToByte(UINT32 Value) { return Value > 0xFF ? (UINT8)0xFF : (UINT8)Value; }

// Bits 6:4 of byte 0x14 when the EDID is a digital EDID 1.4 that is long
// enough to hold that byte; otherwise -1.
INT32 EdidDepthCode(const EDID_DEPTH_QUERY* Query) {
  if (Query->Edid == NULL || Query->EdidSize <= EDID_OFFSET_VIDEO_INPUT) {
    return -1;
  }
  if (Query->Edid[EDID_OFFSET_REVISION] != EDID_REVISION_1_4) {
    return -1;
  }
  UINT8 VideoInput = Query->Edid[EDID_OFFSET_VIDEO_INPUT];
  if ((VideoInput & EDID_VIDEO_INPUT_DIGITAL) == 0) {
    return -1;
  }
  return (VideoInput >> 4) & 7;
}

// Colour depth from a digital EDID 1.4, or the display's default without
// one, before the limits of the display type. Log lines carry FunctionName.
UINT32 EdidOrDefaultColorDepth(const CHAR8* FunctionName, const EDID_DEPTH_QUERY* Query) {
  static constexpr UINT32 kDepthOfCode[7] = {0, 18, 24, 30, 36, 42, 48};
  UINT32 Depth = 0;
  INT32 Code = EdidDepthCode(Query);
  if (Code == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Color depth is undefined in EDID 1.4.]\n", FunctionName));
    if (Query->DeviceClass == DeviceClassLfp) {
      DEBUG((DEBUG_WARN, "[WARNING]:[%a()]:[Using color depth from VBT for LFP displays.]\n", FunctionName));
      Depth = Query->VbtColorDepth;
    } else {
      DEBUG((DEBUG_WARN, "[WARNING]:[%a()]:[Using 24BPP color depth for EFP displays.]\n", FunctionName));
      Depth = kDefaultEfpDepth;
    }
  } else if (Code == 7) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Reserved for Future Use]\n", FunctionName));
  } else if (Code > 0) {
    Depth = kDepthOfCode[Code];
  } else if (Query->DeviceClass == DeviceClassLfp) {
    Depth = Query->VbtColorDepth;
  } else if (Query->DeviceClass == DeviceClassEfp) {
    Depth = kDefaultEfpDepth;
  } else {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display type.]\n", FunctionName));
  }
  return Depth;
}

}  // namespace

EFI_STATUS VerifyEdidHeader(const UINT8* Edid) {
  if (CompareMem(Edid, kEdidHeader, EDID_HEADER_SIZE) != 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Edid header read failed]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VerifyEdidChecksum(const UINT8* Edid) {
  if (EFI_ERROR(VerifyEdidHeader(Edid))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[VerifyEdidHeader () failed]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < EDID_BLOCK_SIZE; Index++) {
    Sum = (UINT8)(Sum + Edid[Index]);
  }
  if (Sum != 0) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

VOID EdidGetDtdFields(const UINT8* Dtd, EDID_DTD_FIELDS* Fields) {
  Fields->PixelClock10kHz = (UINT32)Dtd[0] | ((UINT32)Dtd[1] << 8);
  Fields->HActive = (UINT32)Dtd[2] | (((UINT32)Dtd[4] & 0xF0) << 4);
  Fields->HBlank = (UINT32)Dtd[3] | (((UINT32)Dtd[4] & 0x0F) << 8);
  Fields->VActive = (UINT32)Dtd[5] | (((UINT32)Dtd[7] & 0xF0) << 4);
  Fields->VBlank = (UINT32)Dtd[6] | (((UINT32)Dtd[7] & 0x0F) << 8);
  Fields->HImageSizeMm = (UINT32)Dtd[12] | (((UINT32)Dtd[14] & 0xF0) << 4);
  Fields->VImageSizeMm = (UINT32)Dtd[13] | (((UINT32)Dtd[14] & 0x0F) << 8);
}

VOID EdidRangeLimitsFromDtd(const UINT8* Dtd, EDID_RANGE_LIMITS* Limits) {
  EDID_DTD_FIELDS Fields;
  EdidGetDtdFields(Dtd, &Fields);
  UINT32 HTotal = Fields.HActive + Fields.HBlank;
  UINT32 VTotal = Fields.VActive + Fields.VBlank;
  // At most 8190 x 8190 and 65535 x 10000: both products fit in 32 bits. A
  // descriptor with no total (an empty VBT entry) yields no rate rather than
  // a division by zero.
  UINT32 VRate = (HTotal != 0 && VTotal != 0) ? (Fields.PixelClock10kHz * 10000U) / (HTotal * VTotal) : 0;
  UINT32 HRate = (HTotal != 0) ? (Fields.PixelClock10kHz * 10U) / HTotal : 0;
  Limits->VMin = ClampToByte(VRate);
  Limits->VMax = ClampToByte(VRate + 1);
  Limits->HMin = ClampToByte(HRate);
  Limits->HMax = ClampToByte(HRate + 1);
  Limits->MaxClock = ClampToByte(Fields.PixelClock10kHz / 1000 + 1);
}

UINT8 EdidVideoInputFromColorDepth(UINT32 ColorDepth) {
  if (ColorDepth == 0) {
    return EDID_VIDEO_INPUT_DIGITAL;
  }
  return (UINT8)(EDID_VIDEO_INPUT_DIGITAL | ((((ColorDepth / 6) - 2) & 7) << 4));
}

VOID EdidBuildFakeBlock(UINT8* Block, const UINT8* Dtd, const UINT8* IdBlock, UINT32 ColorDepth, const UINT8* PanelName,
                        BOOLEAN External) {
  static constexpr UINT8 kChromaticity[10] = {0x00, 0x00, 0xA0, 0x57, 0x49, 0x9B, 0x26, 0x10, 0x48, 0x4F};
  ZeroMem(Block, EDID_BLOCK_SIZE);
  CopyMem(Block, kEdidHeader, EDID_HEADER_SIZE);
  if (!External && IdBlock != NULL) {
    CopyMem(Block + EDID_OFFSET_ID_BLOCK, IdBlock, EDID_ID_BLOCK_SIZE);
  }
  Block[EDID_OFFSET_VERSION] = 0x01;
  Block[EDID_OFFSET_REVISION] = 0x04;
  if (External) {
    Block[EDID_OFFSET_VIDEO_INPUT] = 0xA0;
    Block[EDID_OFFSET_H_SIZE_CM] = 0xFF;
    Block[EDID_OFFSET_V_SIZE_CM] = 0xFF;
  } else {
    EDID_DTD_FIELDS Fields;
    EdidGetDtdFields(Dtd, &Fields);
    Block[EDID_OFFSET_VIDEO_INPUT] = EdidVideoInputFromColorDepth(ColorDepth);
    // Millimetres to centimetres, rounding half up; a size beyond one byte is
    // held at the largest the field can say.
    Block[EDID_OFFSET_H_SIZE_CM] = ClampToByte((Fields.HImageSizeMm + 5) / 10);
    Block[EDID_OFFSET_V_SIZE_CM] = ClampToByte((Fields.VImageSizeMm + 5) / 10);
  }
  Block[EDID_OFFSET_GAMMA] = 0xFF;
  Block[EDID_OFFSET_FEATURES] = 0x2F;
  CopyMem(Block + EDID_OFFSET_CHROMATICITY, kChromaticity, sizeof(kChromaticity));
  // Established timings stay 0; every standard timing slot is unused (01 01).
  SetMem(Block + EDID_OFFSET_STANDARD, 16, 0x01);
  CopyMem(Block + EDID_OFFSET_DESCRIPTOR1, Dtd, EDID_DTD_SIZE);
  if (!External) {
    UINT8* Name = Block + EDID_OFFSET_DESCRIPTOR2;
    Name[3] = 0xFC;
    if (PanelName != NULL) {
      CopyMem(Name + 5, PanelName, EDID_PANEL_NAME_SIZE);
    }
  }
  UINT8* Range = Block + EDID_OFFSET_DESCRIPTOR3;
  EDID_RANGE_LIMITS Limits;
  EdidRangeLimitsFromDtd(Dtd, &Limits);
  Range[3] = 0xFD;
  Range[5] = Limits.VMin;
  Range[6] = Limits.VMax;
  Range[7] = Limits.HMin;
  Range[8] = Limits.HMax;
  Range[9] = Limits.MaxClock;
  Range[10] = 0x01;
  Block[EDID_OFFSET_DESCRIPTOR4 + 3] = 0x10;
  Block[EDID_OFFSET_EXTENSIONS] = 0x00;
  UINT32 Sum = 0;
  for (UINT32 Index = 0; Index < EDID_OFFSET_CHECKSUM; Index++) {
    Sum += Block[Index];
  }
  Block[EDID_OFFSET_CHECKSUM] = (UINT8)((256 - (Sum % 256)) % 256);
}

UINT32 EdidBpcMaskFromColorDepth(UINT32 ColorDepth) {
  UINT32 Bpc = ColorDepth / 3;
  if (Bpc < 6) {
    return 0;
  }
  UINT32 Shift = Bpc / 2 - 3;
  // A corrupted VBT depth can ask for a bit beyond the 32-bit mask: no bit
  // rather than an undefined shift.
  if (Shift >= 32) {
    return 0;
  }
  return 1U << Shift;
}

UINT32 EdidColorDepthForDisplay(const CHAR8* FunctionName, const EDID_DEPTH_QUERY* Query) {
  UINT32 Depth = EdidOrDefaultColorDepth(FunctionName, Query);
  if (Query->DisplayType == DisplayTypeDvi && Depth != 24) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Other than 8 bpc are not supported by HDMI/DVI. So falling back to 8 bpc]\n",
           FunctionName));
    Depth = 24;
  } else if (Query->DisplayType == DisplayTypeHdmi && Depth != 24 && Depth != 30 && Depth != 36) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Other than 8/10/12 bpc are not supported by HDMI. So falling back to 8 bpc]\n",
           FunctionName));
    Depth = 24;
  }
  return Depth;
}

UINT32 EdidSupportedBpcForDisplay(const CHAR8* FunctionName, const EDID_DEPTH_QUERY* Query) {
  // The same choice of depth as above: EDID code n gives 3 x bpc bits per
  // pixel and thus the mask bit n - 1.
  UINT32 Mask = EdidBpcMaskFromColorDepth(EdidOrDefaultColorDepth(FunctionName, Query));
  if (Query->DisplayType == DisplayTypeDvi && Mask != EDID_BPC_8) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Other than 8 bpc are not supported by HDMI/DVI. So falling back to 8 bpc]\n",
           FunctionName));
    Mask = EDID_BPC_8;
  } else if (Query->DisplayType == DisplayTypeHdmi && Mask != EDID_BPC_8 && Mask != EDID_BPC_10 &&
             Mask != EDID_BPC_12) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Other than 8/10/12 bpc are not supported by HDMI. So falling back to 8 bpc]\n",
           FunctionName));
    Mask = EDID_BPC_8;
  }
  return Mask;
}
