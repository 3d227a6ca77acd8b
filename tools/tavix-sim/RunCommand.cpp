/*
 * Runs the driver once on a simulated platform and reports the result as JSON or text.
 * RunRunCommand parses the options, opens the output files, loads and connects the driver, then
 * runs the scenario's actions and, after a successful connect, its events. Results gather in one
 * JSON report, which is printed before the output files are closed and the exit status is chosen.
 * The order matters: screenshots, pipe state and boot timeline are each taken at a set point
 * between these steps, and later steps can change the platform.
 */
#include "RunCommand.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "RunText.h"
#include "Usage.h"
#include "sim/scanout/Report.h"
#include "sim/tooling/DriverState.h"
#include "sim/tooling/GopActions.h"
#include "sim/tooling/RunReport.h"
#include "sim/tooling/ScenarioEventRunner.h"
#include "sim/tooling/SimPlatform.h"
#include "sim/tooling/Timeline.h"

namespace {

// An option that was not given stays nullopt, which lets an empty simulation setting be told apart
// from none at all.
struct RunOptions {
  std::optional<std::string> scenario;
  bool json = false;
  std::optional<std::string> traceFile;
  std::optional<std::string> simulationSetting;
  std::optional<std::string> screenshotDir;
  std::optional<std::string> timelineFile;
};

// Returns an error message for bad usage, or nothing.
std::optional<std::string> ParseRunOptions(const std::vector<std::string>& args, RunOptions& options) {
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    // Maps the word to the field its value belongs in, so the four value options share one path;
    // nullptr means the word is something else. A repeated option overwrites the earlier value,
    // while a second scenario is refused.
    std::optional<std::string>* value = arg == "--trace"                ? &options.traceFile
                                        : arg == "--simulation-setting" ? &options.simulationSetting
                                        : arg == "--screenshot"         ? &options.screenshotDir
                                        : arg == "--timeline"           ? &options.timelineFile
                                                                        : nullptr;
    if (arg == "--json") {
      options.json = true;
    } else if (value != nullptr) {
      if (i + 1 >= args.size()) {
        return "option " + arg + " needs a value";
      }
      *value = args[++i];
      // Only the simulation setting may be empty; the other three values name a file or folder.
      if (value != &options.simulationSetting && (*value)->empty()) {
        return "option " + arg + " needs a " + (value == &options.screenshotDir ? "folder" : "file") + " name";
      }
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

// The first failing step of load, Supported and Start.
std::string WhyNotStarted(sim::SimPlatform& platform, EFI_STATUS loadStatus) {
  if (EFI_ERROR(loadStatus)) {
    return "its entry point returned " + sim::StatusText(loadStatus);
  }
  std::string why = "no driver binding was connected";
  // The loop does not stop at a match, so with several failed calls on the graphics controller the
  // last one recorded is named. Failures on other controllers are passed over, and the default
  // text stays if none failed here.
  for (const sim::DriverModelCall& call : platform.DriverModelCalls()) {
    if (call.controller == platform.GraphicsController() && EFI_ERROR(call.status)) {
      why = call.operation + " returned " + sim::StatusText(call.status);
    }
  }
  return why;
}

// The pictures of the pipes that scan out once Start has returned.
nlohmann::json WriteStartScreenshots(sim::SimPlatform& platform, const std::string& dir) {
  nlohmann::json files = nlohmann::json::array();
  for (const std::filesystem::path& file :
       sim::scanout::WriteScreenshots(sim::scanout::ScanOut(platform.machine()), dir)) {
    files.push_back(file.string());
  }
  return files;
}

// A file the run writes at its end is opened before the run, so that a path
// that cannot be written stops it before it starts.
bool OpenOutput(std::ofstream& file, const std::optional<std::string>& path, const char* what) {
  // An output that was not asked for counts as success, so callers need not test the option first.
  if (!path) {
    return true;
  }
  file.open(*path);
  if (!file) {
    std::fprintf(stderr, "tavix-sim run: cannot write %s file '%s'\n", what, path->c_str());
    return false;
  }
  return true;
}

bool CloseOutput(std::ofstream& file, const std::optional<std::string>& path, const char* what) {
  if (!path) {
    return true;
  }
  // Closing flushes what is still buffered, so a full disk may show up only here. The stream's
  // error state is sticky, which means this one check also catches writes that failed earlier in
  // the run.
  file.close();
  if (file.fail()) {
    std::fprintf(stderr, "tavix-sim run: writing %s file '%s' failed\n", what, path->c_str());
    return false;
  }
  return true;
}

}  // namespace

int RunRunCommand(const std::vector<std::string>& args) {
  RunOptions options;
  if (std::optional<std::string> error = ParseRunOptions(args, options)) {
    std::fprintf(stderr, "tavix-sim run: %s\n\n%s", error->c_str(), kUsage);
    return kRunUsage;
  }
  // The trace streams to its file while the driver runs.
  std::ofstream trace;
  // Both streams are declared outside the try block, so they outlive the platform, which is given
  // a pointer to the trace stream.
  std::ofstream timeline;
  if (!OpenOutput(trace, options.traceFile, "trace") || !OpenOutput(timeline, options.timelineFile, "timeline")) {
    return kRunBadInput;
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
    // A load failure is carried over as the connect status, so connecting is skipped and later
    // tests of connectStatus cover both steps.
    const EFI_STATUS connectStatus = EFI_ERROR(loadStatus) ? loadStatus : platform.ConnectAsScenarioSays();
    nlohmann::json screenshots;
    // Taken before the actions run, because those may change what the pipes show.
    if (options.screenshotDir) {
      screenshots = WriteStartScreenshots(platform, *options.screenshotDir);
    }
    std::vector<sim::ActionResult> actions;
    if (!platform.scenario().actions.empty()) {
      std::optional<std::filesystem::path> dir;
      if (options.screenshotDir) {
        dir = *options.screenshotDir;
      }
      actions = sim::RunGopActions(platform, platform.scenario().actions, dir);
    }

    // Scanned again after the actions, so the printed pipes can differ from the screenshots taken
    // after Start.
    const std::vector<sim::scanout::PipeOutput> pipes = sim::scanout::ScanOut(platform.machine());
    const sim::BootTimeline boot = sim::BuildBootTimeline(platform, sim::QueryDriverState(), pipes);
    nlohmann::json report = sim::RunReportJson(platform, loadStatus, pipes, boot);
    if (options.screenshotDir) {
      report["screenshots"] = screenshots;
    }
    if (!platform.scenario().actions.empty()) {
      report["actions"] = sim::ActionResultsJson(actions);
    }
    // Written from the boot timeline, which was built before the events run, so the events do not
    // appear in it.
    if (options.timelineFile) {
      timeline << sim::TraceEventJson(boot, "tavix-sim run " + platform.ScenarioName()).dump() << "\n";
    }
    // The scenario's events, in virtual time after Start and the actions.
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
      PrintRunReport(std::cout, report, pipes);
      if (report.contains("events")) {
        std::cout << sim::DescribeEvents(report["events"]);
      }
    }
    // Pushes the report out before any message below goes to stderr.
    std::cout.flush();
    if (options.traceFile) {
      // The trace has to be finished while its stream is still open.
      platform.FinishTrace();
    }
    if (!CloseOutput(trace, options.traceFile, "trace") || !CloseOutput(timeline, options.timelineFile, "timeline")) {
      return kRunBadInput;
    }
    // Checked last: the report of a failed start has been printed by now, and an output file that
    // could not be written takes precedence in the exit status.
    if (EFI_ERROR(connectStatus)) {
      std::fprintf(stderr, "tavix-sim run: the driver did not start on the graphics controller: %s\n",
                   WhyNotStarted(platform, loadStatus).c_str());
      return kRunNotStarted;
    }
    return kRunStarted;
  } catch (const std::exception& error) {
    // Whatever throws between platform set-up and printing ends here, so kRunBadInput can also
    // follow a run that was already under way.
    std::fprintf(stderr, "tavix-sim run: %s\n", error.what());
    return kRunBadInput;
  }
}
