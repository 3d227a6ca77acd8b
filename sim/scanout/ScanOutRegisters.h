// Register offsets and fields the scan-out reads, written from the hardware's
// register layout on their own (never from the driver's constants), so that a
// driver writing the wrong register is seen.
#pragma once

#include <cstdint>

namespace sim::scanout::reg {

constexpr uint32_t kPipes = 3;          // A, B, C
constexpr uint32_t kTranscoderEdp = 3;  // transcoders A, B, C, EDP = 0..3
constexpr uint32_t kDdis = 6;           // A .. F

// --- pipe p (0..2) ---
constexpr uint32_t PipeSourceSize(uint32_t p) { return 0x6001C + 0x1000 * p; }       // 31:16 w-1, 15:0 h-1
constexpr uint32_t PipeMisc(uint32_t p) { return 0x70030 + 0x1000 * p; }             // 7:5 dither bpc, 4 en, 3:2 type
constexpr uint32_t ScalerWindowPosition(uint32_t p) { return 0x68170 + 0x800 * p; }  // x << 16 | y
constexpr uint32_t ScalerWindowSize(uint32_t p) { return 0x68174 + 0x800 * p; }      // w << 16 | h
constexpr uint32_t ScalerControl(uint32_t p) { return 0x68180 + 0x800 * p; }         // bit 31 enable
constexpr uint32_t PipeLineTime(uint32_t p) { return 0x45270 + 4 * p; }              // 8:0, 1/8 us

// --- plane 1 of pipe p ---
constexpr uint32_t PlaneControl(uint32_t p) { return 0x70180 + 0x1000 * p; }
constexpr uint32_t PlaneOffset(uint32_t p) { return 0x70184 + 0x1000 * p; }
constexpr uint32_t PlaneStride(uint32_t p) { return 0x70188 + 0x1000 * p; }  // 64-byte units
constexpr uint32_t PlaneSize(uint32_t p) { return 0x70190 + 0x1000 * p; }    // 31:16 h-1, 15:0 w-1
constexpr uint32_t PlaneSurface(uint32_t p) { return 0x7019C + 0x1000 * p; }
constexpr uint32_t PlaneColorControl(uint32_t p) { return 0x701CC + 0x1000 * p; }
constexpr uint32_t PlaneWatermark0(uint32_t p) { return 0x70240 + 0x1000 * p; }
constexpr uint32_t PlaneBufferConfig(uint32_t p) { return 0x7027C + 0x1000 * p; }  // 26:16 end, 10:0 start

constexpr uint32_t kPlaneEnable = 1u << 31;
constexpr uint32_t kPlaneFormatShift = 24;  // bits 27:24
constexpr uint32_t kPlaneFormatBit23 = 1u << 23;
constexpr uint32_t kPlaneFormatXrgb8888 = 4;
constexpr uint32_t kPlaneRotationMask = 0x3;  // 0 none, 2 = 180 degrees
constexpr uint32_t kPlaneGammaDisable = 1u << 13;
constexpr uint32_t kDisplayBufferBlocks = 2048;

// --- transcoder t (0..2, 3 = EDP) ---
constexpr uint32_t TimingBase(uint32_t t) { return t == kTranscoderEdp ? 0x6F000 : 0x60000 + 0x1000 * t; }
constexpr uint32_t kHTotal = 0x00, kHBlank = 0x04, kHSync = 0x08;
constexpr uint32_t kVTotal = 0x0C, kVBlank = 0x10, kVSync = 0x14, kVSyncShift = 0x28;
constexpr uint32_t kDataM = 0x30, kDataN = 0x34, kLinkM = 0x40, kLinkN = 0x44;
constexpr uint32_t kDdiFunctionControl = 0x400, kMsaMisc = 0x410;
constexpr uint32_t TranscoderConfig(uint32_t t) { return t == kTranscoderEdp ? 0x7F008 : 0x70008 + 0x1000 * t; }
constexpr uint32_t TranscoderClockSelect(uint32_t t) { return 0x46140 + 4 * t; }  // A..C; 31:29 DDI + 1

constexpr uint32_t kTranscoderEnable = 1u << 31;
constexpr uint32_t kInterlaceShift = 21;  // bits 22:21: 0 progressive, 1 interlaced

// DDI function control fields.
constexpr uint32_t kDdiFunctionEnable = 1u << 31;
constexpr uint32_t kDdiSelectShift = 28;  // 30:28
constexpr uint32_t kDdiModeShift = 24;    // 26:24: 0 HDMI, 1 DVI, 2 DP SST
constexpr uint32_t kDdiBpcShift = 20;     // 22:20: 0 8, 1 10, 2 6, 3 12
constexpr uint32_t kVSyncActiveHigh = 1u << 17;
constexpr uint32_t kHSyncActiveHigh = 1u << 16;
constexpr uint32_t kEdpInputShift = 12;  // 14:12: 0 pipe A, 5 pipe B, 6 pipe C
constexpr uint32_t kDpLanesShift = 1;    // 3:1: lanes - 1

// --- ports ---
constexpr uint32_t DdiBufferControl(uint32_t ddi) { return 0x64000 + 0x100 * ddi; }  // 31 enable, 3:1 width
constexpr uint32_t kDdiBufferEnable = 1u << 31;
constexpr uint32_t kFiaRequiredLanes = 0x1638C0;  // 4 bits per Type-C port, DDI C at bits 3:0

// --- clocks ---
constexpr uint32_t kDssm = 0x51004;  // 31:29 reference: 0 19.2, 1 24, 2 38.4 MHz
constexpr uint32_t kDpclkaCfcr0 = 0x164280;
constexpr uint32_t DdiClockOffBit(uint32_t ddi) { return ddi == 5 ? 1u << 21 : 1u << (10 + ddi); }
constexpr uint32_t TypeCDdiClockSelect(uint32_t ddi) { return 0x46108 + 4 * (ddi - 2); }  // 31:28
constexpr uint32_t kTypeCClockSelectPhyPll = 0x8;

// PLL enable registers: 31 enable, 30 lock, 27 power enable, 26 power state.
constexpr uint32_t kDpll0Enable = 0x46010, kDpll1Enable = 0x46014, kFlxPllEnable = 0x46020;
constexpr uint32_t TypeCPllEnable(uint32_t n) { return 0x46030 + 4 * (n - 1); }  // n = 1..4
constexpr uint32_t kPllEnable = 1u << 31, kPllLock = 1u << 30, kPllPowerEnable = 1u << 27, kPllPowerState = 1u << 26;
// Combo PHY PLL configuration: CFGCR0 9:0 DCO integer, 24:10 fraction /32768, 25 SSC;
// CFGCR1 5:2 P code, 8:6 K code, 9 Q enable, 17:10 Q ratio.
constexpr uint32_t kDpll0Cfgcr0 = 0x164000, kDpll1Cfgcr0 = 0x164080, kFlxPllCfgcr0 = 0x164100;
constexpr uint32_t kCfgcr1 = 4;  // after CFGCR0

// Type-C PHY PLL of port n (1..4).
constexpr uint32_t TypeCPhyBase(uint32_t n) { return 0x168000 + 0x1000 * (n - 1); }
constexpr uint32_t kMgClkTop2HsClkCtl = 0x8D4;  // 16 HDMI, 13:12 HS divider code, 11:8 DS divider
constexpr uint32_t kMgPllDiv0 = 0xA00;          // 30 fraction enable, 29:8 M2 fraction, 7:0 M2 integer
constexpr uint32_t kMgPllDiv1 = 0xA04;          // 3:0 M1
constexpr uint32_t kMgPllSsc = 0xA10;           // 28 SSC enable

// --- memory ---
constexpr uint32_t kGtt = 0x800000;
constexpr uint32_t kGttEntryValid = 1u << 0;

}  // namespace sim::scanout::reg
