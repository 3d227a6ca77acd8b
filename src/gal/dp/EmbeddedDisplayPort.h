// The embedded DisplayPort encoder: the built-in panel on DDI A.
//
// Detection powers the panel's VDD (PanelPower.h), waits for the panel's
// hot-plug signal, reads the panel's eDP capabilities into the module state
// below, programs the panel power sequencer from the VBT and builds the EDID.
// The enable sequence (EdpEnable.cpp) interleaves panel power, link training
// with its lower-rate retries and the scan-out path; the backlight comes
// from the display PWM generator (gal/dsi/BacklightPwm.h) or from the panel
// itself, as the VBT's PWM source says.
//
// The entry points the engine calls (detection, enable, disable, brightness,
// self test, pixel-clock limit) are declared in gal/core/GalEncoders.h.
#pragma once

#include "display/DisplayDevice.h"
#include "gal/dp/LinkTraining.h"
#include "uefi/UefiBaseType.h"

// Link set-up of the enable sequence: the transport's pattern and enhanced
// framing fields, the DDI buffer's port width and lane reversal.
#define EDP_TP_CTL_LINK_SETUP_KEEP_MASK 0xFFFBF8FFU
#define EDP_DDI_BUF_CTL_WIDTH_KEEP_MASK 0xFFFFFFF1U
#define EDP_DDI_BUF_CTL_LANE_REVERSAL 0x10000U
// The multi-SST splitter: enable bit 31, pixel overlap bits 19:16; bit 24 is
// written 0.
#define EDP_MSO_CTL_REG 0x67400U
#define EDP_MSO_CTL_KEEP_MASK 0x7EF0FFFFU
#define EDP_MSO_CTL_ENABLE 0x80000000U
#define EDP_MSO_PIXEL_OVERLAP_SHIFT 16U
#define EDP_MSO_PIXEL_OVERLAP_MASK 0xFU

// GetOptimalLinkRateIndex: no usable supported-link-rate entry.
#define EDP_NO_LINK_RATE_INDEX 8U

// What the encoder learnt of the panel at its last detection (one eDP panel
// at a time), beside the supported-link-rate table that training shares
// (mEdpSupportedLinkRates, mEdpSupportedLinkRateCount in LinkTraining.h).
extern UINT8 mEdpRevision;          // EDP_DPCD_REV
extern UINT8 mEdpMaxLinkRate;       // link-rate code (0 with a table)
extern UINT8 mEdpMaxLaneCount;      // MAX_LANE_COUNT byte
extern UINT8 mEdpFastLinkTraining;  // train from the VBT's levels
extern UINT8 mEdpDscSupported;      // the panel takes compressed streams

// TRUE when the panel's link rate is chosen from its supported-link-rate
// table (eDP 1.4 and later, trained in full); otherwise from a link-rate
// code (MAX_LINK_RATE, or the VBT's code for fast training).
BOOLEAN EdpUsesLinkRateTable(VOID);

// The steps of detection.
EFI_STATUS EdpInitializePort(DISPLAY_DEVICE* DisplayDevice);
EFI_STATUS EdpInitializePanelMsoCaps(DISPLAY_DEVICE* DisplayDevice);
BOOLEAN EdpIsFastLinkTrainingSupported(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel);
// Index of the first supported-link-rate entry the source can drive and whose
// bandwidth carries the display's timing; EDP_NO_LINK_RATE_INDEX for none.
UINT8 GetOptimalLinkRateIndex(DISPLAY_DEVICE* DisplayDevice);

// The panel's PWM on and off, by its VBT PWM source.
VOID EdpSetPwmOn(LFP_PRIVATE_DATA* PanelData);
VOID EdpSetPwmOff(LFP_PRIVATE_DATA* PanelData);

// The eDP panel's private data, or NULL for another display or a record
// without it.
LFP_PRIVATE_DATA* EdpPanelData(DISPLAY_DEVICE* DisplayDevice);
// The DDI name the log lines print ("Ddi-A" ...).
const CHAR16* EdpPortName(const DISPLAY_DEVICE* DisplayDevice);
