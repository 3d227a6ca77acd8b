/*
 * Renders the JSON report of a run as text for people. PrintRunReport fixes the order of the
 * sections and hands each printer its part of the report; the pipes come as structures instead,
 * since their text is made by sim::scanout::Describe. The printers only read the report and look
 * keys up on const JSON, where nlohmann's operator[] requires the key to exist, so parts that may
 * be absent are tested with contains() and parts that may be null with is_null(). Strings are
 * fetched with get or Text, because streaming a JSON string directly would print its quotes.
 */
#include "RunText.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "display/DisplayDevice.h"
#include "sim/scanout/Report.h"
#include "sim/tooling/VbtDecoder.h"

namespace {

using json = nlohmann::json;

// The order here is the order of printing. Each name must be a key of the timing object given to
// TimingText, so renaming a field in the report means renaming it here as well.
constexpr const char* kTimingFields[] = {"PixelClock", "HActive",    "HBlank",        "HSyncOffset",
                                         "HSyncWidth", "VActive",    "VBlank",        "VSyncOffset",
                                         "VSyncWidth", "Interlaced", "HSyncPolarity", "VSyncPolarity"};

// Lists longer than this print their count and first entries.
constexpr size_t kMaxListedEntries = 8;

// Joins the entries with single spaces: [1, 0, 2] becomes "1 0 2", and an empty array gives an
// empty string.
std::string JoinNumbers(const json& numbers) {
  std::string text;
  for (const auto& number : numbers) {
    text += (text.empty() ? "" : " ") + number.dump();
  }
  return text;
}

// dump() would put quotes round a string and escape its contents, so strings are taken raw and
// only other values are dumped.
std::string Text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The number indexes the table directly, so the order of the names matters: 1 gives "eDP", 5 gives
// "MIPI DSI", and 6 or above gives "unknown".
const char* DisplayTypeText(uint32_t type) {
  static const char* const kNames[] = {"none", "eDP", "HDMI", "DP", "DVI", "MIPI DSI"};
  return type < std::size(kNames) ? kNames[type] : "unknown";
}

// Gives text such as "eDP on " followed by the DDI's name. The index is checked against
// DDI_TYPE_COUNT before mDdiTypeNames is read, so an out-of-range value from the report prints as
// unknown.
std::string BriefText(const json& display) {
  const uint32_t ddi = display["DdiType"].get<uint32_t>();
  return std::string(DisplayTypeText(display["DisplayType"].get<uint32_t>())) + " on " +
         (ddi < DDI_TYPE_COUNT ? mDdiTypeNames[ddi] : "unknown DDI");
}

// An empty attached list is worded by its cause: plain "none" if the VBT offered no displays
// either, a detection failure if it did.
void PrintDisplays(std::ostream& out, const json& report) {
  out << "\nSupported displays (from the VBT):\n";
  if (report["supportedDisplays"].empty()) {
    out << "  none\n";
  }
  for (const auto& display : report["supportedDisplays"]) {
    out << sim::vbt::FormatDisplay(display);
  }
  out << "\nAttached displays (detected):\n";
  if (report["attachedDisplays"].empty()) {
    // Every supported display goes through detection; none made it.
    out << (report["supportedDisplays"].empty() ? "  none\n"
                                                : "  none: detection failed for every display (see the log)\n");
  }
  for (const auto& display : report["attachedDisplays"]) {
    out << "  " << BriefText(display) << "\n";
  }
}

void PrintEngine(std::ostream& out, const json& engine) {
  // With no start path there is no engine state worth printing, so the other fields are not read.
  if (engine["InitPath"] == "none") {
    out << "\nDisplay engine: not initialised\n";
    return;
  }
  out << "\nDisplay engine (" << engine["InitPath"].get<std::string>() << " start):\n"
      << "  DsmSize " << engine["DsmSize"] << " MB, CurrentCdClock " << engine["CurrentCdClock"] << " MHz, MaxCdClock "
      << engine["MaxCdClock"] << " MHz, reference " << engine["ReferenceFrequency"] << " kHz\n"
      << "  voltage requests: " << JoinNumbers(engine["VoltageRequests"]) << " (level now " << engine["VoltageLevel"]
      << ")\n"
      << "  PowerWellRefCount (wells 1-4): " << JoinNumbers(engine["PowerWellRefCount"]) << "\n"
      << "  AuxIoRefCount (AUX A-F): " << JoinNumbers(engine["AuxIoRefCount"]) << "\n";
}

// Tells three cases apart: a pipe scans out to the display, the engine drives it without such a
// pipe, or no mode set enabled it. Pipe is read only in the first case.
void PrintChildDisplay(std::ostream& out, const json& display) {
  out << "    " << BriefText(display) << " (_ADR " << display["Adr"].get<std::string>() << "): ";
  if (display["Lit"].get<bool>()) {
    out << "lit by pipe " << display["Pipe"].get<std::string>() << "\n";
  } else {
    out << (display["Driven"].get<bool>() ? "the engine drives it, but no pipe scans out to its port\n"
                                          : "not lit: no mode set enabled it\n");
  }
  out << "      timing " << TimingText(display["Timing"]) << "\n";
}

void PrintModes(std::ostream& out, const json& modes) {
  out << "    modes:";
  if (modes.empty()) {
    out << " none built\n";
    return;
  }
  out << "\n";
  for (const auto& mode : modes) {
    out << "      " << mode["Mode"] << ": " << mode["HorizontalResolution"] << "x" << mode["VerticalResolution"]
        << ", PixelsPerScanLine " << mode["PixelsPerScanLine"] << "\n";
  }
}

void PrintHandles(std::ostream& out, const json& report) {
  out << "\nDriver model calls:\n";
  for (const auto& call : report["driverModelCalls"]) {
    out << "  " << call["operation"].get<std::string>() << "(" << call["controller"].get<std::string>()
        << ") = " << call["status"].get<std::string>() << "\n";
  }
  out << "\nHandles:\n";
  for (const auto& handle : report["handles"]) {
    out << "  " << handle["handle"].get<std::string>() << ":";
    for (const auto& protocol : handle["protocols"]) {
      out << " " << protocol.get<std::string>();
    }
    out << "\n";
  }
}

void PrintHeader(std::ostream& out, const json& report) {
  out << "Scenario: " << report["scenario"].get<std::string>() << " (simulation setting \""
      << report["SimulationSetting"].get<std::string>() << "\")\n";
  // Null means Start was given no remaining device path, and the line is left out.
  if (!report["RemainingDevicePath"].is_null()) {
    out << "Start is given the RemainingDevicePath " << report["RemainingDevicePath"].get<std::string>() << "\n";
  }
  out << "\nDriver log:\n";
  for (const auto& line : report["log"]) {
    const std::string text = line.get<std::string>();
    // Log lines may or may not bring their own newline. One is added only when it is missing, so
    // "abc" and "abc\n" both take exactly one line.
    out << "  " << text << (text.empty() || text.back() != '\n' ? "\n" : "");
  }
  out << "\nImage " << report["image"]["handle"].get<std::string>() << ": entry point returned "
      << report["image"]["EntryStatus"].get<std::string>() << "\n";
  const auto& binding = report["driverBinding"];
  if (binding["installed"].get<bool>()) {
    out << "Driver binding installed: " << binding["DriverName"].get<std::string>() << ", version "
        << binding["DriverVersion"].get<std::string>() << " (binding Version " << binding["Version"].get<std::string>()
        << ")\n";
  } else {
    out << "Driver binding not installed\n";
  }
}

// Prints the total first, then one line for each kind of wait with its time and number of stalls.
void PrintVirtualTime(std::ostream& out, const json& time) {
  out << "\nVirtual time: " << time["totalUs"].get<uint64_t>() << " us\n";
  for (const auto& wait : time["byWait"]) {
    out << "  " << wait["us"].get<uint64_t>() << " us in " << wait["stalls"].get<uint64_t>()
        << " stalls: " << wait["wait"].get<std::string>() << "\n";
  }
}

}  // namespace

// Used for both the displays of the children and the signals of the pipes, so the two can be
// compared field by field. Values are dumped as they stand, giving for example "HActive 1920,
// HBlank 280".
std::string TimingText(const json& timing) {
  std::string text;
  for (const char* field : kTimingFields) {
    text += (text.empty() ? "" : ", ") + std::string(field) + " " + timing[field].dump();
  }
  return text;
}

// Prints a JSON object of unknown shape in two passes: first its plain values joined on one line,
// then its objects and arrays below. Nested objects recurse with two more spaces of indent. An
// empty array prints nothing, while an empty object still prints its key.
void PrintStatus(std::ostream& out, const json& status, const std::string& indent) {
  std::string scalars;
  for (const auto& [key, value] : status.items()) {
    if (value.is_primitive()) {
      scalars += (scalars.empty() ? "" : ", ") + key + " " + Text(value);
    }
  }
  if (!scalars.empty()) {
    out << indent << scalars << "\n";
  }
  for (const auto& [key, value] : status.items()) {
    if (value.is_object()) {
      out << indent << key << ":\n";
      PrintStatus(out, value, indent + "  ");
    } else if (value.is_array() && !value.empty()) {
      out << indent << key << " (" << value.size() << "):";
      // An array of plain values goes on one line in full, whatever its length. Arrays holding
      // objects or arrays take the branch below, which is the one kMaxListedEntries limits.
      const bool flat = std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_primitive(); });
      if (flat) {
        for (const auto& item : value) {
          out << " " << Text(item);
        }
        out << "\n";
        continue;
      }
      out << "\n";
      for (size_t i = 0; i < value.size() && i < kMaxListedEntries; i++) {
        out << indent << "  " << value[i].dump() << "\n";
      }
      // With 11 entries, 8 are printed and this line says "... 3 more". The test also keeps the
      // unsigned subtraction from wrapping on shorter lists.
      if (value.size() > kMaxListedEntries) {
        out << indent << "  ... " << value.size() - kMaxListedEntries << " more (see --json)\n";
      }
    }
  }
}

void PrintMonitors(std::ostream& out, const json& monitors) {
  out << "\nMonitors of the platform:\n";
  if (monitors.empty()) {
    out << "  none\n";
  }
  for (const auto& monitor : monitors) {
    out << "  " << monitor["kind"].get<std::string>() << " on port " << monitor["port"].get<std::string>()
        << (monitor.contains("aux") ? ", AUX " + monitor["aux"].get<std::string>()
                                    : ", GMBUS pin " + monitor["gmbusPin"].dump())
        << ", EDID " << monitor["edid"].get<std::string>() << (monitor["plugged"].get<bool>() ? "" : " (unplugged)")
        << "\n";
    // The sink's verdict and its reason head its status.
    json sink = monitor["sink"];
    out << "    sink:";
    if (sink.contains("verdict")) {
      out << " " << Text(sink["verdict"]);
      if (sink.contains("why") && !sink["why"].is_null() && sink["why"] != "") {
        out << " (" << Text(sink["why"]) << ")";
      }
      // Both are on the sink line already, so they are removed to keep PrintStatus from printing
      // them again.
      sink.erase("verdict");
      sink.erase("why");
    }
    out << "\n";
    PrintStatus(out, sink, "      ");
  }
}

void PrintChildren(std::ostream& out, const json& children) {
  out << "\nChildren:\n";
  if (children.empty()) {
    out << "  none\n";
  }
  for (const auto& child : children) {
    // A null handle marks a child that was not installed. It has no name, path or protocols to
    // show, so only its _ADR values identify it; its displays and modes are still printed below.
    if (child["handle"].is_null()) {
      out << "  (not installed) _ADR";
      for (const auto& adr : child["Adr"]) {
        out << " " << adr.get<std::string>();
      }
      out << "\n";
    } else {
      out << "  " << Text(child["Name"]) << ": " << child["DevicePath"].get<std::string>()
          << (child["GopActive"].get<bool>() ? " [GOP]" : "") << "\n";
      out << "    protocols:";
      for (const auto& protocol : child["protocols"]) {
        out << " " << protocol.get<std::string>();
      }
      out << "\n";
    }
    for (const auto& display : child["DisplayDevice"]) {
      // Entries of DisplayDevice can be null and are skipped.
      if (!display.is_null()) {
        PrintChildDisplay(out, display);
      }
    }
    PrintModes(out, child["modes"]);
  }
}

// driverErrors is printed only when there is no GOP, as a hint at why; with a GOP the errors
// remain visible in the driver log section.
void PrintGop(std::ostream& out, const json& gop, const std::vector<std::string>& driverErrors) {
  if (gop.is_null()) {
    out << "\nGOP: no child carries one\n";
    if (!driverErrors.empty()) {
      out << "  the driver reported:\n";
      for (const std::string& line : driverErrors) {
        out << "    " << line << "\n";
      }
    }
    return;
  }
  out << "\nGOP on " << gop["handle"].get<std::string>() << ": mode " << gop["Mode"] << " of " << gop["MaxMode"];
  // The mode information may be null even when the GOP exists, so the resolution is optional here.
  if (!gop["Info"].is_null()) {
    out << ", " << gop["Info"]["HorizontalResolution"] << "x" << gop["Info"]["VerticalResolution"]
        << ", PixelsPerScanLine " << gop["Info"]["PixelsPerScanLine"];
  }
  out << "\n  FrameBufferBase " << gop["FrameBufferBase"].get<std::string>() << ", FrameBufferSize "
      << gop["FrameBufferSize"] << "\n";
}

// Places the signal's timing under the first line of each pipe's description, then prints the
// remaining lines indented by two spaces.
void PrintPipes(std::ostream& out, const std::vector<sim::scanout::PipeOutput>& pipes) {
  out << "\nPipes (what each port sends, from the registers):\n";
  if (pipes.empty()) {
    out << "  none: no transcoder is enabled\n";
  }
  for (const sim::scanout::PipeOutput& pipe : pipes) {
    // ToJson is called only to get the Signal object in the form that TimingText reads; it returns
    // ordered_json, hence the conversion to json.
    const nlohmann::ordered_json entry = sim::scanout::ToJson(pipe);
    std::string text = sim::scanout::Describe(pipe);
    out << "  " << text.substr(0, text.find('\n') + 1);
    out << "    DISPLAY_TIMING " << TimingText(json(entry["Signal"])) << "\n";
    // Relies on every line of text ending in a newline. For "ab\ncd\n" the first line was
    // characters 0 to 2, so at starts at 3, end is 5, three characters are printed and at becomes
    // 6, the size, which ends the loop.
    for (size_t at = text.find('\n') + 1; at < text.size();) {
      const size_t end = text.find('\n', at);
      out << "  " << text.substr(at, end - at + 1);
      at = end + 1;
    }
  }
}

void PrintBoot(std::ostream& out, const json& boot) {
  // No start time means Start never began, so there is no boot time to report and the whole
  // section is left out.
  if (boot["StartUs"].is_null()) {
    return;
  }
  out << "\nBoot time (virtual):\n";
  // WindowUs has two readings: the time until the first display lit or, when none did, the time
  // Start took.
  if (boot["FirstLitUs"].is_null()) {
    out << "  no display lit; Start took " << boot["WindowUs"] << " us\n";
  } else {
    out << "  first display lit: " << boot["FirstLitDisplay"].get<std::string>() << ", " << boot["WindowUs"]
        << " us after Start began\n";
  }
  const json& mandated = boot["MandatedUs"];
  out << "  mandated " << mandated["Total"] << " us (fixed delays " << mandated["FixedDelays"]
      << " us, polls of hardware that settles after a set time " << mandated["SettlingPolls"] << " us), driver "
      << boot["DriverUs"] << " us";
  if (!boot["DriverPercentOfMandated"].is_null()) {
    char percent[32];
    // Rounded to two decimals, so 12.3456 prints as 12.35; streaming the JSON number would print
    // all its digits.
    std::snprintf(percent, sizeof percent, "%.2f", boot["DriverPercentOfMandated"].get<double>());
    out << " (" << percent << " % of the mandated time)";
  }
  out << "\n";
}

// Prints each action under its line number in the scenario with its status. The current mode and
// the written files are optional details, so both are tested for first.
void PrintActions(std::ostream& out, const json& actions) {
  out << "\nActions (after Start):\n";
  for (const auto& action : actions) {
    out << "  line " << action["line"] << ": " << action["action"].get<std::string>() << ": "
        << action["status"].get<std::string>();
    const json& detail = action["detail"];
    if (detail.contains("mode") && !detail["mode"].is_null()) {
      out << " (now mode " << detail["mode"]["Mode"] << ", " << detail["mode"]["HorizontalResolution"] << "x"
          << detail["mode"]["VerticalResolution"] << ")";
    }
    out << "\n";
    if (detail.contains("files")) {
      for (const auto& file : detail["files"]) {
        out << "    wrote " << file.get<std::string>() << "\n";
      }
    }
  }
}

// Picks the log lines that begin with "[ERROR]" and strips their trailing line ends, since
// PrintGop adds its own: "[ERROR] x\r\n" becomes "[ERROR] x".
std::vector<std::string> DriverErrors(const json& log) {
  std::vector<std::string> errors;
  for (const auto& entry : log) {
    std::string line = entry.get<std::string>();
    if (line.starts_with("[ERROR]")) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
      }
      errors.push_back(line);
    }
  }
  return errors;
}

// The screenshots and actions sections appear only if the caller put those keys in the report. An
// empty screenshots list still prints its heading, to show that pictures were asked for but no
// pipe was scanning out. Events are not printed here; RunRunCommand adds them afterwards.
void PrintRunReport(std::ostream& out, const json& report, const std::vector<sim::scanout::PipeOutput>& pipes) {
  PrintHeader(out, report);
  PrintHandles(out, report);
  PrintMonitors(out, report["monitors"]);
  PrintDisplays(out, report);
  PrintChildren(out, report["children"]);
  PrintGop(out, report["gop"], DriverErrors(report["log"]));
  PrintPipes(out, pipes);
  PrintEngine(out, report["engine"]);
  PrintBoot(out, report["boot"]);
  PrintVirtualTime(out, report["virtualTime"]);
  if (report.contains("screenshots")) {
    out << "\nScreenshots after Start:\n";
    if (report["screenshots"].empty()) {
      out << "  none written: no pipe scans out\n";
    }
    for (const auto& file : report["screenshots"]) {
      out << "  " << file.get<std::string>() << "\n";
    }
  }
  if (report.contains("actions")) {
    PrintActions(out, report["actions"]);
  }
}
