/*
 * Decodes an EDID base block into an ordered JSON report and renders that report as text.
 * DecodeEdid joins two sources: fields read here directly from the bytes, and answers from the
 * driver's own functions, which run under a log capture so that their messages can be put beside
 * the result. On request it also has the driver build a synthetic block from the first detailed
 * timing and decodes that with the same descriptor code. FormatEdidReport works from the JSON
 * alone, so the key names and the presence or absence of a key are the contract between the two
 * halves.
 */
#include "sim/tooling/EdidDecode.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "gal/edid/Edid.h"
#include "sim/common/Hex.h"
#include "sim/edid/DetailedTimingPack.h"
#include "sim/tooling/DriverLog.h"

namespace sim {

namespace {

using nlohmann::ordered_json;

// Ties a tool-side display type to its name and to the two numbers the driver's depth queries
// take.
struct TypeInfo {
  EdidDisplayType type;
  const char* name;
  uint64_t deviceClass;  // 3 external connector, 4 built-in panel
  uint32_t displayType;  // the driver's display type number
};

// The order matters twice: the report lists its displays in this order, and the first entry is
// what Info falls back to.
constexpr TypeInfo kTypes[] = {
    {EdidDisplayType::Edp, "edp", 4, 1}, {EdidDisplayType::Dp, "dp", 3, 3},     {EdidDisplayType::Hdmi, "hdmi", 3, 2},
    {EdidDisplayType::Dvi, "dvi", 3, 4}, {EdidDisplayType::Mipi, "mipi", 4, 5},
};

// Gives the edp entry for a value that is not in the table, so the reference is valid for any
// input.
const TypeInfo& Info(EdidDisplayType type) {
  for (const TypeInfo& info : kTypes) {
    if (info.type == type) {
      return info;
    }
  }
  return kTypes[0];
}

// The four 18-byte descriptors lie back to back: 0x36 + 18 = 0x48, and the last one ends just
// before 0x7E.
constexpr unsigned kDescriptorOffsets[4] = {0x36, 0x48, 0x5A, 0x6C};

// Runs a driver function and adds the log lines it writes to `lines`.
template <typename F>
auto WithDriverLog(std::vector<std::string>& lines, F&& body) {
  // The capture lasts until this function returns, so only lines logged by the body land in it.
  // They are appended, which lets several calls share one log. The body must return a value, and
  // if it throws, its lines are dropped while the earlier sink is still restored.
  DriverLogCapture log;
  auto result = body();
  lines.insert(lines.end(), log.Lines().begin(), log.Lines().end());
  return result;
}

std::string DescriptorText(const uint8_t* d) {
  std::string text;
  // The text takes bytes 5 to 17, at most 13 characters, and a line feed ends it early.
  // Unprintable bytes become dots so that the report stays readable, and the padding spaces at the
  // end are trimmed below.
  for (int i = 5; i < 18 && d[i] != 0x0A; i++) {
    text += (d[i] >= 0x20 && d[i] < 0x7F) ? static_cast<char>(d[i]) : '.';
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// The rate of what the descriptor's vertical fields count: frames, or for an
// interlaced timing fields (VActive and VBlank are then a field's lines, so
// 1920x540i at 74.25 MHz is 60.05 Hz, not twice that).
unsigned long long RefreshMilliHz(const DISPLAY_TIMING& t) {
  // The 0ULL terms widen each sum before the multiplication, so large blanking values cannot
  // overflow a narrower type.
  unsigned long long total = (0ULL + t.HActive + t.HBlank) * (0ULL + t.VActive + t.VBlank);
  // An all-zero geometry would divide by zero, so it reports a rate of 0.
  if (total == 0) {
    return 0;
  }
  // The pixel clock is in kHz, so a factor of 1,000,000 gives millihertz. For example 148500 kHz
  // over 2200 x 1125 = 2475000 pixels gives 60000, which is 60 Hz. The division truncates.
  return t.PixelClock * 1000000ULL / total;
}

ordered_json RangeLimits(const uint8_t* d) {
  // Byte 4 carries +255 offsets for rates above 255 (EDID 1.4).
  unsigned flags = d[4];
  // Each pair of flag bits covers one axis: the upper bit raises the maximum, and the minimum is
  // raised only when both bits are set. With flags 0x02, a VMax byte of 45 reads as 300 while VMin
  // stays as stored. The pixel clock byte counts tens of MHz, so 17 means 170.
  return {{"VMin", d[5] + ((flags & 0x03) == 0x03 ? 255 : 0)},
          {"VMax", d[6] + ((flags & 0x02) != 0 ? 255 : 0)},
          {"HMin", d[7] + ((flags & 0x0C) == 0x0C ? 255 : 0)},
          {"HMax", d[8] + ((flags & 0x08) != 0 ? 255 : 0)},
          {"MaxPixelClockMHz", d[9] * 10}};
}

const char* DisplayDescriptorKind(uint8_t tag) {
  switch (tag) {
    case 0xFF: return "SerialNumber";
    case 0xFE: return "Text";
    case 0xFD: return "RangeLimits";
    case 0xFC: return "ProductName";
    case 0xFB: return "WhitePoint";
    case 0xFA: return "StandardTimings";
    case 0xF9: return "ColorManagement";
    case 0xF8: return "CvtTimingCodes";
    case 0xF7: return "EstablishedTimingsIII";
    case 0x10: return "Dummy";
  }
  return tag <= 0x0F ? "Manufacturer" : "Reserved";
}

// The index is 1-based, as the report shows it, and must be 1 to 4 because it also selects the
// offset. The pointer must lead to 18 readable bytes. Which keys are set depends on the kind, and
// FormatDescriptor picks its layout by those keys.
ordered_json DecodeDescriptor(const uint8_t* d, int index) {
  ordered_json j{{"Index", index}, {"Offset", kDescriptorOffsets[index - 1]}};
  // The timing test comes first because byte 3 is a tag only in a descriptor that holds no timing.
  if (auto timing = DecodeDetailedTiming(d)) {
    j["Kind"] = "DetailedTiming";
    j["Timing"] = TimingToJson(*timing);
    j["RefreshRateMilliHz"] = RefreshMilliHz(*timing);
    const DetailedTimingFields fields = UnpackDetailedTiming(d);
    j["HImageSizeMm"] = fields.widthMm;
    j["VImageSizeMm"] = fields.heightMm;
    return j;
  }
  uint8_t tag = d[3];
  // Without this test an all-zero descriptor would be taken for tag 0 and reported as a
  // manufacturer descriptor.
  if (std::all_of(d, d + 18, [](uint8_t byte) { return byte == 0; })) {
    j["Kind"] = "Unused";
    return j;
  }
  j["Kind"] = DisplayDescriptorKind(tag);
  j["Tag"] = tag;
  // Only text and range limits are decoded further; other kinds are reported by kind and tag
  // alone.
  if (tag == 0xFF || tag == 0xFE || tag == 0xFC) {
    j["Text"] = DescriptorText(d);
  } else if (tag == 0xFD) {
    j["RangeLimits"] = RangeLimits(d);
  }
  return j;
}

struct EstablishedMode {
  unsigned h, v, hz;
  bool interlaced;
};

// Bits 7..0 of byte 0x23, 7..0 of 0x24, then bit 7 of 0x25.
constexpr EstablishedMode kEstablished[17] = {
    {720, 400, 70, false},  {720, 400, 88, false},  {640, 480, 60, false},  {640, 480, 67, false},
    {640, 480, 72, false},  {640, 480, 75, false},  {800, 600, 56, false},  {800, 600, 60, false},
    {800, 600, 72, false},  {800, 600, 75, false},  {832, 624, 75, false},  {1024, 768, 87, true},
    {1024, 768, 60, false}, {1024, 768, 70, false}, {1024, 768, 75, false}, {1280, 1024, 75, false},
    {1152, 870, 75, false},
};

ordered_json EstablishedTimings(const uint8_t* e) {
  ordered_json list = ordered_json::array();
  for (int i = 0; i < 17; i++) {
    // Bits are read from the highest down, in step with the table. For i = 9 this tests mask 0x40
    // of byte 0x24, which stands for 800x600 at 75 Hz; i = 16 reaches bit 7 of byte 0x25.
    if ((e[0x23 + i / 8] & (0x80u >> (i % 8))) != 0) {
      const EstablishedMode& m = kEstablished[i];
      list.push_back({{"HActive", m.h}, {"VActive", m.v}, {"RefreshRate", m.hz}, {"Interlaced", m.interlaced}});
    }
  }
  return list;
}

ordered_json StandardTimings(const uint8_t* e) {
  // Aspect ratio by bits 7:6 of the second byte, as the driver's mode
  // manager reads them: 16:10, 4:3, 5:4, 16:9.
  static constexpr unsigned kAspect[4][2] = {{16, 10}, {4, 3}, {5, 4}, {16, 9}};
  ordered_json list = ordered_json::array();
  for (int i = 0; i < 8; i++) {
    unsigned b0 = e[0x26 + 2 * i];
    unsigned b1 = e[0x27 + 2 * i];
    // Both 01 01 and a zero first byte count as an empty slot; decoding them would list modes the
    // monitor never declared.
    if (b0 == 0x00 || (b0 == 0x01 && b1 == 0x01)) {
      continue;  // unused slot
    }
    // The first byte stores width / 8 - 31, and the second holds the aspect ratio above a rate
    // stored less 60. Bytes D1 C0 give (209 + 31) * 8 = 1920, aspect entry 3 (16:9) and so 1080
    // lines, at 0 + 60 Hz. The height is rounded down.
    unsigned h = (b0 + 31) * 8;
    const unsigned* a = kAspect[b1 >> 6];
    list.push_back({{"HActive", h}, {"VActive", h * a[1] / a[0]}, {"RefreshRate", (b1 & 0x3F) + 60}});
  }
  return list;
}

std::string ManufacturerId(const uint8_t* e) {
  // Three 5-bit letters are packed into a big-endian word, with 1 for A. Bytes 04 43 give 0x0443,
  // which splits into 1, 2, 3 and reads "ABC". A value outside 1 to 26 becomes a question mark.
  unsigned v = (unsigned{e[8]} << 8) | e[9];
  std::string id;
  for (int shift = 10; shift >= 0; shift -= 5) {
    unsigned c = (v >> shift) & 0x1F;
    id += (c >= 1 && c <= 26) ? static_cast<char>('A' + c - 1) : '?';
  }
  return id;
}

ordered_json DepthFor(const TypeInfo& info, const uint8_t* edid, const EdidDecodeOptions& options) {
  // Only an EDID that passed the driver's checks is kept; a rejected one
  // counts as none.
  EDID_DEPTH_QUERY query{info.deviceClass, info.displayType, edid, edid != nullptr ? EDID_BLOCK_SIZE : 0U,
                         options.vbtColorDepth};
  // Both queries append to the same log, so the colour depth lines come before the bpc lines.
  std::vector<std::string> log;
  UINT32 depth = WithDriverLog(log, [&] { return EdidColorDepthForDisplay("GetPanelColorDepth", &query); });
  UINT32 bpc = WithDriverLog(log, [&] { return EdidSupportedBpcForDisplay("GetPanelSupportedBpc", &query); });
  return {{"DisplayType", info.name},
          {"DeviceClass", info.deviceClass},
          {"ColorDepth", depth},
          {"SupportedBpc", bpc},
          {"Log", log}};
}

// Here firstDtd is a 0-based position in kDescriptorOffsets and must be 0 to 3; the report adds 1
// to match the descriptor numbering. The source bytes are used whether or not the driver accepted
// them.
ordered_json FakeEdid(const uint8_t* e, int firstDtd, const EdidDecodeOptions& options) {
  // The panel form needs an explicit built-in type. With no type chosen, the external form is
  // built.
  bool panel = options.type.has_value() && Info(*options.type).deviceClass == 4;
  uint8_t name[EDID_PANEL_NAME_SIZE];
  // Filled with spaces first, so a source without a product name descriptor gives a blank name
  // instead of uninitialised bytes.
  std::fill(std::begin(name), std::end(name), static_cast<uint8_t>(' '));
  for (unsigned offset : kDescriptorOffsets) {
    const uint8_t* d = e + offset;
    if (d[0] == 0 && d[1] == 0 && d[3] == 0xFC) {
      // Copies 13 bytes, so EDID_PANEL_NAME_SIZE must not be smaller than that.
      std::copy(d + 5, d + 18, name);
      break;
    }
  }
  const uint8_t* dtd = e + kDescriptorOffsets[firstDtd];
  uint8_t block[EDID_BLOCK_SIZE];
  // Only the panel form carries over the source's ID block and name; the external form passes null
  // for both.
  EdidBuildFakeBlock(block, dtd, panel ? e + EDID_OFFSET_ID_BLOCK : nullptr, options.vbtColorDepth,
                     panel ? name : nullptr, panel ? FALSE : TRUE);
  std::vector<std::string> log;
  // The check's lines are captured to keep them out of the surrounding log, and they do not enter
  // the report.
  bool valid = WithDriverLog(log, [&] { return !EFI_ERROR(VerifyEdidChecksum(block)); });
  ordered_json descriptors = ordered_json::array();
  for (int i = 0; i < 4; i++) {
    descriptors.push_back(DecodeDescriptor(block + kDescriptorOffsets[i], i + 1));
  }
  // Written without separators because FormatEdidReport cuts the string at two characters per
  // byte.
  const std::string hex = HexBytes(block, sizeof block, "");
  return {{"Form", panel ? "panel" : "external"},
          {"FromDescriptor", firstDtd + 1},
          {"VideoInput", block[EDID_OFFSET_VIDEO_INPUT]},
          {"Descriptors", descriptors},
          {"Checksum", block[EDID_OFFSET_CHECKSUM]},
          {"ChecksumValid", valid},
          {"Bytes", hex}};
}

}  // namespace

// The match is exact and case-sensitive: "hdmi" is found, "HDMI" gives an empty result.
std::optional<EdidDisplayType> EdidDisplayTypeFromName(const std::string& name) {
  for (const TypeInfo& info : kTypes) {
    if (name == info.name) {
      return info.type;
    }
  }
  return std::nullopt;
}

const char* EdidDisplayTypeName(EdidDisplayType type) { return Info(type).name; }

// FormatDescriptor reads these keys back by name, so a renamed key has to change there too.
ordered_json TimingToJson(const DISPLAY_TIMING& t) {
  return {{"PixelClock", t.PixelClock},
          {"HActive", t.HActive},
          {"HBlank", t.HBlank},
          {"HSyncOffset", t.HSyncOffset},
          {"HSyncWidth", t.HSyncWidth},
          {"VActive", t.VActive},
          {"VBlank", t.VBlank},
          {"VSyncOffset", t.VSyncOffset},
          {"VSyncWidth", t.VSyncWidth},
          {"Interlaced", t.Interlaced},
          {"HSyncPolarity", t.HSyncPolarity},
          {"VSyncPolarity", t.VSyncPolarity}};
}

ordered_json DecodeEdid(const std::vector<uint8_t>& bytes, const EdidDecodeOptions& options) {
  // This is the one size check for the base block. The fixed offsets read below, and the
  // subtraction of 1 from the block count, rely on it.
  if (bytes.size() < EDID_BLOCK_SIZE) {
    throw EdidDecodeError("input holds " + std::to_string(bytes.size()) + " bytes; an EDID base block is " +
                          std::to_string(EDID_BLOCK_SIZE) + " bytes");
  }
  const uint8_t* e = bytes.data();
  ordered_json report;
  std::vector<std::string> unused;
  bool headerValid = WithDriverLog(unused, [&] { return !EFI_ERROR(VerifyEdidHeader(e)); });
  uint8_t sum = 0;
  // Worked out here independently of the driver's verdict below. The 128 bytes must add up to 0
  // modulo 256: if the first 127 sum to 0xF0, the last has to be 0x10.
  for (size_t i = 0; i < EDID_BLOCK_SIZE; i++) {
    sum = static_cast<uint8_t>(sum + e[i]);
  }
  // The driver's verdict, with the lines it logs on the way.
  std::vector<std::string> checkLog;
  bool accepted = WithDriverLog(checkLog, [&] { return !EFI_ERROR(VerifyEdidChecksum(e)); });
  report["Size"] = bytes.size();
  report["HeaderValid"] = headerValid;
  report["ChecksumValid"] = sum == 0;
  report["Accepted"] = accepted;
  report["CheckLog"] = checkLog;
  report["Version"] = e[EDID_OFFSET_VERSION];
  report["Revision"] = e[EDID_OFFSET_REVISION];
  report["ExtensionCount"] = e[EDID_OFFSET_EXTENSIONS];
  report["ExtensionBlocksInFile"] = bytes.size() / EDID_BLOCK_SIZE - 1;
  ordered_json notes = ordered_json::array();
  // Only missing blocks earn a note, not surplus ones. A 300-byte input has 300 / 128 - 1 = 1
  // whole extension block, so a declared count of 2 is noted, and the remaining 44 bytes give the
  // second note below.
  if (e[EDID_OFFSET_EXTENSIONS] > bytes.size() / EDID_BLOCK_SIZE - 1) {
    notes.push_back("the base block declares " + std::to_string(e[EDID_OFFSET_EXTENSIONS]) +
                    " extension block(s); the file holds " + std::to_string(bytes.size() / EDID_BLOCK_SIZE - 1));
  }
  if (bytes.size() % EDID_BLOCK_SIZE != 0) {
    notes.push_back("the last " + std::to_string(bytes.size() % EDID_BLOCK_SIZE) +
                    " bytes of the file make no whole 128-byte block");
  }
  report["Notes"] = notes;
  report["ManufacturerId"] = ManufacturerId(e);
  // The product code is little-endian, unlike the manufacturer word before it.
  report["ProductCode"] = e[10] | (e[11] << 8);
  report["ManufactureWeek"] = e[16];
  report["ManufactureYear"] = 1990 + e[17];
  report["VideoInput"] = e[EDID_OFFSET_VIDEO_INPUT];
  report["Digital"] = (e[EDID_OFFSET_VIDEO_INPUT] & EDID_VIDEO_INPUT_DIGITAL) != 0;
  report["HImageSizeCm"] = e[EDID_OFFSET_H_SIZE_CM];
  report["VImageSizeCm"] = e[EDID_OFFSET_V_SIZE_CM];

  ordered_json descriptors = ordered_json::array();
  int firstDtd = -1;
  for (int i = 0; i < 4; i++) {
    ordered_json d = DecodeDescriptor(e + kDescriptorOffsets[i], i + 1);
    // Remembers the first timing only, as a 0-based position. It must be read before the
    // descriptor is moved into the list.
    if (firstDtd < 0 && d["Kind"] == "DetailedTiming") {
      firstDtd = i;
    }
    descriptors.push_back(std::move(d));
  }
  report["Descriptors"] = descriptors;
  report["EstablishedTimings"] = EstablishedTimings(e);
  report["StandardTimings"] = StandardTimings(e);

  ordered_json displays = ordered_json::array();
  // A rejected EDID still gets an entry for each display type; the depth queries then run with a
  // null pointer and size 0.
  const uint8_t* kept = accepted ? e : nullptr;
  for (const TypeInfo& info : kTypes) {
    if (!options.type || *options.type == info.type) {
      displays.push_back(DepthFor(info, kept, options));
    }
  }
  report["Displays"] = displays;
  // The FakeEdid key has three states that the formatter tells apart: absent when not asked for,
  // null with a note when there is no timing to build from, and an object otherwise.
  if (options.fake) {
    if (firstDtd < 0) {
      report["FakeEdid"] = nullptr;
      report["FakeEdidNote"] = "no detailed timing in the base block to build a synthetic EDID from";
    } else {
      report["FakeEdid"] = FakeEdid(e, firstDtd, options);
    }
  }
  return report;
}

namespace {

// The branches follow the keys DecodeDescriptor sets. Text and range limits must be tested before
// the tag, because those descriptors carry a tag as well.
void FormatDescriptor(std::ostream& out, const ordered_json& d) {
  out << "  descriptor " << d["Index"].get<int>() << " (" << Hex(d["Offset"].get<unsigned>(), 2) << "): ";
  if (d["Kind"] == "DetailedTiming") {
    const ordered_json& t = d["Timing"];
    auto u = [&](const char* key) { return t[key].get<unsigned>(); };
    unsigned long long mhz = d["RefreshRateMilliHz"].get<unsigned long long>();
    char rate[32];
    // Splits millihertz into whole hertz and hundredths, cutting off the last digit: 60054 prints
    // as 60.05. The two-digit padding keeps the zero.
    std::snprintf(rate, sizeof(rate), "%llu.%02llu", mhz / 1000, (mhz % 1000) / 10);
    out << u("HActive") << "x" << u("VActive") << (u("Interlaced") != 0 ? "i" : "") << " at " << rate
        << (u("Interlaced") != 0 ? " Hz field rate" : " Hz") << ", pixel clock " << u("PixelClock") << " kHz\n"
        << "      H: active " << u("HActive") << ", blank " << u("HBlank") << ", sync offset " << u("HSyncOffset")
        << ", sync width " << u("HSyncWidth") << ", polarity " << u("HSyncPolarity") << "\n"
        << "      V: active " << u("VActive") << ", blank " << u("VBlank") << ", sync offset " << u("VSyncOffset")
        << ", sync width " << u("VSyncWidth") << ", polarity " << u("VSyncPolarity") << "\n";
  } else if (d.contains("Text")) {
    out << d["Kind"].get<std::string>() << " \"" << d["Text"].get<std::string>() << "\"\n";
  } else if (d.contains("RangeLimits")) {
    const ordered_json& r = d["RangeLimits"];
    out << "range limits " << r["VMin"] << "-" << r["VMax"] << " Hz, " << r["HMin"] << "-" << r["HMax"]
        << " kHz, up to " << r["MaxPixelClockMHz"] << " MHz\n";
  } else if (d.contains("Tag")) {
    out << d["Kind"].get<std::string>() << " (tag " << Hex(d["Tag"].get<unsigned>(), 2) << ")\n";
  } else {
    out << d["Kind"].get<std::string>() << "\n";
  }
}

void FormatModes(std::ostream& out, const char* title, const ordered_json& list) {
  out << "  " << title << ":";
  if (list.empty()) {
    out << " none";
  }
  for (const ordered_json& m : list) {
    // Standard timings have no Interlaced key, so the default of false lets both lists share this
    // function.
    out << " " << m["HActive"] << "x" << m["VActive"] << (m.value("Interlaced", false) ? "i" : "") << "@"
        << m["RefreshRate"];
  }
  out << "\n";
}

// Bit 0 stands for 6 bpc and bit 5 for 16, so 0x07 gives "6,8,10". Higher bits are ignored, and a
// mask with none of the six set gives "none".
std::string BpcList(unsigned mask) {
  static constexpr const char* kNames[6] = {"6", "8", "10", "12", "14", "16"};
  std::string text;
  for (int i = 0; i < 6; i++) {
    if ((mask & (1u << i)) != 0) {
      text += text.empty() ? "" : ",";
      text += kNames[i];
    }
  }
  return text.empty() ? "none" : text;
}

}  // namespace

// Expects a report with all of DecodeEdid's keys. Reading a missing key through a const JSON
// object is undefined, so the optional FakeEdid key is tested with contains before use.
std::string FormatEdidReport(const ordered_json& r) {
  std::ostringstream out;
  out << "EDID: " << r["Size"] << " bytes, " << r["ExtensionCount"]
      << " extension block(s); the driver reads the 128-byte base block only\n";
  for (const auto& note : r["Notes"]) {
    out << "  note:     " << note.get<std::string>() << "\n";
  }
  out << "  header:   " << (r["HeaderValid"].get<bool>() ? "valid" : "INVALID") << "\n";
  out << "  checksum: " << (r["ChecksumValid"].get<bool>() ? "valid" : "INVALID") << "\n";
  out << "  verdict:  "
      << (r["Accepted"].get<bool>() ? "accepted" : "rejected: the driver treats the display as having no EDID") << "\n";
  for (const auto& line : r["CheckLog"]) {
    out << "    log: " << line.get<std::string>() << "\n";
  }
  out << "  version:  " << r["Version"] << "." << r["Revision"] << "\n";
  out << "  vendor:   " << r["ManufacturerId"].get<std::string>() << ", product "
      << Hex(r["ProductCode"].get<unsigned>(), 4) << ", week " << r["ManufactureWeek"] << " of " << r["ManufactureYear"]
      << "\n";
  out << "  input:    " << (r["Digital"].get<bool>() ? "digital" : "analog")
      << " (byte 0x14 = " << Hex(r["VideoInput"].get<unsigned>(), 2) << "), image " << r["HImageSizeCm"] << " x "
      << r["VImageSizeCm"] << " cm\n";
  for (const ordered_json& d : r["Descriptors"]) {
    FormatDescriptor(out, d);
  }
  FormatModes(out, "established timings", r["EstablishedTimings"]);
  FormatModes(out, "standard timings", r["StandardTimings"]);
  for (const ordered_json& d : r["Displays"]) {
    unsigned bpc = d["SupportedBpc"].get<unsigned>();
    out << "  as " << d["DisplayType"].get<std::string>() << ": colour depth " << d["ColorDepth"]
        << " bpp, supported bpc " << Hex(bpc, 2) << " (" << BpcList(bpc) << ")\n";
    for (const auto& line : d["Log"]) {
      out << "    log: " << line.get<std::string>() << "\n";
    }
  }
  if (r.contains("FakeEdid")) {
    if (r["FakeEdid"].is_null()) {
      out << "  synthetic EDID: " << r["FakeEdidNote"].get<std::string>() << "\n";
    } else {
      const ordered_json& f = r["FakeEdid"];
      out << "  synthetic EDID (" << f["Form"].get<std::string>() << " form, from descriptor " << f["FromDescriptor"]
          << "), checksum " << Hex(f["Checksum"].get<unsigned>(), 2) << "\n";
      for (const ordered_json& d : f["Descriptors"]) {
        out << "  ";
        FormatDescriptor(out, d);
      }
      std::string hex = f["Bytes"];
      // Prints eight rows of 16 bytes, each headed by its offset. Byte i sits at character 2 * i,
      // so the row at 0x10 starts at character 32.
      for (size_t row = 0; row < EDID_BLOCK_SIZE; row += 16) {
        out << "    " << Hex(static_cast<unsigned>(row), 2) << ":";
        for (size_t i = row; i < row + 16; i++) {
          out << " " << hex.substr(2 * i, 2);
        }
        out << "\n";
      }
    }
  }
  return out.str();
}

}  // namespace sim
