/*
 * Finds the pipes that enabled transcoders take pixels from, builds one record for each and then
 * compares the records with one another. ScanOut picks the transcoder and pipe; DecodeOne runs the
 * timing, port, picture and pipe-setting steps in that order on one Decode, whose reference to the
 * record lets a later step read what an earlier one stored. The checks here do not stop the
 * decode: they append to the record's problem list and carry on. The remaining functions turn
 * ports, modes and problem kinds into text.
 */
#include "sim/scanout/ScanOut.h"

#include <cmath>
#include <cstdio>

#include "sim/scanout/ScanOutInternal.h"
#include "sim/scanout/ScanOutRegisters.h"

namespace sim::scanout {

namespace detail {

// The longest result is "0x", 16 digits and the terminator, 19 bytes, so it fits the buffer.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

namespace {

// The field is three bits wide but only codes 0 to 3 have a depth: code 2 gives 6, codes 4 to 7
// give 0, which DecodeDithering prints as "undefined".
uint32_t BpcOfDitherCode(uint32_t code) {
  static constexpr uint32_t kBpc[] = {8, 10, 6, 12};
  return code < 4 ? kBpc[code] : 0;
}

// Needs a real pipe index, plus the plane state, line total and pixel clock already in d.out.
void DecodeWatermarks(const Decode& d) {
  WatermarkState& wm = d.out.watermarks;
  const uint32_t p = d.pipe;
  wm.lineTime = d.Peek(reg::PipeLineTime(p)) & 0x1FF;
  const uint32_t level0 = d.Peek(reg::PlaneWatermark0(p));
  wm.level0Enabled = (level0 & (1u << 31)) != 0;
  wm.lines = (level0 >> 14) & 0x1FFFF;
  wm.blocks = level0 & 0x3FFF;
  const uint32_t buffer = d.Peek(reg::PlaneBufferConfig(p));
  wm.bufferStart = buffer & 0x7FF;
  wm.bufferEnd = (buffer >> 16) & 0x7FF;
  // The raw fields stay recorded for a disabled plane, but none of the checks below apply to it,
  // the line time check included.
  if (!d.out.plane.enabled) {
    return;
  }
  const std::string plane = std::string("plane 1") + d.out.pipe;
  if (!wm.level0Enabled) {
    d.Report(ProblemKind::WatermarkInvalid, plane + " level-0 watermark is off (" + Hex(level0) + ")");
  }
  // Both ends are inclusive: start 0 and end 159 make 160 blocks. Testing start against end first
  // keeps the unsigned subtraction in the next branch from wrapping.
  if (wm.bufferStart > wm.bufferEnd) {
    d.Report(ProblemKind::WatermarkInvalid, plane + " display buffer starts at block " +
                                                std::to_string(wm.bufferStart) + " after its end " +
                                                std::to_string(wm.bufferEnd));
  } else if (wm.blocks > wm.bufferEnd - wm.bufferStart + 1) {
    d.Report(ProblemKind::WatermarkInvalid, plane + " watermark needs " + std::to_string(wm.blocks) +
                                                " blocks, its display buffer has " +
                                                std::to_string(wm.bufferEnd - wm.bufferStart + 1));
  }
  const Signal& s = d.out.signal;
  if (wm.lineTime == 0) {
    d.Report(ProblemKind::WatermarkInvalid, std::string("pipe ") + d.out.pipe + " line time is not programmed");
  } else if (!d.interlaced && s.pixelClockKhz > 0) {
    // The line time in 1/8 us, rounded up.
    const auto expected = static_cast<uint32_t>(std::ceil(s.hTotal * 8000.0 / s.pixelClockKhz));
    // One unit of difference either way is accepted. For 2200 pixels per line at 148500 kHz the
    // quotient is 118.5, so 119 is expected and 118 to 120 pass. Adding 1 on either side, rather
    // than subtracting, avoids unsigned wrap.
    if (wm.lineTime + 1 < expected || wm.lineTime > expected + 1) {
      d.Report(ProblemKind::WatermarkInvalid, std::string("pipe ") + d.out.pipe + " line time " +
                                                  std::to_string(wm.lineTime) + "/8 us differs from the signal's " +
                                                  std::to_string(expected) + "/8 us");
    }
  }
}

// The depth is compared even when dithering is off, because the field also sets what the pipe
// outputs. A wire depth of 0 means unknown and skips the comparison.
void DecodeDithering(const Decode& d) {
  DitherState& dither = d.out.dithering;
  const uint32_t misc = d.Peek(reg::PipeMisc(d.pipe));
  dither.bpc = BpcOfDitherCode((misc >> 5) & 7);
  dither.enabled = (misc & (1u << 4)) != 0;
  dither.type = (misc >> 2) & 3;
  const uint32_t wire = d.out.signal.bpc;
  if (wire != 0 && dither.bpc != wire) {
    d.Report(ProblemKind::DitherMismatch,
             std::string("pipe ") + d.out.pipe + " outputs " +
                 (dither.bpc != 0 ? std::to_string(dither.bpc) : std::string("undefined")) +
                 " bits per colour (PIPE_MISC " + Hex(misc) + "), the DDI sends " + std::to_string(wire));
  }
}

}  // namespace

// Runs after DecodePicture, since the watermark checks depend on whether the plane is enabled.
void DecodePipeSettings(Decode& d) {
  DecodeWatermarks(d);
  DecodeDithering(d);
}

}  // namespace detail

namespace {

using detail::Decode;
using detail::kNoPipe;

// The index is not range-checked: t must be 0 to 3, with 3 the EDP transcoder.
const char* TranscoderName(uint32_t t) {
  static constexpr const char* kNames[] = {"A", "B", "C", "EDP"};
  return kNames[t];
}

// Accepts kNoPipe as pipe; the record then has pipe 0 and only its signal side is decoded.
PipeOutput DecodeOne(Machine& machine, uint32_t transcoder, uint32_t pipe) {
  PipeOutput out;
  out.pipe = pipe == kNoPipe ? 0 : static_cast<char>('A' + pipe);
  out.transcoder = TranscoderName(transcoder);
  Decode d{machine, out, transcoder, pipe};
  detail::DecodeTiming(d);
  detail::DecodePort(d);
  Signal& s = out.signal;
  // The clock is known only after DecodePort. From kHz, the factor 1e6 gives millihertz: 148500
  // kHz over 2200 x 1125 is 60000. The cast to double keeps the product of the totals out of
  // 32-bit arithmetic.
  if (s.pixelClockKhz > 0) {
    s.timing.PixelClock = static_cast<uint32_t>(std::llround(s.pixelClockKhz));
    if (s.vTotal != 0) {  // an interlaced one-line total halves to 0
      s.refreshMilliHz =
          static_cast<uint64_t>(std::llround(s.pixelClockKhz * 1e6 / (static_cast<double>(s.hTotal) * s.vTotal)));
    }
  }
  // These steps compute register offsets from the pipe index, so kNoPipe must not reach them. The
  // plane then stays disabled, which also keeps the record out of CheckBufferOverlaps.
  if (pipe != kNoPipe) {
    detail::DecodePicture(d);
    detail::DecodePipeSettings(d);
  }
  return out;
}

// The EDP transcoder's input pipe (DDI function control bits 14:12).
uint32_t EdpInputPipe(uint32_t control) {
  switch ((control >> reg::kEdpInputShift) & 7) {
    case 0: return 0;
    case 5: return 1;
    case 6: return 2;
    default: return kNoPipe;
  }
}

// Planes of different pipes must not share display buffer blocks.
void CheckBufferOverlaps(std::vector<PipeOutput>& outputs) {
  for (size_t i = 0; i < outputs.size(); i++) {
    for (size_t j = i + 1; j < outputs.size(); j++) {
      PipeOutput& a = outputs[i];
      PipeOutput& b = outputs[j];
      // A disabled plane's buffer range is ignored, whatever its register still holds.
      if (!a.plane.enabled || !b.plane.enabled || a.pipe == b.pipe) {
        continue;
      }
      const WatermarkState& x = a.watermarks;
      const WatermarkState& y = b.watermarks;
      // Inclusive ranges overlap when each starts no later than the other ends: 0-159 and 160-319
      // are apart, 0-160 and 160-319 share block 160. Both pipes get the problem.
      if (x.bufferStart <= y.bufferEnd && y.bufferStart <= x.bufferEnd) {
        const std::string detail =
            std::string("planes 1") + a.pipe + " and 1" + b.pipe + " share display buffer blocks";
        a.problems.push_back({ProblemKind::WatermarkInvalid, detail});
        b.problems.push_back({ProblemKind::WatermarkInvalid, detail});
      }
    }
  }
}

}  // namespace

std::vector<PipeOutput> ScanOut(Machine& machine) {
  const RegisterFile& regs = machine.Registers();
  std::vector<PipeOutput> outputs;
  const bool edpOn = (regs.Peek(reg::TranscoderConfig(reg::kTranscoderEdp)) & reg::kTranscoderEnable) != 0;
  const uint32_t edpControl = regs.Peek(reg::TimingBase(reg::kTranscoderEdp) + reg::kDdiFunctionControl);
  const uint32_t edpPipe = EdpInputPipe(edpControl);
  for (uint32_t pipe = 0; pipe < reg::kPipes; pipe++) {
    const bool own = (regs.Peek(reg::TranscoderConfig(pipe)) & reg::kTranscoderEnable) != 0;
    // An edpPipe of kNoPipe matches no index in this loop; that case is handled after it.
    const bool edp = edpOn && edpPipe == pipe;
    if (!own && !edp) {
      continue;
    }
    // A pipe yields one record even when two transcoders take it; EDP wins, and the conflict is
    // added below.
    PipeOutput out = DecodeOne(machine, edp ? reg::kTranscoderEdp : pipe, pipe);
    if (own && edp) {
      out.problems.push_back(
          {ProblemKind::TranscoderConflict, std::string("pipe ") + out.pipe + " feeds both transcoder " + out.pipe +
                                                " and the EDP transcoder; the EDP transcoder's output is shown"});
    }
    outputs.push_back(std::move(out));
  }
  // Without a pipe the signal can still be decoded, so the output is listed last rather than
  // dropped.
  if (edpOn && edpPipe == kNoPipe) {
    PipeOutput out = DecodeOne(machine, reg::kTranscoderEdp, kNoPipe);
    out.problems.push_back(
        {ProblemKind::EdpInputPipeInvalid,
         "EDP transcoder input select " + std::to_string((edpControl >> 12) & 7) + " names no pipe: no picture"});
    outputs.push_back(std::move(out));
  }
  // Must follow both push_back sites, as it compares finished records and adds problems to them in
  // place.
  CheckBufferOverlaps(outputs);
  return outputs;
}

bool PipeOutput::Has(ProblemKind kind) const {
  for (const Problem& problem : problems) {
    if (problem.kind == kind) {
      return true;
    }
  }
  return false;
}

// Accepts any int: 0 to 5 map to letters A to F, anything else, including -1, gives "none".
std::string PortName(int port) {
  if (port < 0 || port >= static_cast<int>(reg::kDdis)) {
    return "none";
  }
  return std::string("DDI ") + static_cast<char>('A' + port);
}

// The switch has no default, so compilers that check enum switches can point out a missing case;
// the final return covers values outside the enumeration.
const char* PortModeName(PortMode mode) {
  switch (mode) {
    case PortMode::None: return "none";
    case PortMode::Hdmi: return "HDMI";
    case PortMode::Dvi: return "DVI";
    case PortMode::DpSst: return "DP SST";
    case PortMode::Unknown: return "unknown";
  }
  return "unknown";
}

// Each string repeats its enumerator's spelling. A new kind needs a case here, or it is reported
// as "Unknown".
const char* ProblemKindName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::TimingInvalid: return "TimingInvalid";
    case ProblemKind::InterlaceModeUnknown: return "InterlaceModeUnknown";
    case ProblemKind::TranscoderConflict: return "TranscoderConflict";
    case ProblemKind::EdpInputPipeInvalid: return "EdpInputPipeInvalid";
    case ProblemKind::DdiFunctionDisabled: return "DdiFunctionDisabled";
    case ProblemKind::PortInvalid: return "PortInvalid";
    case ProblemKind::ModeUnknown: return "ModeUnknown";
    case ProblemKind::BpcInvalid: return "BpcInvalid";
    case ProblemKind::NoTranscoderClock: return "NoTranscoderClock";
    case ProblemKind::DdiNotEnabled: return "DdiNotEnabled";
    case ProblemKind::LaneMismatch: return "LaneMismatch";
    case ProblemKind::DdiClockGated: return "DdiClockGated";
    case ProblemKind::NoPll: return "NoPll";
    case ProblemKind::PllNotRunning: return "PllNotRunning";
    case ProblemKind::PllDividersInvalid: return "PllDividersInvalid";
    case ProblemKind::PllOutOfRange: return "PllOutOfRange";
    case ProblemKind::PllModeMismatch: return "PllModeMismatch";
    case ProblemKind::ReferenceClockInvalid: return "ReferenceClockInvalid";
    case ProblemKind::LinkMnInvalid: return "LinkMnInvalid";
    case ProblemKind::PixelFormatUnsupported: return "PixelFormatUnsupported";
    case ProblemKind::RotationUnsupported: return "RotationUnsupported";
    case ProblemKind::PlaneOffsetIgnored: return "PlaneOffsetIgnored";
    case ProblemKind::SurfaceMisaligned: return "SurfaceMisaligned";
    case ProblemKind::StrideSmallerThanRow: return "StrideSmallerThanRow";
    case ProblemKind::PlaneLargerThanPipe: return "PlaneLargerThanPipe";
    case ProblemKind::SurfaceOutsideMemory: return "SurfaceOutsideMemory";
    case ProblemKind::PipeSizeMismatch: return "PipeSizeMismatch";
    case ProblemKind::ScalerWindowInvalid: return "ScalerWindowInvalid";
    case ProblemKind::GammaEnabled: return "GammaEnabled";
    case ProblemKind::DitherMismatch: return "DitherMismatch";
    case ProblemKind::WatermarkInvalid: return "WatermarkInvalid";
    case ProblemKind::SizeTooLarge: return "SizeTooLarge";
  }
  return "Unknown";
}

}  // namespace sim::scanout
