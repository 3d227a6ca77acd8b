// The mode set: the one entry into the hardware for a mode change. It decides
// per display slot whether the display the engine drives can stay, must go
// off or must come on (a full enable with resources, clocks and link, or a
// quick change of the scan-out size), chooses the CD clock, clears the frame
// buffer and runs the common steps around each encoder: pipe, plane,
// transcoder and port PLL, the scratch pad later software reads, the plane's
// stride, format and rotation, and the watermarks.
//
// Also here: the pixel-clock limit a display's mode table is built under, the
// lane power-down of the combo PHYs the encoders of DDI A and B use, and the
// record of the displays the engine drives (including displays that earlier
// firmware left lit and the driver adopts).
#pragma once

#include "display/DisplayDevice.h"
#include "display/DisplayTiming.h"
#include "uefi/UefiBaseType.h"

// Display slots of a mode set: slot 0 is DisplayDevice[0] of the child, slot 1
// DisplayDevice[1].
#define GAL_DISPLAY_SLOT_COUNT 2U

// The displays the engine drives now, by slot; NULL while the slot is off.
extern DISPLAY_DEVICE* mCurrentActiveDisplays[GAL_DISPLAY_SLOT_COUNT];
// The displays of the mode set that runs, by slot; each slot is cleared once
// its display has been dealt with.
extern DISPLAY_DEVICE* mDisplaysToActivate[GAL_DISPLAY_SLOT_COUNT];
// TRUE for a slot whose display was recorded although its encoder failed to
// light it: the next mode set switches it off (so its disable undoes what the
// failed enable left) and enables it afresh instead of taking it as running.
extern BOOLEAN mActiveDisplayFailed[GAL_DISPLAY_SLOT_COUNT];

// The size the engine scans out now; 0 x 0 after a mode set without a
// configuration.
struct GAL_CURRENT_MODE {
  UINT32 HActive;
  UINT32 VActive;
  UINT8 BitsPerPixel;
};
extern GAL_CURRENT_MODE mCurrentMode;
#define GAL_MODE_BITS_PER_PIXEL 32U

// Resources of a display that holds none (after it was switched off).
#define GAL_RESOURCE_PIPE_NONE 3U
#define GAL_RESOURCE_PLL_NONE 9U
#define GAL_RESOURCE_PLANE_NONE 3U
#define GAL_RESOURCE_TRANSCODER_NONE 6U

// The resources a display holds (both private-data layouts begin with them),
// or NULL when its private data cannot hold them.
inline GFX_RESOURCES* GalDisplayResources(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice->PrivateData == NULL || DisplayDevice->PrivateDataSize < sizeof(GFX_RESOURCES)) {
    return NULL;
  }
  return (GFX_RESOURCES*)DisplayDevice->PrivateData;
}

// Registers of the mode set.
// Scratch pad: byte 0, 1, 2 hold the display slot bits of the displays on
// plane 1A, 1B, 1C.
#define GAL_SCRATCH_PAD_REG 0x4F060U
// Pipe capability fuses: a set bit means the pipe is not available.
#define GAL_PIPE_CAPABILITY_REG 0x51000U
#define GAL_PIPE_A_FUSED_OFF_BIT (1U << 30)
#define GAL_PIPE_B_FUSED_OFF_BIT (1U << 21)
#define GAL_PIPE_C_FUSED_OFF_BIT (1U << 28)
// Common-lane DW10 of combo PHY A (DDI A) and B (DDI B): bits 7:4 power the
// four lanes down.
#define GAL_COMBO_PHY_A_CL_DW10_REG 0x162028U
#define GAL_COMBO_PHY_B_CL_DW10_REG 0x6C028U
#define GAL_CL_DW10_POWER_DOWN_KEEP_MASK 0xFFFFFF0FU
#define GAL_CL_DW10_POWER_DOWN_SHIFT 4U

// The encoders' operations the mode set and the pixel-clock limit call.
typedef EFI_STATUS (*GAL_ENABLE_DISPLAY_DEVICE)(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize,
                                                DISPLAY_TIMING* Timing);
typedef VOID (*GAL_DISABLE_DISPLAY_DEVICE)(DISPLAY_DEVICE* DisplayDevice);
typedef UINT32 (*GAL_MAX_PIXEL_CLOCK)(DISPLAY_DEVICE* DisplayDevice);

struct GAL_ENCODER_OPERATIONS {
  GAL_ENABLE_DISPLAY_DEVICE Enable;
  GAL_DISABLE_DISPLAY_DEVICE Disable;
};

// One entry per encoder; HDMI also serves DVI. eDP and DP add the limit of
// their link to the pixel clock.
struct GAL_MODE_SET_ENCODERS {
  GAL_ENCODER_OPERATIONS Edp;
  GAL_ENCODER_OPERATIONS Dp;
  GAL_ENCODER_OPERATIONS Hdmi;
  GAL_ENCODER_OPERATIONS MipiDsi;
  GAL_MAX_PIXEL_CLOCK EdpMaxPixelClock;
  GAL_MAX_PIXEL_CLOCK DpMaxPixelClock;
};

// The encoders' operations (see GalEncoders.h). Tests may replace entries to
// stand in for an encoder; a fresh image load restores them.
extern GAL_MODE_SET_ENCODERS mGalEncoderOperations;

// A whole mode set in place of the engine's, for tests of whole boots that
// stand in for a machine the encoders of this build cannot light yet; NULL
// (the default, restored by a fresh image load) runs the engine's own.
typedef EFI_STATUS (*GAL_SET_MODE_OPERATION)(GFX_CHILD_INFO* GfxChildInfo, const MODE_SET_CONFIG* ModeSetConfig);
extern GAL_SET_MODE_OPERATION mGalSetModeOperation;

// Sets the mode of a child on the engine: ModeSetConfig gives the size every
// display of the child scans out; NULL switches off whatever the engine
// drives. Every slot is run; EFI_DEVICE_ERROR when the CD clock step or an
// enable failed. The mode set runs at TPL_NOTIFY, so that the hot-plug
// notification's mode sets cannot interleave with one started below it.
EFI_STATUS GalSetMode(GFX_CHILD_INFO* GfxChildInfo, const MODE_SET_CONFIG* ModeSetConfig);

// Lights a display in a slot. A full set mode chooses its resources and runs
// its encoder; a quick one (the display runs already) only changes the size
// the plane and the pipe scan out, with the pipe scaler fitting it to the
// display's timing.
EFI_STATUS EnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, const MODE_SET_CONFIG* ModeSetConfig, BOOLEAN FullSetMode,
                               UINT32 Slot);
// Switches a display off through its encoder and gives its resources back.
// Always EFI_SUCCESS for a display record (a disable never fails).
EFI_STATUS DisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice);

// Pipe, plane, transcoder (the eDP transcoder for DDI A) and port PLL of a
// display in a slot: a panel always gets pipe A, an external display pipe B
// in slot 0 and pipe C in slot 1. EFI_DEVICE_ERROR when the pipe is fused off.
EFI_STATUS GalAllocateGfxResources(DISPLAY_DEVICE* DisplayDevice, UINT32 Slot);
// Records the resources of displays that earlier firmware left running, for
// DisplayDevice[0] in slot 0 and DisplayDevice[1] in slot 1, as
// GalAllocateGfxResources would choose them; the port PLL of a combo PHY DDI
// is the one its clock is routed from. No register is written.
VOID GalStoreAllocatedGfxResources(GFX_CHILD_INFO* GfxChildInfo);

// ORs the display's slot bit into its plane's byte of the scratch pad.
VOID GalSetupScratchPadRegisters(DISPLAY_DEVICE* DisplayDevice);
// Stride, format and rotation of CurrentPlane for the mode.
VOID SetupPlaneForMode(DISPLAY_DEVICE* DisplayDevice, const MODE_SET_CONFIG* ModeSetConfig);
// Zeroes the frame buffer the mode uses (rows padded to 64 bytes), at most the
// stolen memory.
VOID ClearVideoMemory(const MODE_SET_CONFIG* ModeSetConfig);

// The highest pixel clock in kHz the engine and the display's encoder can
// drive it with: the CD clock's limit (CurrentCdClock MHz x 1980) and the
// limit of the display type. eDP and DP follow their link, HDMI the VBT's
// maximum data rate, DVI is single-link (165 MHz), MIPI follows its VBT
// configuration. 0 for a display type outside the enumeration (nothing fits).
UINT32 GalGetMaxSupportedPixelClock(DISPLAY_DEVICE* DisplayDevice);

// Powers up the lanes a DDI A or DDI B link of LaneCount (1, 2 or 4) lanes
// uses, the others down; LaneReversal (non-zero) uses the lanes from the top.
VOID GalPowerUpDdiLanes(UINT32 DdiType, UINT32 LaneCount, UINT32 LaneReversal);
