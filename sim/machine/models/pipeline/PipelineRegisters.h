// Offsets and fields of the pipeline's registers, shared by the models of
// this folder.
#pragma once

#include <cstdint>

namespace sim::pipeline {

// Pipes, in steps of 0x1000 (interrupts 0x10, scalers 0x800).
constexpr uint32_t PipeSourceSize(unsigned pipe) { return 0x6001C + 0x1000 * pipe; }
constexpr uint32_t PipeMisc(unsigned pipe) { return 0x70030 + 0x1000 * pipe; }
constexpr uint32_t PipeMbusDbox(unsigned pipe) { return 0x7003C + 0x1000 * pipe; }
// Interrupt registers step by 0x10 per pipe, not 0x1000: pipe C's mask is at 0x44424.
constexpr uint32_t PipeInterruptMask(unsigned pipe) { return 0x44404 + 0x10 * pipe; }
constexpr uint32_t PipeInterruptIdentity(unsigned pipe) { return 0x44408 + 0x10 * pipe; }
// The same bit position serves mask and identity. Set in the mask it holds the interrupt back; set
// in the identity it says a blank has begun.
constexpr uint32_t kVblankBit = 1u << 0;
constexpr uint32_t ScalerWindowPosition(unsigned pipe) { return 0x68170 + 0x800 * pipe; }
constexpr uint32_t ScalerWindowSize(unsigned pipe) { return 0x68174 + 0x800 * pipe; }
constexpr uint32_t ScalerControl(unsigned pipe) { return 0x68180 + 0x800 * pipe; }
constexpr uint32_t kScalerEnable = 1u << 31;

// Planes 1A..1C.
constexpr uint32_t PlaneControl(unsigned plane) { return 0x70180 + 0x1000 * plane; }
constexpr uint32_t PlaneOffset(unsigned plane) { return 0x70184 + 0x1000 * plane; }
constexpr uint32_t PlaneStride(unsigned plane) { return 0x70188 + 0x1000 * plane; }
constexpr uint32_t PlaneSize(unsigned plane) { return 0x70190 + 0x1000 * plane; }
constexpr uint32_t PlaneSurface(unsigned plane) { return 0x7019C + 0x1000 * plane; }
constexpr uint32_t PlaneColorControl(unsigned plane) { return 0x701CC + 0x1000 * plane; }
constexpr uint32_t kPlaneEnable = 1u << 31;

// Transcoders A, B, C, EDP.
constexpr uint32_t TranscoderBlock(unsigned transcoder) {
  // Index 3 is EDP, which breaks the 0x1000 step: the formula would give 0x63000, but its block is
  // at 0x6F000.
  return transcoder == 3 ? 0x6F000 : 0x60000 + 0x1000 * transcoder;
}
// Offsets within a block. kHTotal and kVTotal are also added to DsiTimingBlock when a DSI source's
// frame is worked out.
constexpr uint32_t kHTotal = 0x00, kHBlank = 0x04, kHSync = 0x08, kVTotal = 0x0C, kVBlank = 0x10, kVSync = 0x14,
                   kVSyncShift = 0x28, kDataM = 0x30, kDataN = 0x34, kLinkM = 0x40, kLinkN = 0x44,
                   kFunctionControl = 0x400, kMsaMisc = 0x410;
constexpr uint32_t TranscoderConfiguration(unsigned transcoder) {
  return transcoder == 3 ? 0x7F008 : 0x70008 + 0x1000 * transcoder;
}
// Meant for indices 0 to 2; EDP has no clock select and is treated as clocked from DDI A.
constexpr uint32_t TranscoderClockSelect(unsigned transcoder) { return 0x46140 + 4 * transcoder; }
constexpr uint32_t kConfEnable = 1u << 31;
// Not kept in the stored value: the configuration's read hook computes it on each read.
constexpr uint32_t kConfState = 1u << 30;
constexpr uint32_t kConfInterlace = 3u << 21;
constexpr uint32_t kFunctionEnable = 1u << 31;
// Counts DDIs from 0, whereas ClockSource counts from 1. A function of 0x90000000 gives (9 & 7) =
// 1, DDI B, and the matching clock select is 0x40000000, which gives 2.
constexpr unsigned DdiSelect(uint32_t function) { return (function >> 28) & 7; }
constexpr unsigned FunctionMode(uint32_t function) { return (function >> 24) & 7; }
constexpr unsigned FunctionBpc(uint32_t function) { return (function >> 20) & 7; }
constexpr unsigned InputPipeField(uint32_t function) { return (function >> 12) & 7; }
constexpr unsigned LaneField(uint32_t function) { return (function >> 1) & 7; }
// Needs no mask, since shifting a 32-bit value by 29 leaves just three bits.
constexpr unsigned ClockSource(uint32_t clockSelect) { return clockSelect >> 29; }

// DSI transcoders 0 and 1 (the DSI block's registers, only read here).
constexpr uint32_t DsiConfiguration(unsigned dsi) { return 0x7B008 + 0x800 * dsi; }
// Takes the DSI number 0 or 1, so callers subtract kDsiTranscoder0 from a frame source index
// first.
constexpr uint32_t DsiFunctionControl(unsigned dsi) { return 0x6B400 + 0x800 * dsi; }
constexpr uint32_t DsiTimingBlock(unsigned dsi) { return 0x6B000 + 0x800 * dsi; }

// Other blocks' registers read through the control face.
constexpr uint32_t kPowerWellControl = 0x45400;
constexpr uint32_t kPowerWell4State = 1u << 6;
constexpr uint32_t kDdiClockControl = 0x164280;  // DPCLKA_CFGCR0
// DDI A to E use bits 10 to 14, and DDI F uses bit 21 instead of 15. Callers check that ddi is at
// most 5, because larger values would pick a bit that belongs to no DDI.
constexpr uint32_t DdiClockOffBit(unsigned ddi) { return ddi == 5 ? 1u << 21 : 1u << (10 + ddi); }

// The legacy VGA display.
constexpr uint32_t kVgaControl = 0x41000;
constexpr uint32_t kVgaDisplayDisable = 1u << 31;
constexpr uint16_t kSequencerIndexPort = 0x3C4;
constexpr uint16_t kSequencerDataPort = 0x3C5;
// Index into VgaState::sequencer, as selected through the index port.
constexpr uint8_t kClockingMode = 1;
constexpr uint8_t kScreenOff = 1u << 5;
// In microseconds, the unit of Now().
constexpr double kScreenOffSettleUs = 100;

// Also names DDIs, so indices up to 5 ('F') occur.
inline char Letter(unsigned index) { return static_cast<char>('A' + index); }

}  // namespace sim::pipeline
