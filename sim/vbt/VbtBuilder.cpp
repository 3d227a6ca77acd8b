/*
 * Turns a VbtDescription into VBT bytes and converts detailed timings and PnP IDs between fields
 * and bytes. BuildVbt writes the two headers, appends what BuildBlocks returns, then fills in the
 * sizes and, last of all, the checksum over the finished bytes. BuildBlocks calls one builder per
 * block; each fills a zeroed Block at fixed offsets and has Finish complete the 3-byte frame. A
 * value that does not fit ends the build with a VbtError, so a caller gets a whole VBT or none.
 * The functions share no mutable state.
 */
#include "sim/vbt/VbtBuilder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/edid/DetailedTimingPack.h"

namespace sim::vbt {
namespace {

// Block IDs and the lengths (frame included) the builder gives them: enough
// to hold every field the driver reads for panel indices 0-15.
constexpr uint8_t kBlockFeatures = 1, kBlockChildren = 2, kBlockModes = 20, kBlockEdp = 27, kBlockEfpTimings = 28,
                  kBlockLfpOptions = 40, kBlockLfpData = 42, kBlockBacklight = 43, kBlockBootMode = 51,
                  kBlockMipiConfig = 52, kBlockMipiSequence = 53, kBlockDisplayPairs = 253;
constexpr uint32_t kPanelSlots = kPanelEntries;
constexpr uint32_t kChildEntrySize = 38;
constexpr uint32_t kChildTableOffset = 8;
constexpr uint32_t kModeEntrySize = 26;
constexpr uint32_t kMaxDisplayPairs = 15;  // entry 15 would overlap the count at offset 51

// One block under construction, its length fixed from the start. Offsets count from the ID byte,
// so the payload starts at offset 3, and bytes that no builder writes stay zero.
class Block {
 public:
  // The length includes the frame and must be at least 3, since Finish writes bytes 1 and 2.
  Block(uint8_t id, uint32_t length) : bytes_(length, 0) { bytes_[0] = id; }

  // Keeps only the low byte. A value that could be wider has to be range-checked by the caller
  // first.
  void Put8(uint32_t offset, uint32_t value) { At(offset, 1)[0] = static_cast<uint8_t>(value); }
  void Put16(uint32_t offset, uint32_t value) {
    uint8_t* p = At(offset, 2);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
  }
  void Put32(uint32_t offset, uint32_t value) {
    Put16(offset, value & 0xFFFF);
    Put16(offset + 2, value >> 16);
  }
  // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes,
  // so empty data is skipped.
  void PutBytes(uint32_t offset, const uint8_t* data, size_t length) {
    if (length != 0) {
      std::memcpy(At(offset, static_cast<uint32_t>(length)), data, length);
    }
  }
  // Sets one panel's bit in a word that the panels share, keeping the bits set before: bit 3 turns
  // 0x0001 into 0x0009. With on false the word is left alone, which leaves the bit clear because
  // the block began as zeros.
  void SetBits16(uint32_t offset, uint32_t bit, bool on) {
    if (on) {
      Put16(offset, Get16(offset) | (1u << bit));
    }
  }
  uint32_t Get16(uint32_t offset) { return At(offset, 2)[0] | (At(offset, 2)[1] << 8); }
  uint8_t& Byte(uint32_t offset) { return *At(offset, 1); }

  // The frame's size field: the bytes after the frame unless told otherwise.
  std::vector<uint8_t> Finish(std::optional<uint16_t> sizeField = std::nullopt) {
    // The frame itself is not counted: the 12-byte boot mode block stores 9. A given sizeField
    // replaces just this number; the block keeps its real bytes. It is 16 bits wide, so the limit
    // below can only be hit by a computed size.
    uint32_t size = sizeField ? *sizeField : static_cast<uint32_t>(bytes_.size() - 3);
    if (size > 0xFFFF) {
      throw VbtError("block " + std::to_string(bytes_[0]) + " is too large (" + std::to_string(size) + " bytes)");
    }
    bytes_[1] = static_cast<uint8_t>(size);
    bytes_[2] = static_cast<uint8_t>(size >> 8);
    return bytes_;
  }

 private:
  // Each access goes through this bounds check, so an offset that disagrees with the length passed
  // to the constructor throws instead of writing past the buffer.
  uint8_t* At(uint32_t offset, uint32_t width) {
    if (offset + width > bytes_.size()) {
      throw VbtError("internal: field at offset " + std::to_string(offset) + " outside block " +
                     std::to_string(bytes_[0]));
    }
    return bytes_.data() + offset;
  }
  std::vector<uint8_t> bytes_;
};

void Check(bool ok, const std::string& message) {
  if (!ok) {
    throw VbtError(message);
  }
}

// Guards values that are packed next to others in a byte or word, where an extra bit would spill
// into the neighbour. With 6 bits, 63 passes and 64 throws. bits must stay below 32 for the shift
// to be defined.
void CheckBits(uint32_t value, uint32_t bits, const std::string& field) {
  Check(value < (1u << bits),
        field + " = " + std::to_string(value) + " does not fit in " + std::to_string(bits) + " bits");
}

uint8_t Flag(bool on, uint8_t mask) { return on ? mask : 0; }

std::vector<uint8_t> BuildFeatures(const Features& f) {
  Block b(kBlockFeatures, 8);
  b.Put8(4, Flag(f.bootToDviKvmr, 0x01) | Flag(f.dynamicCdClock, 0x40) | Flag(f.hotplug, 0x80));
  b.Put8(5, Flag(f.rotate180, 0x04));
  b.Put8(7, Flag(f.downspreadPanel, 0x08) | Flag(f.downspreadDongle, 0x20));
  return b.Finish();
}

// Entries follow each other from offset 8, 38 bytes apart, so entry 2 starts at 84. The entry size
// is also stored in byte 3. The number of children is not limited here, only by the size checks in
// Finish and BuildVbt.
std::vector<uint8_t> BuildChildren(const std::vector<ChildDevice>& children) {
  Block b(kBlockChildren, kChildTableOffset + kChildEntrySize * static_cast<uint32_t>(children.size()));
  b.Put8(3, kChildEntrySize);
  for (size_t i = 0; i < children.size(); i++) {
    const ChildDevice& c = children[i];
    const std::string name = "child_devices[" + std::to_string(i) + "]";
    CheckBits(c.onBoardRedriverSettings, 6, name + ".on_board_redriver.settings");
    CheckBits(c.onDockRedriverSettings, 6, name + ".on_dock_redriver.settings");
    CheckBits(c.hdmiLevelShifter, 5, name + ".hdmi_level_shifter");
    CheckBits(c.hdmiMaxDataRate, 3, name + ".hdmi_max_data_rate");
    const uint32_t e = kChildTableOffset + kChildEntrySize * static_cast<uint32_t>(i);
    b.Put16(e + 0, c.handle);
    b.Put16(e + 2, c.deviceType);
    // The present flag sits in bit 6, right above the settings; the 6-bit checks above keep the
    // settings from switching it on.
    b.Put8(e + 5, Flag(c.onBoardRedriverPresent, 0x40) | c.onBoardRedriverSettings);
    b.Put8(e + 6, Flag(c.onDockRedriverPresent, 0x40) | c.onDockRedriverSettings);
    // Level shifter in bits 0-4, data rate in bits 5-7: shifter 3 with rate 2 gives 0x43.
    b.Put8(e + 7, c.hdmiLevelShifter | (c.hdmiMaxDataRate << 5));
    b.Put8(e + 10, Flag(c.noEdidNeeded, 0x01));
    b.Put8(e + 16, c.port);
    b.Put8(e + 19, c.ddcPin);
    b.Put8(e + 23, Flag(c.routing, 0x01) | Flag(c.laneReversal, 0x02) | Flag(c.hpdInversion, 0x10));
    b.Put8(e + 25, c.auxChannel);
    b.Put8(e + 33, Flag(c.typeC, 0x01) | Flag(c.flx, 0x02));
  }
  return b.Finish();
}

// The count is a single byte, hence the limit of 255. An empty list still gives a block, with
// count 0.
std::vector<uint8_t> BuildModes(const std::vector<ExtraMode>& modes) {
  Check(modes.size() <= 0xFF, "modes: at most 255 entries");
  Block b(kBlockModes, 4 + kModeEntrySize * static_cast<uint32_t>(modes.size()));
  b.Put8(3, static_cast<uint32_t>(modes.size()));
  for (size_t i = 0; i < modes.size(); i++) {
    const uint32_t e = 4 + kModeEntrySize * static_cast<uint32_t>(i);
    b.Put8(e + 1, Flag(modes[i].enabled, 0x04));
    b.Put8(e + 2, modes[i].displayMask);
    b.Put16(e + 3, modes[i].width);
    b.Put16(e + 5, modes[i].height);
  }
  return b.Finish();
}

// The codes fit in two bits, so the depths of 16 panels fill one 32-bit word in BuildEdp.
uint32_t ColorDepthCode(uint32_t bpp, const std::string& field) {
  switch (bpp) {
    case 18: return 0;
    case 24: return 1;
    case 30: return 2;
    case 36: return 3;
    default: throw VbtError(field + " = " + std::to_string(bpp) + ": must be 18, 24, 30 or 36");
  }
}

// Holds per-panel tables, each with room for 16 panels, and words in which every panel owns a few
// bits. A panel without eDP data is skipped and its fields stay zero, which in the colour depth
// word reads as the code for 18 bpp.
std::vector<uint8_t> BuildEdp(const std::map<uint8_t, Panel>& panels) {
  Block b(kBlockEdp, 285 + kPanelSlots);
  uint32_t colorDepths = 0;
  uint64_t swingTables = 0;
  for (const auto& [idx, panel] : panels) {
    if (!panel.edp) {
      continue;
    }
    const EdpPanel& e = *panel.edp;
    const std::string name = "panels[" + std::to_string(idx) + "].edp";
    CheckBits(e.swingTable, 4, name + ".swing_table");
    CheckBits(e.fltRateCode, 4, name + ".fast_link_training.rate_code");
    CheckBits(e.fltLaneCode, 4, name + ".fast_link_training.lane_code");
    CheckBits(e.fltPreEmphasis, 4, name + ".fast_link_training.pre_emphasis");
    CheckBits(e.fltVoltageSwing, 4, name + ".fast_link_training.voltage_swing");
    CheckBits(e.startPreEmphasis, 4, name + ".start_levels.pre_emphasis");
    CheckBits(e.startVoltageSwing, 4, name + ".start_levels.voltage_swing");
    // Ten bytes of power timings per panel: panel 15 occupies 153 to 162, just before the colour
    // depth word at 163.
    const uint32_t t = 3 + 10 * idx;
    b.Put16(t + 0, e.t3);
    b.Put16(t + 2, e.t8);
    b.Put16(t + 4, e.t9);
    b.Put16(t + 6, e.t10);
    b.Put16(t + 8, e.t12);
    // Two bits per panel: 24 bpp on panel 2 adds 1 << 4 = 0x10.
    colorDepths |= ColorDepthCode(e.colorDepthBpp, name + ".color_depth") << (2 * idx);
    b.Put16(167 + 2 * idx, e.fltRateCode | (e.fltLaneCode << 4) | (e.fltPreEmphasis << 8) | (e.fltVoltageSwing << 12));
    b.SetBits16(205, idx, e.t3Optimization);
    // Four bits for each of 16 panels need 64 bits. The cast has to come before the shift, which
    // reaches 60 for panel 15 and would be undefined on an int.
    swingTables |= static_cast<uint64_t>(e.swingTable) << (4 * idx);
    b.SetBits16(215, idx, e.fastLinkTraining);
    b.Put16(219 + 4 * idx, e.pwmOnToBacklight);
    b.Put16(221 + 4 * idx, e.backlightToPwmOff);
    b.SetBits16(283, idx, e.vbtStartLevels);
    b.Put8(285 + idx, e.startPreEmphasis | (e.startVoltageSwing << 4));
  }
  // The collected words are written after the loop, once all panels have added their bits. The
  // 64-bit swing table word goes out low half first.
  b.Put32(163, colorDepths);
  b.Put32(207, static_cast<uint32_t>(swingTables));
  b.Put32(211, static_cast<uint32_t>(swingTables >> 32));
  return b.Finish();
}

std::vector<uint8_t> BuildEfpTimings(const std::array<Dtd, 4>& timings) {
  Block b(kBlockEfpTimings, 3 + 18 * 4);
  for (uint32_t i = 0; i < 4; i++) {
    auto dtd = EncodeDtd(timings[i]);
    b.PutBytes(3 + 18 * i, dtd.data(), dtd.size());
  }
  return b.Finish();
}

// The panel index is written unchecked and need not have an entry in d.panels. The downspread
// flags share one 16-bit word, one bit per panel index.
std::vector<uint8_t> BuildLfpOptions(const VbtDescription& d) {
  Block b(kBlockLfpOptions, 13);
  b.Put8(3, d.panelIndex);
  b.Put8(5, Flag(d.panelEdidRead, 0x40));
  for (const auto& [idx, panel] : d.panels) {
    b.SetBits16(11, idx, panel.downspread);
  }
  return b.Finish();
}

// Three tables in a row: 66-byte panel entries from offset 3, 13-byte names from 1059 (3 + 16 *
// 66) and one overlap byte per panel from 1285. Within an entry the timing takes bytes 38-55 and
// the PnP ID bytes 56-65, which ends the entry.
std::vector<uint8_t> BuildLfpData(const std::map<uint8_t, Panel>& panels) {
  Block b(kBlockLfpData, 1285 + kPanelSlots);
  for (const auto& [idx, panel] : panels) {
    const uint32_t e = 3 + 66 * idx;
    auto dtd = EncodeDtd(panel.timing);
    b.PutBytes(e + 38, dtd.data(), dtd.size());
    auto pnp = EncodePnpId(panel.pnpId);
    b.PutBytes(e + 56, pnp.data(), pnp.size());
    Check(panel.name.size() <= 13, "panels[" + std::to_string(idx) + "].name is longer than 13 characters");
    std::array<uint8_t, 13> name;
    name.fill(' ');
    std::memcpy(name.data(), panel.name.data(), panel.name.size());
    // A short name ends in a newline followed by spaces: "ABC" becomes the three letters, the
    // newline and nine spaces. A name of 13 characters fills the field and gets no terminator.
    if (panel.name.size() < name.size()) {
      name[panel.name.size()] = '\n';
    }
    b.PutBytes(1059 + 13 * idx, name.data(), name.size());
    b.Put8(1285 + idx, panel.pixelOverlap);
  }
  return b.Finish();
}

// The 6-byte entries run from offset 4 to 99, then come one brightness byte per panel from 100 and
// one PWM byte per panel from 116. The last two bytes of each entry stay zero.
std::vector<uint8_t> BuildBacklight(const std::map<uint8_t, Panel>& panels) {
  Block b(kBlockBacklight, 116 + kPanelSlots);
  b.Put8(3, 6);  // entry size
  for (const auto& [idx, panel] : panels) {
    const Backlight& l = panel.backlight;
    const std::string name = "panels[" + std::to_string(idx) + "].backlight";
    CheckBits(l.controlMethod, 2, name + ".control_method");
    CheckBits(l.pwmSource, 4, name + ".pwm_source");
    CheckBits(l.pwmController, 4, name + ".pwm_controller");
    const uint32_t e = 4 + 6 * idx;
    b.Put8(e + 0, l.controlMethod | Flag(l.inverterPolarity, 0x04));
    b.Put16(e + 1, l.pwmFrequencyHz);
    b.Put8(e + 3, l.minBrightness);
    b.Put8(100 + idx, l.currentBrightness);
    b.Put8(116 + idx, l.pwmSource | (l.pwmController << 4));
  }
  return b.Finish();
}

std::vector<uint8_t> BuildBootMode(uint32_t width, uint32_t height) {
  Block b(kBlockBootMode, 12);
  b.Put8(3, 1);
  b.Put32(4, width);
  b.Put32(8, height);
  return b.Finish();
}

// Six 122-byte records start at offset 3, their power timings at 735 (3 + 6 * 122) and the PWM
// delays at 795. A seventh record would run into the timings, hence the index check.
std::vector<uint8_t> BuildMipiConfig(const std::map<uint8_t, Panel>& panels) {
  Block b(kBlockMipiConfig, 795 + 4 * kPanelSlots);
  for (const auto& [idx, panel] : panels) {
    if (!panel.mipi) {
      continue;
    }
    const MipiPanel& m = *panel.mipi;
    const std::string name = "panels[" + std::to_string(idx) + "].mipi";
    Check(idx < kMipiPanelRecords, name + ": block 52 holds MIPI records for panel indices 0 to 5 only");
    Check(m.configBytes.size() <= 122, name + ".config_hex holds more than 122 bytes");
    const uint32_t c = 3 + 122 * idx;
    // The raw bytes go in first so that the optional fields below overwrite them; a field that is
    // not set keeps what the raw bytes say.
    b.PutBytes(c, m.configBytes.data(), m.configBytes.size());
    if (m.panelId) {
      b.Put16(c + 0, *m.panelId);
    }
    if (m.colorFormat) {
      CheckBits(*m.colorFormat, 4, name + ".color_format");
      // The colour format is bits 10-13 of the 32-bit word at record offset 2. Only those bits are
      // replaced: format 3 puts 0xC00 there and leaves the rest of the word as it was.
      uint32_t word = b.Get16(c + 2) | (b.Get16(c + 4) << 16);
      word = (word & ~(0xFu << 10)) | (static_cast<uint32_t>(*m.colorFormat) << 10);
      b.Put32(c + 2, word);
    }
    if (m.dataLanes) {
      Check(*m.dataLanes >= 1 && *m.dataLanes <= 4, name + ".data_lanes must be 1 to 4");
      // Bits 2-3 hold the lane count minus one, so 4 lanes are stored as 0xC and the other bits
      // survive.
      b.Put16(c + 6, (b.Get16(c + 6) & ~0xCu) | ((*m.dataLanes - 1u) << 2));
    }
    for (uint32_t i = 0; i < 5; i++) {
      b.Put16(735 + 10 * idx + 2 * i, m.powerTimings[i]);
    }
    b.Put16(795 + 4 * idx, m.pwmDelays[0]);
    b.Put16(797 + 4 * idx, m.pwmDelays[1]);
  }
  return b.Finish();
}

std::vector<uint8_t> BuildMipiSequences(const MipiSequences& s) {
  if (s.version >= 3) {
    // From version 3 the size is the u32 at offset 4; the 16-bit field keeps
    // what fits.
    Block b(kBlockMipiSequence, 8 + static_cast<uint32_t>(s.data.size()));
    b.Put8(3, s.version);
    b.Put32(4, static_cast<uint32_t>(s.data.size()));
    b.PutBytes(8, s.data.data(), s.data.size());
    // The regular size would be the data plus 5, for the version byte and the u32. Taking the
    // minimum before the cast stores 0xFFFF for larger data instead of a wrapped-around number.
    return b.Finish(static_cast<uint16_t>(std::min<size_t>(0xFFFF, s.data.size() + 5)));
  }
  Block b(kBlockMipiSequence, 4 + static_cast<uint32_t>(s.data.size()));
  b.Put8(3, s.version);
  b.PutBytes(4, s.data.data(), s.data.size());
  return b.Finish();
}

// Entries lie 3 bytes apart, a at 4 + 3 * i and b right behind it, so entry 14 uses offsets 46 and
// 47. The block is 53 bytes long however many pairs there are, and countField may state a count
// that differs from the entries written.
std::vector<uint8_t> BuildDisplayPairs(const std::vector<DisplayPair>& pairs, std::optional<uint16_t> countField) {
  Check(pairs.size() <= kMaxDisplayPairs, "display_pairs: at most 15 entries fit before the count at offset 51");
  Block b(kBlockDisplayPairs, 53);
  for (size_t i = 0; i < pairs.size(); i++) {
    b.Put8(4 + 3 * static_cast<uint32_t>(i), pairs[i].a);
    b.Put8(5 + 3 * static_cast<uint32_t>(i), pairs[i].b);
  }
  b.Put16(51, countField ? *countField : static_cast<uint32_t>(pairs.size()));
  return b.Finish();
}

bool HasEdpPanel(const VbtDescription& d) {
  return std::any_of(d.panels.begin(), d.panels.end(), [](const auto& p) { return p.second.edp.has_value(); });
}

bool HasMipiPanel(const VbtDescription& d) {
  return std::any_of(d.panels.begin(), d.panels.end(), [](const auto& p) { return p.second.mipi.has_value(); });
}

// Builds the described blocks in ascending ID order, drops the omitted ones and appends the raw
// blocks. Optional blocks appear when their data is set; the eDP and MIPI blocks need at least one
// panel with such data.
std::vector<std::vector<uint8_t>> BuildBlocks(const VbtDescription& d) {
  for (const auto& [idx, panel] : d.panels) {
    // Checked before any builder runs, because their offsets and bit shifts rely on indices 0 to
    // 15.
    Check(idx < kPanelSlots, "panels: index " + std::to_string(idx) + " is above 15");
  }
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> blocks;
  blocks.emplace_back(kBlockFeatures, BuildFeatures(d.features));
  blocks.emplace_back(kBlockChildren, BuildChildren(d.childDevices));
  if (d.modes) {
    blocks.emplace_back(kBlockModes, BuildModes(*d.modes));
  }
  if (HasEdpPanel(d)) {
    blocks.emplace_back(kBlockEdp, BuildEdp(d.panels));
  }
  if (d.efpTimings) {
    blocks.emplace_back(kBlockEfpTimings, BuildEfpTimings(*d.efpTimings));
  }
  // Written even without panels, since it also carries the panel index and the EDID read flag.
  blocks.emplace_back(kBlockLfpOptions, BuildLfpOptions(d));
  if (!d.panels.empty()) {
    blocks.emplace_back(kBlockLfpData, BuildLfpData(d.panels));
    blocks.emplace_back(kBlockBacklight, BuildBacklight(d.panels));
  }
  if (d.bootMode) {
    blocks.emplace_back(kBlockBootMode, BuildBootMode(d.bootMode->first, d.bootMode->second));
  }
  if (HasMipiPanel(d)) {
    blocks.emplace_back(kBlockMipiConfig, BuildMipiConfig(d.panels));
  }
  if (d.mipiSequences) {
    blocks.emplace_back(kBlockMipiSequence, BuildMipiSequences(*d.mipiSequences));
  }
  if (d.displayPairs) {
    blocks.emplace_back(kBlockDisplayPairs, BuildDisplayPairs(*d.displayPairs, d.displayPairCountField));
  }
  std::vector<std::vector<uint8_t>> result;
  for (auto& [id, bytes] : blocks) {
    // Omitted blocks have already been built by now, so bad values in them still throw.
    if (std::find(d.omitBlocks.begin(), d.omitBlocks.end(), id) == d.omitBlocks.end()) {
      result.push_back(std::move(bytes));
    }
  }
  // omitBlocks does not apply here: omitting an ID and adding a raw block with the same ID swaps
  // the block's content.
  for (const RawBlock& raw : d.extraBlocks) {
    Block b(raw.id, 3 + static_cast<uint32_t>(raw.bytes.size()));
    b.PutBytes(3, raw.bytes.data(), raw.bytes.size());
    result.push_back(b.Finish(raw.sizeField));
  }
  return result;
}

// Has no bounds check, unlike Block::Put16. The calls in BuildVbt stay within the two headers,
// which exist from the start.
void PutLe16(std::vector<uint8_t>& v, size_t offset, uint32_t value) {
  v[offset] = static_cast<uint8_t>(value);
  v[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::vector<uint8_t> BuildVbt(const VbtDescription& d) {
  std::vector<uint8_t> vbt(kFirstBlockOffset, 0);
  // VBT header: signature text, version, header size, VBT size, checksum,
  // BDB offset.
  const std::string signature = d.signature.value_or("$VBT TAVIX BRENLOW");
  // The text field ends where the version starts, at 0x14. A shorter signature leaves zeros behind
  // it.
  Check(!signature.empty() && signature.size() <= 20, "signature must be 1 to 20 characters");
  std::memcpy(vbt.data(), signature.data(), signature.size());
  PutLe16(vbt, 0x14, 100);
  PutLe16(vbt, 0x16, kVbtHeaderSize);
  // The BDB header directly follows the VBT header, so its offset equals that header's size; 0x30
  // fits in the low byte and the rest stays zero.
  vbt[0x1C] = static_cast<uint8_t>(kVbtHeaderSize);
  // BDB header.
  std::memcpy(vbt.data() + kVbtHeaderSize, "BIOS_DATA_BLOCK ", 16);
  PutLe16(vbt, kVbtHeaderSize + 0x10, d.bdbVersion);
  PutLe16(vbt, kVbtHeaderSize + 0x12, kBdbHeaderSize);
  // Blocks are joined without padding, by their real lengths and not by their size fields.
  for (const auto& block : BuildBlocks(d)) {
    vbt.insert(vbt.end(), block.begin(), block.end());
  }
  // Has to come before the sizes below are cut to 16 bits.
  Check(vbt.size() <= 0xFFFF, "the VBT would be " + std::to_string(vbt.size()) + " bytes; at most 65535 fit");
  // Counts from the BDB header on: a VBT of 1000 bytes stores 952 here.
  PutLe16(vbt, kVbtHeaderSize + 0x14, static_cast<uint32_t>(vbt.size() - kVbtHeaderSize));
  PutLe16(vbt, 0x18, d.vbtSizeField.value_or(static_cast<uint16_t>(vbt.size())));
  // Checksum: all bytes add up to 0.
  uint8_t sum = 0;
  // Must stay the last step, as any later change would break the sum. The checksum byte is still 0
  // while it is summed, and an overridden size or signature is included. A sum of 0x30 gives 0xD0;
  // a sum of 0 gives 0x100, which the cast turns into 0.
  for (uint8_t byte : vbt) {
    sum = static_cast<uint8_t>(sum + byte);
  }
  vbt[0x1A] = static_cast<uint8_t>(0x100 - sum);
  return vbt;
}

// The clock is stored in 10 kHz steps and the division drops the remainder: 148505 kHz is stored
// as 14850. With both sync polarities positive and no interlacing the flags are 0x1E.
std::array<uint8_t, 18> EncodeDtd(const Dtd& t) {
  // Digital separate sync with the given polarities.
  const auto flags = static_cast<uint8_t>((t.interlaced ? 0x80 : 0) | 0x18 | (t.vSyncPositive ? 0x04 : 0) |
                                          (t.hSyncPositive ? 0x02 : 0));
  const DetailedTimingFields fields{t.pixelClockKhz / 10, t.hActive,    t.hBlank,      t.vActive,    t.vBlank,
                                    t.hSyncOffset,        t.hSyncWidth, t.vSyncOffset, t.vSyncWidth, t.widthMm,
                                    t.heightMm,           flags};
  // The names must stay in the order of the fields above, so that a message points at the right
  // one. The flags, last in the list, have no name.
  const std::string problem = DetailedTimingProblem(
      fields, {"timing.pixel_clock_khz/10", "timing.hactive", "timing.hblank", "timing.vactive", "timing.vblank",
               "timing.hsync_offset", "timing.hsync_width", "timing.vsync_offset", "timing.vsync_width",
               "timing.width_mm", "timing.height_mm"});
  Check(problem.empty(), problem);
  std::array<uint8_t, 18> b{};
  PackDetailedTiming(fields, b.data());
  return b;
}

// The reverse of EncodeDtd, except that the clock comes back as a multiple of 10 kHz and only
// three flag bits are kept. A descriptor with another sync type is therefore encoded again as
// digital separate sync.
Dtd DecodeDtd(const uint8_t* b) {
  const DetailedTimingFields f = UnpackDetailedTiming(b);
  Dtd t;
  t.pixelClockKhz = f.pixelClock10kHz * 10;
  t.hActive = static_cast<uint16_t>(f.hActive);
  t.hBlank = static_cast<uint16_t>(f.hBlank);
  t.vActive = static_cast<uint16_t>(f.vActive);
  t.vBlank = static_cast<uint16_t>(f.vBlank);
  t.hSyncOffset = static_cast<uint16_t>(f.hSyncOffset);
  t.hSyncWidth = static_cast<uint16_t>(f.hSyncWidth);
  t.vSyncOffset = static_cast<uint16_t>(f.vSyncOffset);
  t.vSyncWidth = static_cast<uint16_t>(f.vSyncWidth);
  t.widthMm = static_cast<uint16_t>(f.widthMm);
  t.heightMm = static_cast<uint16_t>(f.heightMm);
  t.interlaced = (f.flags & 0x80) != 0;
  t.vSyncPositive = (f.flags & 0x04) != 0;
  t.hSyncPositive = (f.flags & 0x02) != 0;
  return t;
}

std::array<uint8_t, 10> EncodePnpId(const PnpId& p) {
  Check(p.manufacturer.size() == 3 &&
            std::all_of(p.manufacturer.begin(), p.manufacturer.end(), [](char c) { return c >= 'A' && c <= 'Z'; }),
        "pnp_id.manufacturer must be three capital letters, not \"" + p.manufacturer + "\"");
  // The year is one byte counted from 1990, and 1990 + 255 = 2245.
  Check(p.year >= 1990 && p.year <= 2245, "pnp_id.year must be 1990 to 2245");
  std::array<uint8_t, 10> b{};
  // Five bits per letter with A as 1: "ABC" packs to 0x0443 and is stored as 04 43. Product and
  // serial below are little-endian instead.
  const uint32_t packed =
      ((p.manufacturer[0] - 'A' + 1) << 10) | ((p.manufacturer[1] - 'A' + 1) << 5) | (p.manufacturer[2] - 'A' + 1);
  b[0] = static_cast<uint8_t>(packed >> 8);  // big-endian, as in an EDID
  b[1] = static_cast<uint8_t>(packed);
  b[2] = static_cast<uint8_t>(p.product);
  b[3] = static_cast<uint8_t>(p.product >> 8);
  for (int i = 0; i < 4; i++) {
    b[4 + i] = static_cast<uint8_t>(p.serial >> (8 * i));
  }
  b[8] = p.week;
  b[9] = static_cast<uint8_t>(p.year - 1990);
  return b;
}

// Accepts any 10 bytes without throwing. A letter code outside 1-26 becomes '?', which EncodePnpId
// would refuse.
PnpId DecodePnpId(const uint8_t* b) {
  PnpId p;
  const uint32_t packed = (b[0] << 8) | b[1];
  // A new PnpId already holds a default manufacturer, and the loop appends to the string.
  p.manufacturer.clear();
  for (int shift : {10, 5, 0}) {
    uint32_t letter = (packed >> shift) & 0x1F;
    p.manufacturer.push_back(letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?');
  }
  p.product = static_cast<uint16_t>(b[2] | (b[3] << 8));
  // The top byte is cast first because shifting it by 24 as an int could reach the sign bit.
  p.serial = static_cast<uint32_t>(b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24));
  p.week = b[8];
  p.year = static_cast<uint16_t>(1990 + b[9]);
  return p;
}

}  // namespace sim::vbt
