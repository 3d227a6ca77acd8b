// The CEA-861 extension block of an HDMI monitor's EDID, for monitors a
// scenario or a test describes: the data blocks an HDMI source looks at
// (video, audio, the HDMI VSDB and the HDMI Forum VSDB).
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

struct CeaExtensionDescription {
  std::vector<uint8_t> vics = {16};        // video data block (VIC 16: 1920x1080p60); none when empty
  bool audio = true;                       // basic audio: an audio data block with one LPCM descriptor
  bool hdmiVsdb = true;                    // the HDMI 1.x VSDB (OUI 00-0C-03)
  uint32_t hdmiMaxTmdsClockKhz = 0;        // its Max_TMDS_Clock (5 MHz units); 0 leaves it out
  bool hfVsdb = false;                     // the HDMI Forum VSDB (OUI C4-5D-D8), version 1
  uint32_t hfMaxTmdsCharacterRateKhz = 0;  // in 5 MHz units, at most 1275 MHz
  bool scdcPresent = true;
  bool readRequest = false;
  bool lte340Scramble = false;
};

// One 128-byte CEA-861 revision 3 extension with a valid checksum and no
// detailed timings. Throws std::invalid_argument for rates the blocks cannot
// hold.
std::vector<uint8_t> BuildCeaExtension(const CeaExtensionDescription& description);

// Appends an extension block to an EDID whose last block it becomes: the base
// block's extension count and checksum are updated.
void AppendEdidExtension(std::vector<uint8_t>& edid, const std::vector<uint8_t>& extension);

}  // namespace sim
