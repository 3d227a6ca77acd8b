// Layout of the Video BIOS Table (VBT): the header, the BDB header, the block
// frame and the blocks the driver reads.
//
// All offsets are in bytes from the start of the structure named (for a
// block: from its ID byte); multi-byte values are little-endian. The VBT sits
// wherever the platform put it, so nothing here may assume alignment: the
// records are packed and the driver reads fields byte-wise through
// VbtManager.h, which also keeps every read inside the VBT.
#pragma once

#include "uefi/UefiBaseType.h"

#pragma pack(push, 1)

// VBT header at the VBT address.
struct VBT_HEADER {
  UINT8 Signature[4];  // "$VBT"; only the byte sum (272) is checked
  UINT8 Reserved0[0x14];
  UINT16 VbtSize;  // bytes from the VBT address; the block walk ends here
  UINT8 Reserved1[0x16];
};
static_assert(offsetof(VBT_HEADER, VbtSize) == 0x18);
static_assert(sizeof(VBT_HEADER) == 0x30);

// The four signature bytes add up to the sum of "$VBT".
#define VBT_SIGNATURE_SUM 272U

// BDB header, right after the VBT header.
struct BDB_HEADER {
  UINT8 Signature[16];
  UINT16 BdbVersion;  // 0x10
  UINT16 HeaderSize;
  UINT16 BdbSize;
};
static_assert(offsetof(BDB_HEADER, BdbVersion) == 0x10);
static_assert(sizeof(BDB_HEADER) == 22);

#define VBT_BDB_HEADER_OFFSET 0x30U
#define VBT_FIRST_BLOCK_OFFSET (VBT_BDB_HEADER_OFFSET + sizeof(BDB_HEADER))
static_assert(VBT_FIRST_BLOCK_OFFSET == 0x46);

// BDB versions that add fields.
#define BDB_VERSION_VBT_START_LEVELS 199U
#define BDB_VERSION_PIXEL_OVERLAP 208U

// Frame of every block: the ID and the number of bytes after the frame.
struct VBT_BLOCK_HEADER {
  UINT8 BlockId;
  UINT16 BlockSize;
};
static_assert(sizeof(VBT_BLOCK_HEADER) == 3);

// Block 53 from version 3 on gives its size as a u32 after the version byte;
// the block then spans 8 + that u32 bytes.
struct VBT_BLOCK53_HEADER {
  UINT8 BlockId;
  UINT16 BlockSize;
  UINT8 Version;
  UINT32 SequenceSize;
};
static_assert(offsetof(VBT_BLOCK53_HEADER, Version) == 3);
static_assert(offsetof(VBT_BLOCK53_HEADER, SequenceSize) == 4);
static_assert(sizeof(VBT_BLOCK53_HEADER) == 8);
#define VBT_BLOCK53_LONG_SIZE_VERSION 3U

// IDs of the blocks the driver uses.
enum VBT_BLOCK_ID : UINT8 {
  VbtBlockFeatures = 1,
  VbtBlockChildDevices = 2,
  VbtBlockModes = 20,
  VbtBlockEdp = 27,
  VbtBlockEfpTimings = 28,
  VbtBlockLfpOptions = 40,
  VbtBlockLfpData = 42,
  VbtBlockBacklight = 43,
  VbtBlockBootMode = 51,
  VbtBlockMipiConfig = 52,
  VbtBlockMipiSequence = 53,
  VbtBlockDisplayConfigs = 253,
};

// Block 1: feature flags.
#define VBT_B1_FLAGS0 4U
#define VBT_B1_FLAGS0_BOOT_TO_DVI_KVMR 0x01U
#define VBT_B1_FLAGS0_DYNAMIC_CDCLK 0x40U
#define VBT_B1_FLAGS0_HOTPLUG_SUPPORT 0x80U
#define VBT_B1_FLAGS1 5U
#define VBT_B1_FLAGS1_ROTATE_180 0x04U
#define VBT_B1_FLAGS3 7U
#define VBT_B1_FLAGS3_DOWNSPREAD_PANEL 0x08U
#define VBT_B1_FLAGS3_DOWNSPREAD_DONGLE 0x20U

// Block 2: the child device (connector) table.
struct VBT_CHILD_DEVICE {
  UINT16 Handle;          // 0: display slot bit of the connector
  UINT16 DeviceType;      // 2
  UINT8 Reserved0;        // 4
  UINT8 OnBoardRedriver;  // 5: bits 0-5 settings, bit 6 present
  UINT8 OnDockRedriver;   // 6: bits 0-5 settings, bit 6 present
  UINT8 HdmiConfig;       // 7: bits 0-4 level shifter, bits 5-7 maximum data rate
  UINT8 Reserved1[2];     // 8
  UINT8 EdidFlags;        // 10: bit 0 works without EDID
  UINT8 Reserved2[5];     // 11
  UINT8 PortNumber;       // 16: VBT port number (GetDdiType)
  UINT8 Reserved3[2];     // 17
  UINT8 DdcPin;           // 19: DDC bus number
  UINT8 Reserved4[3];     // 20
  UINT8 PortFlags;        // 23: bit 0 routing, bit 1 lane reversal, bit 4 HPD inversion
  UINT8 Reserved5;        // 24
  UINT8 AuxChannel;       // 25
  UINT8 Reserved6[7];     // 26
  UINT8 TypeCFlags;       // 33: bit 0 USB Type-C, bit 1 FLX
  UINT8 Reserved7[4];     // 34
};
static_assert(offsetof(VBT_CHILD_DEVICE, DeviceType) == 2);
static_assert(offsetof(VBT_CHILD_DEVICE, OnBoardRedriver) == 5);
static_assert(offsetof(VBT_CHILD_DEVICE, OnDockRedriver) == 6);
static_assert(offsetof(VBT_CHILD_DEVICE, HdmiConfig) == 7);
static_assert(offsetof(VBT_CHILD_DEVICE, EdidFlags) == 10);
static_assert(offsetof(VBT_CHILD_DEVICE, PortNumber) == 16);
static_assert(offsetof(VBT_CHILD_DEVICE, DdcPin) == 19);
static_assert(offsetof(VBT_CHILD_DEVICE, PortFlags) == 23);
static_assert(offsetof(VBT_CHILD_DEVICE, AuxChannel) == 25);
static_assert(offsetof(VBT_CHILD_DEVICE, TypeCFlags) == 33);
static_assert(sizeof(VBT_CHILD_DEVICE) == 38);

#define VBT_B2_FIRST_CHILD 8U
#define VBT_B2_CHILD_COUNT 8U

// Child device types.
#define VBT_DEVICE_TYPE_MIPI 0x1400U
#define VBT_DEVICE_TYPE_EDP 0x1806U
#define VBT_DEVICE_TYPE_HDMI_DVI 0x60D2U
#define VBT_DEVICE_TYPE_DP_HDMI_DVI 0x60D6U
#define VBT_DEVICE_TYPE_DP 0x68C6U
#define VBT_DEVICE_TYPE_DVI 0x68D2U
#define VBT_DEVICE_TYPE_DP_DVI 0x68D6U

#define VBT_CHILD_REDRIVER_SETTINGS 0x3FU
#define VBT_CHILD_REDRIVER_PRESENT 0x40U
#define VBT_CHILD_HDMI_LEVEL_SHIFTER 0x1FU
#define VBT_CHILD_HDMI_MAX_DATA_RATE_SHIFT 5U
#define VBT_CHILD_NO_EDID_NEEDED 0x01U
#define VBT_CHILD_ROUTING 0x01U
#define VBT_CHILD_LANE_REVERSAL 0x02U
#define VBT_CHILD_HPD_INVERSION 0x10U
#define VBT_CHILD_TYPEC 0x01U
#define VBT_CHILD_FLX 0x02U

// Block 20: extra modes.
#define VBT_B20_COUNT 3U
#define VBT_B20_FIRST_ENTRY 4U
#define VBT_B20_ENTRY_SIZE 26U
#define VBT_B20_ENTRY_FLAGS 1U  // bit 2: entry enabled
#define VBT_B20_ENTRY_FLAGS_ENABLED 0x04U
#define VBT_B20_ENTRY_DISPLAY_MASK 2U
#define VBT_B20_ENTRY_WIDTH 3U
#define VBT_B20_ENTRY_HEIGHT 5U

// Block 27: eDP panel parameters.
#define VBT_B27_POWER_TIMINGS 3U  // + 10 idx: T3, T8, T9, T10, T12 (u16 each)
#define VBT_B27_POWER_TIMINGS_SIZE 10U
#define VBT_B27_COLOR_DEPTH 163U           // u32, 2 bits per panel
#define VBT_B27_FLT_PARAMS 167U            // + 2 idx, u16
#define VBT_B27_T3_OPTIMIZATION 205U       // u16, bit idx
#define VBT_B27_SWING_TABLE 207U           // u64, 4 bits per panel
#define VBT_B27_FLT_ENABLED 215U           // u16, bit idx
#define VBT_B27_PWM_ON_TO_BACKLIGHT 219U   // + 4 idx, u16
#define VBT_B27_BACKLIGHT_TO_PWM_OFF 221U  // + 4 idx, u16
#define VBT_B27_PWM_DELAYS_STRIDE 4U
#define VBT_B27_VBT_START_LEVELS 283U  // u16, bit idx (BDB 199 and later)
#define VBT_B27_START_LEVELS 285U      // + idx: low nibble pre-emphasis, high nibble swing

// Block 28: four 18-byte detailed timing descriptors, one per EFP index.
#define VBT_B28_FIRST_DTD 3U
#define VBT_DTD_SIZE 18U
#define VBT_B28_DTD_COUNT 4U

// Per-panel tables (blocks 27, 40, 42, 43) hold 16 panels; block 52 holds
// MIPI records for the first 6 only.
#define VBT_PANEL_COUNT 16U
#define VBT_B52_PANEL_COUNT 6U

// Block 40: panel options.
#define VBT_B40_PANEL_INDEX 3U
#define VBT_B40_FLAGS 5U
#define VBT_B40_FLAGS_EDID_READ 0x40U
#define VBT_B40_DOWNSPREAD 11U  // u16, bit idx

// Block 42: panel data.
#define VBT_B42_FIRST_ENTRY 3U
#define VBT_B42_ENTRY_SIZE 66U
#define VBT_B42_ENTRY_DTD 38U  // 41 + 66 idx
#define VBT_B42_ENTRY_PNP 56U  // 59 + 66 idx
#define VBT_PNP_ID_SIZE 10U
#define VBT_B42_PANEL_NAMES 1059U
#define VBT_PANEL_NAME_SIZE 13U
#define VBT_B42_PIXEL_OVERLAP 1285U  // + idx (BDB 208 and later)

// Block 43: backlight.
#define VBT_B43_FIRST_ENTRY 4U
#define VBT_B43_ENTRY_SIZE 6U
#define VBT_B43_ENTRY_FLAGS 0U  // bits 0-1 control method, bit 2 inverter polarity
#define VBT_B43_CONTROL_METHOD 0x03U
#define VBT_B43_INVERTER_POLARITY 0x04U
#define VBT_B43_ENTRY_PWM_FREQ 1U  // u16, Hz
#define VBT_B43_ENTRY_MIN_BRIGHTNESS 3U
#define VBT_B43_CURRENT_BRIGHTNESS 100U  // + idx
#define VBT_B43_PWM_SELECTION 116U       // + idx: low nibble source, high nibble controller

// Block 51: fixed boot resolution.
#define VBT_B51_ENABLED 3U
#define VBT_B51_WIDTH 4U
#define VBT_B51_HEIGHT 8U

// Block 52: MIPI DSI configuration.
#define VBT_B52_FIRST_CONFIG 3U
#define VBT_MIPI_CONFIG_SIZE 122U
#define VBT_B52_POWER_TIMINGS 735U  // + 10 idx
#define VBT_MIPI_PPS_SIZE 10U
#define VBT_B52_PWM_DELAYS 795U  // + 4 idx
#define VBT_MIPI_PWM_DELAYS_SIZE 4U
// Fields of one configuration record.
#define VBT_MIPI_CONFIG_PANEL_ID 0U  // u16
#define VBT_MIPI_CONFIG_COLOR 2U     // u32, bits 10-13 colour format
#define VBT_MIPI_CONFIG_COLOR_SHIFT 10U
#define VBT_MIPI_CONFIG_COLOR_MASK 0xFU
#define VBT_MIPI_CONFIG_LANES 6U  // u16, bits 2-3 data lanes minus one
#define VBT_MIPI_CONFIG_LANES_SHIFT 2U
#define VBT_MIPI_CONFIG_LANES_MASK 0x3U

// Block 53: MIPI sequences.
#define VBT_B53_VERSION 3U

// Block 253: display-pair configurations.
#define VBT_B253_COUNT 51U  // u16
#define VBT_B253_FIRST_ENTRY 4U
#define VBT_B253_ENTRY_SIZE 3U

#pragma pack(pop)
