/*
 * Builds a 128-byte EDID base block from a monitor description. Manufacturer and name are checked
 * first, then the fixed fields are filled, followed by the detailed timing and the descriptors for
 * name, range limits and an unused slot. The checksum covers all the bytes before it, so any new
 * field must be written ahead of that step. A timing that does not fit its descriptor throws from
 * the encoder, and no block is returned.
 */
#include "sim/edid/EdidBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/edid/DetailedTimingPack.h"

namespace sim {

namespace {

constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Apart from 0 (undefined), the code is depth / 6 - 2, so 24 gives 2. BuildEdid asks for it only
// on digital displays of revision 4 and up, so a bad depth goes unnoticed elsewhere.
uint8_t DepthCode(uint32_t colorDepth) {
  switch (colorDepth) {
    case 0: return 0;
    case 18: return 1;
    case 24: return 2;
    case 30: return 3;
    case 36: return 4;
    case 42: return 5;
    case 48: return 6;
  }
  throw std::invalid_argument("colour depth must be 0, 18, 24, 30, 36, 42 or 48 bits per pixel, not " +
                              std::to_string(colorDepth));
}

void TextDescriptor(uint8_t* d, uint8_t tag, const std::string& text) {
  // The leading zero bytes sit where a timing has its pixel clock, which marks this as a display
  // descriptor.
  std::memset(d, 0, 18);
  d[3] = tag;
  std::memset(d + 5, ' ', 13);
  size_t n = std::min<size_t>(text.size(), 13);
  // Descriptor text is not NUL-terminated: a line feed ends a short text.
  std::memcpy(d + 5, text.data(), n);  // NOLINT(bugprone-not-null-terminated-result)
  // "ABC" gets its line feed at d[8] and spaces up to d[17]; a 13-character text fills the field
  // and gets none.
  if (n < 13) {
    d[5 + n] = 0x0A;
  }
}

void RangeDescriptor(uint8_t* d, const DISPLAY_TIMING& t) {
  std::memset(d, 0, 18);
  d[3] = 0xFD;
  uint64_t hTotal = uint64_t{t.HActive} + t.HBlank;
  uint64_t vTotal = uint64_t{t.VActive} + t.VBlank;
  // For 148500 kHz and totals of 2200 x 1125, vRate is 60 and hRate 67, giving limits of 50 to 70
  // Hz and 57 to 77 kHz. Zero totals take fixed rates to avoid dividing by zero.
  uint64_t vRate = hTotal * vTotal == 0 ? 60 : uint64_t{t.PixelClock} * 1000 / (hTotal * vTotal);
  uint64_t hRate = hTotal == 0 ? 31 : t.PixelClock / hTotal;
  d[5] = static_cast<uint8_t>(std::clamp<uint64_t>(vRate > 10 ? vRate - 10 : 1, 1, 255));
  d[6] = static_cast<uint8_t>(std::clamp<uint64_t>(vRate + 10, 1, 255));
  d[7] = static_cast<uint8_t>(std::clamp<uint64_t>(hRate > 10 ? hRate - 10 : 1, 1, 255));
  d[8] = static_cast<uint8_t>(std::clamp<uint64_t>(hRate + 10, 1, 255));
  d[9] = static_cast<uint8_t>(std::clamp<uint64_t>(t.PixelClock / 10000 + 1, 1, 255));
  d[10] = 0x01;  // no timing formula
  d[11] = 0x0A;
  std::memset(d + 12, ' ', 6);
}

}  // namespace

std::vector<uint8_t> BuildEdid(const EdidDescription& desc) {
  if (desc.manufacturer.size() != 3 ||
      !std::all_of(desc.manufacturer.begin(), desc.manufacturer.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    throw std::invalid_argument("manufacturer must be three letters A-Z, not '" + desc.manufacturer + "'");
  }
  if (desc.name.size() > 13) {
    throw std::invalid_argument("monitor name '" + desc.name + "' is longer than 13 characters");
  }
  std::vector<uint8_t> e(128, 0);
  std::memcpy(e.data(), kHeader, sizeof(kHeader));
  // Packs five bits per letter with A as 1: "ABC" becomes 0x0443, stored high byte first, unlike
  // the product code.
  uint16_t id = static_cast<uint16_t>(((desc.manufacturer[0] - 'A' + 1) << 10) |
                                      ((desc.manufacturer[1] - 'A' + 1) << 5) | (desc.manufacturer[2] - 'A' + 1));
  e[0x08] = static_cast<uint8_t>(id >> 8);
  e[0x09] = static_cast<uint8_t>(id);
  e[0x0A] = static_cast<uint8_t>(desc.productCode);
  e[0x0B] = static_cast<uint8_t>(desc.productCode >> 8);
  e[0x10] = 1;   // week
  e[0x11] = 34;  // 2024
  e[0x12] = 1;
  e[0x13] = desc.revision;
  if (desc.digital) {
    // Digital; on EDID 1.4 the colour depth code and DisplayPort interface.
    e[0x14] = desc.revision >= 4 ? static_cast<uint8_t>(0x80 | (DepthCode(desc.colorDepth) << 4) | 0x05) : 0x80;
  }
  // Millimetres to centimetres, rounded to nearest: 344 gives 34 and 345 gives 35.
  e[0x15] = static_cast<uint8_t>((desc.widthMm + 5) / 10);
  e[0x16] = static_cast<uint8_t>((desc.heightMm + 5) / 10);
  e[0x17] = 120;   // gamma 2.2
  e[0x18] = 0x0A;  // RGB, preferred timing is native
  static constexpr uint8_t kSrgbChromaticity[10] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
  std::memcpy(&e[0x19], kSrgbChromaticity, sizeof(kSrgbChromaticity));
  // A pair of 0x01 bytes marks a standard timing slot as unused; this fills all eight.
  std::fill(e.begin() + 0x26, e.begin() + 0x36, 0x01);
  EncodeDetailedTiming(desc.timing, desc.widthMm, desc.heightMm, &e[0x36]);
  TextDescriptor(&e[0x48], 0xFC, desc.name);
  RangeDescriptor(&e[0x5A], desc.timing);
  e[0x6C + 3] = 0x10;
  uint8_t sum = 0;
  for (int i = 0; i < 127; i++) {
    sum = static_cast<uint8_t>(sum + e[i]);
  }
  // Makes the 128 bytes add up to 0 modulo 256; a sum of 0 gives 0x100, which the cast turns into
  // 0.
  e[127] = static_cast<uint8_t>(0x100 - sum);
  return e;
}

}  // namespace sim
