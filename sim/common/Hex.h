// Hexadecimal text as every report and message of the simulator writes it:
// "0x", upper-case digits, and as many leading zeros as a width asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Hex(0x45400) is "0x45400"; Hex(0x2, 4) is "0x0002".
std::string Hex(uint64_t value, int digits = 0);

// Bytes as two lower-case digits each, separated by `separator` ("01 a0 ff").
std::string HexBytes(const uint8_t* bytes, size_t count, const char* separator = " ");

}  // namespace sim
