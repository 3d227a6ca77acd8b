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
  d[11] = static_cast<uint8_t>(((f.hSyncOffset >> 8) << 6) | ((f.hSyncWidth >> 8) << 4) |
                               ((f.vSyncOffset >> 4) << 2) | (f.vSyncWidth >> 4));
  d[12] = static_cast<uint8_t>(f.widthMm);
  d[13] = static_cast<uint8_t>(f.heightMm);
  d[14] = static_cast<uint8_t>(((f.widthMm >> 8) << 4) | (f.heightMm >> 8));
  d[15] = 0;
  d[16] = 0;
  d[17] = f.flags;
}

}  // namespace sim
