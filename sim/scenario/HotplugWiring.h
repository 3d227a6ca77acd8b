// The hot-plug lines of a platform: how each port's HPD line reaches the
// engine, read from the VBT's connectors as the board wires them, and the
// monitors' plugs and unplugs driving them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/machine/models/hotplug/HotplugModel.h"
#include "sim/scenario/MonitorModels.h"

namespace sim {

// Per DDI A..F: A and B on the PCH's DDI control; a connector on DDI C-F on
// the north FLX or Type-C control when its VBT entry says FLX or USB Type-C,
// else on the PCH's Type-C control as a plain connector. VBT bytes that do
// not hold a readable connector table leave the defaults (C-F plain).
std::array<HpdRoute, HotplugModel::kPorts> HotplugRoutesFromVbt(const std::vector<uint8_t>& vbt);

// Wires the model as the VBT says, puts the monitors plugged in at power-on
// on their lines and has every later plug and unplug drive its port's line.
void WireHotplug(HotplugModel& hotplug, MonitorModels& monitors, const std::vector<uint8_t>& vbt);

}  // namespace sim
