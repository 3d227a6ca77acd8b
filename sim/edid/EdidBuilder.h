// Builds a monitor's EDID base block from a description, for scenarios that
// describe a monitor instead of shipping its EDID file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/DisplayTiming.h"

namespace sim {

// An EDID is a 128-byte base block and at most 255 extension blocks (its
// extension count is one byte).
inline constexpr uint32_t kEdidBlockBytes = 128;
inline constexpr uint32_t kMaxEdidBytes = 256 * kEdidBlockBytes;

struct EdidDescription {
  DISPLAY_TIMING timing{};           // the preferred (first detailed) timing
  std::string name = "TAVIX SIM";    // monitor name descriptor, at most 13 characters
  std::string manufacturer = "TVX";  // three letters A-Z
  uint16_t productCode = 1;
  uint8_t revision = 4;      // EDID 1.x
  uint32_t colorDepth = 24;  // bits per pixel for a digital 1.4 EDID (0 = undefined)
  bool digital = true;
  uint16_t widthMm = 530;
  uint16_t heightMm = 300;
};

// One 128-byte block with a valid header and checksum: the timing as
// descriptor 1, the name, range limits around the timing, a dummy.
std::vector<uint8_t> BuildEdid(const EdidDescription& description);

}  // namespace sim
