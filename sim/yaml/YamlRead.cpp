#include "sim/yaml/YamlRead.h"

#include <algorithm>
#include <stdexcept>

namespace sim::yaml {

std::string NumberProblem(const std::string& text, uint64_t max, uint64_t& value) {
  size_t used = 0;
  value = 0;
  try {
    if (text.empty() || text[0] == '-') {
      throw std::invalid_argument(text);
    }
    value = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    return "\"" + text + "\" is not a number";
  }
  if (used != text.size()) {
    return "\"" + text + "\" is not a number";
  }
  if (value > max) {
    return text + " is above the largest value " + std::to_string(max);
  }
  return "";
}

std::optional<YAML::Node> FirstUnknownKey(const YAML::Node& map, const char* const* allowed, size_t count) {
  for (const auto& entry : map) {
    const std::string key = entry.first.as<std::string>();
    if (std::none_of(allowed, allowed + count, [&key](const char* name) { return key == name; })) {
      return entry.first;
    }
  }
  return std::nullopt;
}

}  // namespace sim::yaml
