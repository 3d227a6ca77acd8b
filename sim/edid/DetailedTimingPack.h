// The 18-byte detailed timing descriptor, as EDIDs carry it and VBTs reuse
// it: its fields, the largest value each holds, and the packing. The EDID
// and VBT builders check their values against the one table of limits here
// (each naming the fields its own way) and pack here; the decoders unpack
// here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "display/DisplayTiming.h"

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

// The largest value of each field.
inline constexpr DetailedTimingFields kDetailedTimingMax = {0xFFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0x3FF,
                                                            0x3FF,  0x3F,  0x3F,  0xFFF, 0xFFF, 0xFF};

// Names of the eleven numeric fields in the order of DetailedTimingFields,
// as a caller's messages call them.
using DetailedTimingNames = std::array<const char*, 11>;

// "" when every field fits; else "<name> = <value> does not fit a detailed
// timing descriptor (at most <max>)" for the first that does not.
std::string DetailedTimingProblem(const DetailedTimingFields& f, const DetailedTimingNames& names);

// Writes d[0..17]; the two bytes between the image size and the flags are 0
// (no border).
void PackDetailedTiming(const DetailedTimingFields& f, uint8_t* d);
// The fields of d[0..17].
DetailedTimingFields UnpackDetailedTiming(const uint8_t* d);

// A DISPLAY_TIMING as a descriptor (pixel clock in kHz, truncated to 10 kHz;
// digital separate sync when a polarity is given). Throws
// std::invalid_argument naming the DISPLAY_TIMING field that does not fit.
void EncodeDetailedTiming(const DISPLAY_TIMING& timing, uint16_t widthMm, uint16_t heightMm, uint8_t* dtd);
// The descriptor as DISPLAY_TIMING (sync polarities only for digital
// separate sync). A descriptor whose pixel clock is 0 is a display
// descriptor, not a timing: nullopt.
std::optional<DISPLAY_TIMING> DecodeDetailedTiming(const uint8_t* dtd);

}  // namespace sim
