// The HDMI and DVI encoder's own steps: the port's hot-plug set-up and live
// status, what the sink's EDID extension tells (audio, HDMI Forum
// capabilities), the TMDS character rate, HDMI 2.0 scrambling through the
// sink's SCDC registers and the AVI InfoFrame. The entry points (detect,
// enable, disable, maximum pixel clock) are in gal/core/GalEncoders.h.
//
// HDMI and DVI displays share every step; the display type decides the
// audio-block check at detection, the DDI mode and whether an InfoFrame is
// sent. All DDC traffic goes through GMBUS on the display's GmbusPin.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// South display engine interrupt and hot-plug registers. Live state bits:
// DDI B bit 17, DDI C..F bits 24..27.
#define SDE_INTERRUPT_STATUS_REG 0xC4000U
#define SDE_INTERRUPT_MASK_REG 0xC4004U
#define SDE_INTERRUPT_ENABLE_REG 0xC400CU
#define SHOTPLUG_CTL_DDI_REG 0xC4030U
#define SHOTPLUG_CTL_TC_REG 0xC4034U
// Write-1-to-clear status fields: DDI A bits 1:0 and B bits 5:4; the Type-C
// ports C-F bits 1:0, 5:4, 9:8 and 13:12.
#define SHOTPLUG_CTL_DDI_STATUS_BITS 0x33U
#define SHOTPLUG_CTL_TC_STATUS_BITS 0x3333U
// Type-C PHY mode status: bit n while DDI C + n's PHY carries a display.
#define TC_PHY_MODE_STATUS_REG 0x163890U
#define TC_PHY_MODE_POLL_BUDGET_US 100U
#define TC_PHY_MODE_POLL_INTERVAL_US 2U

// Video data island control of pipe A, B, C, its AVI InfoFrame enable and the
// eight AVI data dwords after it.
#define VIDEO_DIP_CTL_REG(Pipe) (0x60200U + 0x1000U * (Pipe))
#define VIDEO_DIP_AVI_ENABLE 0x1000U
#define VIDEO_DIP_AVI_DATA_OFFSET 0x20U
#define VIDEO_DIP_AVI_DATA_DWORDS 8U

// Transcoder DDI function control bits of HDMI 2.0.
#define TRANS_DDI_HDMI_SCRAMBLING_ENABLE 0x1U
#define TRANS_DDI_HIGH_TMDS_CHAR_RATE 0x10U

// DDI_BUF_CTL lane reversal.
#define DDI_BUF_CTL_LANE_REVERSAL 0x10000U

// SCDC registers of the sink (I2C 0x54).
#define SCDC_SINK_VERSION 0x01U
#define SCDC_SOURCE_VERSION 0x02U
#define SCDC_TMDS_CONFIG 0x20U
#define SCDC_SCRAMBLER_STATUS 0x21U
#define SCDC_CONFIG_0 0x30U
#define SCDC_TMDS_CONFIG_SCRAMBLING 0x1U
#define SCDC_TMDS_CONFIG_CLOCK_RATIO_40 0x2U
#define SCDC_SCRAMBLING_STATUS 0x1U
// The sink's scrambler status is polled every 100 µs, at most 2000 times.
#define SCDC_SCRAMBLER_POLL_US 100U
#define SCDC_SCRAMBLER_POLL_READS 2000U

// TMDS character rates above this (kHz) need scrambling and the 1/40 bit
// clock ratio.
#define HDMI_HIGH_TMDS_CHAR_RATE_KHZ 340000U

// HDMI Forum vendor-specific data block: its IEEE OUI and HfVsdbFlags bits.
#define HF_VSDB_OUI 0xC45DD8U
#define HF_VSDB_VERSION_1 1U
#define HF_VSDB_FLAG_LTE_340_SCRAMBLE 0x1U
#define HF_VSDB_FLAG_SCDC_PRESENT 0x2U
#define HF_VSDB_FLAG_READ_REQUEST 0x4U
#define HF_VSDB_FLAGS_MASK 0x7U
// Max TMDS character rate is in units of 5 MHz.
#define HF_VSDB_TMDS_RATE_UNIT_MHZ 5U

// The DP dual-mode adaptor's identification: 16 bytes at offset 0.
#define DUAL_MODE_ID_SIZE 16U

// The display's connector data, or NULL when it is no external display with
// a full EFP_PRIVATE_DATA.
EFP_PRIVATE_DATA* HdmiEfpData(DISPLAY_DEVICE* DisplayDevice);
// The port name the log lines print ("Ddi-B", ...).
const CHAR16* HdmiPortName(UINT32 DdiType);

// Hot-plug detect enable of the port and, with HpdInterruptEnable, its south
// interrupt unmasked and enabled.
VOID HdmiSetupHpdRegs(DISPLAY_DEVICE* DisplayDevice);
// The port's live state (and a Type-C port's PHY mode); sets TypeCPortState.
EFI_STATUS HdmiCheckLiveStatus(DISPLAY_DEVICE* DisplayDevice);
// TRUE when an EDID header answers on the DDC wires, or EDID is not used.
BOOLEAN HdmiIsDisplayAttached(DISPLAY_DEVICE* DisplayDevice);
// TRUE when the sink's CEA extension holds an audio data block.
BOOLEAN HdmiIsAudioSupported(DISPLAY_DEVICE* DisplayDevice);
// Fills the HfVsdb fields from the sink's HDMI Forum data block (all 0 when
// it has none).
VOID HdmiReadHfVsdb(DISPLAY_DEVICE* DisplayDevice);
// The HdmiVsdb fields hold a version 1 HDMI Forum block.
BOOLEAN HdmiHfVsdbPresent(const EFP_PRIVATE_DATA* Efp);
// The sink asks for scrambling: an HDMI Forum block with a maximum TMDS
// character rate above 340 MHz or scrambling at 340 MHz and below.
BOOLEAN HdmiIsScramblingInUse(const EFP_PRIVATE_DATA* Efp);
// Pixel clock x bits per pixel / 24, in kHz, of the display's timing.
UINT32 HdmiGetTmdsCharacterRate(DISPLAY_DEVICE* DisplayDevice);
// The fixed AVI InfoFrame into CurrentPipe's video data island.
VOID HdmiSetAviInfoFrame(VOID);
// Scrambling (and above 340 MHz the 1/40 bit clock ratio) at the sink, then
// in CurrentTranscoder's DDI function control.
VOID TranscoderEnableScrambling(DISPLAY_DEVICE* DisplayDevice);
VOID TranscoderDisableScrambling(DISPLAY_DEVICE* DisplayDevice);
// TRUE once the sink reports its descrambler locked.
BOOLEAN GetScramblingStatus(DISPLAY_DEVICE* DisplayDevice);
