/*
 * Builds a CEA extension block from a description and attaches such a block to an existing EDID.
 * The data blocks are gathered in a growing list first, because the header byte that says where
 * they end depends on their total size. Both functions set the checksum last, after every byte it
 * covers is final.
 */
#include "sim/sinks/HdmiEdid.h"

#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr size_t kBlockBytes = 128;
constexpr uint8_t kVideoTag = 2 << 5, kAudioTag = 1 << 5, kVendorTag = 3 << 5;

// Zero passes and encodes as 0; 340000 kHz becomes 68.
uint8_t FiveMhzUnits(uint32_t khz, const char* what) {
  if (khz % 5000 != 0 || khz / 5000 > 0xFF) {
    throw std::invalid_argument(std::string(what) + " " + std::to_string(khz) +
                                " kHz is not a multiple of 5000 kHz up to 1275000 kHz");
  }
  return static_cast<uint8_t>(khz / 5000);
}

void SetChecksum(uint8_t* block) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < kBlockBytes; i++) {
    sum += block[i];
  }
  // A sum of 496 leaves 240 modulo 256, so 16 is stored; the outer modulo turns 256 into 0.
  block[kBlockBytes - 1] = static_cast<uint8_t>((256 - sum % 256) % 256);
}

}  // namespace

std::vector<uint8_t> BuildCeaExtension(const CeaExtensionDescription& d) {
  std::vector<uint8_t> blocks;
  if (!d.vics.empty()) {
    // The length shares its byte with the tag and has five bits: 32 would turn the video tag 0x40
    // into the vendor tag 0x60.
    if (d.vics.size() > 31) {
      throw std::invalid_argument("a video data block holds at most 31 VICs");
    }
    blocks.push_back(static_cast<uint8_t>(kVideoTag | d.vics.size()));
    blocks.insert(blocks.end(), d.vics.begin(), d.vics.end());
  }
  if (d.audio) {
    // LPCM, 2 channels, 32/44.1/48 kHz, 16/20/24 bits.
    blocks.insert(blocks.end(), {static_cast<uint8_t>(kAudioTag | 3), 0x09, 0x07, 0x07});
  }
  if (d.hdmiVsdb) {
    std::vector<uint8_t> vsdb = {0x03, 0x0C, 0x00, 0x10, 0x00};  // OUI, physical address 1.0.0.0
    // The zero byte before the rate puts the rate at payload index 6, where ReadCeaBlocks looks
    // for it.
    if (d.hdmiMaxTmdsClockKhz != 0) {
      vsdb.push_back(0x00);
      vsdb.push_back(FiveMhzUnits(d.hdmiMaxTmdsClockKhz, "HDMI VSDB Max_TMDS_Clock"));
    }
    blocks.push_back(static_cast<uint8_t>(kVendorTag | vsdb.size()));
    blocks.insert(blocks.end(), vsdb.begin(), vsdb.end());
  }
  if (d.hfVsdb) {
    const uint8_t flags =
        static_cast<uint8_t>((d.scdcPresent ? 0x80 : 0) | (d.readRequest ? 0x40 : 0) | (d.lte340Scramble ? 0x08 : 0));
    const uint8_t hf[] = {
        0xD8,  0x5D, 0xC4, 0x01, FiveMhzUnits(d.hfMaxTmdsCharacterRateKhz, "HF-VSDB max TMDS character rate"),
        flags, 0x00};
    blocks.push_back(static_cast<uint8_t>(kVendorTag | sizeof(hf)));
    blocks.insert(blocks.end(), std::begin(hf), std::end(hf));
  }
  std::vector<uint8_t> block(kBlockBytes, 0);
  block[0] = 0x02;
  block[1] = 0x03;
  // The default description gives 4 + 2 + 4 + 6 = 16 and the largest possible one 56, so the copy
  // below stays inside the block.
  block[2] = static_cast<uint8_t>(4 + blocks.size());  // no detailed timings follow the data blocks
  block[3] = d.audio ? 0x40 : 0x00;                    // basic audio
  std::copy(blocks.begin(), blocks.end(), block.begin() + 4);
  SetChecksum(block.data());
  return block;
}

void AppendEdidExtension(std::vector<uint8_t>& edid, const std::vector<uint8_t>& extension) {
  if (edid.size() < kBlockBytes || edid.size() % kBlockBytes != 0 || extension.size() != kBlockBytes ||
      edid[126] == 0xFF) {
    throw std::invalid_argument("an EDID extension goes after whole 128-byte blocks, at most 255 of them");
  }
  // Sizes the EDID to what its extension count declares, so the new block lands right behind the
  // last counted one.
  edid.resize(kBlockBytes * (size_t{edid[126]} + 1));
  edid.insert(edid.end(), extension.begin(), extension.end());
  edid[126]++;
  SetChecksum(edid.data());
}

}  // namespace sim
