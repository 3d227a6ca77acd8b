// Planes 1A..1C with their double-buffered registers, and the legacy VGA
// display (sequencer ports and the engine's VGA control).
#include "sim/machine/models/pipeline/PipelineModels.h"
#include "sim/machine/models/pipeline/PipelineRegisters.h"

namespace sim {

using namespace pipeline;

namespace {

// Everything above the stride field in bits 10:0.
constexpr uint32_t kStrideReserved = 0xFFFFF800;
// The low 12 bits, so a surface address has to be a multiple of 4096.
constexpr uint32_t kSurfaceReserved = 0x00000FFF;

std::string PlaneModelName(unsigned plane) { return std::string("plane 1") + Letter(plane); }

}  // namespace

// Double buffering is modelled by a flag alone: the register file takes each new value at once,
// and pending records that the surface address has not been written since. For plane 1C a write
// refused by PipeCDecl never reaches these hooks, so it neither sets nor clears the flag.
void PipelineModels::DeclarePlanes() {
  RegisterFile& regs = Regs();
  for (unsigned q = 0; q < kPlanes; q++) {
    const std::string suffix = std::string("_1_") + Letter(q);
    // Written values wait for the surface address write.
    auto buffered = [this, q](const RegisterWrite& write) {
      // Set even when the value written equals the old one.
      planes_[q].pending = true;
      return write.merged;
    };
    regs.Declare(PipeCDecl({.offset = PlaneControl(q),
                            .name = "PLANE_CTL" + suffix,
                            .onWrite = [this, q](const RegisterWrite& write) { return OnPlaneControl(q, write); }},
                           q));
    regs.Declare(PipeCDecl({.offset = PlaneOffset(q), .name = "PLANE_OFFSET" + suffix, .onWrite = buffered}, q));
    regs.Declare(PipeCDecl({.offset = PlaneStride(q),
                            .name = "PLANE_STRIDE" + suffix,
                            .reservedMask = kStrideReserved,
                            .onWrite = buffered},
                           q));
    regs.Declare(PipeCDecl({.offset = PlaneSize(q), .name = "PLANE_SIZE" + suffix, .onWrite = buffered}, q));
    regs.Declare(PipeCDecl({.offset = PlaneSurface(q),
                            .name = "PLANE_SURF" + suffix,
                            .reservedMask = kSurfaceReserved,
                            .onWrite =
                                [this, q](const RegisterWrite& write) {
                                  planes_[q].pending = false;
                                  Event(PlaneModelName(q), "armed");
                                  return write.merged;
                                }},
                           q));
    regs.Declare(
        PipeCDecl({.offset = PlaneColorControl(q), .name = "PLANE_COLOR_CTL" + suffix, .onWrite = buffered}, q));
  }
}

// Marks the update pending like the other buffered registers, and acts on the enable bit only when
// it changes. Rewriting the control with the bit still set, to change the format for instance,
// runs no feeder check and records no event.
uint32_t PipelineModels::OnPlaneControl(unsigned plane, const RegisterWrite& write) {
  planes_[plane].pending = true;
  const bool was = (write.old & kPlaneEnable) != 0;
  const bool now = (write.merged & kPlaneEnable) != 0;
  if (!was && now) {
    // The plane number doubles as the pipe number: plane 1B needs a running source of frames on
    // pipe B. The check is made only at the moment of enabling, and the write is kept even when
    // the rule is reported.
    if (!PipeFeeder(plane)) {
      Rule(write.offset, "plane enabled on a pipe whose transcoder is off");
    }
    Event(PlaneModelName(plane), "enabled");
  } else if (was && !now) {
    Event(PlaneModelName(plane), "disabled");
  }
  return write.merged;
}

void PipelineModels::DeclareVga() {
  Regs().Declare({.offset = kVgaControl, .name = "VGA_CONTROL", .onWrite = [this](const RegisterWrite& write) {
                    return OnVgaControl(write);
                  }});
  // Claims two ports from 0x3C4, so index and data accesses both arrive at the same pair of
  // handlers, which tell them apart by port number.
  machine_.Ports().Claim(
      kSequencerIndexPort, 2,
      PortDevice{.in = [this](uint16_t port, unsigned width) { return SequencerIn(port, width); },
                 .out = [this](uint16_t port, unsigned width, uint32_t value) { SequencerOut(port, width, value); }});
}

uint32_t PipelineModels::OnVgaControl(const RegisterWrite& write) {
  // The bit has disable sense: going from 0 to 1 turns the display off.
  const bool was = (write.old & kVgaDisplayDisable) != 0;
  const bool now = (write.merged & kVgaDisplayDisable) != 0;
  // This branch has to come before the rule checks, which would otherwise report a missing
  // screen-off that the sequencer had no chance to see.
  if (!was && now && !machine_.Ports().PortsReachDevices()) {
    // The sequencer's ports never reach this device, so its screen-off
    // state is unknown here.
    Event("VGA", "display disabled");
  } else if (!was && now) {
    // screenOffUs holds a time only after SequencerOut saw the screen-off bit go from 0 to 1. With
    // the screen turned off at 500, a disable at 580 is reported as too early (80 < 100), while
    // one at 600 passes.
    if ((vga_.sequencer[kClockingMode] & kScreenOff) == 0 || !vga_.screenOffUs) {
      Rule(write.offset, "VGA display disabled before the sequencer turned the screen off");
    } else if (Now() - *vga_.screenOffUs < kScreenOffSettleUs) {
      Rule(write.offset, "VGA display disabled less than 100 us after the screen was turned off");
    }
    Event("VGA", "display disabled");
  } else if (was && !now) {
    Event("VGA", "display enabled");
  }
  return write.merged;
}

// The index register selects one of the sequencer's registers; a 16-bit
// write to the index port sets index and data together.
uint32_t PipelineModels::SequencerIn(uint16_t port, unsigned width) {
  // The index is masked to 0..7 when written, so it stays inside the eight-entry array.
  uint32_t index = vga_.index;
  uint32_t data = vga_.sequencer[vga_.index];
  if (port == kSequencerIndexPort) {
    // A wide read of the index port returns both halves: index 1 with data 0x20 reads as 0x2001.
    return width >= 2 ? index | data << 8 : index;
  }
  return data;
}

void PipelineModels::SequencerOut(uint16_t port, unsigned width, uint32_t value) {
  uint8_t data;
  if (port == kSequencerIndexPort) {
    // Only three bits are kept, so an index of 9 selects register 1.
    vga_.index = static_cast<uint8_t>(value & 7);
    if (width < 2) {
      // A byte write to the index port selects a register and leaves its data alone.
      return;
    }
    // Writing 0x2001 selects register 1 and gives it 0x20, which turns the screen off in one
    // access.
    data = static_cast<uint8_t>(value >> 8);
  } else {
    data = static_cast<uint8_t>(value);
  }
  uint8_t& reg = vga_.sequencer[vga_.index];
  // Compared before the register is overwritten, so only a change of the bit counts. Writing
  // screen-off again keeps the first time and does not restart the 100 us wait; turning the screen
  // on clears the time.
  if (vga_.index == kClockingMode && ((reg ^ data) & kScreenOff) != 0) {
    bool off = (data & kScreenOff) != 0;
    vga_.screenOffUs = off ? std::optional<double>(Now()) : std::nullopt;
    Event("VGA", off ? "screen off" : "screen on");
  }
  reg = data;
}

}  // namespace sim
