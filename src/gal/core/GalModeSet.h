// The mode set: the one entry into the hardware for a mode change, the
// pixel-clock limit of a display that the mode table is built under, and the
// record of the displays the engine drives (including displays that earlier
// firmware left lit and the driver adopts).
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// Display slots of a mode set: slot 0 is DisplayDevice[0] of the child, slot 1
// DisplayDevice[1].
#define GAL_DISPLAY_SLOT_COUNT 2U

// The displays the engine drives now, by slot; NULL while the slot is off.
extern DISPLAY_DEVICE* mCurrentActiveDisplays[GAL_DISPLAY_SLOT_COUNT];

// The size the engine scans out now; 0 x 0 after a mode set without a
// configuration.
struct GAL_CURRENT_MODE {
  UINT32 HActive;
  UINT32 VActive;
  UINT8 BitsPerPixel;
};
extern GAL_CURRENT_MODE mCurrentMode;

// Resources of a display that holds none (after it was switched off).
#define GAL_RESOURCE_PIPE_NONE 3U
#define GAL_RESOURCE_PLL_NONE 9U
#define GAL_RESOURCE_PLANE_NONE 3U
#define GAL_RESOURCE_TRANSCODER_NONE 6U

// Sets the mode of a child on the engine: ModeSetConfig gives the size every
// display of the child scans out; NULL switches off whatever the engine drives.
//
// The enable and disable sequences of the display encoders are not part of
// this build yet, so every mode set ends in the path of a display whose
// encoder is missing: it logs which encoder operation is unavailable and
// returns EFI_UNSUPPORTED, writing no register.
EFI_STATUS GalSetMode(GFX_CHILD_INFO* GfxChildInfo, const MODE_SET_CONFIG* ModeSetConfig);

// The engine operation behind GalSetMode. Tests replace it to run the UEFI
// face against a stand-in engine; a fresh image load restores it.
typedef EFI_STATUS (*GAL_SET_MODE_OPERATION)(GFX_CHILD_INFO* GfxChildInfo, const MODE_SET_CONFIG* ModeSetConfig);
extern GAL_SET_MODE_OPERATION mGalSetModeOperation;
EFI_STATUS GalSetModeWithoutEncoders(GFX_CHILD_INFO* GfxChildInfo, const MODE_SET_CONFIG* ModeSetConfig);

// The highest pixel clock in kHz the engine and the display's encoder can
// drive it with: the CD clock's limit (CurrentCdClock MHz x 1980) and the
// limit of the display type. HDMI follows the VBT's maximum data rate, DVI is
// single-link (165 MHz), MIPI follows its VBT configuration. The eDP and DP
// encoders add the limit of their link once they are built; until then their
// displays are limited by the CD clock alone. 0 for a display type outside the
// enumeration (nothing fits).
UINT32 GalGetMaxSupportedPixelClock(DISPLAY_DEVICE* DisplayDevice);

// Records the resources of displays that earlier firmware left running, for
// DisplayDevice[0] in slot 0 and DisplayDevice[1] in slot 1: a panel on pipe,
// plane and transcoder A, an external display on B in slot 0 and C in slot 1,
// the eDP transcoder for a display on DDI A. No register is written.
//
// The port PLL of an adopted display is chosen by the PLL selection of the
// port PLL block, which this build does not have yet: its Pll stays PLL NONE.
VOID GalStoreAllocatedGfxResources(GFX_CHILD_INFO* GfxChildInfo);
