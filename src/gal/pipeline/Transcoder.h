// Transcoders A, B, C and EDP: the pipe's pixel stream turned into a timed
// signal for one DDI. Clock source, timings, colour depth, DisplayPort main
// stream attributes, DDI function control (port, mode, lanes, sync polarity,
// the EDP transcoder's input pipe), enable and disable. Every operation acts
// on CurrentTranscoder and writes nothing when it names no transcoder.
//
// Enable order used by the encoders: TranscoderClockSelect, the pipe set-up,
// TranscoderSetTimings, TranscoderSetPanelColorDepth,
// TranscoderProgramSyncPolarity, TranscoderSetMsa (DP and eDP),
// TranscoderDdiFuncCtrlEnable, TranscoderEnable. Disable order:
// TranscoderDisable, TranscoderDdiFuncCtrlDisable, the scaler off,
// TranscoderNoClockSelect.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// Register block of each transcoder (A, B, C, EDP).
#define TRANSCODER_TIMING_BASE_A 0x60000U
#define TRANSCODER_TIMING_BASE_B 0x61000U
#define TRANSCODER_TIMING_BASE_C 0x62000U
#define TRANSCODER_TIMING_BASE_EDP 0x6F000U
// Timing registers at the block base: each holds (end - 1) << 16 | (start - 1).
#define TRANS_HTOTAL_OFFSET 0x00U
#define TRANS_HBLANK_OFFSET 0x04U
#define TRANS_HSYNC_OFFSET 0x08U
#define TRANS_VTOTAL_OFFSET 0x0CU
#define TRANS_VBLANK_OFFSET 0x10U
#define TRANS_VSYNC_OFFSET 0x14U
#define TRANS_VSYNCSHIFT_OFFSET 0x28U
#define TRANS_DDI_FUNC_CTL_OFFSET 0x400U
#define TRANS_MSA_MISC_OFFSET 0x410U

// DDI function control.
#define TRANS_DDI_FUNC_ENABLE_BIT 0x80000000U
#define TRANS_DDI_SELECT_SHIFT 28U
#define TRANS_DDI_SELECT_KEEP_MASK 0x8FFFFFFFU
#define TRANS_DDI_MODE_SHIFT 24U
#define TRANS_DDI_MODE_KEEP_MASK 0xF8FFFFFFU
#define TRANS_DDI_MODE_HDMI 0U
#define TRANS_DDI_MODE_DVI 1U
#define TRANS_DDI_MODE_DP_SST 2U
#define TRANS_DDI_BPC_SHIFT 20U
#define TRANS_DDI_BPC_KEEP_MASK 0xFF8FFFFFU
#define TRANS_DDI_VSYNC_ACTIVE_HIGH_BIT 0x20000U
#define TRANS_DDI_HSYNC_ACTIVE_HIGH_BIT 0x10000U
#define TRANS_DDI_EDP_INPUT_SHIFT 12U
#define TRANS_DDI_EDP_INPUT_KEEP_MASK 0xFFFF8FFFU
#define TRANS_DDI_LANES_KEEP_MASK 0xFFFFFFF1U
// Enable and DDI select are cleared together on disable.
#define TRANS_DDI_FUNC_DISABLE_KEEP_MASK 0x0FFFFFFFU
#define TRANS_DDI_FUNC_CTL_EDP_REG (TRANSCODER_TIMING_BASE_EDP + TRANS_DDI_FUNC_CTL_OFFSET)

// Main stream attributes: DisplayPort MISC0 colour depth in bits 7:5 and the
// synchronous-clock bit 0.
#define TRANS_MSA_DEPTH_SHIFT 5U
#define TRANS_MSA_DEPTH_KEEP_MASK 0xFFFFFF1FU
#define TRANS_MSA_SYNC_CLOCK_BIT 0x1U

// Transcoder configuration (A 0x70008, B 0x71008, C 0x72008, EDP 0x7F008).
#define TRANS_CONF_ENABLE_BIT 0x80000000U
#define TRANS_CONF_STATE_BIT 0x40000000U
#define TRANS_CONF_INTERLACE_KEEP_MASK 0xFF9FFFFFU
#define TRANS_CONF_INTERLACED 0x200000U
// The state bit is read up to 40 times, 1000 us apart, after a disable.
#define TRANS_DISABLE_STATE_READS 40U
#define TRANS_DISABLE_STATE_INTERVAL_US 1000U

// Clock select of transcoders A, B, C (A 0x46140, B 0x46144, C 0x46148):
// bits 31:29 the DDI the clock comes from (DDI B 2 ... DDI F 6, 0 none).
#define TRANS_CLK_SEL_SHIFT 29U
#define TRANS_CLK_SEL_KEEP_MASK 0x1FFFFFFFU

// Register of the current transcoder; 0 when CurrentTranscoder names none.
UINT32 TranscoderTimingBase(UINT32 Transcoder);
UINT32 TranscoderConfigurationReg(UINT32 Transcoder);

VOID TranscoderClockSelect(DISPLAY_DEVICE* DisplayDevice);
VOID TranscoderNoClockSelect(VOID);
// The second argument is not used (callers pass 0). An eDP panel driven in
// several segments gets the horizontal timing of one segment.
VOID TranscoderSetTimings(DISPLAY_DEVICE* DisplayDevice, UINT32 Unused, const DISPLAY_TIMING* Timing);
// Bits per colour of the DDI function for a supported-bpc code (EDID_BPC_*).
VOID TranscoderSetPanelColorDepth(UINT32 BpcCode);
// DisplayPort MISC0 colour depth and synchronous clock; the first argument is
// not used (callers pass 0).
VOID TranscoderSetMsa(UINT32 Unused, UINT32 BpcCode);
// Sync polarities, only when the timing states both.
VOID TranscoderProgramSyncPolarity(const DISPLAY_TIMING* Timing);
// Port, input pipe (EDP transcoder), mode and lanes, then enable. The two
// middle arguments are not used (callers pass 0); a lane count of 0 leaves the
// lane field as it is (HDMI).
VOID TranscoderDdiFuncCtrlEnable(DISPLAY_DEVICE* DisplayDevice, UINT32 Unused1, UINT32 Unused2, UINT32 LaneCount);
// The EDP transcoder's input: CurrentPipe.
VOID SelectEdpTranscoderInput(VOID);
VOID TranscoderDdiFuncCtrlDisable(VOID);
VOID TranscoderEnable(VOID);
// Clears the enable and waits up to about 40 ms for the state to follow; a
// transcoder that stays on is reported with a warning.
VOID TranscoderDisable(VOID);
