/*
 * Converts display timings to and from the 18-byte descriptor. Encoding gathers the timing into a
 * field record, checks it against the limits and only then packs it; decoding unpacks the bytes
 * and maps them back. The packer checks nothing itself, so a direct caller must run the range
 * check first, or the high bits of an oversized value spill into a neighbouring field.
 */
#include "sim/edid/DetailedTimingPack.h"

#include <stdexcept>

namespace sim {

namespace {

constexpr uint8_t kInterlaced = 0x80;
constexpr uint8_t kDigitalSeparateSync = 0x18;
constexpr uint8_t kVSyncPositive = 0x04;
constexpr uint8_t kHSyncPositive = 0x02;

// Fixes the order shared by values, limits and names: index i must mean the same field in all
// three. The flags are left out because any uint8_t fits.
std::array<uint32_t, 11> Values(const DetailedTimingFields& f) {
  return {f.pixelClock10kHz, f.hActive,     f.hBlank,     f.vActive, f.vBlank,  f.hSyncOffset,
          f.hSyncWidth,      f.vSyncOffset, f.vSyncWidth, f.widthMm, f.heightMm};
}

}  // namespace

std::string DetailedTimingProblem(const DetailedTimingFields& f, const DetailedTimingNames& names) {
  const std::array<uint32_t, 11> values = Values(f);
  const std::array<uint32_t, 11> limits = Values(kDetailedTimingMax);
  for (size_t i = 0; i < values.size(); i++) {
    if (values[i] > limits[i]) {
      return std::string(names[i]) + " = " + std::to_string(values[i]) +
             " does not fit a detailed timing descriptor (at most " + std::to_string(limits[i]) + ")";
    }
  }
  return "";
}

void PackDetailedTiming(const DetailedTimingFields& f, uint8_t* d) {
  d[0] = static_cast<uint8_t>(f.pixelClock10kHz);
  d[1] = static_cast<uint8_t>(f.pixelClock10kHz >> 8);
  d[2] = static_cast<uint8_t>(f.hActive);
  d[3] = static_cast<uint8_t>(f.hBlank);
  // High nibbles share a byte: hActive 1920 (0x780) and hBlank 160 (0x0A0) give d[2] = 0x80, d[3]
  // = 0xA0 and d[4] = 0x70.
  d[4] = static_cast<uint8_t>(((f.hActive >> 8) << 4) | (f.hBlank >> 8));
  d[5] = static_cast<uint8_t>(f.vActive);
  d[6] = static_cast<uint8_t>(f.vBlank);
  d[7] = static_cast<uint8_t>(((f.vActive >> 8) << 4) | (f.vBlank >> 8));
  d[8] = static_cast<uint8_t>(f.hSyncOffset);
  d[9] = static_cast<uint8_t>(f.hSyncWidth);
  d[10] = static_cast<uint8_t>(((f.vSyncOffset & 0x0F) << 4) | (f.vSyncWidth & 0x0F));
  // Collects the top two bits of all four sync fields. With hSyncOffset 300 (0x12C), hSyncWidth
  // 44, vSyncOffset 20 (0x14) and vSyncWidth 5, d[10] is 0x45 and this byte is 0x44.
  d[11] = static_cast<uint8_t>(((f.hSyncOffset >> 8) << 6) | ((f.hSyncWidth >> 8) << 4) | ((f.vSyncOffset >> 4) << 2) |
                               (f.vSyncWidth >> 4));
  d[12] = static_cast<uint8_t>(f.widthMm);
  d[13] = static_cast<uint8_t>(f.heightMm);
  d[14] = static_cast<uint8_t>(((f.widthMm >> 8) << 4) | (f.heightMm >> 8));
  d[15] = 0;
  d[16] = 0;
  d[17] = f.flags;
}

DetailedTimingFields UnpackDetailedTiming(const uint8_t* d) {
  DetailedTimingFields f;
  f.pixelClock10kHz = d[0] | (d[1] << 8);
  f.hActive = d[2] | ((d[4] >> 4) << 8);
  f.hBlank = d[3] | ((d[4] & 0x0F) << 8);
  f.vActive = d[5] | ((d[7] >> 4) << 8);
  f.vBlank = d[6] | ((d[7] & 0x0F) << 8);
  f.hSyncOffset = d[8] | ((d[11] >> 6) << 8);
  f.hSyncWidth = d[9] | (((d[11] >> 4) & 3) << 8);
  // Reverses the split: d[10] = 0x45 and d[11] = 0x44 give 4 | (1 << 4) = 20.
  f.vSyncOffset = (d[10] >> 4) | (((d[11] >> 2) & 3) << 4);
  f.vSyncWidth = (d[10] & 0x0F) | ((d[11] & 3) << 4);
  f.widthMm = d[12] | ((d[14] >> 4) << 8);
  f.heightMm = d[13] | ((d[14] & 0x0F) << 8);
  f.flags = d[17];
  return f;
}

void EncodeDetailedTiming(const DISPLAY_TIMING& t, uint16_t widthMm, uint16_t heightMm, uint8_t* d) {
  uint8_t flags = t.Interlaced != 0 ? kInterlaced : 0x00;
  // A polarity of 0 means none was given. If only one is set, the sync still counts as digital and
  // the other polarity reads back as negative.
  if (t.HSyncPolarity != 0 || t.VSyncPolarity != 0) {
    flags |= kDigitalSeparateSync;
    flags |= t.VSyncPolarity == DISPLAY_SYNC_POLARITY_POSITIVE ? kVSyncPositive : 0;
    flags |= t.HSyncPolarity == DISPLAY_SYNC_POLARITY_POSITIVE ? kHSyncPositive : 0;
  }
  const DetailedTimingFields fields{t.PixelClock / 10, t.HActive,     t.HBlank,     t.VActive, t.VBlank, t.HSyncOffset,
                                    t.HSyncWidth,      t.VSyncOffset, t.VSyncWidth, widthMm,   heightMm, flags};
  const std::string problem =
      DetailedTimingProblem(fields, {"PixelClock/10", "HActive", "HBlank", "VActive", "VBlank", "HSyncOffset",
                                     "HSyncWidth", "VSyncOffset", "VSyncWidth", "width (mm)", "height (mm)"});
  // Throwing before the packing leaves the caller's bytes untouched.
  if (!problem.empty()) {
    throw std::invalid_argument(problem);
  }
  PackDetailedTiming(fields, d);
}

std::optional<DISPLAY_TIMING> DecodeDetailedTiming(const uint8_t* d) {
  const DetailedTimingFields f = UnpackDetailedTiming(d);
  if (f.pixelClock10kHz == 0) {
    return std::nullopt;
  }
  DISPLAY_TIMING t{};
  // Back to kHz, without the digit lost in encoding: 148352 was stored as 14835 and returns as
  // 148350.
  t.PixelClock = f.pixelClock10kHz * 10;
  t.HActive = f.hActive;
  t.HBlank = f.hBlank;
  t.HSyncOffset = f.hSyncOffset;
  t.HSyncWidth = f.hSyncWidth;
  t.VActive = f.vActive;
  t.VBlank = f.vBlank;
  t.VSyncOffset = f.vSyncOffset;
  t.VSyncWidth = f.vSyncWidth;
  t.Interlaced = f.flags & DISPLAY_TIMING_INTERLACED;
  // Both bits must be set; one alone means another kind of sync, and the polarities then stay 0.
  if ((f.flags & kDigitalSeparateSync) == kDigitalSeparateSync) {
    t.HSyncPolarity = (f.flags & kHSyncPositive) != 0 ? DISPLAY_SYNC_POLARITY_POSITIVE : DISPLAY_SYNC_POLARITY_NEGATIVE;
    t.VSyncPolarity = (f.flags & kVSyncPositive) != 0 ? DISPLAY_SYNC_POLARITY_POSITIVE : DISPLAY_SYNC_POLARITY_NEGATIVE;
  }
  return t;
}

}  // namespace sim
