// What the driver makes of a monitor's EDID, for `tavix-sim edid decode`
// and for tests: the driver's own header and checksum checks, colour depth
// and supported bpc per display type, and the synthetic EDID it would
// build; plus a host decode of the base block (descriptors as
// DISPLAY_TIMING, established and standard timings) that follows the
// driver's descriptor decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "display/DisplayTiming.h"
#include "sim/edid/DetailedTimingPack.h"

namespace sim {

class EdidDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Display types as the tool names them.
enum class EdidDisplayType { Edp, Dp, Hdmi, Dvi, Mipi };
std::optional<EdidDisplayType> EdidDisplayTypeFromName(const std::string& name);
const char* EdidDisplayTypeName(EdidDisplayType type);

struct EdidDecodeOptions {
  // Colour depth and bpc for this type only; every type when empty.
  std::optional<EdidDisplayType> type = std::nullopt;
  // Also build the synthetic EDID (panel form for eDP/MIPI, external
  // otherwise) around the first detailed timing.
  bool fake = false;
  // Colour depth (bits per pixel) the VBT gives a built-in panel.
  uint32_t vbtColorDepth = 24;
};

nlohmann::ordered_json TimingToJson(const DISPLAY_TIMING& timing);

// Throws EdidDecodeError for input shorter than one 128-byte block.
// Everything else (bad header, bad checksum, nonsense fields) is reported
// in the result, never thrown: "Notes" says when the extension count
// declares more blocks than the input holds ("ExtensionBlocksInFile") or the
// input ends inside a block. A descriptor's "RefreshRateMilliHz" is the rate
// of what its vertical fields count: frames, or fields of an interlaced
// timing.
nlohmann::ordered_json DecodeEdid(const std::vector<uint8_t>& bytes, const EdidDecodeOptions& options);

// The human-readable form of a DecodeEdid result.
std::string FormatEdidReport(const nlohmann::ordered_json& report);

}  // namespace sim
