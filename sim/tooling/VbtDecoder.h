// What the driver makes of a VBT: the header, the block list as the driver's
// walk sees it, the child devices, the panel entry of the panel index, and
// the displays the driver's own enumeration creates from it, with their
// private data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "display/DisplayDevice.h"
#include "sim/vbt/VbtDescription.h"

namespace sim::vbt {

struct DecodeOptions {
  // PCH family for the DDC pin to GMBUS pin-pair mapping (PCH_TYPE_*); the
  // simulation's JPT LP by default.
  uint32_t pchType = 3;
};

// Throws VbtError when the bytes are no VBT the driver accepts (too small for
// its headers, wrong signature). Structural faults the driver tolerates (a
// block running past the end, a cut-off frame, sizes that disagree) are
// listed under "problems", each with its offset. Runs the driver's code in a
// fresh image state (see DriverPoolHost).
nlohmann::json DecodeVbt(const std::vector<uint8_t>& bytes, const DecodeOptions& options = {});

// The report for people.
std::string FormatVbtReport(const nlohmann::json& report);

// The driver's DISPLAY_DEVICE records of one list (supported or attached
// displays, see DriverState) with their private data, as in the report's
// "displays".
nlohmann::json DisplayListJson(const std::vector<const DISPLAY_DEVICE*>& list);
// A display of such a list for people, two to four indented lines.
std::string FormatDisplay(const nlohmann::json& display);

}  // namespace sim::vbt
