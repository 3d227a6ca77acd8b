/*
 * Turns the `engine:` node of a scenario into an EngineModelConfig that starts from the struct's
 * defaults, overwriting a field when its key is present. ParseEngineConfig checks the key names,
 * reads the plain values and hands nested sections to the Parse functions, which write into the
 * same config. A problem found by these checks ends in Fail, which throws EngineConfigError with
 * the key's path. Nothing is applied to a machine here.
 */
#include "sim/machine/models/engine/EngineConfig.h"

#include <yaml-cpp/yaml.h>

#include <set>

#include "sim/yaml/YamlRead.h"

namespace sim {

namespace {

[[noreturn]] void Fail(const std::string& key, const std::string& problem) {
  throw EngineConfigError("engine." + key + ": " + problem);
}

// A number of at most max, read as every scenario section reads numbers.
uint64_t Number(const YAML::Node& node, const std::string& key, uint64_t max) {
  if (!node.IsScalar()) {
    Fail(key, "expected a single value");
  }
  uint64_t value = 0;
  const std::string problem = yaml::NumberProblem(node.Scalar(), max, value);
  if (!problem.empty()) {
    Fail(key, problem);
  }
  return value;
}

// The limit is checked on the 64-bit value before the cast, so narrowing to T drops no bits: 256
// for a uint8_t field is refused instead of becoming 0.
template <typename T>
T Limited(const YAML::Node& node, const std::string& key, T max) {
  return static_cast<T>(Number(node, key, max));
}

template <typename T>
T Scalar(const YAML::Node& node, const std::string& key) {
  return Limited<T>(node, key, std::numeric_limits<T>::max());
}

bool Flag(const YAML::Node& node, const std::string& key) {
  if (!node.IsScalar()) {
    Fail(key, "expected a single value");
  }
  // yaml-cpp decides which words count as booleans; its conversion exception is turned into an
  // EngineConfigError that names the key.
  try {
    return node.as<bool>();
  } catch (const YAML::Exception&) {
    Fail(key, "cannot read '" + node.Scalar() + "'");
  }
}

// Refuses unknown keys so that a misspelt optional key is an error rather than a silently kept
// default. An empty where stands for the top section, and the bare key is then reported.
void CheckKeys(const YAML::Node& map, const std::string& where, const std::set<std::string>& known) {
  if (!map.IsMap()) {
    Fail(where, "expected a mapping");
  }
  for (const auto& item : map) {
    std::string key = item.first.as<std::string>();
    if (known.count(key) == 0) {
      Fail(where.empty() ? key : where + "." + key, "unknown key");
    }
  }
}

std::vector<char> Letters(const YAML::Node& node, const std::string& key, char last) {
  if (!node.IsSequence()) {
    Fail(key, "expected a list of letters");
  }
  std::vector<char> letters;
  for (const YAML::Node& item : node) {
    std::string text = item.as<std::string>();
    if (text.size() != 1 || text[0] < 'A' || text[0] > last) {
      Fail(key, "'" + text + "' is not one of A to " + std::string(1, last));
    }
    letters.push_back(text[0]);
  }
  return letters;
}

// A missing key leaves its field untouched. A key written without a value still counts as present
// in yaml-cpp, so it reaches the readers and is refused there.
void ParseInherited(const YAML::Node& node, InheritedDisplays& inherited) {
  CheckKeys(node, "inherited", {"scratch_pad", "transcoder_c", "aux_io"});
  if (node["scratch_pad"])
    inherited.scratchPad = Scalar<uint32_t>(node["scratch_pad"], "inherited.scratch_pad");
  if (node["transcoder_c"])
    inherited.transcoderC = Flag(node["transcoder_c"], "inherited.transcoder_c");
  if (node["aux_io"])
    inherited.auxIo = Letters(node["aux_io"], "inherited.aux_io", 'F');
}

void ParsePowerController(const YAML::Node& node, PowerControllerConfig& controller) {
  CheckKeys(node, "power_controller", {"mode", "answer_delay_reads", "voltage_not_ready", "latency"});
  if (node["mode"]) {
    std::string mode = node["mode"].as<std::string>();
    if (mode == "normal") {
      controller.mode = PowerControllerMode::Normal;
    } else if (mode == "busy") {
      controller.mode = PowerControllerMode::Busy;
    } else if (mode == "silent") {
      controller.mode = PowerControllerMode::Silent;
    } else {
      Fail("power_controller.mode", "'" + mode + "' is not normal, busy or silent");
    }
  }
  if (node["answer_delay_reads"]) {
    controller.answerDelayReads = Scalar<uint32_t>(node["answer_delay_reads"], "power_controller.answer_delay_reads");
  }
  // IsScalar is tested before the text is read, because converting a list to a string would throw
  // a YAML exception; a list goes on to Scalar and fails there with the key's name.
  if (const YAML::Node notReady = node["voltage_not_ready"]) {
    controller.voltageNotReady = notReady.IsScalar() && notReady.as<std::string>() == "always"
                                     ? PowerControllerConfig::kAlways
                                     : Scalar<uint32_t>(notReady, "power_controller.voltage_not_ready");
  }
  if (const YAML::Node latency = node["latency"]) {
    if (!latency.IsSequence() || latency.size() != 2) {
      Fail("power_controller.latency", "expected two latency words");
    }
    controller.latency[0] = Scalar<uint32_t>(latency[0], "power_controller.latency[0]");
    controller.latency[1] = Scalar<uint32_t>(latency[1], "power_controller.latency[1]");
  }
}

// Reads one list entry, either a fuse or a pair fault. A fuse entry is checked against fuse alone,
// so adding pair, mode or reads to it is an error.
void ParseFault(const YAML::Node& node, EngineModelConfig& config) {
  if (node["fuse"]) {
    CheckKeys(node, "faults", {"fuse"});
    config.undistributedFuses.push_back(Limited<unsigned>(node["fuse"], "faults.fuse", 4));
    return;
  }
  CheckKeys(node, "faults", {"pair", "mode", "reads"});
  if (!node["pair"]) {
    Fail("faults", "each entry needs 'pair' or 'fuse'");
  }
  engine::AckBehaviour behaviour;
  // Without a mode the entry means slow: the fault kind keeps its default and reads gives the
  // delay. A delay may also accompany never_ack or never_release.
  std::string mode = node["mode"] ? node["mode"].as<std::string>() : "slow";
  if (mode == "never_ack") {
    behaviour.fault = engine::AckFault::NeverAck;
  } else if (mode == "never_release") {
    behaviour.fault = engine::AckFault::NeverRelease;
  } else if (mode != "slow") {
    Fail("faults.mode", "'" + mode + "' is not never_ack, never_release or slow");
  }
  if (node["reads"])
    behaviour.delayReads = Scalar<uint32_t>(node["reads"], "faults.reads");
  // A second entry for the same pair replaces the first. Whether the pair exists is found out when
  // the config is applied, not here.
  config.pairFaults[node["pair"].as<std::string>()] = behaviour;
}

// The list position selects the PHY, so two entries are required even when one is an empty
// mapping. The limits 7 and 3 match the three-bit and two-bit fuse fields.
void ParseComboPhy(const YAML::Node& node, EngineModelConfig& config) {
  if (!node.IsSequence() || node.size() != 2) {
    Fail("combo_phy", "expected two entries (PHY A, PHY B)");
  }
  for (size_t phy = 0; phy < 2; phy++) {
    CheckKeys(node[phy], "combo_phy", {"process", "voltage"});
    if (node[phy]["process"])
      config.comboPhy[phy].process = Limited<uint8_t>(node[phy]["process"], "combo_phy.process", 7);
    if (node[phy]["voltage"])
      config.comboPhy[phy].voltage = Limited<uint8_t>(node[phy]["voltage"], "combo_phy.voltage", 3);
  }
}

}  // namespace

EngineModelConfig ParseEngineConfig(const YAML::Node& engine) {
  EngineModelConfig config;
  // A scenario without the section, or with an empty one, gets the defaults before CheckKeys could
  // refuse the node as no mapping.
  if (!engine || engine.IsNull()) {
    return config;
  }
  CheckKeys(
      engine, "",
      {"stolen_memory_code", "gtt_size_code", "reference_clock_khz", "reference_code", "raw_clock_24mhz",
       "cd_clock_decimal", "swf06_decimal", "combo_phy", "inherited", "fused_off_pipes", "power_controller", "faults"});
  if (engine["stolen_memory_code"])
    config.stolenMemoryCode = Scalar<uint8_t>(engine["stolen_memory_code"], "stolen_memory_code");
  if (engine["gtt_size_code"])
    config.gttSizeCode = Limited<uint8_t>(engine["gtt_size_code"], "gtt_size_code", 3);
  if (engine["reference_clock_khz"]) {
    config.referenceClockKhz = Scalar<uint32_t>(engine["reference_clock_khz"], "reference_clock_khz");
    // Other frequencies have no strap code, so they are refused here; reference_code can still
    // give a raw code, which wins over the frequency when both are set.
    if (config.referenceClockKhz != 19200 && config.referenceClockKhz != 24000 && config.referenceClockKhz != 38400) {
      Fail("reference_clock_khz", "must be 19200, 24000 or 38400 (use reference_code for other codes)");
    }
  }
  if (engine["reference_code"])
    config.referenceCode = Limited<uint32_t>(engine["reference_code"], "reference_code", 7);
  if (engine["raw_clock_24mhz"])
    config.rawClock24Mhz = Flag(engine["raw_clock_24mhz"], "raw_clock_24mhz");
  if (engine["cd_clock_decimal"])
    config.cdClockDecimal = Limited<uint32_t>(engine["cd_clock_decimal"], "cd_clock_decimal", 0x7FF);
  if (engine["swf06_decimal"])
    config.swf06Decimal = Limited<uint32_t>(engine["swf06_decimal"], "swf06_decimal", 0x7FF);
  if (engine["combo_phy"])
    ParseComboPhy(engine["combo_phy"], config);
  if (engine["inherited"])
    ParseInherited(engine["inherited"], config.inherited);
  if (engine["fused_off_pipes"])
    config.fusedOffPipes = Letters(engine["fused_off_pipes"], "fused_off_pipes", 'C');
  if (engine["power_controller"])
    ParsePowerController(engine["power_controller"], config.powerController);
  if (const YAML::Node faults = engine["faults"]) {
    if (!faults.IsSequence()) {
      Fail("faults", "expected a list");
    }
    for (const YAML::Node& fault : faults) {
      ParseFault(fault, config);
    }
  }
  return config;
}

}  // namespace sim
