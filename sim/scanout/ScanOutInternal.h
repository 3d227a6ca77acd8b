// The steps of one pipe's decode, shared by the scan-out's source files.
#pragma once

#include <cstdint>
#include <string>

#include "sim/machine/Machine.h"
#include "sim/scanout/ScanOut.h"

namespace sim::scanout::detail {

constexpr uint32_t kNoPipe = 0xFFFFFFFF;

// One transcoder's output under decode.
struct Decode {
  Machine& machine;
  PipeOutput& out;
  uint32_t transcoder;  // 0..2, 3 = EDP
  uint32_t pipe;        // 0..2, or kNoPipe
  // The transcoder's active area per frame (both fields when interlaced).
  uint32_t activeWidth = 0;
  uint32_t activeHeight = 0;
  bool interlaced = false;
  // The bit rate the port actually gets: 0 when its clock is gated or its PLL
  // does not run.
  uint64_t usableBitRate = 0;

  uint32_t Peek(uint32_t offset) const { return machine.Registers().Peek(offset); }
  void Report(ProblemKind kind, std::string detail) const { out.problems.push_back({kind, std::move(detail)}); }
};

std::string Hex(uint64_t value);

// Transcoder timing registers and interlace mode -> out.signal (timing, totals).
void DecodeTiming(Decode& d);
// DDI function control, DDI buffer, FIA lanes, the PLL that clocks the DDI and
// the DP M/N values -> out.signal, out.pll, out.link, the pixel clock.
void DecodePort(Decode& d);
// Plane, pipe source, scaler, frame-buffer memory -> out.plane, out.scaler, out.image.
void DecodePicture(Decode& d);
// Line time, plane watermark, display buffer, dithering -> out.watermarks, out.dithering.
void DecodePipeSettings(Decode& d);

}  // namespace sim::scanout::detail
