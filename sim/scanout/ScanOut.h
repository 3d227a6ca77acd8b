// What each running pipe sends out of its port, worked out from the machine's
// hardware state alone: register values (RegisterFile::Peek/Peek64, no hooks,
// no trace), the graphics device's configuration words and the frame-buffer
// memory. Nothing the driver keeps in its own variables is read, so a wrong
// register gives a wrong picture or a wrong signal.
//
// The path of one pixel:
//   frame buffer -> plane 1 of the pipe (surface address through the global
//   GTT into stolen memory, stride, pixel format, size, 180 degree rotation)
//   -> pipe source canvas (black where the plane does not reach) -> pipe
//   scaler (bilinear, to its window; black outside the window) or, without
//   the scaler, the canvas as it is -> transcoder active area -> DDI.
// The signal: transcoder timings and DDI function control (port, mode, lanes,
// bits per colour, sync polarity), the port PLL that clocks the DDI and, for
// DisplayPort, the link M/N values.
//
// Memory: graphics address G uses GTT entry G / 4096 (64-bit entries at BAR0 +
// 0x800000, bit 0 valid, bits 63:12 the physical page). A page inside data
// stolen memory (BDSM, size from the graphics control word) at stolen offset S
// is read from the frame-buffer aperture's host memory at byte S, which is
// what the engine's start-up mapping (entry i -> BDSM + 4096 i) makes true. An
// invalid entry, a page outside stolen memory or past the aperture's memory,
// or an address past the GTT is not read: those pixels are black and the
// pipe's problem list says how many and where.
//
// Scaler filter: bilinear on pixel centres. Output pixel x of a window w wide
// samples source position (x + 0.5) * s / w - 0.5 (s the source width),
// clamped to the edge pixels, with 16-bit fractional weights and rounding to
// nearest; the same vertically. A window the size of the source is an exact
// copy.
//
// Spread spectrum: a PLL with down-spread enabled runs on average 0.25% below
// its nominal rate (the down-spread the DisplayPort M/N values make up for);
// the decoded pixel clock and refresh rate include that.
//
// A state the hardware leaves undefined (plane larger than the pipe, stride
// smaller than a row, surface outside memory, a transcoder without a clock, a
// DDI not enabled, ...) is listed in the pipe's problems; the picture then
// shows the nearest defined reading (cropped, fetched as the stride says,
// black where no memory answers) or black where nothing can be decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/scanout/Image.h"

namespace sim {
class Machine;
}

namespace sim::scanout {

enum class ProblemKind {
  TimingInvalid,           // totals, blank or sync edges that do not form a timing
  InterlaceModeUnknown,    // transcoder configuration bits 22:21 neither 0 nor 1
  TranscoderConflict,      // two enabled transcoders take the same pipe
  EdpInputPipeInvalid,     // EDP transcoder input select names no pipe
  DdiFunctionDisabled,     // DDI function control not enabled: no port is driven
  PortInvalid,             // DDI select out of range, or the EDP transcoder not on DDI A
  ModeUnknown,             // DDI mode other than HDMI, DVI, DP SST
  BpcInvalid,              // bits-per-colour code unknown, or not carried by the mode
  NoTranscoderClock,       // transcoder clock select 0 or naming another DDI
  DdiNotEnabled,           // DDI_BUF_CTL enable clear
  LaneMismatch,            // DDI buffer width or FIA lanes disagree with the link
  DdiClockGated,           // the DDI's clock-off bit is set
  NoPll,                   // no PLL selected for the DDI
  PllNotRunning,           // PLL not powered, enabled or locked
  PllDividersInvalid,      // divider codes that give no frequency
  PllOutOfRange,           // DCO outside the PLL's range
  PllModeMismatch,         // Type-C PLL set up for the other signalling
  ReferenceClockInvalid,   // DSSM reference code unknown
  LinkMnInvalid,           // DP M/N values missing or inconsistent with the stream
  PixelFormatUnsupported,  // plane pixel format not decoded
  RotationUnsupported,     // rotation other than 0 or 180 degrees
  PlaneOffsetIgnored,      // plane offset word not 0
  SurfaceMisaligned,       // surface address low bits set
  StrideSmallerThanRow,    // rows of the plane overlap
  PlaneLargerThanPipe,     // plane cropped to the pipe source
  SurfaceOutsideMemory,    // pixels whose memory is not stolen memory
  PipeSizeMismatch,        // without the scaler, pipe source differs from the active area
  ScalerWindowInvalid,     // empty window, or one outside the active area
  GammaEnabled,            // plane gamma on: the pipe's gamma table is not decoded
  DitherMismatch,          // pipe output depth differs from the DDI's
  WatermarkInvalid,        // line time, level-0 watermark or display buffer unusable
  SizeTooLarge,            // an area larger than the scan-out renders
};

struct Problem {
  ProblemKind kind;
  std::string detail;
};

const char* ProblemKindName(ProblemKind kind);

// The DISPLAY_TIMING the signal carries (the driver's record, its field
// names): kHz, pixels and lines per field, Interlaced 0 or 0x80, polarities
// 1 negative / 2 positive.
struct SignalTiming {
  uint32_t PixelClock = 0;
  uint32_t HActive = 0;
  uint32_t HBlank = 0;
  uint32_t HSyncOffset = 0;
  uint32_t HSyncWidth = 0;
  uint32_t VActive = 0;
  uint32_t VBlank = 0;
  uint32_t VSyncOffset = 0;
  uint32_t VSyncWidth = 0;
  uint32_t Interlaced = 0;
  uint32_t HSyncPolarity = 0;
  uint32_t VSyncPolarity = 0;
};

enum class PortMode { None, Hdmi, Dvi, DpSst, Unknown };

struct Signal {
  SignalTiming timing;
  uint32_t hTotal = 0;          // pixels per line
  uint32_t vTotal = 0;          // lines per field (per frame when progressive)
  double pixelClockKhz = 0;     // exact; timing.PixelClock is this rounded
  uint64_t refreshMilliHz = 0;  // fields per second when interlaced
  uint32_t vSyncShift = 0;      // as programmed; the hardware uses it when interlaced
  int port = -1;                // DDI index 0 (A) .. 5 (F), -1 when none is driven
  PortMode mode = PortMode::None;
  uint32_t lanes = 0;  // DP: link lanes; HDMI/DVI: 4 (three TMDS data lanes and the clock)
  uint32_t bpc = 0;    // bits per colour on the wire, 0 if unknown
  bool ddiBufferEnabled = false;
  uint32_t ddiBufferLanes = 0;  // DDI_BUF_CTL port width
  uint32_t fiaLaneMask = 0;     // Type-C ports: lanes the FIA is asked for
};

// The PLL that clocks the DDI.
struct PllState {
  std::string name;  // "DPLL0", "DPLL1", "FLXPLL", "TC1_CLOCK_PLL" .. "TC4_CLOCK_PLL"; empty if none
  bool powered = false;
  bool enabled = false;
  bool locked = false;
  bool ssc = false;
  double dcoKhz = 0;
  uint64_t bitRate = 0;  // kbit/s per lane, nominal (without the down-spread)
  // Combo PHY PLLs: P, Q, K. Type-C: M1, M2 (integer, fraction in 2^-22), HS and DS dividers.
  uint32_t p = 0, q = 0, k = 0;
  uint32_t m1 = 0, m2Integer = 0, m2Fraction = 0, hsDivider = 0, dsDivider = 0;
  uint32_t flxClockSelect = 0;  // FLXPLL: the DDI clock select code (0xC..0xF)
};

struct LinkState {
  // DisplayPort.
  uint32_t symbolClockKhz = 0;
  uint32_t linkM = 0, linkN = 0, dataM = 0, dataN = 0, tuSize = 0;
  uint32_t msaBpc = 0;  // colour depth the main-stream attributes announce
  // HDMI and DVI.
  uint32_t tmdsCharacterRateKhz = 0;
};

struct PlaneState {
  bool enabled = false;
  uint32_t control = 0;
  uint32_t formatCode = 0;  // bits 27:24
  std::string format;       // "XRGB8888" (bytes B, G, R, X) or "unsupported"
  uint32_t strideBytes = 0;
  uint32_t surfaceBase = 0;  // graphics address
  uint32_t width = 0, height = 0;
  uint32_t rotation = 0;  // degrees
  bool gammaDisabled = false;
};

struct ScalerState {
  bool enabled = false;
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct WatermarkState {
  uint32_t lineTime = 0;  // 1/8 us
  bool level0Enabled = false;
  uint32_t blocks = 0, lines = 0;
  uint32_t bufferStart = 0, bufferEnd = 0;  // display buffer blocks of the plane
};

struct DitherState {
  bool enabled = false;
  uint32_t bpc = 0;
  uint32_t type = 0;
};

struct PipeOutput {
  char pipe = 0;           // 'A' .. 'C'; 0 when the transcoder's pipe is unknown
  std::string transcoder;  // "A", "B", "C", "EDP"
  Signal signal;
  PllState pll;
  LinkState link;
  PlaneState plane;
  uint32_t pipeSourceWidth = 0, pipeSourceHeight = 0;
  ScalerState scaler;
  WatermarkState watermarks;
  DitherState dithering;
  Image image;  // the active area (a frame, both fields, when interlaced)
  std::vector<Problem> problems;

  bool Has(ProblemKind kind) const;
};

// One entry per pipe that an enabled transcoder takes pixels from (pipe
// order; an EDP transcoder whose input names no pipe comes last with pipe 0).
std::vector<PipeOutput> ScanOut(Machine& machine);

// "DDI A" .. "DDI F"; "none" for -1.
std::string PortName(int port);
const char* PortModeName(PortMode mode);

}  // namespace sim::scanout
