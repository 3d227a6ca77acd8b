// Runs a scenario's `events:` on a simulated platform whose driver has
// started, in virtual time, and reports what the driver did after each: its
// log, the hot-plug rebuilds, the children before and after, the child that
// carries the GOP, whether the console follows it, the displays lit and, on
// request, a picture of each.
//
// The console (sim/firmware/EmulatorConsole.h) stands in for the firmware's:
// it is connected to the GOP child once the driver has started, as the boot
// manager connects its console, and must find a live GOP after every rebuild.
//
// JSON of one event (the `events` array of `run --json`):
//   index (1-based), line, timeUs (virtual time since the driver started),
//   event ("unplug B", "lid closed", ...),
//   status (brightness, bist, aux: the protocol member's EFI_STATUS by name),
//   level (brightness read back), data (aux read: the bytes, hexadecimal),
//   rebuilds (hot-plug rebuilds the driver ran), log (its lines),
//   childrenBefore, childrenAfter (names), gopChild (name or null),
//   console {device, liveGop, draws, lastDraw},
//   lit [{Pipe, Transcoder, Port, Mode, HActive, VActive}],
//   screenshots [files].
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/EmulatorConsole.h"
#include "sim/scenario/ScenarioEvents.h"
#include "sim/tooling/SimPlatform.h"

namespace sim {

struct EventRunOptions {
  // Writes DIR/event-<index>/pipe-<X>.png after each event.
  std::optional<std::filesystem::path> screenshotDir;
  // Virtual time given to the last event before its report is taken.
  uint64_t settleUs = 2ULL * 1000 * 1000;
};

class ScenarioEventRunner {
 public:
  // Reads the scenario's events; a bad one throws ScenarioError.
  explicit ScenarioEventRunner(SimPlatform& platform);
  ~ScenarioEventRunner();

  const std::vector<ScenarioEvent>& Events() const { return events_; }
  // The console, once Run has installed it.
  EmulatorConsole* Console() { return console_.get(); }

  // Installs the console and connects it to the GOP child, then runs every
  // event. Returns the `events` array.
  nlohmann::json Run(const EventRunOptions& options = {});

 private:
  struct Snapshot {
    std::vector<std::string> children;
    nlohmann::json gopChild;
  };
  Snapshot Take() const;
  std::string ChildName(EFI_HANDLE child) const;
  EFI_HANDLE GopChild() const;
  void ConnectConsole();
  nlohmann::json Apply(const ScenarioEvent& event);
  nlohmann::json Finish(const ScenarioEvent& event, size_t index, size_t logStart, const Snapshot& before,
                        nlohmann::json result, const EventRunOptions& options);

  SimPlatform& platform_;
  std::vector<ScenarioEvent> events_;
  EFI_GUID gopGuid_{};
  std::unique_ptr<EmulatorConsole> console_;
};

// The events of a report in the tool's words, a few lines each.
std::string DescribeEvents(const nlohmann::json& events);

}  // namespace sim
