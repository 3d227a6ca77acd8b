// EDID base block: layout, validity checks, colour depth and the synthetic
// EDIDs the driver builds for panels and external displays without a usable
// EDID.
//
// Only the 128-byte base block is ever read from a sink. Every parser here
// takes the real length of the bytes it is given and never reads past it.
#pragma once

#include "uefi/UefiBaseType.h"

#define EDID_BLOCK_SIZE 128U
#define EDID_HEADER_SIZE 8U
#define EDID_DTD_SIZE 18U
#define EDID_ID_BLOCK_SIZE 10U
#define EDID_PANEL_NAME_SIZE 13U

// Offsets in the base block.
#define EDID_OFFSET_ID_BLOCK 0x08U
#define EDID_OFFSET_VERSION 0x12U
#define EDID_OFFSET_REVISION 0x13U
#define EDID_OFFSET_VIDEO_INPUT 0x14U
#define EDID_OFFSET_H_SIZE_CM 0x15U
#define EDID_OFFSET_V_SIZE_CM 0x16U
#define EDID_OFFSET_GAMMA 0x17U
#define EDID_OFFSET_FEATURES 0x18U
#define EDID_OFFSET_CHROMATICITY 0x19U
#define EDID_OFFSET_ESTABLISHED 0x23U
#define EDID_OFFSET_STANDARD 0x26U
#define EDID_OFFSET_DESCRIPTOR1 0x36U
#define EDID_OFFSET_DESCRIPTOR2 0x48U
#define EDID_OFFSET_DESCRIPTOR3 0x5AU
#define EDID_OFFSET_DESCRIPTOR4 0x6CU
#define EDID_OFFSET_EXTENSIONS 0x7EU
#define EDID_OFFSET_CHECKSUM 0x7FU

#define EDID_VIDEO_INPUT_DIGITAL 0x80U
#define EDID_REVISION_1_4 4U

// Supported-bpc mask bits.
#define EDID_BPC_6 0x01U
#define EDID_BPC_8 0x02U
#define EDID_BPC_10 0x04U
#define EDID_BPC_12 0x08U
#define EDID_BPC_14 0x10U
#define EDID_BPC_16 0x20U

// Fields of an 18-byte detailed timing descriptor that the driver reads.
struct EDID_DTD_FIELDS {
  UINT32 PixelClock10kHz;
  UINT32 HActive;
  UINT32 HBlank;
  UINT32 VActive;
  UINT32 VBlank;
  UINT32 HImageSizeMm;
  UINT32 VImageSizeMm;
};

// EFI_SUCCESS when the first 8 bytes are 00 FF FF FF FF FF FF 00; otherwise
// logs "Edid header read failed" and returns EFI_DEVICE_ERROR. Edid holds at
// least EDID_HEADER_SIZE bytes.
EFI_STATUS VerifyEdidHeader(const UINT8* Edid);

// Header check, then all 128 bytes must sum to 0 modulo 256. Edid holds at
// least EDID_BLOCK_SIZE bytes.
EFI_STATUS VerifyEdidChecksum(const UINT8* Edid);

// Reads the fields above out of one descriptor (EDID_DTD_SIZE bytes).
VOID EdidGetDtdFields(const UINT8* Dtd, EDID_DTD_FIELDS* Fields);

// Vertical rate, horizontal rate and pixel-clock bytes of a range-limits
// descriptor derived from a DTD. A zero horizontal or vertical total has no
// rate; the rate is then taken as 0. Results above one byte are held at 255.
struct EDID_RANGE_LIMITS {
  UINT8 VMin;
  UINT8 VMax;
  UINT8 HMin;
  UINT8 HMax;
  UINT8 MaxClock;  // 10 MHz units
};
VOID EdidRangeLimitsFromDtd(const UINT8* Dtd, EDID_RANGE_LIMITS* Limits);

// Byte 0x14 of a synthetic panel EDID for a colour depth in bits per pixel.
UINT8 EdidVideoInputFromColorDepth(UINT32 ColorDepth);

// Fills Block (EDID_BLOCK_SIZE bytes) with a synthetic EDID around Dtd.
// Panels pass their ID block, colour depth and 13-byte name; external
// displays pass IdBlock and PanelName NULL and get the fixed external
// layout (8 bits per colour, 255 x 255 cm, no name descriptor).
VOID EdidBuildFakeBlock(UINT8* Block, const UINT8* Dtd, const UINT8* IdBlock, UINT32 ColorDepth, const UINT8* PanelName,
                        BOOLEAN External);

// Colour-depth inputs of one display, as the display record holds them.
struct EDID_DEPTH_QUERY {
  UINT64 DeviceClass;    // external connector 3, built-in panel 4
  UINT32 DisplayType;    // eDP 1, HDMI 2, DP 3, DVI 4, MIPI 5
  const UINT8* Edid;     // may be NULL
  UINT32 EdidSize;       // bytes at Edid
  UINT32 VbtColorDepth;  // panel's colour depth from the VBT (panels only)
};

// Colour depth in bits per pixel and supported-bpc mask from the EDID and
// the display type, before any compression capability is considered. Log
// lines carry FunctionName as their function.
UINT32 EdidColorDepthForDisplay(const CHAR8* FunctionName, const EDID_DEPTH_QUERY* Query);
UINT32 EdidSupportedBpcForDisplay(const CHAR8* FunctionName, const EDID_DEPTH_QUERY* Query);

// Supported-bpc mask of a colour depth in bits per pixel: bpc = depth / 3,
// then 1 << (bpc / 2 - 3); below 6 bpc, or beyond bit 31, 0.
UINT32 EdidBpcMaskFromColorDepth(UINT32 ColorDepth);

// ---------------------------------------------------------------------------
// Operations on a display record.
// ---------------------------------------------------------------------------
struct DISPLAY_DEVICE;

// Reads the sink's 128-byte base block over the display's transport (GMBUS
// for HDMI, DVI and MIPI; I2C over AUX for DP and eDP), checks it and hands
// it over in pool memory (*Buffer, *Size = 128). Clears and, on success,
// sets the display's EdidValid flag. On a failed check nothing is handed
// over (*Buffer NULL, *Size 0).
EFI_STATUS ReadEDID(DISPLAY_DEVICE* DisplayDevice, UINT8** Buffer, UINT32* Size);

// Colour depth in bits per pixel the display is driven with (0 when the EDID
// reserves its depth code).
UINT32 GetPanelColorDepth(DISPLAY_DEVICE* DisplayDevice);

// One-bit supported-bpc mask (EDID_BPC_*).
UINT32 GetPanelSupportedBpc(DISPLAY_DEVICE* DisplayDevice);

// Synthetic EDID for a flat panel (eDP, MIPI) around the panel's DTD, ID block
// and colour depth; the panel name comes from the display's LFP private data.
// Becomes the display's EDID (EdidSize 128, EdidValid 1).
EFI_STATUS CreateFakeEdid(DISPLAY_DEVICE* DisplayDevice, const UINT8* Dtd, const UINT8* IdBlock, UINT32 ColorDepth);

// Synthetic EDID for an external display (DP, HDMI) around the VBT timing of
// its port (EFP_PRIVATE_DATA EfpDtd).
EFI_STATUS EFPCreateFakeEdid(DISPLAY_DEVICE* DisplayDevice);
