#include "sim/yaml/YamlRead.h"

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

}  // namespace sim::yaml
