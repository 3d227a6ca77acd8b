#include "RunCommand.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "Usage.h"
#include "base/PrintLib.h"
#include "display/DisplayDevice.h"
#include "sim/common/Hex.h"
#include "sim/tooling/DriverState.h"
#include "sim/tooling/EngineReport.h"
#include "sim/tooling/ScenarioEventRunner.h"
#include "sim/tooling/SimPlatform.h"
#include "sim/tooling/VbtDecoder.h"

namespace {

struct RunOptions {
  std::optional<std::string> scenario;
  bool json = false;
  std::optional<std::string> traceFile;
  std::optional<std::string> simulationSetting;
  std::optional<std::string> screenshotDir;
};

// Returns an error message for bad usage, or nothing.
std::optional<std::string> ParseRunOptions(const std::vector<std::string>& args, RunOptions& options) {
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--trace" || arg == "--simulation-setting") {
      if (i + 1 >= args.size())
        return "option " + arg + " needs a value";
      (arg == "--trace" ? options.traceFile : options.simulationSetting) = args[++i];
      if (options.traceFile && options.traceFile->empty())
        return "option --trace needs a file name";
    } else if (arg == "--screenshot") {
      if (i + 1 >= args.size() || args[i + 1].empty())
        return "option --screenshot needs a folder";
      options.screenshotDir = args[++i];
    } else if (arg.empty()) {
      return "the scenario path is empty";
    } else if (arg[0] == '-') {
      return "unknown option '" + arg + "'";
    } else if (options.scenario) {
      return "more than one scenario given ('" + *options.scenario + "' and '" + arg + "')";
    } else {
      options.scenario = arg;
    }
  }
  return std::nullopt;
}

std::string StatusText(EFI_STATUS status) {
  const char* name = StatusName(status);
  return name != nullptr ? name : sim::Hex(status);
}

nlohmann::json DisplayBrief(const DISPLAY_DEVICE* display) {
  if (display == nullptr)
    return nullptr;
  return {{"DisplayType", display->DisplayType}, {"DdiType", display->DdiType}, {"EfpIndex", display->EfpIndex}};
}

// The children the driver enumerated: one display, or a pair shown together.
nlohmann::json ChildrenJson(const std::vector<const GFX_CHILD_INFO*>& list) {
  nlohmann::json children = nlohmann::json::array();
  for (const GFX_CHILD_INFO* info : list) {
    children.push_back({{"IsDualDisplay", info->IsDualDisplay},
                        {"DisplayDevice", {DisplayBrief(info->DisplayDevice[0]), DisplayBrief(info->DisplayDevice[1])}},
                        {"NumberOfModes", info->NumberOfModes}});
  }
  return children;
}

nlohmann::json Report(sim::SimPlatform& platform, EFI_STATUS loadStatus) {
  nlohmann::json report;
  report["scenario"] = platform.ScenarioName();
  report["SimulationSetting"] = platform.SimulationSetting();
  report["log"] = platform.LogLines();
  report["image"] = {{"handle", platform.HandleName(platform.DriverImage())}, {"EntryStatus", StatusText(loadStatus)}};
  if (EFI_DRIVER_BINDING_PROTOCOL* binding = platform.Binding()) {
    report["driverBinding"] = {{"installed", true},
                               {"Version", sim::Hex(binding->Version)},
                               {"DriverName", platform.DriverName()},
                               {"DriverVersion", platform.DriverVersion()}};
  } else {
    report["driverBinding"] = {{"installed", false}};
  }
  nlohmann::json calls = nlohmann::json::array();
  for (const sim::DriverModelCall& call : platform.DriverModelCalls()) {
    calls.push_back({{"operation", call.operation},
                     {"controller", platform.HandleName(call.controller)},
                     {"status", StatusText(call.status)}});
  }
  report["driverModelCalls"] = calls;
  nlohmann::json handles = nlohmann::json::array();
  for (const sim::HandleReport& handle : platform.Handles()) {
    handles.push_back({{"handle", handle.name}, {"protocols", handle.protocols}});
  }
  report["handles"] = handles;
  nlohmann::json monitors = nlohmann::json::array();
  for (const auto& monitor : platform.monitors().Monitors()) {
    const sim::MonitorConfig& config = monitor->Config();
    nlohmann::json entry{{"kind", sim::MonitorKindName(config.kind)},
                         {"port", std::string(1, config.port)},
                         {"plugged", monitor->Plugged()},
                         {"edid", config.edid.empty() ? "none" : config.edidSource}};
    if (config.UsesAux()) {
      entry["aux"] = std::string(1, config.auxChannel);
    } else {
      entry["gmbusPin"] = config.gmbusPin;
    }
    monitors.push_back(entry);
  }
  report["monitors"] = monitors;
  const sim::DriverState driver = sim::QueryDriverState();
  report["supportedDisplays"] = sim::vbt::DisplayListJson(driver.supportedDisplays);
  report["attachedDisplays"] = sim::vbt::DisplayListJson(driver.attachedDisplays);
  report["children"] = ChildrenJson(driver.children);
  report["engine"] = sim::EngineStateJson(platform.engine(), driver.engine);
  nlohmann::json waits = nlohmann::json::array();
  for (const sim::WaitTime& wait : platform.WaitTimes()) {
    waits.push_back({{"wait", wait.wait}, {"stalls", wait.stalls}, {"us", wait.microseconds}});
  }
  report["virtualTime"] = {{"totalUs", platform.NowUs()}, {"byWait", waits}};
  return report;
}

std::string JoinNumbers(const nlohmann::json& numbers) {
  std::string text;
  for (const auto& number : numbers)
    text += (text.empty() ? "" : " ") + number.dump();
  return text;
}

const char* DisplayTypeText(uint32_t type) {
  static const char* const kNames[] = {"none", "eDP", "HDMI", "DP", "DVI", "MIPI DSI"};
  return type < std::size(kNames) ? kNames[type] : "unknown";
}

std::string BriefText(const nlohmann::json& display) {
  uint32_t ddi = display["DdiType"].get<uint32_t>();
  return std::string(DisplayTypeText(display["DisplayType"].get<uint32_t>())) + " on " +
         (ddi < DDI_TYPE_COUNT ? mDdiTypeNames[ddi] : "unknown DDI");
}

void PrintDisplays(const nlohmann::json& report) {
  std::cout << "\nMonitors of the platform:\n";
  if (report["monitors"].empty())
    std::cout << "  none\n";
  for (const auto& monitor : report["monitors"]) {
    std::cout << "  " << monitor["kind"].get<std::string>() << " on port " << monitor["port"].get<std::string>()
              << (monitor.contains("aux") ? ", AUX " + monitor["aux"].get<std::string>()
                                          : ", GMBUS pin " + monitor["gmbusPin"].dump())
              << ", EDID " << monitor["edid"].get<std::string>()
              << (monitor["plugged"].get<bool>() ? "" : " (unplugged)") << "\n";
  }
  std::cout << "\nSupported displays (from the VBT):\n";
  if (report["supportedDisplays"].empty())
    std::cout << "  none\n";
  for (const auto& display : report["supportedDisplays"])
    std::cout << sim::vbt::FormatDisplay(display);
  std::cout << "\nAttached displays (detected):\n";
  if (report["attachedDisplays"].empty()) {
    // Every supported display goes through detection; none made it.
    std::cout << (report["supportedDisplays"].empty() ? "  none\n"
                                                      : "  none: detection failed for every display (see the log)\n");
  }
  for (const auto& display : report["attachedDisplays"])
    std::cout << "  " << BriefText(display) << "\n";
  std::cout << "\nChildren:\n";
  if (report["children"].empty())
    std::cout << "  none\n";
  for (const auto& child : report["children"]) {
    std::cout << "  " << BriefText(child["DisplayDevice"][0]);
    if (!child["DisplayDevice"][1].is_null())
      std::cout << " + " << BriefText(child["DisplayDevice"][1]);
    std::cout << "\n";
  }
}

void PrintEngine(const nlohmann::json& engine) {
  if (engine["InitPath"] == "none") {
    std::cout << "\nDisplay engine: not initialised\n";
    return;
  }
  std::cout << "\nDisplay engine (" << engine["InitPath"].get<std::string>() << " start):\n"
            << "  DsmSize " << engine["DsmSize"] << " MB, CurrentCdClock " << engine["CurrentCdClock"]
            << " MHz, MaxCdClock " << engine["MaxCdClock"] << " MHz, reference " << engine["ReferenceFrequency"]
            << " kHz\n"
            << "  voltage requests: " << JoinNumbers(engine["VoltageRequests"]) << " (level now "
            << engine["VoltageLevel"] << ")\n"
            << "  PowerWellRefCount (wells 1-4): " << JoinNumbers(engine["PowerWellRefCount"]) << "\n"
            << "  AuxIoRefCount (AUX A-F): " << JoinNumbers(engine["AuxIoRefCount"]) << "\n";
}

void PrintHuman(const nlohmann::json& report) {
  std::cout << "Scenario: " << report["scenario"].get<std::string>() << " (simulation setting \""
            << report["SimulationSetting"].get<std::string>() << "\")\n\n";
  std::cout << "Driver log:\n";
  for (const auto& line : report["log"]) {
    std::string text = line.get<std::string>();
    std::cout << "  " << text << (text.empty() || text.back() != '\n' ? "\n" : "");
  }
  std::cout << "\nImage " << report["image"]["handle"].get<std::string>() << ": entry point returned "
            << report["image"]["EntryStatus"].get<std::string>() << "\n";
  const auto& binding = report["driverBinding"];
  if (binding["installed"].get<bool>()) {
    std::cout << "Driver binding installed: " << binding["DriverName"].get<std::string>() << ", version "
              << binding["DriverVersion"].get<std::string>() << " (binding Version "
              << binding["Version"].get<std::string>() << ")\n";
  } else {
    std::cout << "Driver binding not installed\n";
  }
  std::cout << "\nDriver model calls:\n";
  for (const auto& call : report["driverModelCalls"]) {
    std::cout << "  " << call["operation"].get<std::string>() << "(" << call["controller"].get<std::string>()
              << ") = " << call["status"].get<std::string>() << "\n";
  }
  std::cout << "\nHandles:\n";
  for (const auto& handle : report["handles"]) {
    std::cout << "  " << handle["handle"].get<std::string>() << ":";
    for (const auto& protocol : handle["protocols"])
      std::cout << " " << protocol.get<std::string>();
    std::cout << "\n";
  }
  PrintDisplays(report);
  PrintEngine(report["engine"]);
  std::cout << "\nVirtual time: " << report["virtualTime"]["totalUs"].get<uint64_t>() << " us\n";
  for (const auto& wait : report["virtualTime"]["byWait"]) {
    std::cout << "  " << wait["us"].get<uint64_t>() << " us in " << wait["stalls"].get<uint64_t>()
              << " stalls: " << wait["wait"].get<std::string>() << "\n";
  }
}

// The first failing step of load, Supported and Start.
std::string WhyNotStarted(sim::SimPlatform& platform, EFI_STATUS loadStatus) {
  if (EFI_ERROR(loadStatus)) {
    return "its entry point returned " + StatusText(loadStatus);
  }
  std::string why = "no driver binding was connected";
  for (const sim::DriverModelCall& call : platform.DriverModelCalls()) {
    if (call.controller == platform.GraphicsController() && EFI_ERROR(call.status)) {
      why = call.operation + " returned " + StatusText(call.status);
    }
  }
  return why;
}

}  // namespace

int RunRunCommand(const std::vector<std::string>& args) {
  RunOptions options;
  if (std::optional<std::string> error = ParseRunOptions(args, options)) {
    std::fprintf(stderr, "tavix-sim run: %s\n\n%s", error->c_str(), kUsage);
    return kRunUsage;
  }
  // The trace streams to its file while the driver runs; a file that cannot
  // be opened stops the run before it starts.
  std::ofstream trace;
  if (options.traceFile) {
    trace.open(*options.traceFile);
    if (!trace) {
      std::fprintf(stderr, "tavix-sim run: cannot write trace file '%s'\n", options.traceFile->c_str());
      return kRunBadInput;
    }
  }
  try {
    sim::SimPlatform::Options platformOptions;
    platformOptions.scenarioFile = options.scenario.value_or("");
    platformOptions.simulationSetting = options.simulationSetting;
    platformOptions.traceAccesses = false;
    platformOptions.traceStream = options.traceFile ? &trace : nullptr;
    sim::SimPlatform platform(platformOptions);
    // The scenario's events are read (and refused) before the driver runs.
    sim::ScenarioEventRunner events(platform);
    const EFI_STATUS loadStatus = platform.LoadDriver();
    const EFI_STATUS connectStatus = EFI_ERROR(loadStatus) ? loadStatus : platform.ConnectGraphics();
    nlohmann::json report = Report(platform, loadStatus);
    if (!EFI_ERROR(connectStatus) && !events.Events().empty()) {
      sim::EventRunOptions eventOptions;
      if (options.screenshotDir) {
        eventOptions.screenshotDir = *options.screenshotDir;
      }
      report["events"] = events.Run(eventOptions);
    }
    if (options.json) {
      std::cout << report.dump(2) << "\n";
    } else {
      PrintHuman(report);
      if (report.contains("events")) {
        std::cout << sim::DescribeEvents(report["events"]);
      }
    }
    std::cout.flush();
    if (options.traceFile) {
      platform.FinishTrace();
      trace.close();
      if (trace.fail()) {
        std::fprintf(stderr, "tavix-sim run: writing trace file '%s' failed\n", options.traceFile->c_str());
        return kRunBadInput;
      }
    }
    if (EFI_ERROR(connectStatus)) {
      std::fprintf(stderr, "tavix-sim run: the driver did not start on the graphics controller: %s\n",
                   WhyNotStarted(platform, loadStatus).c_str());
      return kRunNotStarted;
    }
    return kRunStarted;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavix-sim run: %s\n", error.what());
    return kRunBadInput;
  }
}
