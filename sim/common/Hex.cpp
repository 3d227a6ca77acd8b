/*
 * Formats numbers and byte runs as hexadecimal text through small stack buffers.
 */
#include "sim/common/Hex.h"

#include <cstdio>

namespace sim {

std::string Hex(uint64_t value, int digits) {
  // The prefix, 16 digits and the NUL take 19 bytes; widths above 21 would be cut short.
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string HexBytes(const uint8_t* bytes, size_t count, const char* separator) {
  std::string text;
  for (size_t i = 0; i < count; i++) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += (i == 0 ? "" : separator);
    text += pair;
  }
  return text;
}

}  // namespace sim
