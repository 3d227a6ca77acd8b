// The RemainingDevicePath a scenario's `connect:` gives Start: an ACPI _ADR
// node naming one child (one _ADR per display) and the end node.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/scenario/Scenario.h"

namespace sim {

// Empty when the scenario has no `connect:`. A child given by its name is
// found among the displays the driver's own enumeration makes of the
// scenario's VBT ("EDP1", "HDMI1", "EDP1 + HDMI1" for a pair, as the driver
// names its children); a name no display has, or two displays share, is a
// ScenarioError naming the file, the line and the key. Runs the driver's VBT
// code in a fresh image state: call it before the image is loaded.
std::vector<uint8_t> ScenarioRemainingPath(const Scenario& scenario);

}  // namespace sim
