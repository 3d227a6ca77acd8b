// The entry points of the display encoders (eDP, DisplayPort, HDMI/DVI and
// MIPI DSI) that the engine's detection, mode set, pixel-clock limit and
// brightness dispatch call. Each encoder implements its own in its block's
// folder (gal/dp, gal/hdmi, gal/dsi).
//
// SourceSize is the width and height (two UINT32) of the mode being set;
// Timing is the DISPLAY_TIMING the display is driven with.
#pragma once

#include "display/DisplayDevice.h"
#include "display/DisplayTiming.h"
#include "uefi/UefiBaseType.h"

// Detection: EFI_SUCCESS and Attached = 1 when the display is present; it may
// fill Edid, EdidSize, EdidValid and private data.
EFI_STATUS EdpDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice);
EFI_STATUS DpDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice);
EFI_STATUS HdmiDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice);
EFI_STATUS MipiDsiDetectDisplayDevice(DISPLAY_DEVICE* DisplayDevice);

// Enable after the mode set assigned pipe, plane, transcoder and PLL and set
// the current bank; disable in reverse.
EFI_STATUS EdpEnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize, DISPLAY_TIMING* Timing);
VOID EdpDisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice);
EFI_STATUS DpEnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize, DISPLAY_TIMING* Timing);
VOID DpDisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice);
EFI_STATUS HdmiEnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize, DISPLAY_TIMING* Timing);
VOID HdmiDisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice);
EFI_STATUS MipiDsiEnableDisplayDevice(DISPLAY_DEVICE* DisplayDevice, UINT32* SourceSize, DISPLAY_TIMING* Timing);
EFI_STATUS MipiDsiDisableDisplayDevice(DISPLAY_DEVICE* DisplayDevice);

// The built-in panels' brightness (from CurrentBacklightBrightnessValue of the
// panel's private data) and the eDP panel's built-in self test.
VOID EdpSetBrightnessLevel(LFP_PRIVATE_DATA* PanelData);
EFI_STATUS EdpEnableBist(DISPLAY_DEVICE* DisplayDevice);
EFI_STATUS EdpDisableBist(DISPLAY_DEVICE* DisplayDevice);
VOID MipiDsiSetBrightnessLevel(DISPLAY_DEVICE* DisplayDevice);
// TRUE once the MIPI panel has been enabled (brightness reaches it only then).
BOOLEAN MipiDsiPanelEnabled(VOID);

// The highest pixel clock (kHz) the display's link carries.
UINT32 EdpGetMaxPixelClock(DISPLAY_DEVICE* DisplayDevice);
UINT32 DpGetMaxPixelClock(DISPLAY_DEVICE* DisplayDevice);
UINT32 HdmiGetMaxPixelClock(DISPLAY_DEVICE* DisplayDevice);
