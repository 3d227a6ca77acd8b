#include "sim/sinks/MonitorConfig.h"

#include <filesystem>

#include "sim/common/Hex.h"
#include "sim/common/InputFile.h"
#include "sim/edid/DetailedTimingPack.h"
#include "sim/edid/EdidBuilder.h"
#include "sim/yaml/YamlRead.h"

namespace sim {

namespace {

using Field = yaml::Field<MonitorConfigError>;

char PortLetter(const Field& node) {
  const std::string text = node.Text();
  if (text.size() != 1 || text[0] < 'A' || text[0] > 'F') {
    node.Fail("\"" + text + "\" is not a letter A to F");
  }
  return text[0];
}

std::vector<uint8_t> ReadEdidFile(const Field& node, const std::string& path) {
  std::vector<uint8_t> bytes;
  if (const std::string problem = ReadInputFile(path, kMaxEdidBytes, "an EDID", bytes); !problem.empty()) {
    node.Fail(problem);
  }
  if (bytes.size() < kEdidBlockBytes) {
    node.Fail(path + " holds " + std::to_string(bytes.size()) + " bytes, less than one 128-byte EDID block");
  }
  return bytes;
}

// The DISPLAY_TIMING fields a built EDID takes, with the largest value each
// descriptor field holds (pixel clock in kHz, in 10 kHz steps).
struct TimingKey {
  const char* name;
  uint32_t DISPLAY_TIMING::*field;
  uint64_t max;
};
constexpr DetailedTimingFields kMax = kDetailedTimingMax;
constexpr TimingKey kTimingKeys[] = {
    {"PixelClock", &DISPLAY_TIMING::PixelClock, kMax.pixelClock10kHz * 10ull},
    {"HActive", &DISPLAY_TIMING::HActive, kMax.hActive},
    {"HBlank", &DISPLAY_TIMING::HBlank, kMax.hBlank},
    {"HSyncOffset", &DISPLAY_TIMING::HSyncOffset, kMax.hSyncOffset},
    {"HSyncWidth", &DISPLAY_TIMING::HSyncWidth, kMax.hSyncWidth},
    {"VActive", &DISPLAY_TIMING::VActive, kMax.vActive},
    {"VBlank", &DISPLAY_TIMING::VBlank, kMax.vBlank},
    {"VSyncOffset", &DISPLAY_TIMING::VSyncOffset, kMax.vSyncOffset},
    {"VSyncWidth", &DISPLAY_TIMING::VSyncWidth, kMax.vSyncWidth},
    {"Interlaced", &DISPLAY_TIMING::Interlaced, DISPLAY_TIMING_INTERLACED},
    {"HSyncPolarity", &DISPLAY_TIMING::HSyncPolarity, DISPLAY_SYNC_POLARITY_POSITIVE},
    {"VSyncPolarity", &DISPLAY_TIMING::VSyncPolarity, DISPLAY_SYNC_POLARITY_POSITIVE},
};

DISPLAY_TIMING ReadTiming(const Field& node) {
  if (!node.IsGiven()) {
    node.Fail("a built EDID needs its timing (PixelClock, HActive, ...)");
  }
  node.ExpectMap({"PixelClock", "HActive", "HBlank", "HSyncOffset", "HSyncWidth", "VActive", "VBlank", "VSyncOffset",
                  "VSyncWidth", "Interlaced", "HSyncPolarity", "VSyncPolarity"});
  DISPLAY_TIMING timing{};
  for (const TimingKey& key : kTimingKeys) {
    if (node.Has(key.name)) {
      timing.*key.field = static_cast<uint32_t>(node[key.name].Number(key.max));
    }
  }
  if (timing.PixelClock % 10 != 0) {
    node["PixelClock"].Fail("must be a multiple of 10 kHz (a descriptor holds 10 kHz steps)");
  }
  return timing;
}

std::vector<uint8_t> BuiltEdid(const Field& node) {
  node.ExpectMap({"timing", "name", "manufacturer", "revision", "color-depth"});
  EdidDescription description;
  description.timing = ReadTiming(node["timing"]);
  if (node.Has("name"))
    description.name = node["name"].Text();
  if (node.Has("manufacturer"))
    description.manufacturer = node["manufacturer"].Text();
  yaml::ReadNumber(node, "revision", description.revision, 4);
  yaml::ReadNumber(node, "color-depth", description.colorDepth, 48);
  try {
    return BuildEdid(description);
  } catch (const std::invalid_argument& error) {
    node.Fail(error.what());
  }
}

void ParseDpcd(const Field& node, MonitorConfig& config) {
  for (const auto& [address, value] : node.Entries()) {
    uint64_t base = 0;
    if (const std::string problem = yaml::NumberProblem(address, 0xFFFFF, base); !problem.empty()) {
      value.Fail("address " + problem);
    }
    std::vector<uint8_t> bytes;
    if (value.IsSequence()) {
      for (const Field& byte : value.Sequence()) {
        bytes.push_back(static_cast<uint8_t>(byte.Number(0xFF)));
      }
    } else {
      bytes.push_back(static_cast<uint8_t>(value.Number(0xFF)));
    }
    if (!config.dpcd.emplace(static_cast<uint32_t>(base), bytes).second) {
      value.Fail("DPCD address " + Hex(base) + " is given twice");
    }
  }
}

MonitorKind ParseKind(const Field& node) {
  if (!node.IsGiven()) {
    node.Fail("missing (dp, edp, hdmi or dvi)");
  }
  const std::string kind = node.Text();
  if (kind == "dp")
    return MonitorKind::Dp;
  if (kind == "edp")
    return MonitorKind::Edp;
  if (kind == "hdmi")
    return MonitorKind::Hdmi;
  if (kind == "dvi")
    return MonitorKind::Dvi;
  node.Fail("'" + kind + "' is not dp, edp, hdmi or dvi");
}

MonitorConfig ParseMonitor(const Field& node, const std::filesystem::path& baseDirectory, char defaultPort = 0) {
  node.ExpectMap({"kind", "port", "aux", "gmbus-pin", "edid", "dpcd", "scdc", "adaptor", "plugged"});
  MonitorConfig config;
  config.kind = ParseKind(node["kind"]);
  if (!node.Has("port") && defaultPort == 0) {
    node["port"].Fail("missing (DDI letter A to F)");
  }
  config.port = node.Has("port") ? PortLetter(node["port"]) : defaultPort;
  config.auxChannel = node.Has("aux") ? PortLetter(node["aux"]) : config.port;
  config.gmbusPin = DefaultGmbusPin(config.port);
  yaml::ReadNumber(node, "gmbus-pin", config.gmbusPin, 0x1F);
  if (node.Has("edid")) {
    const Field edid = node["edid"];
    if (edid.IsScalar()) {
      std::filesystem::path path(edid.Text());
      if (path.is_relative()) {
        path = baseDirectory / path;
      }
      config.edid = ReadEdidFile(edid, path.string());
      config.edidSource = path.string();
    } else {
      config.edid = BuiltEdid(edid);
      config.edidSource = "built";
    }
  }
  if (node.Has("dpcd")) {
    if (!config.UsesAux()) {
      node["dpcd"].Fail("only DisplayPort and eDP sinks have a DPCD");
    }
    ParseDpcd(node["dpcd"], config);
  }
  if (node.Has("scdc"))
    config.scdc = node["scdc"].Flag();
  if (node.Has("adaptor")) {
    const std::string type = node["adaptor"].Text();
    if (type == "type1") {
      config.adaptor = DualModeAdaptor::Type::Type1;
    } else if (type == "type2") {
      config.adaptor = DualModeAdaptor::Type::Type2;
    } else {
      node["adaptor"].Fail("'" + type + "' is not type1 or type2");
    }
  }
  if ((config.scdc || config.adaptor) && config.UsesAux()) {
    node.Fail("scdc and adaptor belong to hdmi and dvi monitors");
  }
  if (node.Has("plugged"))
    config.plugged = node["plugged"].Flag();
  return config;
}

// One monitor per port, and per wire: an AUX channel or a GMBUS pin pair
// reaches one sink. `node` describes `added`, the monitor after `earlier`.
void CheckWiring(const Field& node, const MonitorConfig& added, const std::vector<MonitorConfig>& earlier) {
  for (size_t j = 0; j < earlier.size(); j++) {
    const MonitorConfig& other = earlier[j];
    const std::string name = "monitors[" + std::to_string(j) + "]";
    if (other.port == added.port) {
      node["port"].Fail("port " + std::string(1, added.port) + " already has " + name);
    }
    if (other.UsesAux() && added.UsesAux() && other.auxChannel == added.auxChannel) {
      node["aux"].Fail("AUX channel " + std::string(1, added.auxChannel) + " already reaches " + name);
    }
    if (!other.UsesAux() && !added.UsesAux() && other.gmbusPin == added.gmbusPin) {
      node["gmbus-pin"].Fail("GMBUS pin pair " + std::to_string(added.gmbusPin) + " is already wired to " + name);
    }
  }
}

}  // namespace

const char* MonitorKindName(MonitorKind kind) {
  switch (kind) {
    case MonitorKind::Dp: return "dp";
    case MonitorKind::Edp: return "edp";
    case MonitorKind::Hdmi: return "hdmi";
    case MonitorKind::Dvi: return "dvi";
  }
  return "?";
}

uint8_t DefaultGmbusPin(char port) {
  static constexpr uint8_t kPins[6] = {1, 2, 3, 9, 10, 11};
  return (port >= 'A' && port <= 'F') ? kPins[port - 'A'] : 0;
}

std::vector<MonitorConfig> ParseMonitors(const YAML::Node& monitors, const std::string& source) {
  std::vector<MonitorConfig> result;
  const Field list(monitors, "monitors", source);
  if (!list.IsGiven()) {
    return result;
  }
  yaml::CheckDocument<MonitorConfigError>(monitors, source, "monitors");
  const std::filesystem::path baseDirectory = std::filesystem::path(source).parent_path();
  for (const Field& node : list.Sequence()) {
    MonitorConfig monitor = ParseMonitor(node, baseDirectory);
    // At once: a list can hold no more monitors than there are ports.
    CheckWiring(node, monitor, result);
    result.push_back(std::move(monitor));
  }
  return result;
}

MonitorConfig ParseMonitorEntry(const YAML::Node& node, const std::string& path, const std::string& source, char port) {
  return ParseMonitor(Field(node, path, source), std::filesystem::path(source).parent_path(), port);
}

}  // namespace sim
