/*
 * Turns the YAML description of monitors into MonitorConfig values and refuses descriptions that
 * contradict themselves. ParseMonitors walks the list, has ParseMonitor build one config per
 * entry, and compares its wiring with the entries before it; ParseMonitorEntry parses a single
 * entry without that comparison. ParseMonitor settles kind and port first, because the default
 * wires and the checks on later keys depend on them. The helpers overwrite struct defaults with
 * the keys that are given, and report a bad value through Fail, which throws MonitorConfigError
 * and so ends the whole parse.
 */
#include "sim/sinks/MonitorConfig.h"

#include <filesystem>

#include "sim/common/Hex.h"
#include "sim/common/InputFile.h"
#include "sim/edid/DetailedTimingPack.h"
#include "sim/edid/EdidBuilder.h"
#include "sim/sinks/HdmiEdid.h"
#include "sim/yaml/YamlRead.h"

namespace sim {

namespace {

using Field = yaml::Field<MonitorConfigError>;

// Used for AUX channels as well as ports, since both go by the same letters. Lower case and longer
// text are refused, so callers can compare the letter or index by it without checking again.
char PortLetter(const Field& node) {
  const std::string text = node.Text();
  if (text.size() != 1 || text[0] < 'A' || text[0] > 'F') {
    node.Fail("\"" + text + "\" is not a letter A to F");
  }
  return text[0];
}

// The reader is given kMaxEdidBytes as the upper limit, and the lower limit of one whole block is
// checked here: 127 bytes fail, 128 pass. The contents are taken as they are, checksum included.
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
// The clock limit is scaled from the descriptor's 10 kHz steps to the kHz used in the scenario.
// For the last three rows the limit is a flag or polarity constant, so the scenario gives these as
// numbers.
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
  // These names repeat those of kTimingKeys: a field added to the table has to be added here too,
  // or its key is refused as unknown.
  node.ExpectMap({"PixelClock", "HActive", "HBlank", "HSyncOffset", "HSyncWidth", "VActive", "VBlank", "VSyncOffset",
                  "VSyncWidth", "Interlaced", "HSyncPolarity", "VSyncPolarity"});
  DISPLAY_TIMING timing{};
  for (const TimingKey& key : kTimingKeys) {
    if (node.Has(key.name)) {
      timing.*key.field = static_cast<uint32_t>(node[key.name].Number(key.max));
    }
  }
  // The remainder would be lost in a descriptor: 148500 kHz is 14850 steps, while 148505 kHz has
  // no exact step and is refused.
  if (timing.PixelClock % 10 != 0) {
    node["PixelClock"].Fail("must be a multiple of 10 kHz (a descriptor holds 10 kHz steps)");
  }
  return timing;
}

// cea: the CEA-861 extension of an HDMI monitor (see HdmiEdid.h).
CeaExtensionDescription ParseCea(const Field& node) {
  node.ExpectMap({"vics", "audio", "hdmi-vsdb", "hdmi-max-tmds-clock", "hf-vsdb"});
  CeaExtensionDescription cea;
  if (node.Has("vics")) {
    // A given list replaces the default codes instead of adding to them, so an empty list leaves
    // none.
    cea.vics.clear();
    for (const Field& vic : node["vics"].Sequence()) {
      cea.vics.push_back(static_cast<uint8_t>(vic.Number(0xFF)));
    }
  }
  if (node.Has("audio"))
    cea.audio = node["audio"].Flag();
  if (node.Has("hdmi-vsdb"))
    cea.hdmiVsdb = node["hdmi-vsdb"].Flag();
  yaml::ReadNumber(node, "hdmi-max-tmds-clock", cea.hdmiMaxTmdsClockKhz, 1275000);
  if (node.Has("hf-vsdb")) {
    const Field hf = node["hf-vsdb"];
    hf.ExpectMap({"max-tmds-character-rate", "scdc", "read-request", "lte-340-scramble"});
    // Giving the map is what switches the block on; it has no on/off key of its own.
    cea.hfVsdb = true;
    yaml::ReadNumber(hf, "max-tmds-character-rate", cea.hfMaxTmdsCharacterRateKhz, 1275000);
    if (hf.Has("scdc"))
      cea.scdcPresent = hf["scdc"].Flag();
    if (hf.Has("read-request"))
      cea.readRequest = hf["read-request"].Flag();
    if (hf.Has("lte-340-scramble"))
      cea.lte340Scramble = hf["lte-340-scramble"].Flag();
  }
  return cea;
}

std::vector<uint8_t> BuiltEdid(const Field& node) {
  node.ExpectMap({"timing", "name", "manufacturer", "revision", "color-depth", "cea"});
  EdidDescription description;
  description.timing = ReadTiming(node["timing"]);
  if (node.Has("name"))
    description.name = node["name"].Text();
  if (node.Has("manufacturer"))
    description.manufacturer = node["manufacturer"].Text();
  yaml::ReadNumber(node, "revision", description.revision, 4);
  yaml::ReadNumber(node, "color-depth", description.colorDepth, 48);
  // A std::invalid_argument from the EDID builders becomes an error placed at the edid node.
  // Failures raised inside ParseCea are MonitorConfigError, a runtime_error, so this handler lets
  // them through with the more exact key they already name.
  try {
    std::vector<uint8_t> edid = BuildEdid(description);
    if (node.Has("cea")) {
      AppendEdidExtension(edid, BuildCeaExtension(ParseCea(node["cea"])));
    }
    return edid;
  } catch (const std::invalid_argument& error) {
    node.Fail(error.what());
  }
}

void ParseDpcd(const Field& node, MonitorConfig& config) {
  for (const auto& [address, value] : node.Entries()) {
    uint64_t base = 0;
    // The key is not a Field, so its range check goes through NumberProblem and the complaint is
    // raised on the value beside it. Addresses end at 0xFFFFF, which is 20 bits.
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
    // emplace leaves an existing entry alone and returns false. Keys are compared as numbers, so
    // 0x10 and 16 count as the same address even though their text differs.
    if (!config.dpcd.emplace(static_cast<uint32_t>(base), bytes).second) {
      value.Fail("DPCD address " + Hex(base) + " is given twice");
    }
  }
}

// scdc: true / false, or a map of how the registers answer (present).
void ParseScdc(const Field& node, MonitorConfig& config) {
  if (!node.IsMap()) {
    config.scdc = node.Flag();
    return;
  }
  node.ExpectMap({"refuse-writes", "scrambler-lock-us", "scrambler-never-locks"});
  config.scdc = true;
  if (node.Has("refuse-writes"))
    config.scdcBehaviour.refuseWrites = node["refuse-writes"].Flag();
  yaml::ReadNumber(node, "scrambler-lock-us", config.scdcBehaviour.scramblerLockUs, 60000000);
  if (node.Has("scrambler-never-locks"))
    config.scdcBehaviour.scramblerNeverLocks = node["scrambler-never-locks"].Flag();
}

DualModeAdaptor::Type AdaptorType(const Field& node) {
  const std::string type = node.Text();
  if (type == "type1")
    return DualModeAdaptor::Type::Type1;
  if (type != "type2")
    node.Fail("'" + type + "' is not type1 or type2");
  return DualModeAdaptor::Type::Type2;
}

// adaptor: type1 / type2, or {type, max-tmds-clock} (kHz, type 2 only).
void ParseAdaptor(const Field& node, MonitorConfig& config) {
  if (!node.IsMap()) {
    config.adaptor = AdaptorType(node);
    return;
  }
  node.ExpectMap({"type", "max-tmds-clock"});
  if (!node.Has("type"))
    node["type"].Fail("missing (type1 or type2)");
  config.adaptor = AdaptorType(node["type"]);
  if (node.Has("max-tmds-clock")) {
    if (config.adaptor == DualModeAdaptor::Type::Type1)
      node["max-tmds-clock"].Fail("a type 1 adaptor passes 165000 kHz; only type 2 adaptors report their limit");
    yaml::ReadNumber(node, "max-tmds-clock", config.adaptorMaxTmdsKhz, 637500);
    // An explicit 0 must not get through, because 0 in adaptorMaxTmdsKhz means the adaptor's
    // default limit. The upper bound above, 637500 kHz, is 255 units of 2500 kHz.
    if (config.adaptorMaxTmdsKhz < DualModeAdaptor::kTmdsClockUnitKhz)
      node["max-tmds-clock"].Fail("must be at least 2500 kHz (the register's unit)");
  }
}

// The power timing an eDP panel needs, microseconds.
void ParsePanelPower(const Field& node, EdpPanelTimings& timings) {
  node.ExpectMap({"hpd-us", "never-ready", "t3-us", "t8-us", "t9-us", "t10-us", "t12-us", "pwm-on-to-backlight-us",
                  "backlight-off-to-pwm-off-us", "pwm-from-source", "pwm-active-low"});
  constexpr uint64_t kMaxUs = 60000000;  // a minute
  // Keys that are left out keep the value already in timings, so a scenario can change one delay
  // alone.
  yaml::ReadNumber(node, "hpd-us", timings.hpdUs, kMaxUs);
  yaml::ReadNumber(node, "t3-us", timings.t3Us, kMaxUs);
  yaml::ReadNumber(node, "t8-us", timings.t8Us, kMaxUs);
  yaml::ReadNumber(node, "t9-us", timings.t9Us, kMaxUs);
  yaml::ReadNumber(node, "t10-us", timings.t10Us, kMaxUs);
  yaml::ReadNumber(node, "t12-us", timings.t12Us, kMaxUs);
  yaml::ReadNumber(node, "pwm-on-to-backlight-us", timings.pwmOnToBacklightUs, kMaxUs);
  yaml::ReadNumber(node, "backlight-off-to-pwm-off-us", timings.backlightOffToPwmOffUs, kMaxUs);
  if (node.Has("never-ready"))
    timings.neverReady = node["never-ready"].Flag();
  if (node.Has("pwm-from-source"))
    timings.pwmFromSource = node["pwm-from-source"].Flag();
  if (node.Has("pwm-active-low"))
    timings.pwmActiveLow = node["pwm-active-low"].Flag();
}

// An eDP panel's capabilities over the defaults of EdpPanelCapabilities.
void ParseEdpCapabilities(const Field& node, EdpPanelCapabilities& caps) {
  // There is no ExpectMap here because these keys sit directly in the monitor entry, whose key
  // list ParseMonitor has already checked. ParseMonitor calls this for other kinds too, after
  // refusing the keys for them, so their capabilities keep the defaults.
  yaml::ReadNumber(node, "edp-revision", caps.edpRevision, 0xFF);
  if (node.Has("link-rates")) {
    caps.linkRates.clear();
    for (const Field& rate : node["link-rates"].Sequence()) {
      // Tested before the append, so eight rates are accepted and the error is placed on the
      // ninth.
      if (caps.linkRates.size() == 8) {
        rate.Fail("a panel lists at most 8 link rates");
      }
      caps.linkRates.push_back(static_cast<uint16_t>(rate.Number(0xFFFF)));
    }
  }
  if (node.Has("self-test"))
    caps.selfTest = node["self-test"].Flag();
  yaml::ReadNumber(node, "mso-links", caps.msoLinks, 7);
  if (node.Has("mso-independent"))
    caps.msoIndependent = node["mso-independent"].Flag();
}

DpDriveLevel ParseDriveLevel(const Field& node) {
  node.ExpectMap({"swing", "pre-emphasis"});
  DpDriveLevel level;
  yaml::ReadNumber(node, "swing", level.swing, 3);
  yaml::ReadNumber(node, "pre-emphasis", level.preEmphasis, 3);
  return level;
}

// How a DP/eDP sink trains its link (sim/sinks/DpSink.h, DpTrainingScript).
DpTrainingScript ParseTrainingScript(const Field& node) {
  node.ExpectMap({"no-clock-recovery-lanes", "clock-recovery-max-rate", "clock-recovery-needs", "equalisation-needs",
                  "adjust-requests", "drop-link-after-trainings"});
  DpTrainingScript script;
  if (node.Has("no-clock-recovery-lanes")) {
    for (const Field& lane : node["no-clock-recovery-lanes"].Sequence()) {
      // Lanes count from 0: the entry 3 names the fourth and last lane.
      script.lanesWithoutClockRecovery.insert(static_cast<uint32_t>(lane.Number(3)));
    }
  }
  yaml::ReadNumber(node, "clock-recovery-max-rate", script.clockRecoveryMaxRateKbps, 20000000);
  if (node.Has("clock-recovery-needs")) {
    script.clockRecoveryNeeds = ParseDriveLevel(node["clock-recovery-needs"]);
  }
  if (node.Has("equalisation-needs")) {
    script.equalisationNeeds = ParseDriveLevel(node["equalisation-needs"]);
  }
  if (node.Has("adjust-requests")) {
    for (const Field& request : node["adjust-requests"].Sequence()) {
      script.adjustRequests.push_back(static_cast<uint16_t>(request.Number(0xFFFF)));
    }
  }
  yaml::ReadNumber(node, "drop-link-after-trainings", script.dropLinkAfterTrainings, 1000);
  return script;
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
  // Also ends the function: Fail throws, so no return value is needed.
  node.Fail("'" + kind + "' is not dp, edp, hdmi or dvi");
}

// How a DisplayPort monitor is connected to a Type-C capable port.
void ParseDpConnection(const Field& node, MonitorConfig& config) {
  if (node.Has("connection")) {
    const Field connection = node["connection"];
    // Letters compare in order, so a port below 'C' is A or B. This needs kind and port already
    // set in config.
    if (config.kind != MonitorKind::Dp || config.port < 'C') {
      connection.Fail("only DisplayPort monitors on DDI C-F have a Type-C connection");
    }
    const std::string text = connection.Text();
    if (text == "legacy") {
      config.connection = DpConnection::Legacy;
    } else if (text == "alternate-mode") {
      config.connection = DpConnection::AlternateMode;
    } else if (text == "flx") {
      config.connection = DpConnection::Flx;
    } else {
      connection.Fail("'" + text + "' is not legacy, alternate-mode or flx");
    }
  }
  if (node.Has("fia-lanes")) {
    // The connection has to be read before this: it starts as Legacy, so fia-lanes without a
    // connection key is refused as well. The value is a mask with one bit per lane; 0x3 grants two
    // lanes.
    if (config.connection != DpConnection::AlternateMode) {
      node["fia-lanes"].Fail("the FIA grants lanes to an alternate-mode connection only");
    }
    yaml::ReadNumber(node, "fia-lanes", config.fiaLanes, 0xF);
  }
}

// The downstream port of a branch device the DisplayPort monitor sits behind.
void ParseBranch(const Field& node, MonitorConfig& config) {
  // An absent key leaves the optional empty. That differs from DpBranch::Dp, whose value is 0 and
  // which does mean a branch device, so code must test whether the optional is set, not whether
  // its value is zero.
  if (!node.Has("branch")) {
    return;
  }
  const Field branch = node["branch"];
  if (config.kind != MonitorKind::Dp) {
    branch.Fail("only DisplayPort monitors sit behind a branch device");
  }
  const std::string text = branch.Text();
  if (text == "dp") {
    config.branch = DpBranch::Dp;
  } else if (text == "vga") {
    config.branch = DpBranch::Vga;
  } else if (text == "tmds") {
    config.branch = DpBranch::Tmds;
  } else if (text == "other") {
    config.branch = DpBranch::Other;
  } else {
    branch.Fail("'" + text + "' is not vga, tmds, dp or other");
  }
}

// defaultPort is 0 when the entry has to name its port, as in a list; ParseMonitorEntry passes its
// caller's port. Leaving out the edid key leaves config.edid empty, which means no EDID device.
MonitorConfig ParseMonitor(const Field& node, const std::filesystem::path& baseDirectory, char defaultPort = 0) {
  node.ExpectMap({"kind", "port", "aux", "gmbus-pin", "edid", "dpcd", "training", "scdc", "adaptor", "plugged",
                  "connection", "fia-lanes", "branch", "edp-revision", "link-rates", "self-test", "mso-links",
                  "mso-independent", "panel-power"});
  MonitorConfig config;
  config.kind = ParseKind(node["kind"]);
  if (!node.Has("port") && defaultPort == 0) {
    node["port"].Fail("missing (DDI letter A to F)");
  }
  config.port = node.Has("port") ? PortLetter(node["port"]) : defaultPort;
  // The order matters, since both wire defaults come from the port: port C alone gives AUX channel
  // C and GMBUS pin 3. Both are filled in whatever the kind, though a monitor uses just one of the
  // two.
  config.auxChannel = node.Has("aux") ? PortLetter(node["aux"]) : config.port;
  config.gmbusPin = DefaultGmbusPin(config.port);
  yaml::ReadNumber(node, "gmbus-pin", config.gmbusPin, 0x1F);
  if (node.Has("edid")) {
    const Field edid = node["edid"];
    // A scalar is a file path, and any other node is a description to build from. A relative path
    // is joined to the scenario's folder, and edidSource records the joined path.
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
  if (node.Has("training")) {
    if (!config.UsesAux()) {
      node["training"].Fail("only DisplayPort and eDP sinks train a link");
    }
    config.training = ParseTrainingScript(node["training"]);
  }
  if (node.Has("scdc"))
    ParseScdc(node["scdc"], config);
  if (node.Has("adaptor"))
    ParseAdaptor(node["adaptor"], config);
  // This looks at the parsed values and not at the keys, so scdc: false is accepted on a dp
  // monitor, while scdc: true or an adaptor is refused.
  if ((config.scdc || config.adaptor) && config.UsesAux()) {
    node.Fail("scdc and adaptor belong to hdmi and dvi monitors");
  }
  if (node.Has("plugged"))
    config.plugged = node["plugged"].Flag();
  ParseDpConnection(node, config);
  ParseBranch(node, config);
  // Has to run before the two eDP parsers below, which do not look at the kind themselves.
  for (const char* key : {"edp-revision", "link-rates", "self-test", "mso-links", "mso-independent", "panel-power"}) {
    if (node.Has(key) && config.kind != MonitorKind::Edp) {
      node[key].Fail("only an eDP panel has this");
    }
  }
  ParseEdpCapabilities(node, config.edpCapabilities);
  if (node.Has("panel-power")) {
    ParsePanelPower(node["panel-power"], config.edpTimings);
  }
  return config;
}

// One monitor per port, and per wire: an AUX channel or a GMBUS pin pair
// reaches one sink. `node` describes `added`, the monitor after `earlier`.
void CheckWiring(const Field& node, const MonitorConfig& added, const std::vector<MonitorConfig>& earlier) {
  // Each config carries both an AUX channel and a GMBUS pin, so two monitors are compared on a
  // wire only when both use it. A dp monitor on port B holds pin 2 by default, yet an hdmi monitor
  // on pin 2 does not clash with it. Two dp monitors on ports A and B do clash when the second
  // sets aux: A.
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

const char* DpConnectionName(DpConnection connection) {
  switch (connection) {
    case DpConnection::Legacy: return "legacy";
    case DpConnection::AlternateMode: return "alternate-mode";
    case DpConnection::Flx: return "flx";
  }
  return "?";
}

// The letter indexes the table: 'D' - 'A' is 3, which gives pin 9. The range test guards the
// subscript, and a letter outside A to F gives 0.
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
    // Appended after CheckWiring, so a monitor is not compared with itself. Since a failure
    // throws, positions in result match those in the list, which keeps the monitors[j] names in
    // CheckWiring correct.
    result.push_back(std::move(monitor));
  }
  return result;
}

MonitorConfig ParseMonitorEntry(const YAML::Node& node, const std::string& path, const std::string& source, char port) {
  return ParseMonitor(Field(node, path, source), std::filesystem::path(source).parent_path(), port);
}

}  // namespace sim
