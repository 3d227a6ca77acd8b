// The records every display of the platform is described by: the display
// itself (DISPLAY_DEVICE), its private data from the VBT (LFP_PRIVATE_DATA for
// built-in panels, EFP_PRIVATE_DATA for external connectors), and the child
// that shows one display or a pair (GFX_CHILD_INFO, DXE_GFX_CHILD_DEVICE).
#pragma once

#include "base/List.h"
#include "display/DisplayTiming.h"
#include "uefi/Protocol/ComponentName2.h"
#include "uefi/Protocol/DevicePath.h"
#include "uefi/Protocol/Edid.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/TavixSideProtocols.h"
#include "uefi/UefiBaseType.h"

// Display types. Stay below 16: the child's device path packs them in 4 bits.
enum DISPLAY_TYPE : UINT32 {
  DisplayTypeNone = 0,  // a record whose connector cannot be driven (never attaches)
  DisplayTypeEdp = 1,
  DisplayTypeHdmi = 2,
  DisplayTypeDp = 3,
  DisplayTypeDvi = 4,
  DisplayTypeMipi = 5,
};

// DDI (port) types. Stay below 16 as well.
enum DDI_TYPE : UINT32 {
  DdiTypeA = 0,
  DdiTypeB = 1,
  DdiTypeC = 2,
  DdiTypeD = 3,
  DdiTypeE = 4,
  DdiTypeF = 5,
  DdiTypeMipiA = 6,
  DdiTypeMipiC = 7,
};
#define DDI_TYPE_COUNT 8U

// Printable DDI names, indexed by DDI type.
inline constexpr const CHAR8* mDdiTypeNames[DDI_TYPE_COUNT] = {"Ddi-A", "Ddi-B", "Ddi-C",     "Ddi-D",
                                                               "Ddi-E", "Ddi-F", "DdiMipi-A", "DdiMipi-C"};

enum DEVICE_CLASS : UINT64 {
  DeviceClassEfp = 3,  // external connector
  DeviceClassLfp = 4,  // built-in panel
};

// Display slot bits of a display vector (the VBT's child handles).
#define DISPLAY_SLOT_LFP 0x08U
#define DISPLAY_SLOT_EFP1 0x04U
#define DISPLAY_SLOT_EFP2 0x40U
#define DISPLAY_SLOT_EFP3 0x20U
#define DISPLAY_SLOT_EFP4 0x10U
#define EFP_INDEX_COUNT 4U
// Slot bit of each EFP index.
inline constexpr UINT8 mEfpSlotBits[EFP_INDEX_COUNT] = {DISPLAY_SLOT_EFP1, DISPLAY_SLOT_EFP2, DISPLAY_SLOT_EFP3,
                                                        DISPLAY_SLOT_EFP4};

// Connection state of a DP port (set by DP detection, used by AUX and IO power).
enum TYPEC_PORT_STATE : UINT32 {
  TC_PORT_STATE_NONE = 0,
  TC_PORT_STATE_TYPEC = 1,
  TC_PORT_STATE_FLX = 2,
  TC_PORT_STATE_LEGACY = 3,
};

// Engine resources a display holds while it is lit, chosen by the mode set.
struct GFX_RESOURCES {
  UINT32 Pipe;        // 0 A, 1 B, 2 C
  UINT32 Pll;         // port PLL identifier
  UINT32 Plane;       // 0 plane 1A, 1 plane 1B, 2 plane 1C
  UINT32 Transcoder;  // 0 A, 1 B, 2 C, 3 TranscoderEdp
};
static_assert(sizeof(GFX_RESOURCES) == 16);

#define VBT_DTD_BYTES 18U
#define VBT_PNP_ID_BYTES 10U
#define VBT_PANEL_NAME_BYTES 13U

struct EFP_PRIVATE_DATA {
  GFX_RESOURCES Resources;
  UINT8 AuxChannel;
  UINT8 GmbusPin;
  UINT8 DownspreadForPanel;
  UINT8 DownspreadForDongle;
  UINT8 DownspreadEnabled;
  UINT8 ExtendedReceiverCaps;
  UINT8 HdmiLevelShifter;
  UINT8 HdmiMaxDataRate;
  UINT8 HpdInterruptEnable;
  UINT8 RoutingFlag;
  UINT8 OnDockRedriverPresent;
  UINT8 OnBoardRedriverPresent;
  UINT8 OnDockRedriverSettings;
  UINT8 OnBoardRedriverSettings;
  UINT8 DpDualModeHdmi;
  UINT32 PanelColorDepth;
  UINT8 LaneReversal;
  UINT8 TypeCPort;
  UINT8 FlxPort;
  UINT32 TypeCPortState;
  UINT8 MaxLinkRate;
  UINT8 MaxLaneCountCaps;
  UINT8 AllowedLaneCount;
  UINT8 LinkTrainingDone;
  UINT8 IsHpdInversionRequired;
  UINT8 HfVsdbVersion;
  UINT32 HfVsdbOui;
  UINT8 HfVsdbMaxTmdsCharRate;
  UINT8 HfVsdbFlags;
  UINT8 EdidSupported;
  UINT8 EfpDtd[VBT_DTD_BYTES];
};
static_assert(offsetof(EFP_PRIVATE_DATA, AuxChannel) == 16);
static_assert(offsetof(EFP_PRIVATE_DATA, PanelColorDepth) == 32);
static_assert(offsetof(EFP_PRIVATE_DATA, TypeCPortState) == 40);

struct LFP_PRIVATE_DATA {
  GFX_RESOURCES Resources;
  UINT8 BacklightControlMethod;
  UINT8 BacklightInverterPolarity;  // 0 or 4
  UINT8 PwmSourceSelection;
  UINT8 PwmControllerSelection;
  UINT32 PwmFreq;  // Hz
  UINT8 AuxChannel;
  UINT8 GmbusPin;
  UINT8 DownspreadEnable;
  UINT8 DownspreadSupported;
  UINT32 PanelColorDepth;  // bits per pixel
  UINT8 EdidReadEnabled;
  UINT8 IsT3OptimizationEnabled;
  UINT8 PanelDtd[VBT_DTD_BYTES];
  UINT8 PanelPnpId[VBT_PNP_ID_BYTES];
  UINT8 PanelName[VBT_PANEL_NAME_BYTES];
  // Panel power sequencing, 100 us units.
  UINT32 PowerUpDelay;
  UINT32 DataOnToBacklightDelay;
  UINT32 BacklightOffToDataOffDelay;
  UINT32 PowerDownDelay;
  UINT32 PowerCycleDelay;
  UINT32 PwmOnToBacklightDelay;
  UINT32 BacklightOffToPwmOffDelay;
  UINT32 CurrentBacklightBrightnessValue;
  UINT32 MinBrightness;
  UINT8 IsDynamicCdClockSupportEnabled;
  UINT8 EdpSwingTableSelect;
  UINT8 Enable180DegRotation;
  UINT8 FastLinkTrainingSupported;
  UINT8 FltDataRate;
  UINT8 FltLaneCount;
  UINT8 FltPreEmphasis;
  UINT8 FltVoltageSwing;
  UINT8 MsoCaps[3];
  UINT8 PixelOverlap;
  UINT8 UseVbtStartLevels;
  UINT8 VbtStartPreEmphasis;
  UINT8 VbtStartVoltageSwing;
  UINT8 LaneReversal;
  UINT8 IsHpdInversionRequired;
  UINT8* MipiConfig;  // pool copy of the panel's block 52 configuration
  UINT32 MipiDsiPixelClock;
  UINT8* MipiPps;                  // pool copy of the panel's block 52 power timings
  const UINT8* MipiSequenceBlock;  // block 53 in the VBT, or NULL
  UINT8* MipiPwmBacklightDelays;   // pool copy of the panel's block 52 PWM delays
  UINT32 PanelIndex;
};
static_assert(offsetof(LFP_PRIVATE_DATA, BacklightControlMethod) == 16);
static_assert(offsetof(LFP_PRIVATE_DATA, PwmFreq) == 20);
static_assert(alignof(LFP_PRIVATE_DATA) == 8);

#define DISPLAY_DEVICE_SIGNATURE SIGNATURE_32('D', 'D', 'E', 'V')
static_assert(DISPLAY_DEVICE_SIGNATURE == 0x56454444);

struct DISPLAY_DEVICE {
  UINT64 Signature;
  LIST_ENTRY Link;
  UINT64 DeviceClass;  // DEVICE_CLASS
  UINT32 DisplayType;  // DISPLAY_TYPE
  UINT32 DdiType;      // DDI_TYPE
  UINT64 EfpIndex;
  UINT8* Edid;
  UINT32 EdidSize;
  UINT32 EdidValid;
  DISPLAY_TIMING Timing;
  UINT8 Attached;
  VOID* PrivateData;
  UINT64 PrivateDataSize;
};
static_assert(offsetof(DISPLAY_DEVICE, Link) == 8);
static_assert(offsetof(DISPLAY_DEVICE, DeviceClass) == 24);
static_assert(offsetof(DISPLAY_DEVICE, DisplayType) == 32);
static_assert(offsetof(DISPLAY_DEVICE, EfpIndex) == 40);
static_assert(offsetof(DISPLAY_DEVICE, Edid) == 48);
static_assert(offsetof(DISPLAY_DEVICE, Timing) == 64);
static_assert(offsetof(DISPLAY_DEVICE, Attached) == 112);
static_assert(offsetof(DISPLAY_DEVICE, PrivateData) == 120);
static_assert(sizeof(DISPLAY_DEVICE) == 136);

#define DISPLAY_DEVICE_FROM_LINK(Node) CR((Node), DISPLAY_DEVICE, Link, DISPLAY_DEVICE_SIGNATURE)

// One entry of a child's mode table; the GOP mode number is its index.
struct SUPPORTED_MODE {
  UINT32 HActive;
  UINT32 VActive;
  UINT32 BitsPerPixel;  // always 32
};
static_assert(sizeof(SUPPORTED_MODE) == 12);

struct GFX_CHILD_INFO {
  UINT32 IsDualDisplay;
  DISPLAY_DEVICE* DisplayDevice[2];  // into mAttachedDisplays; [1] NULL for one display
  SUPPORTED_MODE* SupportedModes;    // the child's mode table (pool), NULL until built
  UINT32 NumberOfModes;
};

#define DXE_GFX_CHILD_DEVICE_SIGNATURE SIGNATURE_32('D', 'G', 'C', 'S')
static_assert(DXE_GFX_CHILD_DEVICE_SIGNATURE == 0x53434744);

// One child handle of the graphics controller. Enumeration creates the record
// zeroed with its GFX_CHILD_INFO; installing the child fills the rest.
struct DXE_GFX_CHILD_DEVICE {
  UINT64 Signature;
  EFI_HANDLE Handle;
  EFI_PCI_IO_PROTOCOL* PciIo;
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop;
  EFI_EDID_DISCOVERED_PROTOCOL EdidDiscovered;
  EFI_EDID_ACTIVE_PROTOCOL EdidActive;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
  // The panel's protocols, filled from their templates while the child
  // carries the GOP.
  DISPLAY_BRIGHTNESS_PROTOCOL Brightness;
  DISPLAY_BIST_PROTOCOL Bist;
  EFI_UNICODE_STRING_TABLE* ChildDeviceNameTable;
  GFX_CHILD_INFO* GfxChildInfo;
  LIST_ENTRY Link;
};

#define DXE_GFX_CHILD_DEVICE_FROM_LINK(Node) CR((Node), DXE_GFX_CHILD_DEVICE, Link, DXE_GFX_CHILD_DEVICE_SIGNATURE)
