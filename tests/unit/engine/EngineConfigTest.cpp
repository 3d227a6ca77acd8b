// The scenario's `engine:` section.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "sim/machine/Machine.h"
#include "sim/machine/models/engine/EngineModels.h"

namespace {

// Turns the YAML of a scenario's engine section into a config struct, then installs that config on
// a simulated machine to show that the values reach its registers. Parsing needs no machine, so
// malformed keys and values are rejected there. A fault on an unknown pair name surfaces only at
// installation.
TEST(EngineConfig, ReadsEveryKey) {
  YAML::Node node = YAML::Load(R"(
stolen_memory_code: 0xF0
gtt_size_code: 2
reference_clock_khz: 24000
raw_clock_24mhz: false
cd_clock_decimal: 0x50E
swf06_decimal: 0x518
combo_phy: [{process: 1, voltage: 0}, {process: 2, voltage: 1}]
inherited: {scratch_pad: 0x0800, transcoder_c: true, aux_io: [A, F]}
fused_off_pipes: [C]
power_controller: {mode: silent, answer_delay_reads: 4, voltage_not_ready: always, latency: [0x0A080402, 7]}
faults:
  - {pair: power_well_2, mode: never_ack}
  - {pair: de_pll, reads: 30}
  - {fuse: 3}
)");
  sim::EngineModelConfig config = sim::ParseEngineConfig(node);
  EXPECT_EQ(config.stolenMemoryCode, 0xF0);
  EXPECT_EQ(config.gttSizeCode, 2);
  EXPECT_EQ(config.referenceClockKhz, 24000u);
  EXPECT_FALSE(config.rawClock24Mhz);
  EXPECT_EQ(config.cdClockDecimal, 0x50Eu);
  EXPECT_EQ(config.swf06Decimal, 0x518u);
  // The two list entries differ in both fields, so swapped PHYs or swapped fields would show.
  EXPECT_EQ(config.comboPhy[1].process, 2);
  EXPECT_EQ(config.comboPhy[1].voltage, 1);
  EXPECT_EQ(config.inherited.scratchPad, 0x800u);
  EXPECT_TRUE(config.inherited.transcoderC);
  EXPECT_EQ(config.inherited.auxIo, (std::vector<char>{'A', 'F'}));
  EXPECT_EQ(config.fusedOffPipes, (std::vector<char>{'C'}));
  EXPECT_EQ(config.powerController.mode, sim::PowerControllerMode::Silent);
  EXPECT_EQ(config.powerController.answerDelayReads, 4u);
  EXPECT_EQ(config.powerController.voltageNotReady, sim::PowerControllerConfig::kAlways);
  EXPECT_EQ(config.powerController.latency[1], 7u);
  // The faults list is split by kind: pair entries land in a map keyed by pair name, fuse entries
  // in a separate list.
  EXPECT_EQ(config.pairFaults.at("power_well_2").fault, sim::engine::AckFault::NeverAck);
  EXPECT_EQ(config.pairFaults.at("de_pll").delayReads, 30u);
  EXPECT_EQ(config.undistributedFuses, (std::vector<unsigned>{3}));

  // The models take it: fuses, graphics control word and hand-over state.
  sim::Machine machine;
  sim::EngineModels models = sim::InstallEngineModels(machine, config);
  EXPECT_EQ(machine.Registers().Peek(0x51000), 1u << 28);
  EXPECT_EQ(machine.Gfx().Peek16(sim::pci::kGfxGgc) >> 8, 0xF0);
  // Two bits for each of four wells: the fourth is up because transcoder C was left on.
  EXPECT_EQ(machine.Registers().Peek(0x45400), 0xFFu);
  // Two bits per AUX channel, counted from A: A takes bits 0 and 1, F (index 5) takes bits 10 and
  // 11.
  EXPECT_EQ(machine.Registers().Peek(0x45440), (1u << 0) | (1u << 1) | (1u << 10) | (1u << 11));
  // Ratio 54 follows from the 24 MHz reference: 24 * 54 = 1296 MHz, half of which is 648 MHz, and
  // (648 - 1) * 2 = 0x50E, the configured decimal.
  EXPECT_EQ(machine.Registers().Peek(0x46070), 0xC0000000u | 54);
  EXPECT_EQ(models.Pair("power_well_2").behaviour.fault, sim::engine::AckFault::NeverAck);
}

TEST(EngineConfig, ErrorsNameTheKey) {
  // The key is the full dotted path, without an index for list elements. The decimal 0x800 is one
  // past 0x7FF, the largest 11-bit value.
  struct Case {
    const char* yaml;
    const char* key;
  } cases[] = {
      {"inherited: {scratchpad: 1}", "engine.inherited.scratchpad"},
      {"reference_clock_khz: 25000", "engine.reference_clock_khz"},
      {"cd_clock_decimal: 0x800", "engine.cd_clock_decimal"},
      {"fused_off_pipes: [D]", "engine.fused_off_pipes"},
      {"power_controller: {mode: sleepy}", "engine.power_controller.mode"},
      {"stolen_memory_code: lots", "engine.stolen_memory_code"},
      {"faults: [{pair: power_well_2, mode: maybe}]", "engine.faults.mode"},
  };
  for (const Case& c : cases) {
    try {
      sim::ParseEngineConfig(YAML::Load(c.yaml));
      // Reached only when parsing accepted the bad input.
      ADD_FAILURE() << c.yaml;
    } catch (const sim::EngineConfigError& error) {
      EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
    }
  }
  // Parsed outside the EXPECT_THROW, so the unknown pair name must pass the parser and fail at
  // installation.
  sim::EngineModelConfig config = sim::ParseEngineConfig(YAML::Load("faults: [{pair: power_well_9}]"));
  sim::Machine machine;
  EXPECT_THROW(sim::InstallEngineModels(machine, config), sim::EngineConfigError);
  // A null node, as from a scenario with no engine section, is accepted.
  EXPECT_NO_THROW(sim::ParseEngineConfig(YAML::Node()));
}

}  // namespace
