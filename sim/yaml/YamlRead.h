// What the simulator's YAML readers (scenarios, VBT descriptions, monitors)
// share: numbers as the descriptions write them, the check for keys a section
// does not know, and loading a file with the reader's own error type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include <yaml-cpp/yaml.h>

namespace sim::yaml {

// What is wrong with `text` as a number of at most `max` (decimal, 0x
// hexadecimal or 0 octal, no sign, nothing after it), or "" when it is one;
// `value` then holds it.
std::string NumberProblem(const std::string& text, uint64_t max, uint64_t& value);

// The first key of the mapping `map` that is not one of the `count` names at
// `allowed`, or nothing when every key is known.
std::optional<YAML::Node> FirstUnknownKey(const YAML::Node& map, const char* const* allowed, size_t count);
inline std::optional<YAML::Node> FirstUnknownKey(const YAML::Node& map, std::initializer_list<const char*> allowed) {
  return FirstUnknownKey(map, allowed.begin(), allowed.size());
}

// The document in `path`. A file that cannot be read or parsed throws
// Error("<path>: cannot read the file") or Error("<path>:<line>: <problem>").
template <typename Error>
YAML::Node LoadFile(const std::string& path) {
  try {
    return YAML::LoadFile(path);
  } catch (const YAML::BadFile&) {
    throw Error(path + ": cannot read the file");
  } catch (const YAML::Exception& error) {
    throw Error(path + ":" + std::to_string(error.mark.line + 1) + ": " + error.msg);
  }
}

}  // namespace sim::yaml
