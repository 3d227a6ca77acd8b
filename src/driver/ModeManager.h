// The mode manager: which resolutions a child offers and which timing each of
// its displays is driven with, and the one GOP mode record every child shares.
//
// A display with an EDID is driven with one native timing, chosen once when
// its child's mode table is built: the first detailed timing descriptor within
// the display's pixel-clock limit, or else the best standard size its
// established and standard timings name. The child's modes are that size and
// the standard sizes below it, all scanned out of one 32-bit frame buffer. A
// display without an EDID takes the timing of the internal table row for
// whatever size is set.
#pragma once

#include "base/List.h"
#include "display/DisplayDevice.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/UefiBaseType.h"

// EDID base block layout used here.
#define EDID_DTD_BYTES 18U
#define EDID_FIRST_DTD 54U
#define EDID_DTD_COUNT 4U
#define EDID_ESTABLISHED_TIMINGS 35U
#define EDID_STANDARD_TIMINGS 38U
#define EDID_STANDARD_TIMING_COUNT 8U

// DTD byte 17 flags.
#define DTD_FLAGS_INTERLACED 0x80U
#define DTD_FLAGS_DIGITAL_SEPARATE_SYNC 0x18U
#define DTD_FLAGS_VSYNC_POSITIVE 0x04U
#define DTD_FLAGS_HSYNC_POSITIVE 0x02U

// Every mode is 32 bits per pixel at 60 Hz.
#define MODE_BITS_PER_PIXEL 32U
#define MODE_BYTES_PER_PIXEL 4U
#define MODE_REFRESH_RATE 60U

// SetMode's mode number that turns off the displays the engine drives.
#define MODE_NUMBER_DISPLAYS_OFF 0xDEADU
// Mode of the shared record before any mode was set.
#define MODE_NUMBER_NONE 0xFFFFFFFFU

// One row of the internal timing table: a size at a refresh rate and its
// detailed timing descriptor.
struct MODES_TABLE_ENTRY {
  UINT32 HActive;
  UINT32 VActive;
  UINT32 RefreshRate;
  UINT8 Dtd[EDID_DTD_BYTES];
};
#define MODES_TABLE_SIZE 8U
extern const MODES_TABLE_ENTRY mModesTable[MODES_TABLE_SIZE];

// The standard sizes a child offers below its largest one.
struct STANDARD_MODE {
  UINT32 HActive;
  UINT32 VActive;
};
#define STANDARD_MODE_COUNT 6U
// Children without any EDID display offer only the first three.
#define STANDARD_MODE_COUNT_WITHOUT_EDID 3U
extern const STANDARD_MODE mStandardModes[STANDARD_MODE_COUNT];

#define MODE_LIST_NODE_SIGNATURE SIGNATURE_32('M', 'O', 'D', 'E')
static_assert(MODE_LIST_NODE_SIGNATURE == 0x45444F4D);

// A mode collected while the table is built (temporary, pool).
struct MODE_LIST_NODE {
  UINT64 Signature;
  LIST_ENTRY Link;
  UINT32 HActive;
  UINT32 VActive;
  UINT32 BitsPerPixel;
};

#define MODE_LIST_NODE_FROM_LINK(Node) CR((Node), MODE_LIST_NODE, Link, MODE_LIST_NODE_SIGNATURE)

// The GOP mode record all children share: allocated on the first SetMode,
// freed by Stop. NULL while there is none.
extern EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mGopModeRecord;

// Fills Display->Timing from a descriptor (with the MSO segment rule for an
// eDP panel driven as several segments).
VOID DecodeDtdToTiming(const UINT8* Dtd, DISPLAY_DEVICE* DisplayDevice);
// The size a descriptor shows: VActive doubled for an interlaced descriptor,
// HActive multiplied by the MSO segment count.
VOID GetDtdActiveSize(const UINT8* Dtd, const DISPLAY_DEVICE* DisplayDevice, UINT32* HActive, UINT32* VActive);

// The internal table's descriptor for a size and refresh rate.
EFI_STATUS GetDtdFromModesTable(UINT32 HActive, UINT32 VActive, UINT32 RefreshRate, const UINT8** Dtd);

// The 60 Hz internal descriptor of the largest size the EDID's established and
// standard timings name below MaxPixelClock (kHz); used when none of the
// EDID's own descriptors fits.
EFI_STATUS ModesGetBestFitDtd(const UINT8* Edid, const UINT8** Dtd, UINT32 MaxPixelClock,
                              DISPLAY_DEVICE* DisplayDevice);

// Builds the child's mode table once and writes the native timing of each of
// its EDID displays.
EFI_STATUS BuildSupportedModesTable(GFX_CHILD_INFO* GfxChildInfo);
// Copies the collected nodes into the child's table, in list order, and frees
// them.
EFI_STATUS BuildFinalSupportedModesTable(GFX_CHILD_INFO* GfxChildInfo, LIST_ENTRY* ModeList);

// Row pitch of a frame buffer HActive pixels wide, padded to 64 bytes.
UINT32 PixelsPerScanLineOf(UINT32 HActive);
// Bytes of frame buffer a mode needs.
UINT64 FrameBufferSizeOf(UINT32 HActive, UINT32 VActive);
// The largest frame buffer the stolen memory holds (DsmSize MB).
UINT64 GetMaxFrameBufferSizeInBytes(VOID);

// Gives each display of the child without an EDID the internal timing of the
// configuration's size at 60 Hz; a size the table lacks leaves its timing.
VOID SetTimingConfigForEdidLessDisplay(GFX_CHILD_INFO* GfxChildInfo, const MODE_SET_CONFIG* ModeSetConfig);

// Sets mode ModeNumber of the child's table and points *Mode at the shared
// record; MODE_NUMBER_DISPLAYS_OFF switches off what the engine drives.
EFI_STATUS SetMode(GFX_CHILD_INFO* GfxChildInfo, EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE** Mode, UINT32 ModeNumber);
// Fills HorizontalResolution, VerticalResolution and PixelsPerScanLine of Info
// for mode ModeNumber of the child's table.
EFI_STATUS QueryMode(GFX_CHILD_INFO* GfxChildInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info, UINT32 ModeNumber);

// Frees the shared mode record and its information (Stop).
VOID FreeGopModeRecord(VOID);
