/*
 * Turns the YAML form of a VBT description into a VbtDescription. ParseVbtDescription checks the
 * document as a whole, then gives the larger sections to readers that refuse unknown keys and copy
 * the keys that are present, so apart from a few required keys an absent one leaves the struct's
 * default alone. Numbers are range-checked before they are narrowed to the member's type. The
 * first problem throws VbtError, so a caller never receives a half-filled description.
 */
#include "sim/vbt/VbtYaml.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>

#include "sim/edid/DetailedTimingPack.h"
#include "sim/yaml/YamlRead.h"

namespace sim::vbt {
namespace {

using Field = yaml::Field<VbtError>;

using yaml::ReadNumber;

// The limit is the largest value that fits in `bits` bits: 6 gives 64 - 1 = 63. A larger value
// throws instead of being masked. `bits` must stay below 64, the width of the shifted constant.
template <typename T>
void ReadBits(const Field& map, const char* key, T& out, unsigned bits) {
  ReadNumber(map, key, out, (1ull << bits) - 1);
}

// Leaves `out` alone when the key is absent, so whatever the caller put there is the default. A
// key written with no value still counts as present here, and Flag() then rejects it.
void ReadFlag(const Field& map, const char* key, bool& out) {
  if (map.Has(key)) {
    out = map[key].Flag();
  }
}

// Each name except "none" is a single bit, which lets ReadDisplayVector OR several together.
// ReadChild uses the same names for a device's handle.
const std::map<std::string, uint64_t> kSlots = {{"lfp", 0x08},  {"efp1", 0x04}, {"efp2", 0x40},
                                                {"efp3", 0x20}, {"efp4", 0x10}, {"none", 0}};
// Names are matched exactly, case included. A type without a name here can still be given as a
// number, since NameOrNumber tries the table first and then a number.
const std::map<std::string, uint64_t> kDeviceTypes = {{"none", 0},          {"mipi", 0x1400},        {"edp", 0x1806},
                                                      {"hdmi_dvi", 0x60D2}, {"dp_hdmi_dvi", 0x60D6}, {"dp", 0x68C6},
                                                      {"dvi", 0x68D2},      {"dp_dvi", 0x68D6}};
// The codes do not follow the letters (ddi-d is 3, ddi-e is 11), so a port has to be looked up and
// cannot be computed from its name.
const std::map<std::string, uint64_t> kPorts = {{"ddi-a", 10}, {"ddi-b", 1},  {"ddi-c", 2},   {"ddi-d", 3},
                                                {"ddi-e", 11}, {"ddi-f", 13}, {"mipi-a", 21}, {"mipi-c", 23}};
const std::map<std::string, uint64_t> kAuxChannels = {{"aux-a", 0x40}, {"aux-b", 0x10}, {"aux-c", 0x20},
                                                      {"aux-d", 0x30}, {"aux-e", 0x50}, {"aux-f", 0x60}};

uint8_t ReadDisplayVector(const Field& f) {
  // A vector is a number or a list of slot names.
  if (f.Node().IsSequence()) {
    uint64_t vector = 0;
    for (const Field& item : f.Sequence()) {
      // [lfp, efp1] gives 0x08 | 0x04 = 0x0C. Each item is at most 0xFF, so the result fits the
      // byte it is cast to; a repeated slot changes nothing and an empty list gives 0.
      vector |= item.NameOrNumber(kSlots, 0xFF);
    }
    return static_cast<uint8_t>(vector);
  }
  return static_cast<uint8_t>(f.NameOrNumber(kSlots, 0xFF));
}

// Takes its upper limits from kDetailedTimingMax, the limits of the detailed timing's own fields,
// and checks each value on its own. Serves both a panel's timing and the EFP timings.
Dtd ReadDtd(const Field& f) {
  f.ExpectMap({"pixel_clock_khz", "hactive", "hblank", "hsync_offset", "hsync_width", "vactive", "vblank",
               "vsync_offset", "vsync_width", "width_mm", "height_mm", "interlaced", "hsync_positive",
               "vsync_positive"});
  const DetailedTimingFields& max = kDetailedTimingMax;
  Dtd t;
  if (f.Has("pixel_clock_khz")) {
    // The limit is in units of 10 kHz but the key is in kHz, hence the factor of ten; 10ull makes
    // the product 64 bits wide.
    t.pixelClockKhz = static_cast<uint32_t>(f["pixel_clock_khz"].Number(max.pixelClock10kHz * 10ull));
    // A clock between two 10 kHz steps is refused, not rounded: 148500 passes, 148505 would be
    // 14850.5 units and fails.
    if (t.pixelClockKhz % 10 != 0) {
      f["pixel_clock_khz"].Fail("must be a multiple of 10 kHz");
    }
  }
  ReadNumber(f, "hactive", t.hActive, max.hActive);
  ReadNumber(f, "hblank", t.hBlank, max.hBlank);
  ReadNumber(f, "hsync_offset", t.hSyncOffset, max.hSyncOffset);
  ReadNumber(f, "hsync_width", t.hSyncWidth, max.hSyncWidth);
  ReadNumber(f, "vactive", t.vActive, max.vActive);
  ReadNumber(f, "vblank", t.vBlank, max.vBlank);
  ReadNumber(f, "vsync_offset", t.vSyncOffset, max.vSyncOffset);
  ReadNumber(f, "vsync_width", t.vSyncWidth, max.vSyncWidth);
  ReadNumber(f, "width_mm", t.widthMm, max.widthMm);
  ReadNumber(f, "height_mm", t.heightMm, max.heightMm);
  ReadFlag(f, "interlaced", t.interlaced);
  ReadFlag(f, "hsync_positive", t.hSyncPositive);
  ReadFlag(f, "vsync_positive", t.vSyncPositive);
  return t;
}

void ReadRedriver(const Field& f, bool& present, uint8_t& settings) {
  f.ExpectMap({"present", "settings"});
  // Set before the flag is read, so writing the mapping is enough to make the redriver present. An
  // explicit `present: false` overrides this and still keeps the settings.
  present = true;
  ReadFlag(f, "present", present);
  ReadBits(f, "settings", settings, 6);
}

// Slot, type, port and AUX channel each take a name or a raw number: `type: dp` and `type: 0x68C6`
// give the same device. The remaining keys are plain numbers, bit fields or flags, and the two
// redrivers are nested mappings.
ChildDevice ReadChild(const Field& f) {
  f.ExpectMap({"slot", "type", "port", "ddc_pin", "aux_channel", "on_board_redriver", "on_dock_redriver",
               "hdmi_level_shifter", "hdmi_max_data_rate", "no_edid_needed", "routing", "lane_reversal",
               "hpd_inversion", "type_c", "flx"});
  ChildDevice c;
  // The handle may be any 16-bit number, unlike the display vectors, which use the same names but
  // stop at 0xFF.
  if (f.Has("slot"))
    c.handle = static_cast<uint16_t>(f["slot"].NameOrNumber(kSlots, 0xFFFF));
  if (f.Has("type"))
    c.deviceType = static_cast<uint16_t>(f["type"].NameOrNumber(kDeviceTypes, 0xFFFF));
  if (f.Has("port"))
    c.port = static_cast<uint8_t>(f["port"].NameOrNumber(kPorts, 0xFF));
  ReadNumber(f, "ddc_pin", c.ddcPin);
  if (f.Has("aux_channel"))
    c.auxChannel = static_cast<uint8_t>(f["aux_channel"].NameOrNumber(kAuxChannels, 0xFF));
  if (f.Has("on_board_redriver"))
    ReadRedriver(f["on_board_redriver"], c.onBoardRedriverPresent, c.onBoardRedriverSettings);
  if (f.Has("on_dock_redriver"))
    ReadRedriver(f["on_dock_redriver"], c.onDockRedriverPresent, c.onDockRedriverSettings);
  ReadBits(f, "hdmi_level_shifter", c.hdmiLevelShifter, 5);
  ReadBits(f, "hdmi_max_data_rate", c.hdmiMaxDataRate, 3);
  ReadFlag(f, "no_edid_needed", c.noEdidNeeded);
  ReadFlag(f, "routing", c.routing);
  ReadFlag(f, "lane_reversal", c.laneReversal);
  ReadFlag(f, "hpd_inversion", c.hpdInversion);
  ReadFlag(f, "type_c", c.typeC);
  ReadFlag(f, "flx", c.flx);
  return c;
}

// The nested mappings `fast_link_training` and `start_levels` double as switches: there is no
// separate key to turn either feature on.
EdpPanel ReadEdp(const Field& f) {
  f.ExpectMap({"t3", "t8", "t9", "t10", "t12", "color_depth", "t3_optimization", "swing_table", "fast_link_training",
               "pwm_on_to_backlight", "backlight_to_pwm_off", "start_levels"});
  EdpPanel e;
  ReadNumber(f, "t3", e.t3);
  ReadNumber(f, "t8", e.t8);
  ReadNumber(f, "t9", e.t9);
  ReadNumber(f, "t10", e.t10);
  ReadNumber(f, "t12", e.t12);
  if (f.Has("color_depth")) {
    // Number(36) only sets the upper end; values below it that are not a listed depth, such as 20,
    // are caught by the test that follows.
    e.colorDepthBpp = static_cast<uint32_t>(f["color_depth"].Number(36));
    if (e.colorDepthBpp != 18 && e.colorDepthBpp != 24 && e.colorDepthBpp != 30 && e.colorDepthBpp != 36) {
      f["color_depth"].Fail("must be 18, 24, 30 or 36");
    }
  }
  ReadFlag(f, "t3_optimization", e.t3Optimization);
  ReadBits(f, "swing_table", e.swingTable, 4);
  if (f.Has("fast_link_training")) {
    Field flt = f["fast_link_training"];
    flt.ExpectMap({"rate_code", "lane_code", "pre_emphasis", "voltage_swing"});
    // Even an empty mapping `{}` turns this on, and codes left out keep their defaults.
    e.fastLinkTraining = true;
    ReadBits(flt, "rate_code", e.fltRateCode, 4);
    ReadBits(flt, "lane_code", e.fltLaneCode, 4);
    ReadBits(flt, "pre_emphasis", e.fltPreEmphasis, 4);
    ReadBits(flt, "voltage_swing", e.fltVoltageSwing, 4);
  }
  ReadNumber(f, "pwm_on_to_backlight", e.pwmOnToBacklight);
  ReadNumber(f, "backlight_to_pwm_off", e.backlightToPwmOff);
  if (f.Has("start_levels")) {
    Field levels = f["start_levels"];
    levels.ExpectMap({"pre_emphasis", "voltage_swing"});
    e.vbtStartLevels = true;
    ReadBits(levels, "pre_emphasis", e.startPreEmphasis, 4);
    ReadBits(levels, "voltage_swing", e.startVoltageSwing, 4);
  }
  return e;
}

PnpId ReadPnp(const Field& f) {
  f.ExpectMap({"manufacturer", "product", "serial", "week", "year"});
  PnpId p;
  if (f.Has("manufacturer")) {
    p.manufacturer = f["manufacturer"].Text();
    // Compares against 'A' to 'Z' directly, so the result does not depend on the locale and lower
    // case is refused, not converted.
    if (p.manufacturer.size() != 3 ||
        !std::all_of(p.manufacturer.begin(), p.manufacturer.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      f["manufacturer"].Fail("must be three capital letters");
    }
  }
  ReadNumber(f, "product", p.product);
  ReadNumber(f, "serial", p.serial);
  ReadNumber(f, "week", p.week);
  if (f.Has("year")) {
    // The accepted years run from 1990 to 2245, 256 values in all, so year - 1990 lies between 0
    // and 255 and fits a byte. Number() has no lower limit, so the 1990 end needs its own test.
    p.year = static_cast<uint16_t>(f["year"].Number(2245));
    if (p.year < 1990) {
      f["year"].Fail("must be 1990 or later");
    }
  }
  return p;
}

// The control method stops at 3 (2 bits), the PWM source and controller at 15 (4 bits). Frequency
// and brightness are limited only by the types of their members.
Backlight ReadBacklight(const Field& f) {
  f.ExpectMap({"control_method", "inverter_polarity", "pwm_frequency_hz", "min_brightness", "current_brightness",
               "pwm_source", "pwm_controller"});
  Backlight b;
  ReadBits(f, "control_method", b.controlMethod, 2);
  ReadFlag(f, "inverter_polarity", b.inverterPolarity);
  ReadNumber(f, "pwm_frequency_hz", b.pwmFrequencyHz);
  ReadNumber(f, "min_brightness", b.minBrightness);
  ReadNumber(f, "current_brightness", b.currentBrightness);
  ReadBits(f, "pwm_source", b.pwmSource, 4);
  ReadBits(f, "pwm_controller", b.pwmController, 4);
  return b;
}

// N comes from the array the caller passes, so the array's size sets how many values the list must
// hold.
template <size_t N>
void ReadU16List(const Field& f, std::array<uint16_t, N>& out) {
  auto items = f.Sequence();
  // Fail() throws, so the loop runs only when items has exactly N entries and items[i] stays in
  // range.
  if (items.size() != N) {
    f.Fail("expected " + std::to_string(N) + " values");
  }
  for (size_t i = 0; i < N; i++) {
    out[i] = static_cast<uint16_t>(items[i].Number(0xFFFF));
  }
}

MipiPanel ReadMipi(const Field& f) {
  f.ExpectMap({"config_hex", "panel_id", "color_format", "data_lanes", "power_timings", "pwm_delays"});
  MipiPanel m;
  if (f.Has("config_hex")) {
    // ParseHex knows nothing of Field, so it is handed the key path to put in its messages.
    m.configBytes = ParseHex(f["config_hex"].Text(), f.Path() + ".config_hex");
    // Counts decoded bytes, not characters: 244 hex digits make 122 bytes and still pass. Shorter
    // data is accepted as it is.
    if (m.configBytes.size() > 122) {
      f["config_hex"].Fail("holds more than 122 bytes");
    }
  }
  if (f.Has("panel_id"))
    m.panelId = static_cast<uint16_t>(f["panel_id"].Number(0xFFFF));
  if (f.Has("color_format"))
    m.colorFormat = static_cast<uint8_t>(f["color_format"].Number(15));
  if (f.Has("data_lanes")) {
    m.dataLanes = static_cast<uint8_t>(f["data_lanes"].Number(4));
    // Number(4) lets 0 through, so the lower end is checked here.
    if (*m.dataLanes == 0)
      f["data_lanes"].Fail("must be 1 to 4");
  }
  if (f.Has("power_timings"))
    ReadU16List(f["power_timings"], m.powerTimings);
  if (f.Has("pwm_delays"))
    ReadU16List(f["pwm_delays"], m.pwmDelays);
  return m;
}

// Writes straight into d.panels, where most other readers return a value, because it must see the
// panels read so far to notice an index given twice. Panels may come in any order and leave gaps.
void ReadPanel(const Field& f, VbtDescription& d) {
  f.ExpectMap({"index", "edp", "timing", "pnp_id", "name", "pixel_overlap", "downspread", "backlight", "mipi"});
  if (!f.Has("index")) {
    f.Fail("a panel needs its index");
  }
  const uint8_t index = static_cast<uint8_t>(f["index"].Number(15));
  // Must come before d.panels[index], which creates the entry and would make every index look
  // taken.
  if (d.panels.count(index) != 0) {
    f["index"].Fail("panel index " + std::to_string(index) + " is given twice");
  }
  // Creates the panel with its defaults, so an entry that holds only an index still counts as a
  // panel.
  Panel& p = d.panels[index];
  if (f.Has("edp"))
    p.edp = ReadEdp(f["edp"]);
  if (f.Has("timing"))
    p.timing = ReadDtd(f["timing"]);
  if (f.Has("pnp_id"))
    p.pnpId = ReadPnp(f["pnp_id"]);
  if (f.Has("name")) {
    p.name = f["name"].Text();
    // size() counts bytes, so a character that takes two bytes in UTF-8 uses up two of the 13.
    if (p.name.size() > 13)
      f["name"].Fail("longer than 13 characters");
  }
  ReadNumber(f, "pixel_overlap", p.pixelOverlap);
  ReadFlag(f, "downspread", p.downspread);
  if (f.Has("backlight"))
    p.backlight = ReadBacklight(f["backlight"]);
  if (f.Has("mipi")) {
    // Panel indices go up to 15, but the MIPI records cover only the first kMipiPanelRecords of
    // them. The test sits inside the `mipi` branch, so higher panels remain valid without that
    // key.
    if (index >= kMipiPanelRecords) {
      f["mipi"].Fail("panel index " + std::to_string(index) + " has no MIPI record: block 52 holds " +
                     std::to_string(kMipiPanelRecords) + " (panel indices 0 to " +
                     std::to_string(kMipiPanelRecords - 1) + ")");
    }
    p.mipi = ReadMipi(f["mipi"]);
  }
}

void ReadFeatures(const Field& f, Features& out) {
  f.ExpectMap(
      {"boot_to_dvi_kvmr", "dynamic_cd_clock", "hotplug", "rotate_180", "downspread_panel", "downspread_dongle"});
  ReadFlag(f, "boot_to_dvi_kvmr", out.bootToDviKvmr);
  ReadFlag(f, "dynamic_cd_clock", out.dynamicCdClock);
  ReadFlag(f, "hotplug", out.hotplug);
  ReadFlag(f, "rotate_180", out.rotate180);
  ReadFlag(f, "downspread_panel", out.downspreadPanel);
  ReadFlag(f, "downspread_dongle", out.downspreadDongle);
}

// Each half is a display vector of its own, so it may itself be a list: [lfp, [efp1, efp2]] gives
// 0x08 and 0x04 | 0x40 = 0x44.
DisplayPair ReadPair(const Field& f) {
  auto items = f.Sequence();
  if (items.size() != 2) {
    f.Fail("a display pair is [first, second]");
  }
  return DisplayPair{ReadDisplayVector(items[0]), ReadDisplayVector(items[1])};
}

// Hex is read before size because size pads what hex produced: hex "01 02" with size 8 gives those
// two bytes and six zeros. Size alone gives a block of zeros, and neither key gives an empty one.
RawBlock ReadRawBlock(const Field& f) {
  f.ExpectMap({"id", "hex", "size", "size_field"});
  RawBlock b;
  if (!f.Has("id"))
    f.Fail("a block needs its id");
  b.id = static_cast<uint8_t>(f["id"].Number(0xFF));
  if (f.Has("hex"))
    b.bytes = ParseHex(f["hex"].Text(), f.Path() + ".hex");
  if (f.Has("size")) {
    // Zero bytes of the given length (after the 3-byte frame).
    size_t size = f["size"].Number(0xFFFF);
    // Without this test, resize() would silently cut off the end of the hex bytes.
    if (b.bytes.size() > size)
      f["size"].Fail("smaller than the hex bytes");
    b.bytes.resize(size, 0);
  }
  // Kept apart from the bytes and not compared with their length, so a description can state a
  // size field that differs from the real size.
  if (f.Has("size_field"))
    b.sizeField = static_cast<uint16_t>(f["size_field"].Number(0xFFFF));
  return b;
}

}  // namespace

// Builds bytes from pairs of digits, holding the first of a pair in `pending` (-1 when there is
// none). Separators are skipped wherever they stand, even inside a pair, so "0 1" is the single
// byte 0x01. A 0x prefix is refused at its 'x', and empty text gives no bytes.
std::vector<uint8_t> ParseHex(const std::string& text, const std::string& what) {
  std::vector<uint8_t> bytes;
  int pending = -1;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    // The cast matters: the <cctype> functions are undefined for negative values, which a plain
    // char above 0x7F can have.
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      throw VbtError(what + ": '" + std::string(1, c) + "' at character " + std::to_string(i) + " is not hex");
    }
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (pending < 0) {
      pending = digit;
    } else {
      // For "1f", pending is 1 and digit is 15, so the byte is 1 * 16 + 15 = 31.
      bytes.push_back(static_cast<uint8_t>(pending * 16 + digit));
      pending = -1;
    }
  }
  if (pending >= 0) {
    throw VbtError(what + ": odd number of hex digits");
  }
  return bytes;
}

VbtDescription ParseVbtDescription(const YAML::Node& node, const std::string& source) {
  // Runs before any lookup by key, since a lookup yields one value and would hide that the key was
  // given twice.
  yaml::CheckDocument<VbtError>(node, source, "vbt");
  // Field keeps a pointer to `source`, not a copy, so the string must outlive root and every Field
  // derived from it. "vbt" starts the key paths in messages.
  const Field root(node, "vbt", source);
  root.ExpectMap({"description", "bdb_version", "signature", "vbt_size_field", "features", "panel_index",
                  "panel_edid_read", "child_devices", "panels", "efp_timings", "modes", "boot_mode", "mipi_sequences",
                  "display_pairs", "display_pair_count_field", "omit_blocks", "extra_blocks"});
  VbtDescription d;
  ReadNumber(root, "bdb_version", d.bdbVersion);
  if (root.Has("signature")) {
    d.signature = root["signature"].Text();
    if (d.signature->empty() || d.signature->size() > 20)
      root["signature"].Fail("must be 1 to 20 characters");
  }
  if (root.Has("vbt_size_field"))
    d.vbtSizeField = static_cast<uint16_t>(root["vbt_size_field"].Number(0xFFFF));
  if (root.Has("features"))
    ReadFeatures(root["features"], d.features);
  if (root.Has("panel_index")) {
    d.panelIndex = static_cast<uint8_t>(root["panel_index"].Number(0xFF));
    // The 0xFF limit above only makes the cast lossless; this is the real bound, as the index
    // selects an entry in the panel tables.
    if (d.panelIndex >= kPanelEntries) {
      root["panel_index"].Fail(std::to_string(d.panelIndex) + " is above " + std::to_string(kPanelEntries - 1) +
                               ": the panel tables hold " + std::to_string(kPanelEntries) + " entries");
    }
  }
  ReadFlag(root, "panel_edid_read", d.panelEdidRead);
  if (root.Has("child_devices")) {
    for (const Field& child : root["child_devices"].Sequence()) {
      d.childDevices.push_back(ReadChild(child));
    }
  }
  if (root.Has("panels")) {
    for (const Field& panel : root["panels"].Sequence()) {
      ReadPanel(panel, d);
    }
  }
  if (root.Has("efp_timings")) {
    auto items = root["efp_timings"].Sequence();
    // Guards the indexing below. An item's position in the list is its EFP index, so two items
    // fill entries 0 and 1 and leave the others at their defaults.
    if (items.size() > 4)
      root["efp_timings"].Fail("at most 4 timings (one per EFP index)");
    d.efpTimings.emplace();
    for (size_t i = 0; i < items.size(); i++) {
      (*d.efpTimings)[i] = ReadDtd(items[i]);
    }
  }
  if (root.Has("modes")) {
    // Done before the loop so that an empty list is recorded as given, which is different from
    // leaving the key out. The display pairs below follow the same rule.
    d.modes.emplace();
    for (const Field& m : root["modes"].Sequence()) {
      m.ExpectMap({"enabled", "display_mask", "width", "height"});
      ExtraMode mode;
      ReadFlag(m, "enabled", mode.enabled);
      if (m.Has("display_mask"))
        mode.displayMask = ReadDisplayVector(m["display_mask"]);
      ReadNumber(m, "width", mode.width);
      ReadNumber(m, "height", mode.height);
      d.modes->push_back(mode);
    }
  }
  if (root.Has("boot_mode")) {
    Field b = root["boot_mode"];
    b.ExpectMap({"width", "height"});
    // Both keys are required: there is no Has() test, and an absent key yields a Field whose
    // Number() fails as missing.
    d.bootMode = {static_cast<uint32_t>(b["width"].Number(0xFFFFFFFF)),
                  static_cast<uint32_t>(b["height"].Number(0xFFFFFFFF))};
  }
  if (root.Has("mipi_sequences")) {
    Field s = root["mipi_sequences"];
    s.ExpectMap({"version", "hex"});
    MipiSequences seq;
    ReadNumber(s, "version", seq.version);
    if (s.Has("hex"))
      seq.data = ParseHex(s["hex"].Text(), s.Path() + ".hex");
    d.mipiSequences = seq;
  }
  if (root.Has("display_pairs")) {
    d.displayPairs.emplace();
    for (const Field& pair : root["display_pairs"].Sequence()) {
      d.displayPairs->push_back(ReadPair(pair));
    }
  }
  if (root.Has("display_pair_count_field")) {
    // Stored as written and not compared with the number of display pairs read above.
    d.displayPairCountField = static_cast<uint16_t>(root["display_pair_count_field"].Number(0xFFFF));
  }
  if (root.Has("omit_blocks")) {
    for (const Field& id : root["omit_blocks"].Sequence()) {
      d.omitBlocks.push_back(static_cast<uint8_t>(id.Number(0xFF)));
    }
  }
  if (root.Has("extra_blocks")) {
    for (const Field& b : root["extra_blocks"].Sequence()) {
      d.extraBlocks.push_back(ReadRawBlock(b));
    }
  }
  return d;
}

// LoadFile has already checked the document once, with key paths that lack the "vbt" prefix.
// ParseVbtDescription checks again because it also accepts nodes that did not come through
// LoadFile.
VbtDescription LoadVbtDescriptionFile(const std::string& path) {
  return ParseVbtDescription(yaml::LoadFile<VbtError>(path), path);
}

}  // namespace sim::vbt
