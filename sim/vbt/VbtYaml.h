// The YAML form of a VBT description (docs/vbt-description.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "sim/vbt/VbtDescription.h"

namespace sim::vbt {

// Parses a description. Unknown keys, values out of range and wrong types
// throw VbtError naming the key path, the line and `source` (a file name).
VbtDescription ParseVbtDescription(const YAML::Node& node, const std::string& source);
VbtDescription LoadVbtDescriptionFile(const std::string& path);

// Hex text ("01 02 ff", "0102FF", whitespace and newlines ignored).
std::vector<uint8_t> ParseHex(const std::string& text, const std::string& what);

}  // namespace sim::vbt
