// DisplayPort link bandwidth: the highest link rate the port allows, the
// colour depth that fits a timing into a link, and the transcoder's M/N and
// transfer-unit values.
//
// A link of n lanes at symbol clock s (kHz, the lane bit rate / 10: each
// 10-bit symbol carries 8 data bits) carries n * s * 8 kbit/s, so a timing of
// pixel clock p fits at d bits per pixel when p <= n * s * 8 / d.
//
// The M/N values let the sink regenerate the stream from the link:
//   link M / link N = pixel clock / symbol clock          (N = 2^19)
//   data M / data N = bpp * pixel clock / (8 * n * s)     (N = 2^23)
// with the pixel clock raised by 0.25 % when the link runs with down-spread
// (the link is on average that much slower), and a transfer unit of 64.
#pragma once

#include "uefi/UefiBaseType.h"

// Port capability: PHY A's COMP DW3 voltage field (bits 25:24) is 0 on parts
// whose ports stop at 5.4 Gbit/s.
#define DP_PORT_CAPABILITY_REG 0x16210CU
#define DP_PORT_CAPABILITY_HBR3_MASK 0x03000000U

// Transcoder M/N registers, from the transcoder's timing block base.
#define TRANS_DATA_M_OFFSET 0x30U
#define TRANS_DATA_N_OFFSET 0x34U
#define TRANS_LINK_M_OFFSET 0x40U
#define TRANS_LINK_N_OFFSET 0x44U
// Data M in bits 23:0, TU size - 1 in bits 30:25.
#define TRANS_DATA_M_MASK 0x00FFFFFFU
#define TRANS_DATA_M_TU_64 0x7E000000U
#define DP_DATA_N 0x800000U
#define DP_LINK_N 0x80000U
#define DP_DATA_N_SHIFT 23U
#define DP_LINK_N_SHIFT 19U
// Down-spread: the pixel clock is taken as 10025 / 10000 of itself.
#define DP_DOWNSPREAD_NUMERATOR 10025U
#define DP_DOWNSPREAD_DENOMINATOR 10000U

// The highest link-rate code the port allows: 20 (HBR2) or 30 (HBR3).
UINT8 CalculatePortMaxLinkRateDpcd(VOID);

// Fits the timing into LaneCount lanes at SymbolClock kHz: starting at
// *ColorDepth bits per pixel, walks down 36, 30, 24, 18, 16, 15, 12, 10, 8 to
// the first depth that fits and leaves it in *ColorDepth. EFI_UNSUPPORTED
// when none fits (*ColorDepth is then 8) or when *ColorDepth is not one of
// those depths (left unchanged).
EFI_STATUS DpLibGetPanelColorDepth(UINT32* PixelClock, UINT32 LaneCount, UINT32 SymbolClock, UINT32* ColorDepth);

// Programs the current transcoder's data M/N (with TU 64) and link M/N.
// EFI_INVALID_PARAMETER, with nothing written, for no current transcoder,
// a symbol clock of 0, no lanes, or a stream so far beyond the link that its
// M values do not fit their 24 bits.
EFI_STATUS DpLibConfigMNTu(UINT32 PixelClock, UINT32 SymbolClock, UINT32 LaneCount, UINT32 BitsPerPixel,
                           UINT8 DownspreadEnabled);
