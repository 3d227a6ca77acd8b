#include "RunCommand.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "Usage.h"
#include "base/PrintLib.h"
#include "sim/scenario/SimPlatform.h"

namespace {

struct RunOptions {
  std::optional<std::string> scenario;
  bool json = false;
  std::optional<std::string> traceFile;
  std::optional<std::string> simulationSetting;
};

// Returns an error message for bad usage, or nothing.
std::optional<std::string> ParseRunOptions(const std::vector<std::string>& args, RunOptions& options) {
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)name;
      return args[++i];
    };
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--trace" || arg == "--simulation-setting") {
      std::optional<std::string> v = value(arg.c_str());
      if (!v) return "option " + arg + " needs a value";
      (arg == "--trace" ? options.traceFile : options.simulationSetting) = *v;
    } else if (!arg.empty() && arg[0] == '-') {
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
  if (name != nullptr) return name;
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << status;
  return text.str();
}

std::string Hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << value;
  return text.str();
}

nlohmann::json Report(sim::SimPlatform& platform, const std::string& scenarioName, EFI_STATUS loadStatus) {
  nlohmann::json report;
  report["scenario"] = scenarioName;
  report["SimulationSetting"] = platform.SimulationSetting();
  report["log"] = platform.LogLines();
  report["image"] = {{"handle", platform.HandleName(platform.DriverImage())}, {"EntryStatus", StatusText(loadStatus)}};
  if (EFI_DRIVER_BINDING_PROTOCOL* binding = platform.Binding()) {
    report["driverBinding"] = {{"installed", true},
                               {"Version", Hex(binding->Version)},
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
  report["virtualTimeUs"] = platform.NowUs();
  return report;
}

void PrintHuman(const nlohmann::json& report) {
  std::cout << "Scenario: " << report["scenario"].get<std::string>()
            << " (simulation setting \"" << report["SimulationSetting"].get<std::string>() << "\")\n\n";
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
    for (const auto& protocol : handle["protocols"]) std::cout << " " << protocol.get<std::string>();
    std::cout << "\n";
  }
  std::cout << "\nVirtual time: " << report["virtualTimeUs"].get<uint64_t>() << " us\n";
}

}  // namespace

int RunRunCommand(const std::vector<std::string>& args) {
  RunOptions options;
  if (std::optional<std::string> error = ParseRunOptions(args, options)) {
    std::fprintf(stderr, "tavix-sim run: %s\n\n%s", error->c_str(), kUsage);
    return 2;
  }
  try {
    sim::SimPlatform::Options platformOptions;
    platformOptions.scenarioFile = options.scenario.value_or("");
    platformOptions.simulationSetting = options.simulationSetting;
    platformOptions.traceAccesses = options.traceFile.has_value();
    sim::SimPlatform platform(platformOptions);
    EFI_STATUS loadStatus = platform.LoadDriver();
    if (!EFI_ERROR(loadStatus)) {
      platform.ConnectGraphics();
    }
    nlohmann::json report = Report(platform, platform.ScenarioName(), loadStatus);
    if (options.traceFile) {
      std::ofstream trace(*options.traceFile);
      if (!trace) {
        std::fprintf(stderr, "tavix-sim run: cannot write trace file '%s'\n", options.traceFile->c_str());
        return 1;
      }
      platform.WriteTrace(trace);
    }
    if (options.json) {
      std::cout << report.dump(2) << "\n";
    } else {
      PrintHuman(report);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavix-sim run: %s\n", error.what());
    return 1;
  }
}
