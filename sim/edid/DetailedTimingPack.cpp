#include "sim/edid/DetailedTimingPack.h"

namespace sim {

void PackDetailedTiming(const DetailedTimingFields& f, uint8_t* d) {
  d[0] = static_cast<uint8_t>(f.pixelClock10kHz);
  d[1] = static_cast<uint8_t>(f.pixelClock10kHz >> 8);
  d[2] = static_cast<uint8_t>(f.hActive);
  d[3] = static_cast<uint8_t>(f.hBlank);
  d[4] = static_cast<uint8_t>(((f.hActive >> 8) << 4) | (f.hBlank >> 8));
  d[5] = static_cast<uint8_t>(f.vActive);
  d[6] = static_cast<uint8_t>(f.vBlank);
  d[7] = static_cast<uint8_t>(((f.vActive >> 8) << 4) | (f.vBlank >> 8));
  d[8] = static_cast<uint8_t>(f.hSyncOffset);
  d[9] = static_cast<uint8_t>(f.hSyncWidth);
  d[10] = static_cast<uint8_t>(((f.vSyncOffset & 0x0F) << 4) | (f.vSyncWidth & 0x0F));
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
  f.vSyncOffset = (d[10] >> 4) | (((d[11] >> 2) & 3) << 4);
  f.vSyncWidth = (d[10] & 0x0F) | ((d[11] & 3) << 4);
  f.widthMm = d[12] | ((d[14] >> 4) << 8);
  f.heightMm = d[13] | ((d[14] & 0x0F) << 8);
  f.flags = d[17];
  return f;
}

}  // namespace sim
