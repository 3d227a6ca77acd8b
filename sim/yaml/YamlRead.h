// What the simulator's YAML readers (scenarios, VBT descriptions) share:
// numbers as the descriptions write them, and loading a file with the
// reader's own error type.
#pragma once

#include <cstdint>
#include <string>

#include <yaml-cpp/yaml.h>

namespace sim::yaml {

// What is wrong with `text` as a number of at most `max` (decimal, 0x
// hexadecimal or 0 octal, no sign, nothing after it), or "" when it is one;
// `value` then holds it.
std::string NumberProblem(const std::string& text, uint64_t max, uint64_t& value);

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
