// Transcoder timings: each pair register holds (end - 1) << 16 | (start - 1),
// positions counted from 1. Total and blank share their edges (active end,
// line end); the sync pair marks the end of the front porch and the end of
// the sync pulse. In interlaced mode the vertical registers hold frame lines,
// twice a field's.
#include "sim/scanout/ScanOutInternal.h"
#include "sim/scanout/ScanOutRegisters.h"

namespace sim::scanout::detail {

namespace {

struct Edges {
  uint32_t start;  // low half + 1
  uint32_t end;    // high half + 1
};

Edges EdgesOf(uint32_t value) { return {(value & 0xFFFF) + 1, (value >> 16) + 1}; }

uint32_t Minus(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

struct Axis {
  uint32_t active = 0;
  uint32_t total = 0;
  uint32_t syncOffset = 0;
  uint32_t syncWidth = 0;
};

// One direction of the timing; `what` is "horizontal" or "vertical", `unit`
// "pixel" or "line".
Axis DecodeAxis(const Decode& d, uint32_t totalReg, uint32_t blankReg, uint32_t syncReg, const char* what,
                const char* unit) {
  Edges total = EdgesOf(totalReg);
  Edges blank = EdgesOf(blankReg);
  Edges sync = EdgesOf(syncReg);
  Axis axis{total.start, total.end, Minus(sync.start, total.start), Minus(sync.end, sync.start)};
  std::string name = what;
  if (total.end <= total.start) {
    d.Report(ProblemKind::TimingInvalid, name + " total " + std::to_string(total.end) + " is not beyond the " +
                                             std::to_string(total.start) + " active " + unit + "s");
  }
  if (blank.start != total.start || blank.end != total.end) {
    d.Report(ProblemKind::TimingInvalid, name + " blank runs from " + unit + " " + std::to_string(blank.start) +
                                             " to " + std::to_string(blank.end) + ", not from the end of the active " +
                                             std::to_string(total.start) + " to the total " +
                                             std::to_string(total.end) + ": the border is undefined");
  }
  if (sync.start < total.start || sync.end <= sync.start || sync.end > total.end) {
    d.Report(ProblemKind::TimingInvalid, name + " sync from " + unit + " " + std::to_string(sync.start) + " to " +
                                             std::to_string(sync.end) + " does not lie in the blank (" +
                                             std::to_string(total.start) + " to " + std::to_string(total.end) + ")");
  }
  return axis;
}

}  // namespace

void DecodeTiming(Decode& d) {
  const uint32_t base = reg::TimingBase(d.transcoder);
  const uint32_t config = d.Peek(reg::TranscoderConfig(d.transcoder));
  const uint32_t interlaceMode = (config >> reg::kInterlaceShift) & 3;
  if (interlaceMode > 1) {
    d.Report(ProblemKind::InterlaceModeUnknown, "transcoder configuration " + Hex(config) + " has interlace mode " +
                                                    std::to_string(interlaceMode) + ": decoded as progressive");
  }
  d.interlaced = interlaceMode == 1;

  Axis h = DecodeAxis(d, d.Peek(base + reg::kHTotal), d.Peek(base + reg::kHBlank), d.Peek(base + reg::kHSync),
                      "horizontal", "pixel");
  Axis v = DecodeAxis(d, d.Peek(base + reg::kVTotal), d.Peek(base + reg::kVBlank), d.Peek(base + reg::kVSync),
                      "vertical", "line");
  d.activeWidth = h.active;
  d.activeHeight = v.active;

  // DISPLAY_TIMING counts lines per field.
  const uint32_t fields = d.interlaced ? 2 : 1;
  SignalTiming& t = d.out.signal.timing;
  t.HActive = h.active;
  t.HBlank = Minus(h.total, h.active);
  t.HSyncOffset = h.syncOffset;
  t.HSyncWidth = h.syncWidth;
  t.VActive = v.active / fields;
  t.VBlank = Minus(v.total, v.active) / fields;
  t.VSyncOffset = v.syncOffset / fields;
  t.VSyncWidth = v.syncWidth / fields;
  t.Interlaced = d.interlaced ? 0x80 : 0;
  d.out.signal.hTotal = h.total;
  d.out.signal.vTotal = v.total / fields;
  d.out.signal.vSyncShift = d.Peek(base + reg::kVSyncShift);  // used by the hardware when interlaced
}

}  // namespace sim::scanout::detail
