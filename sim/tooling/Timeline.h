// The boot timeline: where virtual time went, on one track for the display
// engine and one per display, built after the run from
//   - the machine's event log (machine.Events()): a model's request and its
//     answer ("requested" ... "acknowledged", "enabled" ... "locked") make a
//     span of hardware work; other events are instants;
//   - the platform's stall accounting (SimPlatform::WaitSpans()): each poll
//     and each fixed delay the driver made is a span of driver waiting, on
//     the track of the register it polled (or wrote before the delay).
// It is written as Chrome trace-event JSON (`run --timeline FILE`), which
// Perfetto and chrome://tracing open: each track is a process, with the
// driver's waits and the models' work as its two threads.
//
// The boot summary gives the time from Start to the first lit display and
// how much of it is mandated: fixed delays (the driver waits a stated time)
// and polls of hardware that settles after a set time (power wells, PLL
// lock, AUX replies, ...); the rest is driver time (polls of hardware that
// answers when the driver has read it often enough, and time between waits).
//
// Which track a model or register belongs to, which event pairs make a span,
// which polls count as mandated and which events light a display are tables
// (TimelineTracks.cpp) that the blocks' engineers extend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/scanout/ScanOut.h"
#include "sim/tooling/DriverState.h"
#include "sim/tooling/SimPlatform.h"

namespace sim {

// How the name of a model or register picks its track.
enum class TrackOwner {
  Engine,      // the engine's own track
  Ddi,         // the display on the DDI whose letter follows the prefix
  Pipe,        // the display on the pipe whose letter follows the prefix
  Transcoder,  // the display on the transcoder named after the prefix (A, B, C, EDP)
  Pll,         // the display whose DDI the PLL clocks (the name, less "_ENABLE" for a register)
};

// A model whose name starts with `prefix` belongs to `owner`'s track. The
// first matching rule wins; a model no rule names, or whose display is not
// known, is on the engine track.
struct ModelTrackRule {
  std::string_view prefix;
  TrackOwner owner;
};

// A register whose name starts with `prefix` belongs to `owner`'s track;
// polls of it are mandated delay when its hardware settles after a set time.
struct RegisterTrackRule {
  std::string_view prefix;
  TrackOwner owner;
  bool settlesAfterSetTime;
};

// An event of a model named with `modelPrefix` (empty: any model) that starts
// with `begin` opens a span the model's next event starting with `end` closes.
struct SpanRule {
  std::string_view modelPrefix;
  std::string_view begin;
  std::string_view end;
  std::string_view label;  // the span is "<model> <label>"
};

// A display shows its picture once every rule that matches an event on its
// track has matched (each at its first match after Start began): the latest
// of those events is when it lit.
struct LitRule {
  std::string_view modelPrefix;
  std::string_view event;
};

extern const std::vector<ModelTrackRule> kModelTrackRules;
extern const std::vector<RegisterTrackRule> kRegisterTrackRules;
extern const std::vector<SpanRule> kSpanRules;
extern const std::vector<LitRule> kLitRules;

struct TimelineSpan {
  std::string name;
  std::string category;  // "step" (model), "poll", "delay", "driver"
  uint64_t beganUs = 0;
  uint64_t endedUs = 0;
  size_t track = 0;
  bool mandated = false;  // polls and delays
  bool finished = true;   // a step whose answer never came ends with the log
  uint64_t stalls = 0;    // polls and delays
};

struct TimelineInstant {
  std::string name;
  uint64_t atUs = 0;
  size_t track = 0;
};

struct BootTimeline {
  // [0] "engine", then one per attached display ("HDMI on DDI B").
  std::vector<std::string> tracks;
  std::vector<TimelineSpan> spans;
  std::vector<TimelineInstant> instants;
  uint64_t droppedWaits = 0;  // polls past the platform's span limit
  // The first Start and what it led to.
  std::optional<uint64_t> startUs;
  uint64_t startEndedUs = 0;
  std::optional<uint64_t> firstLitUs;
  std::string firstLitDisplay;
  // Within [Start, first lit display], or the first Start when none lit.
  uint64_t windowUs = 0;
  uint64_t mandatedUs = 0;
  uint64_t fixedDelayUs = 0;
  uint64_t settlingPollUs = 0;
  uint64_t driverUs = 0;
};

// `pipes` is the scan-out at the end of the run: a display counts as lit only
// when a pipe still scans out to its DDI.
BootTimeline BuildBootTimeline(SimPlatform& platform, const DriverState& driver,
                               const std::vector<scanout::PipeOutput>& pipes);

// The Chrome trace-event document (an object with "traceEvents").
nlohmann::json TraceEventJson(const BootTimeline& timeline, const std::string& title);

// For the run report: StartUs, FirstLitUs (null when no display lit),
// FirstLitDisplay, WindowUs, MandatedUs {Total, FixedDelays, SettlingPolls},
// DriverUs, DriverPercentOfMandated (driver time over mandated time, in %).
nlohmann::json BootSummaryJson(const BootTimeline& timeline);

}  // namespace sim
