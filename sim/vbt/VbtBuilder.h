// VBT bytes from a description.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/vbt/VbtDescription.h"

namespace sim::vbt {

// Layout constants of the VBT the builder writes (the driver's own reading of
// them lives in src/driver/VbtBlocks.h; these are written independently).
inline constexpr uint32_t kVbtHeaderSize = 0x30;
inline constexpr uint32_t kBdbHeaderSize = 22;
inline constexpr uint32_t kFirstBlockOffset = kVbtHeaderSize + kBdbHeaderSize;
// The header's VBT size field is 16 bits: no VBT is larger.
inline constexpr uint32_t kMaxVbtBytes = 0xFFFF;

// Throws VbtError when the description cannot be encoded (a value too large
// for its field, more than 15 display pairs, a VBT over 64 KiB, ...).
std::vector<uint8_t> BuildVbt(const VbtDescription& description);

// The 18 bytes of an EDID detailed timing descriptor.
std::array<uint8_t, 18> EncodeDtd(const Dtd& dtd);
Dtd DecodeDtd(const uint8_t* bytes);

// The 10 bytes of a PnP identification.
std::array<uint8_t, 10> EncodePnpId(const PnpId& pnp);
PnpId DecodePnpId(const uint8_t* bytes);

}  // namespace sim::vbt
