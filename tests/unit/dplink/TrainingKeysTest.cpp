// The `training:` keys of a scenario's DP/eDP monitor: the script they give
// the sink, and the descriptions refused.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "sim/machine/models/aux/AuxModel.h"
#include "sim/machine/models/gmbus/GmbusModel.h"
#include "sim/scenario/MonitorModels.h"

namespace {

// Follows a monitor's training description from YAML text to the sink that uses it. Parse turns an
// inline scenario into monitor configurations, handing kSource over as the origin of the text. One
// test compares the parsed script, and then the script held by the installed sink, with one filled
// in by hand. The other expects each bad description to throw a MonitorConfigError whose message
// starts with kSource and names the offending key.
const std::string kSource = std::string(TAVIX_SOURCE_DIR) + "/tests/fixtures/monitors.yaml";

std::vector<sim::MonitorConfig> Parse(const std::string& yaml) {
  return sim::ParseMonitors(YAML::Load(yaml)["monitors"], kSource);
}

TEST(TrainingKeys, EveryKeyReachesTheInstalledSink) {
  auto monitors = Parse(R"(
monitors:
  - kind: dp
    port: B
    dpcd: {0x001: 0x14}
    training:
      no-clock-recovery-lanes: [1, 3]
      clock-recovery-max-rate: 2700000
      clock-recovery-needs: {swing: 2, pre-emphasis: 0}
      equalisation-needs: {swing: 1, pre-emphasis: 2}
      adjust-requests: [0x0003, 0x3333]
      drop-link-after-trainings: 2
  - {kind: edp, port: A}
)");
  // Fatal on purpose: the checks below index both entries.
  ASSERT_EQ(monitors.size(), 2u);
  sim::DpTrainingScript expected;
  expected.lanesWithoutClockRecovery = {1, 3};
  expected.clockRecoveryMaxRateKbps = 2700000;
  // The order inside the braces is swing, then pre-emphasis. The two needs use different pairs,
  // {2, 0} and {1, 2}, so swapped fields or swapped keys would show up.
  expected.clockRecoveryNeeds = {2, 0};
  expected.equalisationNeeds = {1, 2};
  expected.adjustRequests = {0x0003, 0x3333};
  expected.dropLinkAfterTrainings = 2;
  EXPECT_EQ(monitors[0].training, expected);
  // Without the key the sink trains like any monitor.
  EXPECT_EQ(monitors[1].training, sim::DpTrainingScript{});

  sim::Machine machine;
  sim::MonitorModels& models = sim::InstallMonitorModels(machine, monitors);
  sim::DpSink* sink = models.OnPort('B')->Sink();
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->TrainingScript(), expected);
  EXPECT_EQ(sink->Dpcd(0x001), 0x14);
  // The installed sink judges what the machine's port sends.
  EXPECT_NE(sink->LinkView(), nullptr);
}

TEST(TrainingKeys, BadScriptsNameTheKey) {
  // Each pair is a description and a fragment of its message. The out-of-range values sit just
  // past the limit, such as 0x10000 (65536) against 65535.
  const std::pair<const char*, const char*> cases[] = {
      {"monitors: [{kind: hdmi, port: B, training: {}}]",
       ":1: monitors[0].training: only DisplayPort and eDP sinks train a link"},
      {"monitors: [{kind: dp, port: B, training: {lanes: 2}}]", ":1: monitors[0].training.lanes: unknown key"},
      {"monitors: [{kind: dp, port: B, training: {no-clock-recovery-lanes: [4]}}]",
       "monitors[0].training.no-clock-recovery-lanes[0]: 4 is above the largest value 3"},
      {"monitors: [{kind: dp, port: B, training: {clock-recovery-needs: {swing: 4}}}]",
       "monitors[0].training.clock-recovery-needs.swing: 4 is above the largest value 3"},
      {"monitors: [{kind: dp, port: B, training: {equalisation-needs: {level: 1}}}]",
       "monitors[0].training.equalisation-needs.level: unknown key"},
      {"monitors: [{kind: dp, port: B, training: {adjust-requests: [0x10000]}}]",
       "monitors[0].training.adjust-requests[0]: 0x10000 is above the largest value 65535"},
      {"monitors: [{kind: dp, port: B, training: {drop-link-after-trainings: x}}]",
       "monitors[0].training.drop-link-after-trainings: \"x\" is not a number"},
      {"monitors: [{kind: dp, port: B, training: 5}]", ":1: monitors[0].training: expected a mapping"},
  };
  for (const auto& [yaml, expected] : cases) {
    SCOPED_TRACE(yaml);
    try {
      Parse(yaml);
      // Reached only when Parse returns without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const sim::MonitorConfigError& error) {
      const std::string message = error.what();
      // rfind with start position 0 can match only at the beginning, so this is a starts-with
      // test.
      EXPECT_EQ(message.rfind(kSource, 0), 0u) << message;
      EXPECT_NE(message.find(expected), std::string::npos) << message;
    }
  }
}

}  // namespace
