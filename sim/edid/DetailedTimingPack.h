// The 18-byte detailed timing descriptor, as EDIDs carry it and VBTs reuse
// it. The builders check the ranges (each with its own field names) and
// then pack here; the decoders unpack here and name the fields their way.
#pragma once

#include <cstdint>

namespace sim {

// Values as wide as the timing records that feed them; only the low bits the
// descriptor holds are stored.
struct DetailedTimingFields {
  uint32_t pixelClock10kHz;          // 16 bits
  uint32_t hActive, hBlank;          // 12 bits each
  uint32_t vActive, vBlank;          // 12 bits each
  uint32_t hSyncOffset, hSyncWidth;  // 10 bits each
  uint32_t vSyncOffset, vSyncWidth;  // 6 bits each
  uint32_t widthMm, heightMm;        // 12 bits each
  uint8_t flags;                     // byte 17: interlace, sync kind, polarities
};

// Writes d[0..17]; the two bytes between the image size and the flags are 0
// (no border).
void PackDetailedTiming(const DetailedTimingFields& f, uint8_t* d);
// The fields of d[0..17].
DetailedTimingFields UnpackDetailedTiming(const uint8_t* d);

}  // namespace sim
