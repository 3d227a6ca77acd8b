// A scenario's `events:` list: what happens to the platform after the driver
// started, in virtual time. docs/scenarios.md describes the keys.
//
//   events:
//     - at: 2s                       # since the driver started ...
//       unplug: B
//     - after: 1500ms                # ... or since the event before (default 2s)
//       plug: B                      # the scenario's monitor on B, again
//     - plug: {port: C, monitor: {kind: dp, edid: monitors/dp.bin}}   # another monitor
//     - lid: closed                  # open or closed
//     - dock: docked                 # docked or undocked
//     - brightness: 128              # through the panel's brightness protocol
//     - bist: on                     # the panel's self test, on or off
//     - aux: {read: 0x000, length: 16, port: C}        # native AUX protocol
//     - aux: {write: 0x600, data: [0x01], aux-port: 4}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "sim/scenario/PolicyStandIn.h"
#include "sim/sinks/MonitorConfig.h"

namespace sim {

enum class ScenarioEventKind { Plug, Unplug, Lid, Dock, Brightness, Bist, Aux };

struct AuxEventRequest {
  bool write = false;
  uint32_t auxPort = 0;  // the protocol's AuxPort: 0 A, 2 B, 4 C, 6 D, 8 E, 10 F, or as given
  uint32_t address = 0;
  uint32_t length = 0;        // read: bytes asked for
  std::vector<uint8_t> data;  // write: the bytes
};

struct ScenarioEvent {
  ScenarioEventKind kind = ScenarioEventKind::Plug;
  uint64_t atUs = 0;  // virtual time since the driver started
  int line = 0;       // in the scenario file
  std::string text;   // "unplug B", "lid closed", "aux read 0x0 16 bytes on port C", ...
  char port = 0;      // plug, unplug
  // plug: a monitor other than the scenario's own on the port (its port set).
  std::optional<MonitorConfig> monitor;
  uint32_t status = 0;  // lid: 1 open, 0 closed; dock: 0 docked, 1 undocked
  uint32_t level = 0;   // brightness
  bool on = false;      // bist
  AuxEventRequest aux;
};

// The longest time an event may wait, and the latest it may happen.
inline constexpr uint64_t kMaxEventDelayUs = 3600ULL * 1000 * 1000;

// Reads the list at `node` of the scenario file `source` (an absent or null
// node gives no events). `monitors` are the scenario's monitors and `policy`
// its platform policy, against which each event is checked in order: a plug
// of a port whose monitor is plugged in, an unplug of one that is not, a
// monitor sharing an AUX channel or GMBUS pin pair with another port's, a lid
// or dock event on a platform that does not report it, and a time before the
// event before are errors (ScenarioError naming the file, line and key).
std::vector<ScenarioEvent> ParseScenarioEvents(const YAML::Node& node, const std::string& source,
                                               const std::vector<MonitorConfig>& monitors,
                                               const std::optional<PolicySettings>& policy);

// "2s", "1500ms", "250us" or "0": the time in microseconds, else a problem.
std::optional<uint64_t> ParseEventDuration(const std::string& text);

}  // namespace sim
