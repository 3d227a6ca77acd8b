// Pipes A..C: source size, miscellaneous, MBUS credits, the vertical-blank
// interrupt and the first scaler.
#include <cmath>

#include "sim/machine/models/pipeline/PipelineModels.h"
#include "sim/machine/models/pipeline/PipelineRegisters.h"

namespace sim {

using namespace pipeline;

// The interrupt mask and identity hooks carry the vertical-blank model. No timer sets the identity
// bit: it is worked out from the clock and the frame timing whenever a hook here, or one that
// changes a transcoder, asks for it.
void PipelineModels::DeclarePipes() {
  RegisterFile& regs = Regs();
  for (unsigned p = 0; p < kPipes; p++) {
    const std::string suffix = std::string("_") + Letter(p);
    regs.Declare(PipeCDecl({.offset = PipeSourceSize(p), .name = "PIPE_SRCSZ" + suffix}, p));
    regs.Declare(PipeCDecl({.offset = PipeMisc(p), .name = "PIPE_MISC" + suffix}, p));
    regs.Declare(PipeCDecl({.offset = PipeMbusDbox(p), .name = "PIPE_MBUS_DBOX_CTL" + suffix}, p));
    // Every pipe interrupt starts masked.
    regs.Declare({.offset = PipeInterruptMask(p),
                  .name = "DE_PIPE_IMR" + suffix,
                  .reset = 0xFFFFFFFF,
                  .onWrite = [this, p](const RegisterWrite& write) {
                    // Must come before the return, which is what changes the mask: SettleVblank
                    // peeks the stored mask, so blanks up to now are still judged by the old
                    // value. Without it, unmasking would also signal blanks that began while the
                    // bit was masked.
                    SettleAllVblanks();
                    if (((write.old ^ write.merged) & kVblankBit) != 0) {
                      Event(std::string("pipe ") + Letter(p),
                            (write.merged & kVblankBit) != 0 ? "vblank masked" : "vblank unmasked");
                    }
                    return write.merged;
                  }});
    regs.Declare({.offset = PipeInterruptIdentity(p),
                  .name = "DE_PIPE_IIR" + suffix,
                  .w1cMask = 0xFFFFFFFF,
                  .onRead =
                      [this, p](const RegisterRead& read) {
                        // The settled value is poked back because SettleVblank moves settledUs
                        // forward. A blank found by this read would otherwise be missing from the
                        // next one.
                        uint32_t value = SettleVblank(p, read.stored);
                        if (value != read.stored) {
                          Regs().Poke(read.offset, value);
                        }
                        return value;
                      },
                  .onWrite =
                      [this, p](const RegisterWrite& write) {
                        // A vertical blank that began since the last look is
                        // cleared by this write only if it writes 1 to it.
                        uint32_t fresh = SettleVblank(p, 0) & ~write.written;
                        // Starting from identity 0 leaves only a blank that is new since the last
                        // settling. If one has begun, writing 1 gives fresh = 1 & ~1 = 0, while
                        // writing 0 gives fresh = 1 and the bit is stored as set.
                        return write.merged | fresh;
                      }});
    regs.Declare(PipeCDecl({.offset = ScalerWindowPosition(p), .name = "PS1_WIN_POS" + suffix}, p));
    regs.Declare(PipeCDecl({.offset = ScalerWindowSize(p), .name = "PS1_WIN_SZ" + suffix}, p));
    regs.Declare(PipeCDecl({.offset = ScalerControl(p),
                            .name = "PS1_CTRL" + suffix,
                            .onWrite =
                                [this, p](const RegisterWrite& write) {
                                  if (((write.old ^ write.merged) & kScalerEnable) != 0) {
                                    Event(std::string("scaler ") + Letter(p),
                                          (write.merged & kScalerEnable) != 0 ? "enabled" : "disabled");
                                  }
                                  return write.merged;
                                }},
                           p));
  }
}

// Tells whether a vertical blank starts after fromUs and no later than toUs. The feeder, its
// origin and its timing are taken as they are now for the whole span, so callers settle before
// changing them.
bool PipelineModels::VblankBetween(unsigned pipe, double fromUs, double toUs) const {
  if (pipes_[pipe].noVblank || toUs <= fromUs) {
    return false;
  }
  std::optional<unsigned> feeder = PipeFeeder(pipe);
  if (!feeder) {
    return false;
  }
  std::optional<FrameTiming> frame = Frame(*feeder);
  if (!frame || frame->periodUs <= 0) {
    return false;
  }
  // DSI sources have no TranscoderState, so their frames are counted from time 0.
  double origin = *feeder < kTranscoders ? transcoders_[*feeder].originUs : 0;
  // The first start of vertical blank after fromUs.
  double first = origin + frame->vblankStartUs;
  // With first = 15000 and a period of 16000, fromUs = 15000 gives k = 1 and the start at 31000,
  // so a blank already settled at 15000 is not counted twice. The max keeps k at 0 when fromUs
  // lies more than a period before the first blank.
  double k = std::max(0.0, std::floor((fromUs - first) / frame->periodUs) + 1);
  return first + k * frame->periodUs <= toUs;
}

// Returns the identity with the blank bit added but does not store it; that is left to the caller.
// settledUs advances even while the bit is masked, so blanks in a masked span are dropped for
// good, and several blanks in one span set the bit once.
uint32_t PipelineModels::SettleVblank(unsigned pipe, uint32_t identity) {
  double now = Now();
  PipeState& state = pipes_[pipe];
  bool unmasked = (Regs().Peek(PipeInterruptMask(pipe)) & kVblankBit) == 0;
  if (unmasked && VblankBetween(pipe, state.settledUs, now)) {
    identity |= kVblankBit;
  }
  state.settledUs = now;
  return identity;
}

// Covers all three pipes because a change to one transcoder can alter which pipe is fed. Hooks
// call it before their new value is stored, so that elapsed time is judged by the old state.
void PipelineModels::SettleAllVblanks() {
  for (unsigned p = 0; p < kPipes; p++) {
    uint32_t offset = PipeInterruptIdentity(p);
    uint32_t stored = Regs().Peek(offset);
    uint32_t value = SettleVblank(p, stored);
    if (value != stored) {
      Regs().Poke(offset, value);
    }
  }
}

}  // namespace sim
