// The picture: plane 1 of the pipe fetched from memory onto the pipe source
// canvas, then the pipe scaler (or none) onto the transcoder's active area.
#include <algorithm>
#include <cstring>
#include <utility>

#include "sim/machine/Pci.h"
#include "sim/scanout/ScanOutInternal.h"
#include "sim/scanout/ScanOutRegisters.h"

namespace sim::scanout::detail {

namespace {

// Largest side and area the scan-out renders; larger sizes come from
// registers no display could use and are reported instead of allocated.
constexpr uint32_t kMaxSide = 8192;
constexpr uint64_t kMaxArea = 8192ull * 4608;
constexpr uint64_t kPage = 4096;

// Stolen memory in MB for the graphics control word's size code (bits 15:8);
// 0 for a code the hardware does not define.
uint64_t StolenMegabytes(uint32_t code) {
  if (code <= 0x10) {
    return code * 32ull;
  }
  if (code == 0x20 || code == 0x30 || code == 0x40) {
    return (code >> 4) * 512ull;
  }
  if (code >= 0xF0 && code <= 0xFE) {
    return (code - 0xEF) * 4ull;
  }
  return 0;
}

// Reads graphics addresses the way the display engine does: through the
// global GTT into stolen memory, which the aperture's host memory holds.
class SurfaceMemory {
 public:
  explicit SurfaceMemory(Machine& machine) : machine_(machine) {
    const PciFunction& gfx = machine.Gfx();
    const uint16_t ggc = gfx.Peek16(pci::kGfxGgc);
    static constexpr uint64_t kGttMegabytes[] = {0, 2, 4, 8};
    gttEntries_ = (kGttMegabytes[(ggc >> 6) & 3] << 20) / 8;
    stolenCode_ = ggc >> 8;
    stolenSize_ = StolenMegabytes(stolenCode_) << 20;
    const uint64_t bdsm = gfx.Peek32(pci::kGfxBdsm) | uint64_t{gfx.Peek32(pci::kGfxBdsm + 4)} << 32;
    stolenBase_ = bdsm & ~0xFFFFFull;
  }

  // Copies `bytes` bytes from graphics address `address`; bytes no memory
  // answers for read 0 and are counted.
  void Read(uint64_t address, uint32_t bytes, uint8_t* out) {
    while (bytes > 0) {
      const uint64_t inPage = address % kPage;
      const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(bytes, kPage - inPage));
      const uint8_t* page = Page(address / kPage);
      if (page != nullptr) {
        std::memcpy(out, page + inPage, chunk);
      } else {
        std::memset(out, 0, chunk);
        MissCount& miss = misses_[lastMiss_];
        if (miss.bytes == 0) {
          miss.first = address;
        }
        miss.bytes += chunk;
      }
      address += chunk;
      out += chunk;
      bytes -= chunk;
    }
  }

  void ReportMisses(const Decode& d) const {
    static constexpr const char* kWhy[] = {"lie beyond the GTT", "have an invalid GTT entry",
                                           "map outside stolen memory",
                                           "map past the frame-buffer memory that backs stolen memory"};
    for (size_t why = 0; why < kMissKinds; why++) {
      if (misses_[why].bytes == 0) {
        continue;
      }
      std::string detail = std::to_string(misses_[why].bytes / 4) + " pixels from graphics address " +
                           Hex(misses_[why].first) + " " + kWhy[why] + " and are black";
      if (why == kOutsideStolen && stolenSize_ == 0) {
        detail += " (stolen memory size code " + Hex(stolenCode_) + " is not defined)";
      }
      d.Report(ProblemKind::SurfaceOutsideMemory, detail);
    }
  }

 private:
  enum Miss : uint8_t { kBeyondGtt, kInvalidEntry, kOutsideStolen, kPastHostMemory, kMissKinds };
  struct MissCount {
    uint64_t bytes = 0;
    uint64_t first = 0;
  };

  // The host memory of GTT page `index`, or nullptr with lastMiss_ saying why.
  const uint8_t* Page(uint64_t index) {
    if (index != cachedIndex_) {
      cachedIndex_ = index;
      cachedPage_ = Resolve(index);
    }
    return cachedPage_;
  }

  const uint8_t* Resolve(uint64_t index) {
    if (index >= gttEntries_) {
      return Missed(kBeyondGtt);
    }
    const uint64_t entry = machine_.Registers().Peek64(reg::kGtt + static_cast<uint32_t>(8 * index));
    if ((entry & reg::kGttEntryValid) == 0) {
      return Missed(kInvalidEntry);
    }
    const uint64_t physical = entry & ~(kPage - 1);
    if (physical < stolenBase_ || physical - stolenBase_ >= stolenSize_) {
      return Missed(kOutsideStolen);
    }
    const uint64_t offset = physical - stolenBase_;
    if (machine_.FrameBuffer() == nullptr || offset + kPage > machine_.FrameBufferSize()) {
      return Missed(kPastHostMemory);
    }
    return machine_.FrameBuffer() + offset;
  }

  const uint8_t* Missed(Miss why) {
    lastMiss_ = why;
    return nullptr;
  }

  Machine& machine_;
  uint64_t gttEntries_ = 0;
  uint32_t stolenCode_ = 0;
  uint64_t stolenSize_ = 0;
  uint64_t stolenBase_ = 0;
  uint64_t cachedIndex_ = ~0ull;
  const uint8_t* cachedPage_ = nullptr;
  Miss lastMiss_ = kBeyondGtt;
  MissCount misses_[kMissKinds];
};

bool FitsRender(const Decode& d, const char* what, uint32_t width, uint32_t height) {
  if (width <= kMaxSide && height <= kMaxSide && uint64_t{width} * height <= kMaxArea) {
    return true;
  }
  d.Report(ProblemKind::SizeTooLarge, std::string(what) + " " + std::to_string(width) + "x" + std::to_string(height) +
                                          " is larger than the scan-out renders (8192 a side, 8192x4608 in all)");
  return false;
}

// Plane control, size, stride and surface; false when the plane cannot be drawn.
bool DecodePlane(const Decode& d) {
  PlaneState& plane = d.out.plane;
  const uint32_t p = d.pipe;
  const std::string name = std::string("plane 1") + d.out.pipe;
  plane.control = d.Peek(reg::PlaneControl(p));
  plane.enabled = (plane.control & reg::kPlaneEnable) != 0;
  plane.formatCode = (plane.control >> reg::kPlaneFormatShift) & 0xF;
  const bool xrgb = plane.formatCode == reg::kPlaneFormatXrgb8888 && (plane.control & reg::kPlaneFormatBit23) == 0;
  plane.format = xrgb ? "XRGB8888" : "unsupported";
  plane.strideBytes = d.Peek(reg::PlaneStride(p)) * 64;
  const uint32_t size = d.Peek(reg::PlaneSize(p));
  plane.width = (size & 0xFFFF) + 1;
  plane.height = (size >> 16) + 1;
  const uint32_t surface = d.Peek(reg::PlaneSurface(p));
  plane.surfaceBase = surface & ~0xFFFu;
  const uint32_t rotation = plane.control & reg::kPlaneRotationMask;
  plane.rotation = rotation * 90;
  plane.gammaDisabled = (d.Peek(reg::PlaneColorControl(p)) & reg::kPlaneGammaDisable) != 0;
  if (!plane.enabled) {
    return false;
  }
  bool drawable = true;
  if (!xrgb) {
    d.Report(ProblemKind::PixelFormatUnsupported, name + " pixel format code " + std::to_string(plane.formatCode) +
                                                      " (plane control " + Hex(plane.control) +
                                                      ") is not decoded: the plane is not drawn");
    drawable = false;
  }
  if (rotation != 0 && rotation != 2) {
    d.Report(ProblemKind::RotationUnsupported,
             name + " rotation code " + std::to_string(rotation) + " is not decoded: the plane is not drawn");
    drawable = false;
  }
  if (const uint32_t offset = d.Peek(reg::PlaneOffset(p)); offset != 0) {
    d.Report(ProblemKind::PlaneOffsetIgnored, name + " offset word " + Hex(offset) + " is not decoded (taken as 0)");
  }
  if ((surface & 0xFFF) != 0) {
    d.Report(ProblemKind::SurfaceMisaligned, name + " surface address " + Hex(surface) +
                                                 " has low bits set; the 4 KB page " + Hex(plane.surfaceBase) +
                                                 " is used");
  }
  if (plane.strideBytes < plane.width * 4) {
    d.Report(ProblemKind::StrideSmallerThanRow,
             name + " stride " + std::to_string(plane.strideBytes) + " bytes is smaller than a row of " +
                 std::to_string(plane.width) + " pixels (" + std::to_string(plane.width * 4) + " bytes): rows overlap");
  }
  if (!plane.gammaDisabled) {
    d.Report(ProblemKind::GammaEnabled,
             name + " gamma is on: the pipe's gamma table is not decoded, pixels are shown as stored");
  }
  return drawable;
}

// XRGB8888 in memory (blue, green, red, unused) to RGBA, in screen order:
// right to left when the plane is rotated.
void ConvertRow(const uint8_t* in, uint8_t* out, uint32_t width, bool reversed) {
  if (reversed) {
    in += static_cast<size_t>(width - 1) * 4;
    for (uint32_t x = 0; x < width; x++, in -= 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 255;
    }
    return;
  }
  for (uint32_t x = 0; x < width; x++, in += 4, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = 255;
  }
}

// The plane on the pipe source canvas (black where the plane does not reach).
Image DrawCanvas(Decode& d, bool drawPlane) {
  Image canvas(d.out.pipeSourceWidth, d.out.pipeSourceHeight);
  const PlaneState& plane = d.out.plane;
  if (!drawPlane) {
    return canvas;
  }
  if (plane.width > canvas.width || plane.height > canvas.height) {
    d.Report(ProblemKind::PlaneLargerThanPipe, std::string("plane 1") + d.out.pipe + " " + std::to_string(plane.width) +
                                                   "x" + std::to_string(plane.height) +
                                                   " is larger than the pipe source " + std::to_string(canvas.width) +
                                                   "x" + std::to_string(canvas.height) + ": cropped");
  }
  const uint32_t width = std::min(plane.width, canvas.width);
  const uint32_t height = std::min(plane.height, canvas.height);
  const bool rotated = plane.rotation == 180;
  // With 180 degree rotation screen pixel (x, y) shows surface pixel (w-1-x, h-1-y).
  const uint32_t firstColumn = rotated ? plane.width - width : 0;
  SurfaceMemory memory(d.machine);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  for (uint32_t y = 0; y < height; y++) {
    const uint32_t surfaceRow = rotated ? plane.height - 1 - y : y;
    memory.Read(uint64_t{plane.surfaceBase} + uint64_t{surfaceRow} * plane.strideBytes + uint64_t{firstColumn} * 4,
                width * 4, row.data());
    ConvertRow(row.data(), canvas.Row(y), width, rotated);
  }
  memory.ReportMisses(d);
  return canvas;
}

// Source positions of a window's pixels along one axis, 16.16 fixed point:
// (i + 0.5) * source / window - 0.5, clamped to [0, source - 1].
struct Tap {
  uint32_t i0, i1;  // neighbouring source pixels
  uint32_t w1;      // weight of i1 in 1/65536; i0 gets 65536 - w1
};

std::vector<Tap> Taps(uint32_t source, uint32_t window) {
  std::vector<Tap> taps(window);
  for (uint32_t i = 0; i < window; i++) {
    const int64_t position = ((2 * int64_t{i} + 1) * source * 65536) / (2 * int64_t{window}) - 32768;
    const int64_t clamped = std::clamp<int64_t>(position, 0, (int64_t{source} - 1) * 65536);
    const auto i0 = static_cast<uint32_t>(clamped >> 16);
    taps[i] = {i0, std::min(i0 + 1, source - 1), static_cast<uint32_t>(clamped & 0xFFFF)};
  }
  return taps;
}

// Bilinear scaling of `canvas` into the window at (x, y) of `out`; only the
// part of the window inside `out` is written.
void Scale(const Image& canvas, Image& out, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  const uint32_t visibleWidth = std::min(width, out.width - std::min(x, out.width));
  const uint32_t visibleHeight = std::min(height, out.height - std::min(y, out.height));
  if (visibleWidth == 0 || visibleHeight == 0) {
    return;  // the window lies wholly outside the picture
  }
  if (width == canvas.width && height == canvas.height) {  // identity
    for (uint32_t row = 0; row < visibleHeight; row++) {
      std::memcpy(out.Row(y + row) + size_t{x} * 4, canvas.Row(row), size_t{visibleWidth} * 4);
    }
    return;
  }
  // Separable: each output row first blends its two source rows (per source
  // column), then each output pixel its two blended columns. The sum of the
  // four weighted pixels is the same integer as blending in the other order.
  const std::vector<Tap> columns = Taps(canvas.width, width);
  const std::vector<Tap> rows = Taps(canvas.height, height);
  std::vector<uint32_t> blended(size_t{canvas.width} * 3);
  for (uint32_t row = 0; row < visibleHeight; row++) {
    const Tap& ty = rows[row];
    const uint8_t* top = canvas.Row(ty.i0);
    const uint8_t* bottom = canvas.Row(ty.i1);
    for (uint32_t sx = 0; sx < canvas.width; sx++) {
      for (uint32_t c = 0; c < 3; c++) {
        blended[sx * 3 + c] = top[sx * 4 + c] * (65536 - ty.w1) + bottom[sx * 4 + c] * ty.w1;
      }
    }
    uint8_t* target = out.Row(y + row) + size_t{x} * 4;
    for (uint32_t column = 0; column < visibleWidth; column++, target += 4) {
      const Tap& tx = columns[column];
      const uint32_t* left = &blended[size_t{tx.i0} * 3];
      const uint32_t* right = &blended[size_t{tx.i1} * 3];
      for (uint32_t c = 0; c < 3; c++) {
        target[c] = static_cast<uint8_t>(
            (uint64_t{left[c]} * (65536 - tx.w1) + uint64_t{right[c]} * tx.w1 + (1ull << 31)) >> 32);
      }
      target[3] = 255;  // the canvas is opaque
    }
  }
}

void DecodeScaler(const Decode& d) {
  ScalerState& scaler = d.out.scaler;
  const uint32_t p = d.pipe;
  scaler.enabled = (d.Peek(reg::ScalerControl(p)) & (1u << 31)) != 0;
  const uint32_t position = d.Peek(reg::ScalerWindowPosition(p));
  const uint32_t size = d.Peek(reg::ScalerWindowSize(p));
  scaler.x = position >> 16;
  scaler.y = position & 0xFFFF;
  scaler.width = size >> 16;
  scaler.height = size & 0xFFFF;
}

}  // namespace

void DecodePicture(Decode& d) {
  const uint32_t source = d.Peek(reg::PipeSourceSize(d.pipe));
  d.out.pipeSourceWidth = (source >> 16) + 1;
  d.out.pipeSourceHeight = (source & 0xFFFF) + 1;
  const bool drawPlane = DecodePlane(d);
  DecodeScaler(d);
  if (!FitsRender(d, "the active area", d.activeWidth, d.activeHeight) ||
      !FitsRender(d, "the pipe source", d.out.pipeSourceWidth, d.out.pipeSourceHeight)) {
    return;
  }
  Image canvas = DrawCanvas(d, drawPlane);
  Image& out = d.out.image;
  const ScalerState& scaler = d.out.scaler;
  const bool sameSize = canvas.width == d.activeWidth && canvas.height == d.activeHeight;
  if (sameSize && (!scaler.enabled || (scaler.x == 0 && scaler.y == 0 && scaler.width == canvas.width &&
                                       scaler.height == canvas.height))) {
    out = std::move(canvas);  // the canvas is the picture: no scaling, nothing around it
    return;
  }
  out = Image(d.activeWidth, d.activeHeight);
  if (!scaler.enabled) {
    if (canvas.width != out.width || canvas.height != out.height) {
      d.Report(ProblemKind::PipeSizeMismatch, "without the scaler the pipe source " + std::to_string(canvas.width) +
                                                  "x" + std::to_string(canvas.height) + " must match the active area " +
                                                  std::to_string(out.width) + "x" + std::to_string(out.height) +
                                                  ": drawn from the top left, cropped or black-filled");
    }
    Scale(canvas, out, 0, 0, canvas.width, canvas.height);
    return;
  }
  const std::string window = std::to_string(scaler.width) + "x" + std::to_string(scaler.height) + " at " +
                             std::to_string(scaler.x) + "," + std::to_string(scaler.y);
  if (scaler.width == 0 || scaler.height == 0) {
    d.Report(ProblemKind::ScalerWindowInvalid, "scaler window " + window + " is empty: nothing is shown");
    return;
  }
  if (uint64_t{scaler.x} + scaler.width > out.width || uint64_t{scaler.y} + scaler.height > out.height) {
    d.Report(ProblemKind::ScalerWindowInvalid, "scaler window " + window + " reaches beyond the active area " +
                                                   std::to_string(out.width) + "x" + std::to_string(out.height) +
                                                   ": clipped");
  }
  if (!FitsRender(d, "the scaler window", scaler.width, scaler.height)) {
    return;
  }
  Scale(canvas, out, scaler.x, scaler.y, scaler.width, scaler.height);
}

}  // namespace sim::scanout::detail
