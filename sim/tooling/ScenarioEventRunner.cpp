/*
 * Plays a scenario's timed events against a started driver and records the effect of each as JSON.
 * Run attaches the console, then for each event advances virtual time, takes a Snapshot, lets
 * Apply carry the event out, lets time pass until the next is due, and has Finish compare the
 * state with the snapshot. Children and the GOP are looked up afresh each time, because a hot-plug
 * rebuild can replace their handles. DescribeEvents works from the resulting JSON alone, so its
 * key names and value types must stay in step with Finish and Apply.
 */
#include "sim/tooling/ScenarioEventRunner.h"

#include <cstdio>
#include <sstream>

#include "base/PrintLib.h"
#include "driver/ChildDevice.h"
#include "sim/common/Hex.h"
#include "sim/scanout/Report.h"
#include "sim/scanout/ScanOut.h"
#include "uefi/Protocol/ComponentName2.h"
#include "uefi/Protocol/TavixSideProtocols.h"

namespace sim {

namespace {

// Must match the driver's log wording. Finish counts rebuilds by searching for this text, so if
// the driver's message changes, the count silently drops to 0.
constexpr char kRebuildLine[] = "Number of installed child handles after handling Hot plug event";

// Shares its name and signature with the function RunReport.h declares in sim. Including that
// header here would make the calls below ambiguous.
std::string StatusText(EFI_STATUS status) {
  const char* name = StatusName(status);
  return name != nullptr ? name : Hex(status);
}

std::string Narrow(const CHAR16* text) {
  std::string result;
  for (; text != nullptr && *text != 0; text++) {
    result += *text < 0x80 ? static_cast<char>(*text) : '?';
  }
  return result;
}

// The GUID the driver publishes its GOP under on this platform.
EFI_GUID GopGuidOf(const Scenario& scenario) {
  // All three conditions must hold: revision 2 with an override still gives the standard GUID.
  // Only Data1 is tested, so an override with Data1 of 0 counts as unset whatever its other fields
  // hold.
  if (scenario.policy && scenario.policy->revision >= 3 && scenario.policy->overrideGuid.Data1 != 0) {
    return scenario.policy->overrideGuid;
  }
  return gEfiGraphicsOutputProtocolGuid;
}

// Returns copies with plugged overwritten by the live state, so events are parsed against what is
// plugged in now rather than what the configuration first said.
std::vector<MonitorConfig> InstalledMonitors(SimPlatform& platform) {
  std::vector<MonitorConfig> monitors;
  for (const auto& monitor : platform.monitors().Monitors()) {
    MonitorConfig config = monitor->Config();
    config.plugged = monitor->Plugged();
    monitors.push_back(std::move(config));
  }
  return monitors;
}

// Also hands the scan-out back through outputs, so the caller can write pictures of the same frame
// this list describes. A pipe of 0 becomes an empty string instead of a string holding a NUL
// character.
nlohmann::json LitDisplays(Machine& machine, std::vector<scanout::PipeOutput>& outputs) {
  outputs = scanout::ScanOut(machine);
  nlohmann::json lit = nlohmann::json::array();
  for (const scanout::PipeOutput& output : outputs) {
    lit.push_back({{"Pipe", output.pipe == 0 ? "" : std::string(1, output.pipe)},
                   {"Transcoder", output.transcoder},
                   {"Port", scanout::PortName(output.signal.port)},
                   {"Mode", scanout::PortModeName(output.signal.mode)},
                   {"HActive", output.signal.timing.HActive},
                   {"VActive", output.signal.timing.VActive}});
  }
  return lit;
}

// Two digits at least, so 10 gives "0x0A". With its terminator that takes 5 of the 8 characters.
std::string ByteText(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Elements must be strings, or get throws. An empty array reads "none".
std::string Join(const nlohmann::json& names) {
  std::string text;
  for (const auto& name : names) {
    text += (text.empty() ? "" : ", ") + name.get<std::string>();
  }
  return text.empty() ? "none" : text;
}

}  // namespace

// The GUID and the parsed events are fixed here, so later policy or monitor changes do not alter
// them.
ScenarioEventRunner::ScenarioEventRunner(SimPlatform& platform)
    : platform_(platform), gopGuid_(GopGuidOf(platform.scenario())) {
  const Scenario& scenario = platform.scenario();
  events_ =
      ParseScenarioEvents(scenario.document["events"], scenario.path, InstalledMonitors(platform), scenario.policy);
}

ScenarioEventRunner::~ScenarioEventRunner() = default;

// When the driver gives no name, the handle's name is used instead of null, because Join and
// DescribeEvents need a string for each child.
std::string ScenarioEventRunner::ChildName(EFI_HANDLE child) const {
  auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(
      platform_.DriverImage() == nullptr
          ? nullptr
          : platform_.firmware().InterfaceOn(platform_.DriverImage(), gEfiComponentName2ProtocolGuid));
  CHAR16* name = nullptr;
  if (names == nullptr || EFI_ERROR(names->GetControllerName(names, platform_.GraphicsController(), child,
                                                             const_cast<CHAR8*>("en-US"), &name))) {
    return platform_.HandleName(child);
  }
  return Narrow(name);
}

// The GOP GUID alone does not identify the driver's child, so a handle must also carry the child
// device protocol. The first such handle is returned, and null means no child has a GOP.
EFI_HANDLE ScenarioEventRunner::GopChild() const {
  for (EFI_HANDLE handle : platform_.firmware().HandlesWith(gopGuid_)) {
    if (!platform_.firmware().InterfaceOn(handle, gGfxChildDeviceProtocolGuid)) {
      continue;
    }
    return handle;
  }
  return nullptr;
}

// Keeps names rather than handles, so the snapshot still means something after a rebuild has
// destroyed the children it saw.
ScenarioEventRunner::Snapshot ScenarioEventRunner::Take() const {
  Snapshot snapshot;
  for (EFI_HANDLE child : platform_.firmware().HandlesWith(gGfxChildDeviceProtocolGuid)) {
    snapshot.children.push_back(ChildName(child));
  }
  const EFI_HANDLE gop = GopChild();
  snapshot.gopChild = gop == nullptr ? nlohmann::json(nullptr) : nlohmann::json(ChildName(gop));
  return snapshot;
}

// As the boot manager connects its console once the graphics driver has
// started.
void ScenarioEventRunner::ConnectConsole() {
  // Created once and kept, so a second Run goes on with the same console and its draw count.
  if (!console_) {
    console_ = std::make_unique<EmulatorConsole>(platform_.firmware(), gopGuid_);
  }
  // Connects only a console that has no device yet. With no GOP child the console stays unattached
  // and the events still run.
  if (const EFI_HANDLE gop = GopChild(); gop != nullptr && console_->Device() == nullptr) {
    platform_.firmware().ConnectController(gop, nullptr, true);
  }
}

// Carries out one event and returns only what it has to say: plug, unplug, lid and dock give an
// empty object, the others a status. The GOP child is looked up before the event acts, and a
// missing protocol becomes a status text rather than an error.
nlohmann::json ScenarioEventRunner::Apply(const ScenarioEvent& event) {
  Firmware& firmware = platform_.firmware();
  MonitorModels& monitors = platform_.monitors();
  nlohmann::json result = nlohmann::json::object();
  const EFI_HANDLE gop = GopChild();
  switch (event.kind) {
    case ScenarioEventKind::Plug:
      // With a monitor given, the model is replaced by it; otherwise the monitor already on that
      // port is plugged back in.
      if (event.monitor) {
        monitors.Replace(*event.monitor);
      } else {
        monitors.OnPort(event.port)->Plug();
      }
      break;
    case ScenarioEventKind::Unplug: monitors.OnPort(event.port)->Unplug(); break;
    case ScenarioEventKind::Lid: platform_.policy()->SetLidStatus(event.status); break;
    case ScenarioEventKind::Dock: platform_.policy()->SetDockStatus(event.status); break;
    case ScenarioEventKind::Brightness: {
      auto* brightness = static_cast<DISPLAY_BRIGHTNESS_PROTOCOL*>(
          gop == nullptr ? nullptr : firmware.InterfaceOn(gop, gDisplayBrightnessProtocolGuid));
      if (brightness == nullptr) {
        result["status"] = "no brightness protocol: the GOP child shows no built-in panel";
        break;
      }
      result["status"] = StatusText(brightness->SetBrightnessLevel(brightness, event.level));
      // status is the answer to the set call, level what the driver reads back afterwards. If the
      // read fails the level key is left out, so a reported level is not merely an echo of the
      // request.
      UINT32 level = 0;
      if (!EFI_ERROR(brightness->GetCurrentBrightnessLevel(brightness, &level))) {
        result["level"] = level;
      }
      break;
    }
    case ScenarioEventKind::Bist: {
      auto* bist = static_cast<DISPLAY_BIST_PROTOCOL*>(
          gop == nullptr ? nullptr : firmware.InterfaceOn(gop, gDisplayBistProtocolGuid));
      if (bist == nullptr) {
        result["status"] = "no BIST protocol: the GOP child shows no eDP panel";
        break;
      }
      result["status"] = StatusText(event.on ? bist->GalEnableBist(bist) : bist->GalDisableBist(bist));
      break;
    }
    case ScenarioEventKind::Aux: {
      NATIVE_AUX_PROTOCOL* aux = nullptr;
      // Located across the whole platform, not on the GOP child, so AUX events work even when no
      // child carries a GOP.
      if (EFI_ERROR(firmware.LocateProtocol(&gNativeAuxProtocolGuid, nullptr, reinterpret_cast<VOID**>(&aux)))) {
        result["status"] = "no native AUX protocol";
        break;
      }
      std::vector<uint8_t> buffer = event.aux.write ? event.aux.data : std::vector<uint8_t>(event.aux.length);
      // data() of an empty vector may be null. The extra byte does not change the length passed,
      // which stays as the event gave it.
      if (buffer.empty()) {
        buffer.push_back(0);  // a buffer to point at for a zero-length request
      }
      const EFI_STATUS status =
          event.aux.write
              ? aux->NativeAuxProtocolWrite(event.aux.auxPort, event.aux.address, event.aux.length, buffer.data())
              : aux->NativeAuxProtocolRead(event.aux.auxPort, event.aux.address, event.aux.length, buffer.data());
      result["status"] = StatusText(status);
      // Bytes are reported only for a read that succeeded. The loop runs to the requested length,
      // so a zero-length read gives an empty array and not the placeholder byte.
      if (!event.aux.write && !EFI_ERROR(status)) {
        nlohmann::json data = nlohmann::json::array();
        for (uint32_t i = 0; i < event.aux.length; i++) {
          data.push_back(ByteText(buffer[i]));
        }
        result["data"] = data;
      }
      break;
    }
  }
  return result;
}

// Needs console_, so ConnectConsole must have run first. index is 1-based and also names the
// screenshot folder, so the first event writes to event-1.
nlohmann::json ScenarioEventRunner::Finish(const ScenarioEvent& event, size_t index, size_t logStart,
                                           const Snapshot& before, nlohmann::json result,
                                           const EventRunOptions& options) {
  const std::vector<std::string>& lines = platform_.LogLines();
  nlohmann::json log = nlohmann::json::array();
  unsigned rebuilds = 0;
  for (size_t i = logStart; i < lines.size(); i++) {
    log.push_back(lines[i]);
    rebuilds += lines[i].find(kRebuildLine) != std::string::npos ? 1 : 0;
  }
  const Snapshot after = Take();
  std::vector<scanout::PipeOutput> outputs;
  nlohmann::json entry = {{"index", index}, {"line", event.line}, {"timeUs", event.atUs}, {"event", event.text}};
  // Merges status, level and data into the top level of the entry. Keys assigned below would
  // overwrite any of the same name.
  entry.update(result);
  entry["rebuilds"] = rebuilds;
  entry["log"] = log;
  entry["childrenBefore"] = before.children;
  entry["childrenAfter"] = after.children;
  entry["gopChild"] = after.gopChild;
  entry["console"] = {{"device", console_->Device() == nullptr ? nlohmann::json(nullptr)
                                                               : nlohmann::json(ChildName(console_->Device()))},
                      {"liveGop", console_->HasLiveGop()},
                      {"draws", console_->Draws()},
                      {"lastDraw", StatusText(console_->LastDrawStatus())}};
  // Must come before the screenshots, as this call fills outputs.
  entry["lit"] = LitDisplays(platform_.machine(), outputs);
  // Stays an empty array when no directory was given, so DescribeEvents can loop over it
  // unchecked.
  nlohmann::json files = nlohmann::json::array();
  if (options.screenshotDir) {
    for (const auto& file :
         scanout::WriteScreenshots(outputs, *options.screenshotDir / ("event-" + std::to_string(index)))) {
      files.push_back(file.string());
    }
  }
  entry["screenshots"] = files;
  return entry;
}

nlohmann::json ScenarioEventRunner::Run(const EventRunOptions& options) {
  Firmware& firmware = platform_.firmware();
  ConnectConsole();
  // Read after the console is connected, so time spent connecting does not use up the delay before
  // the first event.
  const uint64_t start = firmware.NowUs();
  nlohmann::json reports = nlohmann::json::array();
  for (size_t i = 0; i < events_.size(); i++) {
    const ScenarioEvent& event = events_[i];
    const uint64_t at = start + event.atUs;
    // The times are unsigned, so subtracting without this test would wrap to a huge wait. An event
    // already overdue runs at once.
    if (at > firmware.NowUs()) {
      firmware.AdvanceUs(at - firmware.NowUs());
    }
    // The snapshot and log position are taken after the wait and before Apply, so changes during
    // the wait are not credited to this event while its own log lines are.
    const Snapshot before = Take();
    const size_t logStart = platform_.LogLines().size();
    nlohmann::json result = Apply(event);
    // The event's report is taken when the next one is due.
    const uint64_t until = i + 1 < events_.size() ? start + events_[i + 1].atUs : firmware.NowUs() + options.settleUs;
    // With start at 1000000 and events at 0 and 500000, the first is reported at 1500000. Two
    // events due at the same time leave no wait between them, so the first is reported straight
    // away. The last gets settleUs counted from the end of its own action.
    if (until > firmware.NowUs()) {
      firmware.AdvanceUs(until - firmware.NowUs());
    }
    reports.push_back(Finish(event, i + 1, logStart, before, std::move(result), options));
  }
  return reports;
}

// Strings go through get<std::string>(), because streaming a JSON string directly would print its
// quotes; numbers are streamed as they are.
std::string DescribeEvents(const nlohmann::json& events) {
  std::ostringstream out;
  out << "\nEvents:\n";
  if (events.empty()) {
    out << "  none\n";
  }
  for (const auto& event : events) {
    out << "  [" << event["index"] << "] at " << event["timeUs"].get<uint64_t>()
        << " us: " << event["event"].get<std::string>() << " (line " << event["line"] << ")";
    // status, level and data exist only for some kinds of event, hence the contains tests.
    if (event.contains("status")) {
      out << " -> " << event["status"].get<std::string>();
    }
    if (event.contains("level")) {
      out << ", level now " << event["level"];
    }
    if (event.contains("data")) {
      out << ", data";
      for (const auto& byte : event["data"]) {
        out << " " << byte.get<std::string>();
      }
    }
    out << "\n";
    for (const auto& line : event["log"]) {
      const std::string text = line.get<std::string>();
      // A logged line may already end in a newline, so one is added only when it is missing or the
      // line is empty.
      out << "      " << text << (text.empty() || text.back() != '\n' ? "\n" : "");
    }
    out << "    hot-plug rebuilds: " << event["rebuilds"] << "\n";
    out << "    children: " << Join(event["childrenBefore"]) << "  ->  " << Join(event["childrenAfter"]) << "\n";
    const auto& console = event["console"];
    // A null device prints "no GOP" and leaves out the rest. Otherwise the device name is followed
    // by a remark if its GOP is gone, then the status of the last drawing.
    out << "    GOP child: " << (event["gopChild"].is_null() ? "none" : event["gopChild"].get<std::string>())
        << "; console: "
        << (console["device"].is_null() ? "no GOP"
                                        : "on " + console["device"].get<std::string>() +
                                              (console["liveGop"].get<bool>() ? "" : " (its GOP is gone)") +
                                              ", last drawing " + console["lastDraw"].get<std::string>())
        << "\n";
    out << "    displays lit:";
    if (event["lit"].empty()) {
      out << " none";
    }
    for (const auto& lit : event["lit"]) {
      out << " [pipe " << lit["Pipe"].get<std::string>() << " on " << lit["Port"].get<std::string>() << ", "
          << lit["Mode"].get<std::string>() << " " << lit["HActive"] << "x" << lit["VActive"] << "]";
    }
    out << "\n";
    for (const auto& file : event["screenshots"]) {
      out << "    picture: " << file.get<std::string>() << "\n";
    }
  }
  return out.str();
}

}  // namespace sim
