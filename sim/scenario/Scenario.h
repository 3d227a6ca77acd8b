// A platform described in one YAML file: the PCI identity of the graphics
// device and the PCH, the VBT, the platform policy, and sections other parts
// of the simulator read for themselves (engine, monitors, ...). The keys are
// documented in docs/scenarios.md.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "sim/machine/PlatformConfig.h"
#include "sim/scenario/PolicyStandIn.h"
#include "sim/scenario/ScenarioActions.h"

namespace sim {

// Bad scenario: the message names the file, the key and (where known) the line.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Scenario {
  std::string path;
  std::string description;
  PlatformConfig platform;
  // The VBT bytes the platform hands over (empty when the scenario has none).
  std::vector<uint8_t> vbt;
  // The platform policy; empty for `policy: none` (the platform publishes no
  // policy protocol).
  std::optional<PolicySettings> policy;
  // The image's simulation build switch (`simulation_setting:`), as building
  // the driver with it would set it; unset keeps the image's own.
  std::optional<std::string> simulationSetting;
  // The RemainingDevicePath Start is given, and the GOP calls made after it.
  std::optional<ConnectTarget> connect;
  std::vector<GopAction> actions;
  // The whole file, for the sections other parts parse.
  YAML::Node document;
};

Scenario LoadScenarioFile(const std::string& path);
// The same from a document already loaded; `path` names it in messages and
// anchors relative VBT paths.
Scenario ParseScenario(const YAML::Node& document, const std::string& path);

// The scenario `tavix-sim run` boots when none is given
// (scenarios/default-laptop.yaml; TAVIX_SCENARIO_DIR overrides the folder).
std::string DefaultScenarioPath();

}  // namespace sim
