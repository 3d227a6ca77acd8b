// Reading a file the user names (a VBT, an EDID, a description): only a
// regular file is read, and only up to what its format can hold, so a device
// such as /dev/zero, a FIFO or a directory gives a message instead of a
// program that grows without bound, blocks or fails somewhere deeper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Reads `path` into `bytes` and returns "", or returns what is wrong, naming
// the file: "<path>: cannot read the file (...)", "<path>: not a regular file
// (a directory)", "<path>: 70000 bytes; <what> holds at most 65535".
std::string ReadInputFile(const std::string& path, uint64_t maxBytes, const std::string& what,
                          std::vector<uint8_t>& bytes);

}  // namespace sim
