/*
 * Reads the TMDS signal leaving a DDI and hands it to a monitor's receiver through callbacks.
 * ReadHdmiSignal relies on the scan-out decode and adds the function control bits and the AVI
 * InfoFrame, while ScrambledSignalOnDdiSince reads the registers directly and dates the signal
 * from the event log. ConnectHdmiMonitor binds both to a monitor. They run when the sink or SCDC
 * device asks, so register changes and plugging are seen without wiring again.
 */
#include "sim/scenario/HdmiConnector.h"

#include <string>

#include "sim/machine/models/hdmi/VideoDipModel.h"
#include "sim/scanout/ScanOut.h"
#include "sim/scenario/MonitorModels.h"

namespace sim {

namespace {

constexpr unsigned kTranscoders = 4;  // A, B, C, EDP
constexpr uint32_t kTranscoderEnable = 1u << 31;
constexpr uint32_t kFunctionEnable = 1u << 31;
constexpr uint32_t kFunctionScrambling = 1u << 0;
constexpr uint32_t kFunctionHighTmdsRate = 1u << 4;
constexpr uint32_t kDdiBufferEnable = 1u << 31;
// Transcoders 0 to 2 lie 0x1000 apart, while index 3 (EDP) has a block of its own: index 1 gives
// 0x61000, index 3 gives 0x6F000. FunctionControl() then adds 0x400, for example 0x61400.
uint32_t TranscoderBlock(unsigned t) { return t == 3 ? 0x6F000 : 0x60000 + 0x1000 * t; }
uint32_t TranscoderConfiguration(unsigned t) { return t == 3 ? 0x7F008 : 0x70008 + 0x1000 * t; }
uint32_t FunctionControl(unsigned t) { return TranscoderBlock(t) + 0x400; }
uint32_t DdiBufferControl(unsigned ddi) { return 0x64000 + 0x100 * ddi; }
// DDI select is bits 30:28 and the mode bits 26:24. A function value of 0x90000001 is enabled,
// drives DDI 1 in mode 0 and has scrambling on.
unsigned DdiSelect(uint32_t function) { return (function >> 28) & 7; }
unsigned Mode(uint32_t function) { return (function >> 24) & 7; }

// Maps "A" to 0, "B" to 1 and "EDP" to 3. Other names of more than one letter give kTranscoders,
// which callers must treat as no transcoder and not use to form a register address.
unsigned TranscoderIndex(const std::string& name) {
  if (name == "EDP") {
    return 3;
  }
  return name.size() == 1 ? static_cast<unsigned>(name[0] - 'A') : kTranscoders;
}

}  // namespace

std::optional<uint64_t> ScrambledSignalOnDdiSince(Machine& machine, unsigned ddi) {
  const RegisterFile& regs = machine.Registers();
  if ((regs.Peek(DdiBufferControl(ddi)) & kDdiBufferEnable) == 0) {
    return std::nullopt;
  }
  // The first running transcoder that feeds this DDI in mode 0 or 1 decides the answer; if it does
  // not scramble, the search ends there with nullopt.
  for (unsigned t = 0; t < kTranscoders; t++) {
    const uint32_t function = regs.Peek(FunctionControl(t));
    if ((regs.Peek(TranscoderConfiguration(t)) & kTranscoderEnable) == 0 || (function & kFunctionEnable) == 0 ||
        DdiSelect(function) != ddi || Mode(function) > 1) {
      continue;
    }
    if ((function & kFunctionScrambling) == 0) {
      return std::nullopt;
    }
    const ModelEventLog& events = machine.Events();
    const std::string ddiName = std::string("DDI ") + static_cast<char>('A' + ddi);
    const std::string transcoderName = std::string("transcoder ") + (t == 3 ? "EDP" : std::string(1, 'A' + t));
    const std::optional<size_t> buffer = events.FindLast({ddiName, "enabled lanes"});
    const std::optional<size_t> transcoder = events.FindLast({transcoderName, "enabled"});
    // With no enable event to date the signal from, it counts as having begun at this moment.
    if (!buffer || !transcoder) {
      return machine.AccessTrace().Now();
    }
    // The signal exists once both ends are on: a buffer enabled at 500 and a transcoder at 700
    // give 700.
    return std::max(events.All()[*buffer].timeUs, events.All()[*transcoder].timeUs);
  }
  return std::nullopt;
}

HdmiSignal ReadHdmiSignal(Machine& machine, unsigned ddi) {
  HdmiSignal signal;
  for (const scanout::PipeOutput& output : scanout::ScanOut(machine)) {
    const scanout::Signal& s = output.signal;
    if (s.port != static_cast<int>(ddi)) {
      continue;
    }
    signal.pipe = output.pipe;
    signal.transcoder = output.transcoder;
    signal.mode = scanout::PortModeName(s.mode);
    signal.tmdsCharacterRateKhz = output.link.tmdsCharacterRateKhz;
    signal.pixelClockKhz = s.timing.PixelClock;
    signal.bpc = s.bpc;
    signal.hActive = s.timing.HActive;
    // The scan-out timing holds lines per field, so an interlaced 540 is doubled to the 1080 lines
    // of the frame.
    signal.vActive = s.timing.Interlaced != 0 ? 2 * s.timing.VActive : s.timing.VActive;
    signal.interlaced = s.timing.Interlaced != 0;
    for (const scanout::Problem& problem : output.problems) {
      signal.sourceProblems.push_back(std::string(scanout::ProblemKindName(problem.kind)) + ": " + problem.detail);
    }
    const unsigned transcoder = TranscoderIndex(output.transcoder);
    // Keeps an unknown transcoder name from being turned into a register address; the two bits
    // then stay at their defaults.
    if (transcoder < kTranscoders) {
      const uint32_t function = machine.Registers().Peek(FunctionControl(transcoder));
      signal.scrambling = (function & kFunctionScrambling) != 0;
      signal.bitClockRatio40 = (function & kFunctionHighTmdsRate) != 0;
    }
    VideoDipModel* dip = FindVideoDipModel(machine);
    // The InfoFrame is looked up by pipe, not by transcoder, and just for pipes A to C; otherwise
    // the signal keeps its default aviInfoFrame.
    if (dip != nullptr && output.pipe >= 'A' && output.pipe <= 'C') {
      signal.aviInfoFrame = dip->AviInfoFrame(static_cast<unsigned>(output.pipe - 'A'));
    }
    // An output can be decoded and still not be driven: that takes both an enabled DDI buffer and
    // a nonzero character rate.
    signal.driven = s.ddiBufferEnabled && signal.tmdsCharacterRateKhz != 0;
    return signal;
  }
  // Reached when no output uses this DDI: the signal stays at its defaults and carries the reason
  // as its one problem.
  signal.sourceProblems.push_back("no enabled transcoder drives " + scanout::PortName(static_cast<int>(ddi)));
  return signal;
}

// The callbacks hold references to the machine and the monitor, so both must outlive their use,
// and the monitor must not move in memory. Plugged() is tested inside them, so one wiring serves
// later plugs and unplugs.
void ConnectHdmiMonitor(Machine& machine, Monitor& monitor) {
  const unsigned ddi = static_cast<unsigned>(monitor.Config().port - 'A');
  // An unplugged monitor receives nothing.
  if (HdmiSink* sink = monitor.HdmiSinkModel()) {
    sink->SetSignalSource(
        [&machine, &monitor, ddi] { return monitor.Plugged() ? ReadHdmiSignal(machine, ddi) : HdmiSignal{}; });
  }
  if (ScdcDevice* scdc = monitor.Scdc()) {
    // The start of the scrambled signal and the current time both come from the machine's virtual
    // clock, so the device can subtract one from the other.
    scdc->SetLink(
        [&machine, &monitor, ddi] {
          return monitor.Plugged() ? ScrambledSignalOnDdiSince(machine, ddi) : std::optional<uint64_t>{};
        },
        [&machine] { return machine.AccessTrace().Now(); });
  }
}

}  // namespace sim
