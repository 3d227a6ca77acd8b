/*
 * Answers a DP sink's questions about its source by reading registers and hardware models afresh
 * on each call, with no cached state. Source() gathers transport, buffer and clock, then picks the
 * combo or Type-C reader by DDI; those readers turn latched PHY words back into swing and
 * pre-emphasis levels by exact table match. Stream() takes its figures from the scan-out decode
 * instead, so the two views are independent of each other. A part that cannot be found leaves its
 * fields at their defaults or yields nullopt.
 */
#include "sim/scenario/DpLinkProbe.h"

#include <stdexcept>

#include "sim/machine/models/dp/DpTransportModel.h"
#include "sim/machine/models/pll/PllModels.h"
#include "sim/machine/models/port/PortModels.h"
#include "sim/scanout/ScanOut.h"

namespace sim {

namespace {

constexpr uint32_t kDdiBufCtl = 0x64000;
constexpr uint32_t kDdiStride = 0x100;
constexpr uint32_t kBufEnable = 1u << 31;
// Indexed by DDI, so it covers DDI 0 and 1; Source() sends higher DDIs to TypeCLevels() and keeps
// them off this array.
constexpr uint32_t kComboBase[2] = {0x162000, 0x6C000};
constexpr uint32_t kCompDw3 = 0x10C;
constexpr uint32_t kFiaRequiredLanes = 0x1638C0;

// Combo PHY DP drive table: the coefficient word of each pre-emphasis level,
// and the swing select and RCOMP scalar of each swing level by PHY voltage.
constexpr uint32_t kCoefficients[4] = {0x18, 0x3015, 0x6012, 0x900F};
struct SwingEntry {
  uint32_t swingSelect;
  uint32_t rcomp;
};
// First index is the PHY voltage, second the swing level. The same swing can need another pair at
// another voltage: swing 1 is {0x0B, 0x70} in row 0 but {0x04, 0x98} in rows 1 and 2, so a lane
// must be looked up with the voltage its PHY reports.
constexpr SwingEntry kComboSwing[3][4] = {
    {{0x02, 0x98}, {0x0B, 0x70}, {0x05, 0x00}, {0x06, 0x98}},
    {{0x02, 0x98}, {0x04, 0x98}, {0x05, 0x76}, {0x06, 0x98}},
    {{0x02, 0x98}, {0x04, 0x98}, {0x05, 0x71}, {0x06, 0x98}},
};

// Type-C PHY DP drive table: drive control bits 29:24 and swing control
// bits 5:0 of each level pair (drive control bits 21:16 are 0 throughout).
struct TypeCEntry {
  uint8_t swing, preEmphasis;
  uint32_t b1, b2;
};
constexpr TypeCEntry kTypeCTable[] = {
    {0, 0, 0x1B, 0x00}, {0, 1, 0x23, 0x08}, {0, 2, 0x2D, 0x12}, {1, 0, 0x23, 0x00},
    {1, 1, 0x2B, 0x09}, {1, 2, 0x2E, 0x11}, {2, 0, 0x2F, 0x00}, {2, 1, 0x33, 0x0C},
};

// Inverts the drive tables: the coefficient word gives the pre-emphasis, then the swing pair is
// sought in the voltage's row. At voltage 0, coefficients 0x3015 with swing select 0x0B and RCOMP
// 0x70 give swing 1, pre-emphasis 1. nullopt means no known level, which differs from level 0/0.
std::optional<DpDriveLevel> ComboLevel(const ComboPhyLatch& latch, uint32_t voltage) {
  // The voltage is a two-bit field but the table has three rows, so value 3 must be turned away
  // before it is used as an index.
  if (!latch.latched || voltage > 2) {
    return std::nullopt;
  }
  for (uint8_t preEmphasis = 0; preEmphasis < 4; preEmphasis++) {
    if (kCoefficients[preEmphasis] != latch.coefficients) {
      continue;
    }
    // DisplayPort limits swing plus pre-emphasis to 3. With pre-emphasis 2 the search covers
    // swings 0 and 1, so a lane latched with the pair of swing 2 gives nullopt, although that pair
    // is in the table.
    for (uint8_t swing = 0; swing + preEmphasis <= 3; swing++) {
      const SwingEntry& entry = kComboSwing[voltage][swing];
      if (entry.swingSelect == latch.swingSelect && entry.rcomp == latch.rcomp) {
        return DpDriveLevel{swing, preEmphasis};
      }
    }
  }
  return std::nullopt;
}

// Both control fields must match one entry: b1 0x2B with b2 0x09 is swing 1, pre-emphasis 1, while
// 0x2B with 0x08 matches nothing. A nonzero b0 rules a match out at once, since the table assumes
// it is 0.
std::optional<DpDriveLevel> TypeCLevel(const TypeCPhyLatch& latch) {
  if (!latch.latched || latch.b0 != 0) {
    return std::nullopt;
  }
  for (const TypeCEntry& entry : kTypeCTable) {
    if (entry.b1 == latch.b1 && entry.b2 == latch.b2) {
      return DpDriveLevel{entry.swing, entry.preEmphasis};
    }
  }
  return std::nullopt;
}

// Selects the scan-out problems that concern the link itself. Other kinds, such as TimingInvalid,
// are left out of DpStream::problems; a new kind stays hidden from the sink until it is listed
// here.
bool LinkProblem(scanout::ProblemKind kind) {
  using K = scanout::ProblemKind;
  return kind == K::LinkMnInvalid || kind == K::LaneMismatch || kind == K::DdiNotEnabled || kind == K::DdiClockGated ||
         kind == K::NoPll || kind == K::PllNotRunning || kind == K::NoTranscoderClock || kind == K::ModeUnknown ||
         kind == K::BpcInvalid;
}

}  // namespace

uint64_t DpLinkProbe::NowUs() const { return machine_.AccessTrace().Now(); }

std::vector<std::optional<DpDriveLevel>> DpLinkProbe::ComboLevels() const {
  std::vector<std::optional<DpDriveLevel>> levels;
  try {
    PortModels& ports = PortModelsOf(machine_);
    const uint32_t voltage = (machine_.Registers().Peek(kComboBase[ddi_] + kCompDw3) >> 24) & 3;
    // Reads four lanes whatever lane count the buffer is set to, so an index into the result is
    // the lane number. A lane that matches no level keeps its place as nullopt.
    for (unsigned lane = 0; lane < 4; lane++) {
      levels.push_back(ComboLevel(ports.ComboLatch(ddi_, lane), voltage));
    }
  } catch (const std::logic_error&) {
    // No PHY models on this machine: no levels to read.
  }
  return levels;
}

std::vector<std::optional<DpDriveLevel>> DpLinkProbe::TypeCLevels() const {
  std::vector<std::optional<DpDriveLevel>> levels;
  try {
    PortModels& ports = PortModelsOf(machine_);
    // DDI C (2) is Type-C port 0. The subtraction is unsigned, so a DDI below 2 would wrap;
    // Source() calls this for DDIs from 2 up.
    const unsigned port = ddi_ - 2;
    // Four mask bits per port. For port 1 a register value of 0xC0 gives mask 0xC, so PHY lanes 2
    // and 3 are pushed and become DP lanes 0 and 1.
    uint32_t lanes = (machine_.Registers().Peek(kFiaRequiredLanes) >> (4 * port)) & 0xF;
    // An empty mask is read as a request for the full four lanes, so the result is not empty just
    // because the register was left at 0.
    if (lanes == 0) {
      lanes = 0xF;
    }
    for (unsigned lane = 0; lane < 4; lane++) {
      if ((lanes & (1u << lane)) != 0) {
        levels.push_back(TypeCLevel(ports.TypeCLatch(port, lane)));
      }
    }
  } catch (const std::logic_error&) {
  }
  return levels;
}

DpSourceLink DpLinkProbe::Source() const {
  DpSourceLink link;
  // Without transport models the link keeps its default transport fields, but buffer, clock and
  // levels are still read below.
  if (DpTransports* transports = FindDpTransports(machine_)) {
    const DpTransportState transport = transports->State(ddi_);
    link.transportEnabled = transport.enabled;
    link.enhancedFraming = transport.enhancedFraming;
    link.fecEnabled = transport.fecEnabled;
    switch (transport.pattern) {
      case DpLinkPattern::Training1: link.pattern = DpSourcePattern::Tps1; break;
      case DpLinkPattern::Training2: link.pattern = DpSourcePattern::Tps2; break;
      case DpLinkPattern::Training3: link.pattern = DpSourcePattern::Tps3; break;
      case DpLinkPattern::Training4: link.pattern = DpSourcePattern::Tps4; break;
      case DpLinkPattern::Idle: link.pattern = DpSourcePattern::Idle; break;
      case DpLinkPattern::Normal: link.pattern = DpSourcePattern::Normal; break;
      case DpLinkPattern::Undefined: link.pattern = DpSourcePattern::Undefined; break;
    }
  }
  const uint32_t buffer = machine_.Registers().Peek(kDdiBufCtl + kDdiStride * ddi_);
  link.bufferEnabled = (buffer & kBufEnable) != 0;
  // The field holds the lane count less one: 0 is one lane, 1 is two, 3 is four.
  link.bufferLanes = ((buffer >> 1) & 7) + 1;
  if (PllModels* plls = PllModels::Find(machine_)) {
    const DdiClock clock = plls->ClockOf(ddi_);
    // A PLL that is switched on but has not locked does not count as a running clock.
    link.clockRunning = clock.on && clock.locked;
    link.bitRateKbps = clock.bitRateKbps;
    link.tunnelled = clock.pll == "FLXPLL";
  }
  link.laneLevels = ddi_ <= 1 ? ComboLevels() : TypeCLevels();
  return link;
}

// Returns the first scan-out output whose port is this DDI, or nullopt if none is.
std::optional<DpStream> DpLinkProbe::Stream() const {
  for (const scanout::PipeOutput& output : scanout::ScanOut(machine_)) {
    const scanout::Signal& signal = output.signal;
    if (signal.port != static_cast<int>(ddi_)) {
      continue;
    }
    DpStream stream;
    stream.lanes = signal.lanes;
    stream.bitsPerColor = signal.bpc;
    stream.msaBitsPerColor = output.link.msaBpc;
    stream.linkM = output.link.linkM;
    stream.linkN = output.link.linkN;
    stream.dataM = output.link.dataM;
    stream.dataN = output.link.dataN;
    stream.tuSize = output.link.tuSize;
    stream.pixelClockKhz = signal.pixelClockKhz;
    stream.hActive = signal.timing.HActive;
    stream.hBlank = signal.timing.HBlank;
    // The scan-out timing counts lines per field, so an interlaced frame of 1080 active lines
    // shows up here as 540.
    stream.vActive = signal.timing.VActive;
    stream.vBlank = signal.timing.VBlank;
    stream.interlaced = signal.timing.Interlaced != 0;
    // A port in another mode still yields a stream, with the mismatch as its first problem, so the
    // sink can tell a wrong signal from no signal.
    if (signal.mode != scanout::PortMode::DpSst) {
      stream.problems.push_back(std::string("the port sends ") + scanout::PortModeName(signal.mode) +
                                ", not a DisplayPort stream");
    }
    for (const scanout::Problem& problem : output.problems) {
      if (LinkProblem(problem.kind)) {
        stream.problems.push_back(problem.detail);
      }
    }
    return stream;
  }
  return std::nullopt;
}

}  // namespace sim
