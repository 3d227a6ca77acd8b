// A platform's Video BIOS Table described field by field: what a VBT
// description file (YAML, docs/vbt-description.md) holds once parsed, and
// what BuildVbt turns into VBT bytes.
//
// Only the fields the driver reads are described; every other byte of a
// block is zero. Values are stored as the VBT encodes them (codes, 100 us
// units), except where a field says otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::vbt {

// Bad description or malformed VBT bytes. The message names the problem and,
// for bytes, the offset.
class VbtError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Panel entries of the per-panel tables (blocks 27, 40, 42, 43), and of
// them the ones block 52 has a MIPI record for.
inline constexpr uint32_t kPanelEntries = 16;
inline constexpr uint32_t kMipiPanelRecords = 6;

// An EDID detailed timing descriptor (18 bytes), by its fields.
struct Dtd {
  uint32_t pixelClockKhz = 0;  // stored in 10 kHz units
  uint16_t hActive = 0, hBlank = 0, hSyncOffset = 0, hSyncWidth = 0;
  uint16_t vActive = 0, vBlank = 0, vSyncOffset = 0, vSyncWidth = 0;
  uint16_t widthMm = 0, heightMm = 0;
  bool interlaced = false;
  bool hSyncPositive = true;
  bool vSyncPositive = true;
};

// One block 2 child device (connector) entry.
struct ChildDevice {
  uint16_t handle = 0;      // display slot: 0x0008 panel, 0x0004/0x0040/0x0020/0x0010 EFP 1-4
  uint16_t deviceType = 0;  // 0x1806 eDP, 0x68C6 DP, ...
  uint8_t port = 0;         // VBT port number
  uint8_t ddcPin = 0;
  uint8_t auxChannel = 0;
  bool onBoardRedriverPresent = false;
  uint8_t onBoardRedriverSettings = 0;  // 6 bits
  bool onDockRedriverPresent = false;
  uint8_t onDockRedriverSettings = 0;  // 6 bits
  uint8_t hdmiLevelShifter = 0;        // 5 bits
  uint8_t hdmiMaxDataRate = 0;         // 3 bits
  bool noEdidNeeded = false;
  bool routing = false;
  bool laneReversal = false;
  bool hpdInversion = false;
  bool typeC = false;
  bool flx = false;
};

// Block 1 feature flags.
struct Features {
  bool bootToDviKvmr = false;
  bool dynamicCdClock = false;
  bool hotplug = false;
  bool rotate180 = false;
  bool downspreadPanel = false;
  bool downspreadDongle = false;
};

// Block 27 entry of one panel.
struct EdpPanel {
  // Power timings in 100 us units: T3, T8, T9, T10, T12.
  uint16_t t3 = 0, t8 = 0, t9 = 0, t10 = 0, t12 = 0;
  uint32_t colorDepthBpp = 24;  // 18, 24, 30 or 36
  bool t3Optimization = false;
  uint8_t swingTable = 0;  // 4 bits
  bool fastLinkTraining = false;
  uint8_t fltRateCode = 0, fltLaneCode = 0, fltPreEmphasis = 0, fltVoltageSwing = 0;  // 4 bits each
  uint16_t pwmOnToBacklight = 0, backlightToPwmOff = 0;                               // 100 us units
  bool vbtStartLevels = false;
  uint8_t startPreEmphasis = 0, startVoltageSwing = 0;  // 4 bits each
};

// PnP identification of a panel (EDID order in the VBT).
struct PnpId {
  std::string manufacturer = "TVX";  // three letters A-Z
  uint16_t product = 0;
  uint32_t serial = 0;
  uint8_t week = 0;
  uint16_t year = 1990;  // 1990-2245
};

// Block 43 entry of one panel.
struct Backlight {
  uint8_t controlMethod = 0;  // 2 bits
  bool inverterPolarity = false;
  uint16_t pwmFrequencyHz = 0;
  uint8_t minBrightness = 0;
  uint8_t currentBrightness = 0;
  uint8_t pwmSource = 0;      // 4 bits
  uint8_t pwmController = 0;  // 4 bits
};

// Block 52 records of one panel.
struct MipiPanel {
  std::vector<uint8_t> configBytes;  // optional base of the 122-byte record (zero-padded)
  std::optional<uint16_t> panelId;
  std::optional<uint8_t> colorFormat;  // 4 bits
  std::optional<uint8_t> dataLanes;    // 1-4
  // 100 us units: power-up, data-on to backlight-on, backlight-off to
  // data-off, power-down, power-cycle; then PWM-on to backlight-on and
  // backlight-off to PWM-off.
  std::array<uint16_t, 5> powerTimings{};
  std::array<uint16_t, 2> pwmDelays{};
};

// Everything one panel index holds across blocks 27, 40, 42, 43 and 52.
struct Panel {
  std::optional<EdpPanel> edp;
  Dtd timing;
  PnpId pnpId;
  std::string name;
  uint8_t pixelOverlap = 0;
  bool downspread = false;
  Backlight backlight;
  std::optional<MipiPanel> mipi;  // panel indices 0-5
};

// Block 20 entry.
struct ExtraMode {
  bool enabled = true;
  uint8_t displayMask = 0;
  uint16_t width = 0, height = 0;
};

// Block 253 entry: two display vectors (b = 0 for a single display).
struct DisplayPair {
  uint8_t a = 0, b = 0;
};

// A block given byte by byte, written after the described blocks (a second
// block of an ID the driver uses replaces the first in the driver's table).
struct RawBlock {
  uint8_t id = 0;
  std::vector<uint8_t> bytes;         // the bytes after the 3-byte frame
  std::optional<uint16_t> sizeField;  // frame size field when it must lie
};

struct MipiSequences {
  uint8_t version = 3;
  std::vector<uint8_t> data;  // bytes after the version (v1/v2) or after the u32 size (v3+)
};

struct VbtDescription {
  uint16_t bdbVersion = 208;
  Features features;
  std::vector<ChildDevice> childDevices;  // more than 8 may be written
  // 0-15 in a description file; a larger one (a fault, for tests of the
  // driver's checks) is written as it is.
  uint8_t panelIndex = 0;
  bool panelEdidRead = true;
  std::map<uint8_t, Panel> panels;  // by panel index (0-15)
  std::optional<std::array<Dtd, 4>> efpTimings;
  std::optional<std::vector<ExtraMode>> modes;
  std::optional<std::pair<uint32_t, uint32_t>> bootMode;  // width, height
  std::optional<MipiSequences> mipiSequences;
  std::optional<std::vector<DisplayPair>> displayPairs;
  std::vector<uint8_t> omitBlocks;
  std::vector<RawBlock> extraBlocks;
  // Deliberate faults, for tests of the driver's checks.
  std::optional<std::string> signature;           // first bytes of the header ("$VBT" by default)
  std::optional<uint16_t> vbtSizeField;           // header size field (the real size by default)
  std::optional<uint16_t> displayPairCountField;  // block 253 count (the entry count by default)
};

}  // namespace sim::vbt
