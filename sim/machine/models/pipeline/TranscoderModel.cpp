// Transcoders A, B, C and EDP: timings, DDI function, clock source and the
// enable/state pair; which pipe each one feeds and when its frames run.
#include <cmath>

#include "sim/machine/models/engine/Handshake.h"
#include "sim/machine/models/pipeline/PipelineModels.h"
#include "sim/machine/models/pipeline/PipelineRegisters.h"

namespace sim {

using namespace pipeline;

namespace {

// The input pipe field of DDI function control exists on the EDP transcoder
// only.
constexpr uint32_t kFunctionInputPipe = 0x7000;

std::string Ddi(unsigned ddi) { return std::string("DDI ") + Letter(ddi); }

// Pipe of an input-pipe field: 0 and 4 pipe A, 5 pipe B, 6 pipe C.
std::optional<unsigned> PipeOfInputField(unsigned field) {
  // Fields 1, 2, 3 and 7 name no pipe and give nullopt, which callers must handle.
  switch (field) {
    case 0:
    case 4: return 0;
    case 5: return 1;
    case 6: return 2;
    default: return std::nullopt;
  }
}

}  // namespace

// Declares the same set of registers for each transcoder, except that EDP gets no clock select.
// Each hook captures its transcoder index, so the handlers below work on one transcoder at a time.
void PipelineModels::DeclareTranscoders() {
  RegisterFile& regs = Regs();
  for (unsigned t = 0; t < kTranscoders; t++) {
    const std::string suffix = "_" + TranscoderName(t);
    const uint32_t block = TranscoderBlock(t);
    auto timing = [this, t](const RegisterWrite& write) { return OnTiming(t, write); };
    struct {
      uint32_t offset;
      const char* name;
    } const kTimings[] = {{kHTotal, "TRANS_HTOTAL"},        {kHBlank, "TRANS_HBLANK"}, {kHSync, "TRANS_HSYNC"},
                          {kVTotal, "TRANS_VTOTAL"},        {kVBlank, "TRANS_VBLANK"}, {kVSync, "TRANS_VSYNC"},
                          {kVSyncShift, "TRANS_VSYNCSHIFT"}};
    for (const auto& reg : kTimings) {
      regs.Declare(PipeCDecl({.offset = block + reg.offset, .name = reg.name + suffix, .onWrite = timing}, t));
    }
    regs.Declare(PipeCDecl({.offset = block + kDataM, .name = "TRANS_DATAM" + suffix, .reservedMask = 0x81000000}, t));
    regs.Declare(PipeCDecl({.offset = block + kDataN, .name = "TRANS_DATAN" + suffix, .reservedMask = 0xFF000000}, t));
    regs.Declare(PipeCDecl({.offset = block + kLinkM, .name = "TRANS_LINKM" + suffix, .reservedMask = 0xFF000000}, t));
    regs.Declare(PipeCDecl({.offset = block + kLinkN, .name = "TRANS_LINKN" + suffix, .reservedMask = 0xFF000000}, t));
    regs.Declare(PipeCDecl({.offset = block + kFunctionControl,
                            .name = "TRANS_DDI_FUNC_CTL" + suffix,
                            .reservedMask = t == kTranscoderEdp ? 0 : kFunctionInputPipe,
                            .onWrite = [this, t](const RegisterWrite& w) { return OnFunctionControl(t, w); }},
                           t));
    regs.Declare(PipeCDecl({.offset = block + kMsaMisc, .name = "TRANS_MSA_MISC" + suffix}, t));
    // The engine's hand-over state may have left transcoder C enabled.
    const uint32_t conf = TranscoderConfiguration(t);
    // Read before the declaration, whose reset value is 0, and poked back after it so that the
    // enable survives. The state bit is stripped because reads compute it. Such a transcoder keeps
    // originUs at 0, so its frames count from time 0.
    const uint32_t handedOver = regs.Peek(conf) & ~kConfState;
    regs.Declare(PipeCDecl({.offset = conf,
                            .name = "TRANS_CONF" + suffix,
                            .reset = 0,
                            .readOnlyMask = kConfState,
                            .onRead =
                                [this, t](const RegisterRead& r) {
                                  // Computing the state at read time lets it drop when the last
                                  // frame ends, without any write or timer at that moment.
                                  return (r.stored & ~kConfState) | (TranscoderStateOn(t) ? kConfState : 0);
                                },
                            .onWrite = [this, t](const RegisterWrite& w) { return OnConfiguration(t, w); }},
                           t));
    regs.Poke(conf, handedOver);
    if (t != kTranscoderEdp) {
      regs.Declare({.offset = TranscoderClockSelect(t),
                    .name = "TRANS_CLK_SEL" + suffix,
                    .onWrite = [this, t](const RegisterWrite& w) { return OnClockSelect(t, w); }});
    }
  }
}

bool PipelineModels::EnabledBit(unsigned transcoder) const {
  return (Regs().Peek(TranscoderConfiguration(transcoder)) & kConfEnable) != 0;
}

// A transcoder has a clock when its pixel clock is not known to be 0, its clock select names a DDI
// and that DDI's clock is not gated off. Both the state bit and the handling of a disable depend
// on this.
bool PipelineModels::Clocked(unsigned transcoder) const {
  if (pixelClock_) {
    std::optional<uint32_t> khz = pixelClock_(transcoder);
    // An unknown clock (nullopt) does not stop the transcoder; Frame then falls back to 1/60 s.
    if (khz && *khz == 0) {
      return false;
    }
  }
  // For DSI sources the pixel clock is the only condition.
  if (transcoder >= kTranscoders) {
    return true;
  }
  // EDP keeps 0, DDI A, since it has no clock select to read.
  unsigned ddi = 0;
  if (transcoder != kTranscoderEdp) {
    // A select of 0x40000000 gives source 2, so ddi is 1 and bit 11 of the DDI clock control
    // decides.
    unsigned source = ClockSource(Regs().Peek(TranscoderClockSelect(transcoder)));
    if (source == 0 || source > 6) {
      return false;
    }
    ddi = source - 1;
  }
  return (Regs().Peek(kDdiClockControl) & DdiClockOffBit(ddi)) == 0;
}

// Derives the state from registers, switches and time and changes nothing, so it may be called as
// often as needed. While the enable bit is set, clock and fault switch decide; after a disable,
// stuckOn or the end of the last frame does.
bool PipelineModels::TranscoderStateOn(unsigned transcoder) const {
  if (transcoder >= kTranscoders) {
    // The range test comes first so that an index past the last DSI transcoder gives false without
    // a register read. For DSI the enable bit stands in for the state.
    return transcoder < kFrameSources &&
           (Regs().Peek(DsiConfiguration(transcoder - kDsiTranscoder0)) & kConfEnable) != 0;
  }
  const TranscoderState& state = transcoders_[transcoder];
  if (EnabledBit(transcoder)) {
    return Clocked(transcoder) && !state.neverOn;
  }
  // The comparison is strict: at exactly stopsAtUs the state is already off.
  return state.stuckOn || (state.stopsAtUs && Now() < *state.stopsAtUs);
}

bool PipelineModels::Running(unsigned transcoder) const { return TranscoderStateOn(transcoder); }

// Transcoders A, B and C are tied to the pipe of the same letter; EDP and DSI choose theirs
// through the input field. nullopt means the field names no pipe. The index must be below
// kFrameSources.
std::optional<unsigned> PipelineModels::InputPipe(unsigned transcoder) const {
  if (transcoder < kTranscoderEdp) {
    return transcoder;
  }
  uint32_t function = transcoder == kTranscoderEdp ? Regs().Peek(TranscoderBlock(kTranscoderEdp) + kFunctionControl)
                                                   : Regs().Peek(DsiFunctionControl(transcoder - kDsiTranscoder0));
  return PipeOfInputField(InputPipeField(function));
}

// The lowest index wins if several running sources name the same pipe. A source without a valid
// input pipe never matches, because an empty optional does not equal a pipe number. A transcoder
// finishing its last frame after a disable still counts as a feeder.
std::optional<unsigned> PipelineModels::PipeFeeder(unsigned pipe) const {
  for (unsigned t = 0; t < kFrameSources; t++) {
    if (Running(t) && InputPipe(t) == pipe) {
      return t;
    }
  }
  return std::nullopt;
}

std::optional<PipelineModels::FrameTiming> PipelineModels::Frame(unsigned transcoder) const {
  if (transcoder >= kFrameSources) {
    return std::nullopt;
  }
  uint32_t block =
      transcoder < kTranscoders ? TranscoderBlock(transcoder) : DsiTimingBlock(transcoder - kDsiTranscoder0);
  // Timing fields hold the size minus one, the total in the upper half and the active part in the
  // lower. HTOTAL 0x0897077F gives 2200 pixels, and VTOTAL 0x04640437 gives 1125 lines of which
  // 1080 are active.
  uint32_t hTotal = (Regs().Peek(block + kHTotal) >> 16) + 1;
  uint32_t vTotalReg = Regs().Peek(block + kVTotal);
  double vTotal = (vTotalReg >> 16) + 1;
  double vActive = (vTotalReg & 0xFFFF) + 1;
  std::optional<uint32_t> khz = pixelClock_ ? pixelClock_(transcoder) : std::nullopt;
  FrameTiming frame;
  if (!khz) {
    frame.periodUs = 1e6 / 60;
    // The min places the blank at the very end of the frame if the active lines exceed the total,
    // so it never starts beyond the period.
    frame.vblankStartUs = frame.periodUs * std::min(vActive, vTotal) / vTotal;
    return frame;
  }
  if (*khz == 0) {
    // A clock of 0 means no frames at all, and returning here also avoids dividing by zero below.
    return std::nullopt;
  }
  // Pixels divided by kHz are milliseconds, hence the factor 1000. At 148500 kHz, 2200 x 1125
  // pixels last about 16667 us, and the blank starts after 2200 x 1080 pixels, at 16000 us. vTotal
  // is a double, so the product cannot wrap in 32 bits.
  frame.periodUs = hTotal * vTotal * 1000.0 / *khz;
  frame.vblankStartUs = hTotal * std::min(vActive, vTotal) * 1000.0 / *khz;
  return frame;
}

// Reports the change but stores it all the same. Rewriting the current value is allowed while
// enabled.
uint32_t PipelineModels::OnTiming(unsigned transcoder, const RegisterWrite& write) {
  if (EnabledBit(transcoder) && write.merged != write.old) {
    Rule(write.offset, "timing changed while the transcoder is enabled");
  }
  return write.merged;
}

uint32_t PipelineModels::OnFunctionControl(unsigned transcoder, const RegisterWrite& write) {
  if (EnabledBit(transcoder) && write.merged != write.old) {
    Rule(write.offset, "DDI function changed while the transcoder is enabled");
  }
  // Has to run before the new value is returned and stored: on EDP the input field may move the
  // transcoder to another pipe, and blanks up to now belong to the old one.
  SettleAllVblanks();
  if (((write.old ^ write.merged) & kFunctionEnable) != 0) {
    Event("transcoder " + TranscoderName(transcoder),
          (write.merged & kFunctionEnable) != 0 ? "DDI function enabled" : "DDI function disabled");
  }
  return write.merged;
}

uint32_t PipelineModels::OnClockSelect(unsigned transcoder, const RegisterWrite& write) {
  if (EnabledBit(transcoder) && write.merged != write.old) {
    Rule(write.offset, "clock source changed while the transcoder is enabled");
  }
  // The old select must still be stored here, since it decides whether the transcoder was running
  // and feeding its pipe until now.
  SettleAllVblanks();
  unsigned source = ClockSource(write.merged);
  // Only a different source field is an event; changes in the other bits pass silently.
  if (source != ClockSource(write.old)) {
    Event("transcoder " + TranscoderName(transcoder), source == 0   ? "no clock"
                                                      : source <= 6 ? "clock from " + Ddi(source - 1)
                                                                    : "clock source " + std::to_string(source));
  }
  return write.merged;
}

// Drives the life of a transcoder: enabling starts the frame count, disabling works out when the
// state bit will fall. Both act only on a change of the enable bit, so rewriting an enabled
// configuration does not restart the frames.
uint32_t PipelineModels::OnConfiguration(unsigned transcoder, const RegisterWrite& write) {
  // Comes before originUs and stopsAtUs change, because VblankBetween uses both through the feeder
  // and its origin.
  SettleAllVblanks();
  const bool was = (write.old & kConfEnable) != 0;
  const bool now = (write.merged & kConfEnable) != 0;
  TranscoderState& state = transcoders_[transcoder];
  // Applies only when the bit is set before and after the write, so the mode may be chosen in the
  // same write that enables.
  if (was && now && ((write.old ^ write.merged) & kConfInterlace) != 0) {
    Rule(write.offset, "interlace mode changed while the transcoder is enabled");
  }
  if (!was && now) {
    CheckEnable(transcoder, write.offset);
    // Frame 0 starts now. Clearing stopsAtUs and stuckOn drops what an earlier disable left
    // behind, including one whose last frame has not ended yet.
    state.originUs = Now();
    state.stopsAtUs.reset();
    state.stuckOn = false;
    Event("transcoder " + TranscoderName(transcoder), "enabled");
  } else if (was && !now) {
    // Without a clock, or with neverOn set, the state was not on, so there is no frame to finish
    // and it is off at once.
    const bool sending = Clocked(transcoder) && !state.neverOn;
    state.stopsAtUs.reset();
    if (sending && state.neverOff) {
      state.stuckOn = true;
    } else if (sending) {
      // The frame being sent is finished first.
      std::optional<FrameTiming> frame = Frame(transcoder);
      double elapsed = Now() - state.originUs;
      // With origin 1000, period 16000 and a disable at 40000, 39000 us have elapsed, so two
      // frames are complete and the third ends at 1000 + 3 x 16000 = 49000. A disable exactly on a
      // frame boundary lasts one more full frame. The result is fixed here, so later timing writes
      // do not move it.
      state.stopsAtUs = frame ? state.originUs + (std::floor(elapsed / frame->periodUs) + 1) * frame->periodUs : Now();
    }
    Event("transcoder " + TranscoderName(transcoder), "disabled");
  }
  return write.merged;
}

// Runs before the enable is stored and only reports; the enable goes ahead whatever it finds. The
// checks are mostly independent, so one write can yield several reports.
void PipelineModels::CheckEnable(unsigned transcoder, uint32_t confOffset) {
  const uint32_t function = Regs().Peek(TranscoderBlock(transcoder) + kFunctionControl);
  if ((function & kFunctionEnable) == 0) {
    Rule(confOffset, "transcoder enabled without its DDI function enabled");
  }
  const unsigned ddi = DdiSelect(function);
  if (transcoder == kTranscoderEdp && ddi != 0) {
    Rule(confOffset, "the EDP transcoder drives DDI A only, not " + Ddi(ddi));
  }
  if (transcoder != kTranscoderEdp) {
    unsigned source = ClockSource(Regs().Peek(TranscoderClockSelect(transcoder)));
    if (source == 0) {
      Rule(confOffset, "transcoder enabled without a clock source");
    } else if (source > 6) {
      // Source 7 is the only value that gets here, as the field has three bits.
      Rule(confOffset, "clock source " + std::to_string(source) + " names no DDI");
    } else if (source - 1 != ddi) {
      Rule(confOffset, "transcoder clocked from " + Ddi(source - 1) + " but drives " + Ddi(ddi));
    }
  }
  // The bound keeps selections 6 and 7 away from DdiClockOffBit; CheckFunctionFields reports
  // those.
  if (ddi <= 5 && (Regs().Peek(kDdiClockControl) & DdiClockOffBit(ddi)) != 0) {
    Rule(confOffset, "transcoder enabled while the clock of " + Ddi(ddi) + " is off");
  }
  CheckFunctionFields(transcoder, function, confOffset);
  CheckSharing(transcoder, confOffset);
}

// Checks each field of the function value for codes outside those accepted here: DDI 0 to 5, mode
// 0 to 2, colour code 0 to 3 and lane field 0, 1 or 3.
void PipelineModels::CheckFunctionFields(unsigned transcoder, uint32_t function, uint32_t confOffset) const {
  if (DdiSelect(function) > 5) {
    Rule(confOffset, "DDI function selects no DDI (" + std::to_string(DdiSelect(function)) + ")");
  }
  if (FunctionMode(function) > 2) {
    Rule(confOffset, "DDI function mode " + std::to_string(FunctionMode(function)) + " is none of HDMI, DVI, DP SST");
  }
  if (FunctionBpc(function) > 3) {
    Rule(confOffset, "DDI function bits per colour code " + std::to_string(FunctionBpc(function)) + " is undefined");
  }
  unsigned lanes = LaneField(function);
  if (lanes != 0 && lanes != 1 && lanes != 3) {
    Rule(confOffset, "DDI function lane field " + std::to_string(lanes) + " is no lane count");
  }
  // Checked for EDP alone, because the pipe of A, B and C does not come from this field.
  if (transcoder == kTranscoderEdp && !PipeOfInputField(InputPipeField(function))) {
    Rule(confOffset, "EDP transcoder input field " + std::to_string(InputPipeField(function)) + " names no pipe");
  }
}

// Looks for a running source that already holds the pipe or the DDI. One that was disabled but is
// still sending its last frame counts as running, so a takeover has to wait until its state bit is
// off.
void PipelineModels::CheckSharing(unsigned transcoder, uint32_t confOffset) const {
  const std::optional<unsigned> pipe = InputPipe(transcoder);
  const uint32_t function = Regs().Peek(TranscoderBlock(transcoder) + kFunctionControl);
  for (unsigned other = 0; other < kFrameSources; other++) {
    if (other == transcoder || !Running(other)) {
      continue;
    }
    // The test of pipe is needed because two empty optionals compare equal, and two sources with
    // invalid input fields would be reported as sharing a pipe.
    if (pipe && InputPipe(other) == pipe) {
      Rule(confOffset, std::string("pipe ") + Letter(*pipe) + " is already fed by transcoder " + TranscoderName(other));
    }
    // DSI sources are compared by pipe only; the DDI comparison covers A, B, C and EDP, and only
    // those whose function is enabled.
    if (other < kTranscoders) {
      uint32_t otherFunction = Regs().Peek(TranscoderBlock(other) + kFunctionControl);
      if ((otherFunction & kFunctionEnable) != 0 && DdiSelect(otherFunction) == DdiSelect(function)) {
        Rule(confOffset, Ddi(DdiSelect(function)) + " is already driven by transcoder " + TranscoderName(other));
      }
    }
  }
}

}  // namespace sim
