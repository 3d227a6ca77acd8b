/*
 * Turns a finished simulated boot into a timeline of tracks, spans and instants, then into
 * trace-event JSON and a short summary. Track 0 is the engine and track i + 1 the i-th attached
 * display; TrackMap works out which display a register or model serves. BuildBootTimeline adds the
 * connect calls, the models' steps and the driver's waits in turn, finds when the first display
 * lit, and splits the time up to then into mandated waiting and the driver's own share. The JSON
 * functions read nothing but the finished BootTimeline.
 */
#include "sim/tooling/Timeline.h"

#include <algorithm>
#include <map>

#include "gal/core/GalModeSet.h"
#include "sim/common/Hex.h"

namespace sim {
namespace {

// Doubles as the "not found" answer of Find and Track, which works because displays start at track
// 1.
constexpr size_t kEngineTrack = 0;

// A text shorter than the prefix simply compares unequal; substr from 0 cannot throw.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "A" of "DDI A clock" after "DDI ", "EDP" of "TRANS_CONF_EDP" after "TRANS_CONF_".
std::string WordAfter(std::string_view name, std::string_view prefix) {
  // The name must be at least as long as the prefix, else substr throws; callers match the prefix
  // first. Without a space the whole rest is the word.
  std::string_view rest = name.substr(prefix.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

// A name that ends with the prefix gives an empty key, which matches no display and so falls to
// the engine track.
std::string LetterAfter(std::string_view name, std::string_view prefix) {
  return name.size() > prefix.size() ? std::string(1, name[prefix.size()]) : std::string();
}

// A display type beyond the table is called "display". The port letter counts up from A, so type 1
// with DdiType 0 gives "eDP on DDI A".
std::string DisplayTrackName(const DISPLAY_DEVICE& display) {
  static const char* const kTypes[] = {"none", "eDP", "HDMI", "DP", "DVI", "MIPI DSI"};
  const char* type = display.DisplayType < std::size(kTypes) ? kTypes[display.DisplayType] : "display";
  const std::string port = display.DdiType <= DdiTypeF ? std::string("DDI ") + static_cast<char>('A' + display.DdiType)
                           : display.DdiType == DdiTypeMipiA ? "DSI A"
                                                             : "DSI C";
  return std::string(type) + " on " + port;
}

// Which display each DDI, pipe, transcoder and PLL serves: from the displays'
// resources and from the models' own events (a DDI clock's source, a
// transcoder's clock).
class TrackMap {
 public:
  TrackMap(const DriverState& driver, const ModelEventLog& events) {
    for (size_t i = 0; i < driver.attachedDisplays.size(); i++) {
      const DISPLAY_DEVICE* display = driver.attachedDisplays[i];
      // Must match the order in which BuildBootTimeline fills the track names.
      const size_t track = i + 1;
      if (display->DdiType <= DdiTypeF) {
        // try_emplace keeps the first display that claims a letter; a later one with the same port
        // does not take it over. Pipes and transcoders below work the same way.
        ddi_.try_emplace(std::string(1, static_cast<char>('A' + display->DdiType)), track);
      }
      // PrivateData is untyped, so its size is checked before it is read as GFX_RESOURCES. A
      // display without it is still found through its DDI.
      if (display->PrivateData != nullptr && display->PrivateDataSize >= sizeof(GFX_RESOURCES)) {
        const auto* resources = static_cast<const GFX_RESOURCES*>(display->PrivateData);
        if (resources->Pipe < GAL_RESOURCE_PIPE_NONE) {
          pipe_.try_emplace(std::string(1, static_cast<char>('A' + resources->Pipe)), track);
        }
        if (resources->Transcoder <= 3) {
          static const char* const kTranscoders[] = {"A", "B", "C", "EDP"};
          transcoder_.try_emplace(kTranscoders[resources->Transcoder], track);
        }
      }
    }
    for (const ModelEvent& e : events.All()) {
      // "DDI " and " clock" take 10 characters together, so a longer name has at least one
      // character between them for the DDI's letter.
      if (e.model.size() > 10 && e.model.ends_with(" clock") && StartsWith(e.model, "DDI ")) {
        const std::string ddi = LetterAfter(e.model, "DDI ");
        for (std::string_view lead : {"source ", "on from "}) {
          if (StartsWith(e.event, lead)) {
            // The text after the lead is the PLL's name: "source X" from "DDI B clock" files X
            // under B. Assignment lets the latest event win, so a PLL moved to another DDI follows
            // it for the whole timeline.
            pllDdi_[e.event.substr(lead.size())] = ddi;
          }
        }
      } else if (StartsWith(e.model, "transcoder ") && StartsWith(e.event, "clock from DDI ")) {
        // "clock from DDI B" from "transcoder A" links A to B.
        transcoderDdi_[WordAfter(e.model, "transcoder ")] = LetterAfter(e.event, "clock from DDI ");
      }
    }
  }

  size_t Track(TrackOwner owner, const std::string& key) const {
    switch (owner) {
      case TrackOwner::Engine: return kEngineTrack;
      case TrackOwner::Ddi: return Find(ddi_, key);
      case TrackOwner::Pipe: {
        const size_t track = Find(pipe_, key);
        // A pipe that no display's resources name is tried as the transcoder of the same letter.
        return track != kEngineTrack ? track : Track(TrackOwner::Transcoder, key);
      }
      case TrackOwner::Transcoder: {
        auto linked = transcoderDdi_.find(key);
        // The link seen in the models' events comes first, and the driver's resource record is
        // asked only when that leads to no display.
        const size_t track = linked != transcoderDdi_.end() ? Find(ddi_, linked->second) : kEngineTrack;
        return track != kEngineTrack ? track : Find(transcoder_, key);
      }
      case TrackOwner::Pll: {
        auto linked = pllDdi_.find(key);
        // A PLL is known solely through the DDI clocks that named it as their source; one that fed
        // none stays on the engine track.
        return linked != pllDdi_.end() ? Find(ddi_, linked->second) : kEngineTrack;
      }
    }
    return kEngineTrack;
  }

 private:
  static size_t Find(const std::map<std::string, size_t>& map, const std::string& key) {
    auto found = map.find(key);
    return found != map.end() ? found->second : kEngineTrack;
  }
  std::map<std::string, size_t> ddi_, pipe_, transcoder_;
  std::map<std::string, std::string> pllDdi_, transcoderDdi_;
};

// The key a rule's owner reads from a name: the DDI or pipe letter, the
// transcoder's name, or the PLL's name.
std::string OwnerKey(TrackOwner owner, std::string_view name, std::string_view prefix) {
  switch (owner) {
    case TrackOwner::Ddi:
    case TrackOwner::Pipe: return LetterAfter(name, prefix);
    case TrackOwner::Transcoder: return WordAfter(name, prefix);
    case TrackOwner::Pll: {
      std::string pll(name);
      // Drops the 7 characters of the suffix so that an enable register's name becomes the PLL
      // name used as key in the models' clock events. The prefix stays, being part of that name.
      if (pll.ends_with("_ENABLE")) {
        pll.resize(pll.size() - 7);
      }
      return pll;
    }
    case TrackOwner::Engine: break;
  }
  return "";
}

// The first matching rule wins, so in the table a longer prefix has to stand before a shorter one
// that it starts with.
size_t ModelTrack(const TrackMap& map, const std::string& model) {
  for (const ModelTrackRule& rule : kModelTrackRules) {
    if (StartsWith(model, rule.prefix)) {
      return map.Track(rule.owner, OwnerKey(rule.owner, model, rule.prefix));
    }
  }
  return kEngineTrack;
}

// Also first match wins. The result points into the rule table; null means that no rule covers the
// register.
const RegisterTrackRule* RegisterRule(const std::string& name) {
  for (const RegisterTrackRule& rule : kRegisterTrackRules) {
    if (StartsWith(name, rule.prefix)) {
      return &rule;
    }
  }
  return nullptr;
}

// Model events to spans (a rule's begin to the model's next matching end)
// and instants (everything else).
void AddModelSteps(const std::vector<ModelEvent>& events, const TrackMap& map, uint64_t endUs, BootTimeline& timeline) {
  // Spans are held by index, not by pointer, because timeline.spans grows and may move while they
  // are open.
  struct Open {
    size_t rule;
    size_t span;
    std::string event;  // the event that opened it
  };
  // Each list holds at most one entry, since a new begin clears it before adding its own.
  std::map<std::string, std::vector<Open>> open;  // by model
  for (const ModelEvent& e : events) {
    const size_t track = ModelTrack(map, e.model);
    std::vector<Open>& pending = open[e.model];
    // Ends are looked for before begins, so an event that could be both closes the open step and
    // starts nothing.
    auto closes = std::find_if(pending.begin(), pending.end(),
                               [&](const Open& o) { return StartsWith(e.event, kSpanRules[o.rule].end); });
    if (closes != pending.end()) {
      timeline.spans[closes->span].endedUs = e.timeUs;
      timeline.spans[closes->span].finished = true;
      pending.erase(closes);
      continue;
    }
    auto opens = std::find_if(kSpanRules.begin(), kSpanRules.end(), [&](const SpanRule& rule) {
      return StartsWith(e.model, rule.modelPrefix) && StartsWith(e.event, rule.begin);
    });
    if (opens == kSpanRules.end()) {
      timeline.instants.push_back({e.model + ": " + e.event, e.timeUs, track});
      continue;
    }
    // A new request ends what the model still had open: a disable of a PLL
    // that never locked has no unlock to wait for.
    for (const Open& superseded : pending) {
      TimelineSpan& old = timeline.spans[superseded.span];
      // The step is cut off here and stays unfinished. If it began at this very time it has no
      // length to show, so its opening event becomes an instant instead. The span is just marked,
      // as erasing it now would shift the indices held for other models.
      old.endedUs = e.timeUs;
      if (old.endedUs == old.beganUs) {
        old.category = "superseded";
        timeline.instants.push_back({e.model + ": " + superseded.event, old.beganUs, old.track});
      }
    }
    pending.clear();
    TimelineSpan span;
    span.name = e.model + " " + std::string(opens->label);
    span.category = "step";
    span.beganUs = e.timeUs;
    // Provisional: a step that never sees its end event reaches to the end of the timeline and
    // keeps finished false.
    span.endedUs = endUs;
    span.track = track;
    span.finished = false;
    // The index is the size before the push, which is where the span lands on the next line.
    pending.push_back({static_cast<size_t>(opens - kSpanRules.begin()), timeline.spans.size(), e.event});
    timeline.spans.push_back(span);
  }
}

void AddWaits(SimPlatform& platform, const TrackMap& map, BootTimeline& timeline) {
  const RegisterFile& registers = platform.machine().Registers();
  for (const WaitSpan& wait : platform.WaitSpans()) {
    // Relies on the "poll " that SimPlatform::WaitName puts in front of register polls.
    const bool poll = StartsWith(platform.WaitTimes()[wait.wait].wait, "poll ");
    std::string name;
    // Without an offset the name stays empty, which gives a plain "delay" on the engine track.
    if (wait.offset) {
      name = registers.NameOf(*wait.offset);
      if (name.empty()) {
        name = Hex(*wait.offset);
      }
    }
    const RegisterTrackRule* rule = name.empty() ? nullptr : RegisterRule(name);
    TimelineSpan span;
    span.name = poll ? "poll " + name : name.empty() ? "delay" : "delay after " + name;
    span.category = poll ? "poll" : "delay";
    span.beganUs = wait.beganUs;
    span.endedUs = wait.endedUs;
    span.track = rule != nullptr ? map.Track(rule->owner, OwnerKey(rule->owner, name, rule->prefix)) : kEngineTrack;
    // A delay always counts as mandated time. A poll does so only if its register's rule says that
    // the hardware settles after a set time; a poll of a register without a rule does not.
    span.mandated = !poll || (rule != nullptr && rule->settlesAfterSetTime);
    span.stalls = wait.stalls;
    timeline.spans.push_back(span);
  }
  timeline.droppedWaits = platform.WaitSpansDropped();
}

// When each display lit (see LitRule), counted only for a display a pipe
// still scans out to.
void FindFirstLit(const DriverState& driver, const std::vector<ModelEvent>& events, const TrackMap& map,
                  const std::vector<scanout::PipeOutput>& pipes, BootTimeline& timeline) {
  for (size_t i = 0; i < driver.attachedDisplays.size(); i++) {
    const DISPLAY_DEVICE* display = driver.attachedDisplays[i];
    // The display counts when a pipe's signal goes to its port and that pipe has an image at the
    // end of the run.
    const bool scanned = std::any_of(pipes.begin(), pipes.end(), [&](const scanout::PipeOutput& pipe) {
      return pipe.signal.port == static_cast<int>(display->DdiType) && !pipe.image.Empty();
    });
    if (!scanned) {
      continue;
    }
    // Each rule gives its first matching event on this display's track since the start, and the
    // latest of these is when the display lit: events at 100 and 250 give 250. A later repeat of
    // an event does not move it. A rule without a match adds nothing.
    std::optional<uint64_t> lit;
    for (const LitRule& rule : kLitRules) {
      for (const ModelEvent& e : events) {
        // startUs must be set before this is called; BuildBootTimeline does so when there was a
        // connect call.
        if (e.timeUs >= *timeline.startUs && StartsWith(e.model, rule.modelPrefix) && StartsWith(e.event, rule.event) &&
            ModelTrack(map, e.model) == i + 1) {
          lit = std::max(lit.value_or(0), e.timeUs);
          break;
        }
      }
    }
    // On a tie the display attached first is kept.
    if (lit && (!timeline.firstLitUs || *lit < *timeline.firstLitUs)) {
      timeline.firstLitUs = lit;
      timeline.firstLitDisplay = timeline.tracks[i + 1];
    }
  }
}

// Needs startUs. The window runs from the first connect to the first lit display, or to the end of
// that connect when none lit.
void SumWindow(BootTimeline& timeline) {
  const uint64_t from = *timeline.startUs;
  const uint64_t to = timeline.firstLitUs.value_or(timeline.startEndedUs);
  timeline.windowUs = to - from;
  for (const TimelineSpan& span : timeline.spans) {
    if ((span.category != "poll" && span.category != "delay") || !span.mandated) {
      continue;
    }
    // Only the part inside the window counts: a delay from 80 to 150 in a window from 100 to 400
    // adds 50. A span wholly outside comes out with ended at or before began and is skipped, which
    // also keeps the unsigned difference from wrapping.
    const uint64_t began = std::max(span.beganUs, from);
    const uint64_t ended = std::min(span.endedUs, to);
    if (ended <= began) {
      continue;
    }
    (span.category == "delay" ? timeline.fixedDelayUs : timeline.settlingPollUs) += ended - began;
  }
  timeline.mandatedUs = timeline.fixedDelayUs + timeline.settlingPollUs;
  // The driver's share is what the mandated waits leave: 300 us of window with 120 mandated gives
  // 180. The min keeps the unsigned subtraction from going below zero.
  timeline.driverUs = timeline.windowUs - std::min(timeline.mandatedUs, timeline.windowUs);
}

}  // namespace

BootTimeline BuildBootTimeline(SimPlatform& platform, const DriverState& driver,
                               const std::vector<scanout::PipeOutput>& pipes) {
  BootTimeline timeline;
  // Has to come first, since track 0 is the engine everywhere else.
  timeline.tracks.push_back("engine");
  for (const DISPLAY_DEVICE* display : driver.attachedDisplays) {
    timeline.tracks.push_back(DisplayTrackName(*display));
  }
  const std::vector<ModelEvent>& events = platform.machine().Events().All();
  const TrackMap map(driver, platform.machine().Events());
  for (const ConnectCall& call : platform.ConnectCalls()) {
    TimelineSpan span;
    span.name = "ConnectController (Supported, Start)";
    span.category = "driver";
    span.beganUs = call.beganUs;
    span.endedUs = call.endedUs;
    timeline.spans.push_back(span);
  }
  AddModelSteps(events, map, platform.NowUs(), timeline);
  // Safe for the indices only now that AddModelSteps is done and none of its open entries remain.
  std::erase_if(timeline.spans, [](const TimelineSpan& span) { return span.category == "superseded"; });
  AddWaits(platform, map, timeline);
  // With no connect call there is no start to measure from, so startUs stays unset and the sums
  // are not worked out.
  if (!platform.ConnectCalls().empty()) {
    // The window is measured from the first connect; later ones still appear as spans.
    timeline.startUs = platform.ConnectCalls().front().beganUs;
    timeline.startEndedUs = platform.ConnectCalls().front().endedUs;
    FindFirstLit(driver, events, map, pipes, timeline);
    SumWindow(timeline);
    if (timeline.firstLitUs) {
      timeline.instants.push_back({"first display lit: " + timeline.firstLitDisplay, *timeline.firstLitUs, 0});
    }
  }
  return timeline;
}

nlohmann::json TraceEventJson(const BootTimeline& timeline, const std::string& title) {
  // Each track is a process: thread 1 the driver (its calls and waits),
  // thread 2 the hardware (the models' work, as async spans, which may
  // overlap).
  constexpr int kDriverThread = 1;
  constexpr int kHardwareThread = 2;
  nlohmann::json events = nlohmann::json::array();
  for (size_t track = 0; track < timeline.tracks.size(); track++) {
    // Process ids start at 1, one above the track number; the spans and instants below use the
    // same sum. Repeating the id as sort index keeps the viewer in track order.
    const int pid = static_cast<int>(track) + 1;
    events.push_back(
        {{"ph", "M"}, {"name", "process_name"}, {"pid", pid}, {"args", {{"name", timeline.tracks[track]}}}});
    events.push_back({{"ph", "M"}, {"name", "process_sort_index"}, {"pid", pid}, {"args", {{"sort_index", pid}}}});
    events.push_back(
        {{"ph", "M"}, {"name", "thread_name"}, {"pid", pid}, {"tid", kDriverThread}, {"args", {{"name", "driver"}}}});
    events.push_back({{"ph", "M"},
                      {"name", "thread_name"},
                      {"pid", pid},
                      {"tid", kHardwareThread},
                      {"args", {{"name", "hardware"}}}});
  }
  // The title goes on process 1, the engine's, as a label.
  if (!timeline.tracks.empty()) {
    events.push_back({{"ph", "M"}, {"name", "process_labels"}, {"pid", 1}, {"args", {{"labels", title}}}});
  }
  uint64_t id = 0;
  for (const TimelineSpan& span : timeline.spans) {
    const int pid = static_cast<int>(span.track) + 1;
    if (span.category == "step") {
      // Begin and end events are paired by category and id, so each step gets a fresh id;
      // overlapping steps of one name would otherwise be mixed up.
      const std::string spanId = Hex(++id);
      nlohmann::json args = {{"finished", span.finished}};
      events.push_back({{"ph", "b"},
                        {"name", span.name},
                        {"cat", span.category},
                        {"id", spanId},
                        {"pid", pid},
                        {"tid", kHardwareThread},
                        {"ts", span.beganUs},
                        {"args", args}});
      events.push_back({{"ph", "e"},
                        {"name", span.name},
                        {"cat", span.category},
                        {"id", spanId},
                        {"pid", pid},
                        {"tid", kHardwareThread},
                        {"ts", span.endedUs}});
      continue;
    }
    nlohmann::json args = nlohmann::json::object();
    // A connect call is no wait, so it carries no stall count and its args stay an empty object.
    if (span.category != "driver") {
      args = {{"stalls", span.stalls}, {"mandated", span.mandated}};
    }
    // A complete event holds its own duration. The format counts ts and dur in microseconds, as
    // the virtual clock does, so nothing is converted.
    events.push_back({{"ph", "X"},
                      {"name", span.name},
                      {"cat", span.category},
                      {"pid", pid},
                      {"tid", kDriverThread},
                      {"ts", span.beganUs},
                      {"dur", span.endedUs - span.beganUs},
                      {"args", args}});
  }
  for (const TimelineInstant& instant : timeline.instants) {
    // Scope "t" ties the instant to its thread, here the hardware one.
    events.push_back({{"ph", "i"},
                      {"s", "t"},
                      {"name", instant.name},
                      {"cat", "event"},
                      {"pid", static_cast<int>(instant.track) + 1},
                      {"tid", kHardwareThread},
                      {"ts", instant.atUs}});
  }
  // The unit changes how a viewer shows times, not the values, which stay in microseconds.
  return {{"traceEvents", events}, {"displayTimeUnit", "ms"}, {"otherData", {{"title", title}, {"clock", "virtual"}}}};
}

nlohmann::json BootSummaryJson(const BootTimeline& timeline) {
  nlohmann::json summary;
  // Null tells "never happened" apart from a real time of 0.
  summary["StartUs"] = timeline.startUs ? nlohmann::json(*timeline.startUs) : nlohmann::json(nullptr);
  summary["FirstLitUs"] = timeline.firstLitUs ? nlohmann::json(*timeline.firstLitUs) : nlohmann::json(nullptr);
  summary["FirstLitDisplay"] = timeline.firstLitDisplay;
  summary["WindowUs"] = timeline.windowUs;
  summary["MandatedUs"] = {{"Total", timeline.mandatedUs},
                           {"FixedDelays", timeline.fixedDelayUs},
                           {"SettlingPolls", timeline.settlingPollUs}};
  summary["DriverUs"] = timeline.driverUs;
  // Null when there was no mandated waiting, as the ratio has no meaning then. 180 us of driver
  // time over 120 mandated gives 150.
  summary["DriverPercentOfMandated"] =
      timeline.mandatedUs == 0
          ? nlohmann::json(nullptr)
          : nlohmann::json(100.0 * static_cast<double>(timeline.driverUs) / static_cast<double>(timeline.mandatedUs));
  return summary;
}

}  // namespace sim
