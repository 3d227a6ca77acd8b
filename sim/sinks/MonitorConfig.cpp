#include "sim/sinks/MonitorConfig.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/edid/EdidBuilder.h"
#include "sim/yaml/YamlRead.h"

namespace sim {

namespace {

[[noreturn]] void Fail(const std::string& key, const std::string& message) {
  throw MonitorConfigError(key + ": " + message);
}

uint64_t Number(const YAML::Node& node, const std::string& key, uint64_t max) {
  if (!node.IsScalar()) {
    Fail(key, "expected a number");
  }
  uint64_t value = 0;
  const std::string problem = yaml::NumberProblem(node.Scalar(), max, value);
  if (!problem.empty()) {
    Fail(key, problem);
  }
  return value;
}

bool Flag(const YAML::Node& node, const std::string& key) {
  if (node.IsScalar()) {
    if (node.Scalar() == "true" || node.Scalar() == "yes")
      return true;
    if (node.Scalar() == "false" || node.Scalar() == "no")
      return false;
  }
  Fail(key, "expected true or false");
}

char PortLetter(const YAML::Node& node, const std::string& key) {
  if (!node.IsScalar() || node.Scalar().size() != 1 || node.Scalar()[0] < 'A' || node.Scalar()[0] > 'F') {
    Fail(key, "expected a letter A to F");
  }
  return node.Scalar()[0];
}

std::vector<uint8_t> ReadEdidFile(const std::string& path, const std::string& key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Fail(key, "cannot read EDID file " + path);
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 128) {
    Fail(key, path + " holds " + std::to_string(bytes.size()) + " bytes, less than one 128-byte EDID block");
  }
  return bytes;
}

std::vector<uint8_t> BuiltEdid(const YAML::Node& node, const std::string& key) {
  static const char* kTimingFields[] = {"PixelClock", "HActive",    "HBlank",        "HSyncOffset",
                                        "HSyncWidth", "VActive",    "VBlank",        "VSyncOffset",
                                        "VSyncWidth", "Interlaced", "HSyncPolarity", "VSyncPolarity"};
  EdidDescription description;
  const YAML::Node timing = node["timing"];
  if (!timing || !timing.IsMap()) {
    Fail(key + ".timing", "a built EDID needs its timing (PixelClock, HActive, ...)");
  }
  uint32_t* fields = &description.timing.PixelClock;
  for (size_t i = 0; i < std::size(kTimingFields); i++) {
    if (timing[kTimingFields[i]]) {
      fields[i] =
          static_cast<uint32_t>(Number(timing[kTimingFields[i]], key + ".timing." + kTimingFields[i], 0xFFFFFFFF));
    }
  }
  if (const auto field = yaml::FirstUnknownKey(timing, kTimingFields, std::size(kTimingFields))) {
    Fail(key + ".timing." + field->as<std::string>(), "unknown timing field");
  }
  if (node["name"])
    description.name = node["name"].as<std::string>();
  if (node["manufacturer"])
    description.manufacturer = node["manufacturer"].as<std::string>();
  if (node["revision"])
    description.revision = static_cast<uint8_t>(Number(node["revision"], key + ".revision", 4));
  if (node["color-depth"]) {
    description.colorDepth = static_cast<uint32_t>(Number(node["color-depth"], key + ".color-depth", 48));
  }
  try {
    return BuildEdid(description);
  } catch (const std::invalid_argument& error) {
    Fail(key, error.what());
  }
}

void ParseDpcd(const YAML::Node& node, const std::string& key, MonitorConfig& config) {
  if (!node.IsMap()) {
    Fail(key, "expected a map of DPCD address to byte or list of bytes");
  }
  for (const auto& entry : node) {
    std::string address = entry.first.as<std::string>();
    std::string entryKey = key + "." + address;
    uint32_t base = static_cast<uint32_t>(Number(entry.first, entryKey, 0xFFFFF));
    std::vector<uint8_t> bytes;
    if (entry.second.IsSequence()) {
      for (size_t i = 0; i < entry.second.size(); i++) {
        bytes.push_back(static_cast<uint8_t>(Number(entry.second[i], entryKey + "[" + std::to_string(i) + "]", 0xFF)));
      }
    } else {
      bytes.push_back(static_cast<uint8_t>(Number(entry.second, entryKey, 0xFF)));
    }
    config.dpcd[base] = bytes;
  }
}

MonitorKind ParseKind(const YAML::Node& node, const std::string& key) {
  std::string kind = node ? node.as<std::string>() : "";
  if (kind == "dp")
    return MonitorKind::Dp;
  if (kind == "edp")
    return MonitorKind::Edp;
  if (kind == "hdmi")
    return MonitorKind::Hdmi;
  if (kind == "dvi")
    return MonitorKind::Dvi;
  Fail(key, kind.empty() ? "missing (dp, edp, hdmi or dvi)" : "'" + kind + "' is not dp, edp, hdmi or dvi");
}

MonitorConfig ParseMonitor(const YAML::Node& node, const std::string& key, const std::string& baseDirectory) {
  if (!node.IsMap()) {
    Fail(key, "expected a map (kind, port, edid, ...)");
  }
  if (const auto unknown = yaml::FirstUnknownKey(
          node, {"kind", "port", "aux", "gmbus-pin", "edid", "dpcd", "scdc", "adaptor", "plugged"})) {
    Fail(key + "." + unknown->as<std::string>(), "unknown key");
  }
  MonitorConfig config;
  config.kind = ParseKind(node["kind"], key + ".kind");
  if (!node["port"]) {
    Fail(key + ".port", "missing (DDI letter A to F)");
  }
  config.port = PortLetter(node["port"], key + ".port");
  config.auxChannel = node["aux"] ? PortLetter(node["aux"], key + ".aux") : config.port;
  config.gmbusPin = node["gmbus-pin"] ? static_cast<uint8_t>(Number(node["gmbus-pin"], key + ".gmbus-pin", 0x1F))
                                      : DefaultGmbusPin(config.port);
  if (const YAML::Node edid = node["edid"]) {
    if (edid.IsScalar()) {
      std::filesystem::path path(edid.Scalar());
      if (path.is_relative()) {
        path = std::filesystem::path(baseDirectory) / path;
      }
      config.edid = ReadEdidFile(path.string(), key + ".edid");
      config.edidSource = path.string();
    } else {
      config.edid = BuiltEdid(edid, key + ".edid");
      config.edidSource = "built";
    }
  }
  if (node["dpcd"]) {
    if (!config.UsesAux()) {
      Fail(key + ".dpcd", "only DisplayPort and eDP sinks have a DPCD");
    }
    ParseDpcd(node["dpcd"], key + ".dpcd", config);
  }
  if (node["scdc"])
    config.scdc = Flag(node["scdc"], key + ".scdc");
  if (node["adaptor"]) {
    std::string type = node["adaptor"].as<std::string>();
    if (type == "type1") {
      config.adaptor = DualModeAdaptor::Type::Type1;
    } else if (type == "type2") {
      config.adaptor = DualModeAdaptor::Type::Type2;
    } else {
      Fail(key + ".adaptor", "'" + type + "' is not type1 or type2");
    }
  }
  if ((config.scdc || config.adaptor) && config.UsesAux()) {
    Fail(key, "scdc and adaptor belong to hdmi and dvi monitors");
  }
  if (node["plugged"])
    config.plugged = Flag(node["plugged"], key + ".plugged");
  return config;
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

std::vector<MonitorConfig> ParseMonitors(const YAML::Node& monitors, const std::string& baseDirectory) {
  std::vector<MonitorConfig> result;
  if (!monitors || monitors.IsNull()) {
    return result;
  }
  if (!monitors.IsSequence()) {
    Fail("monitors", "expected a list of monitors");
  }
  for (size_t i = 0; i < monitors.size(); i++) {
    std::string key = "monitors[" + std::to_string(i) + "]";
    try {
      result.push_back(ParseMonitor(monitors[i], key, baseDirectory));
    } catch (const YAML::Exception& error) {
      Fail(key, error.what());
    }
  }
  return result;
}

}  // namespace sim
