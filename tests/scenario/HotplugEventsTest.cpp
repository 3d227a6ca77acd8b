// A scenario's events: what the parser makes of each kind, the mistakes it
// refuses (by file, line and key), and `tavix-sim run` reporting every event
// with its pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "scenario/RunTool.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/ScenarioEvents.h"

namespace {

using ::testing::HasSubstr;

// The laptop's monitors: the panel on A (AUX A), HDMI on B (GMBUS pin 2), DP
// on C (AUX C).
std::vector<sim::MonitorConfig> LaptopMonitors() {
  // Only what differs from a default MonitorConfig is set. The panel's port and the DP monitor's
  // kind are left at their defaults, so the expectations below on ports and wiring rest on those
  // defaults too.
  sim::MonitorConfig panel, hdmi, dp;
  panel.kind = sim::MonitorKind::Edp;
  hdmi.kind = sim::MonitorKind::Hdmi;
  hdmi.port = 'B';
  hdmi.gmbusPin = 2;
  dp.port = 'C';
  dp.auxChannel = 'C';
  return {panel, hdmi, dp};
}

// Runs the parser on a whole document held in a string. The name "board.yaml" is only the label
// the messages carry and no such file is opened. Callers that leave out the policy get a default
// one, and std::nullopt stands for a platform without any.
std::vector<sim::ScenarioEvent> Parse(const std::string& text,
                                      std::optional<sim::PolicySettings> policy = sim::PolicySettings{}) {
  const YAML::Node document = YAML::Load(text);
  return sim::ParseScenarioEvents(document["events"], "board.yaml", LaptopMonitors(), policy);
}

// The parser's message for an events list, or "accepted".
std::string ErrorOf(const std::string& events, std::optional<sim::PolicySettings> policy = sim::PolicySettings{}) {
  try {
    Parse("events:\n" + events, policy);
  } catch (const sim::ScenarioError& error) {
    return error.what();
  }
  return "accepted";
}

// Ten entries cover the kinds of event and the three ways to give a time: at: is absolute, after:
// counts from the entry before, and an entry with neither comes two seconds after the one before
// it.
TEST(ScenarioEvents, TimesKindsAndWhatEachAsksForAreRead) {
  const std::vector<sim::ScenarioEvent> events = Parse(R"(events:
  - {at: 1500ms, unplug: B}
  - plug: B
  - {after: 250us, lid: closed}
  - dock: docked
  - {at: 10s, brightness: 128}
  - bist: on
  - aux: {read: 0x100, length: 2, port: F}
  - aux: {write: 0x600, data: [1, 2], aux-port: 7}
  - plug: {port: D, monitor: {kind: dp, aux: D}}
  - unplug: D
)");
  // The loop below indexes expected[] by the number of parsed events, so a wrong count has to end
  // the test here before it can read past the array.
  ASSERT_EQ(events.size(), 10u);
  struct Expected {
    uint64_t atUs;
    int line;
    const char* text;
  };
  // Times traced: 1500 ms is 1500000 us, the untimed plug adds 2 s for 3500000, after: 250us gives
  // 3500250, and the untimed dock 5500250. Then at: 10s sets the clock to 10000000, whatever came
  // before, and each later entry adds 2 s up to 20000000.
  const Expected expected[] = {
      {1500000, 2, "unplug B"},
      {3500000, 3, "plug B"},
      {3500250, 4, "lid closed"},
      {5500250, 5, "dock docked"},
      {10000000, 6, "brightness 128"},
      {12000000, 7, "bist on"},
      {14000000, 8, "aux read 0x100 (2 bytes) on port F"},
      {16000000, 9, "aux write 0x600 (2 bytes) on AuxPort 7"},
      {18000000, 10, "plug D (dp monitor)"},
      {20000000, 11, "unplug D"},
  };
  for (size_t i = 0; i < events.size(); i++) {
    EXPECT_EQ(events[i].atUs, expected[i].atUs) << i;
    EXPECT_EQ(events[i].line, expected[i].line) << i;
    EXPECT_EQ(events[i].text, expected[i].text) << i;
  }
  EXPECT_EQ(events[2].status, 0u) << "closed";
  EXPECT_EQ(events[3].status, 0u) << "the driver reads 0 as docked";
  EXPECT_EQ(events[4].level, 128u);
  EXPECT_TRUE(events[5].on);
  // A port letter is turned into the driver's AuxPort number, 10 for port F, while aux-port: 7
  // goes through as given. The text keeps whichever form the scenario used.
  EXPECT_EQ(events[6].aux.auxPort, 10u);
  EXPECT_EQ(events[6].aux.length, 2u);
  EXPECT_FALSE(events[6].aux.write);
  EXPECT_EQ(events[7].aux.auxPort, 7u);
  EXPECT_EQ(events[7].aux.data, (std::vector<uint8_t>{1, 2}));
  ASSERT_TRUE(events[8].monitor.has_value());
  EXPECT_EQ(events[8].monitor->port, 'D');
  // An events key without a value and a document without the key both mean no events, not a
  // mistake.
  EXPECT_TRUE(Parse("events:\n").empty());
  EXPECT_TRUE(Parse("other: 1\n").empty());
}

TEST(ScenarioEvents, MistakesNameTheFileTheLineAndTheKey) {
  struct Case {
    const char* events;
    const char* message;
  };
  // The hour's limit is tried from two sides: 3601s is too long in itself, while after 3600s the
  // entry without a time would land at 3602s.
  const Case cases[] = {
      {"  - unplug: G\n", "board.yaml:2: events[0].unplug: \"G\" is not a port letter A to F"},
      {"  - unplug: D\n", "board.yaml:2: events[0].unplug: no monitor is plugged into port D then"},
      {"  - plug: B\n", "events[0].plug: the monitor on port B is plugged in already"},
      {"  - unplug: B\n  - unplug: B\n", "board.yaml:3: events[1].unplug: no monitor is plugged into port B"},
      {"  - plug: E\n", "port E has no monitor in the scenario"},
      {"  - plug: {port: D, monitor: {kind: dp, aux: C}}\n",
       "AUX channel C already reaches the monitor on "
       "port C"},
      {"  - plug: {port: D, monitor: {kind: hdmi, gmbus-pin: 2}}\n", "GMBUS pin pair 2 is already wired"},
      {"  - plug: {monitor: {kind: dp}}\n", "events[0].plug.port: missing"},
      {"  - {at: 3s, lid: open}\n  - {at: 2s, lid: closed}\n",
       "board.yaml:3: events[1].at: before the event before it"},
      {"  - {at: 3s, after: 1s, lid: open}\n", "give at: or after:, not both"},
      {"  - {at: 2 s, lid: open}\n", "events[0].at: \"2 s\" is not a time such as 2s"},
      {"  - {at: 3601s, lid: open}\n", "more than an hour of virtual time"},
      {"  - {at: 3600s, lid: open}\n  - lid: closed\n", "later than an hour"},
      {"  - lid: ajar\n", "events[0].lid: \"ajar\" is not open or closed"},
      {"  - dock: maybe\n", "is not docked or undocked"},
      {"  - {lid: open, dock: docked}\n", "one event per entry (lid and dock)"},
      {"  - {at: 1s}\n", "no event (plug, unplug"},
      {"  - {lid: open, colour: red}\n", "events[0].colour: unknown key"},
      {"  - aux: {read: 0, write: 0, length: 1, port: C}\n", "give one of read: or write:"},
      {"  - aux: {read: 0, length: 1}\n", "give one of port: (a letter A to F) or aux-port:"},
      {"  - aux: {read: 0, length: 65, port: C}\n", "events[0].aux.length"},
      {"  - aux: {read: 0, data: [1], length: 1, port: C}\n", "a read has no data:"},
      {"  - aux: {write: 0, length: 1, data: [1], port: C}\n", "its length is the data's"},
      {"  - brightness: bright\n", "events[0].brightness"},
  };
  // Many cases list only the telling part of the message, so the file name at its start is checked
  // separately for all of them.
  for (const Case& c : cases) {
    const std::string error = ErrorOf(c.events);
    EXPECT_THAT(error, HasSubstr(c.message)) << c.events;
    EXPECT_THAT(error, ::testing::StartsWith("board.yaml:")) << c.events;
  }
}

// A lid event is refused both without a policy and with a policy that has no lid status. A dock
// event is refused at policy revision 1 and accepted with the default settings, which shows that
// the refusal comes from the revision.
TEST(ScenarioEvents, LidAndDockNeedAPlatformThatReportsThem) {
  sim::PolicySettings noLid;
  noLid.lidStatus.reset();
  sim::PolicySettings oldPolicy;
  oldPolicy.revision = 1;
  EXPECT_THAT(ErrorOf("  - lid: open\n", std::nullopt), HasSubstr("does not report its lid"));
  EXPECT_THAT(ErrorOf("  - lid: open\n", noLid), HasSubstr("does not report its lid"));
  EXPECT_THAT(ErrorOf("  - dock: docked\n", oldPolicy), HasSubstr("does not report docking"));
  EXPECT_EQ(ErrorOf("  - dock: docked\n"), "accepted");
}

// ---- The tool ------------------------------------------------------------------

std::string LaptopWithEvents(const std::string& name, const std::string& events) {
  // The events go after the shipped laptop's text, so their line numbers depend on its length.
  // That is why the tests below match "(line " without a number.
  std::ifstream in(std::string(TAVIX_SOURCE_DIR) + "/scenarios/default-laptop.yaml");
  const std::string path = testing::TempDir() + "/" + name + ".yaml";
  // The stream is a temporary: it is closed at the end of this statement, so the file is complete
  // before the tool opens it.
  std::ofstream(path) << in.rdbuf() << "\nevents:\n" << events;
  return path;
}

// The two AUX reads differ only in length, 3 and 17 bytes. The driver's refusal of the longer one
// is reported as that event's status, and the run as a whole still exits with 0.
TEST(HotplugEvents, RunReportsEachEventWithWhatTheDriverDidAndItsPictures) {
  const std::string scenario = LaptopWithEvents("events-run", R"(  - {at: 2s, lid: closed}
  - lid: open
  - aux: {read: 0x000, length: 3, port: C}
  - aux: {read: 0x000, length: 17, port: C}
)");
  const std::filesystem::path pictures = testing::TempDir() + "/events-run-pictures";
  // Pictures left by an earlier run would let the directory check below pass without this run
  // having written any.
  std::filesystem::remove_all(pictures);
  ToolResult human = RunTool("run " + scenario + " --screenshot " + pictures.string());
  ASSERT_EQ(human.exitCode, 0) << human.out;
  EXPECT_THAT(human.out, HasSubstr("Events:\n  [1] at 2000000 us: lid closed (line "));
  EXPECT_THAT(human.out, HasSubstr("[INFO]:[GalDetectHotplug()]:[LFP Lid event detected]"));
  EXPECT_THAT(human.out, HasSubstr("    hot-plug rebuilds: 1\n"));
  EXPECT_THAT(human.out, HasSubstr("aux read 0x0 (3 bytes) on port C (line "));
  EXPECT_THAT(human.out, HasSubstr("-> Success, data 0x"));
  EXPECT_THAT(human.out, HasSubstr("aux read 0x0 (17 bytes) on port C (line "));
  EXPECT_THAT(human.out, HasSubstr("-> Invalid Parameter"));
  EXPECT_TRUE(std::filesystem::is_directory(pictures / "event-1")) << human.out;

  ToolResult json = RunTool("run " + scenario + " --json");
  ASSERT_EQ(json.exitCode, 0) << json.out;
  const nlohmann::json report = nlohmann::json::parse(json.out);
  ASSERT_EQ(report["events"].size(), 4u);
  for (const auto& event : report["events"]) {
    // These keys are required of every event, whatever its kind, so a reader of the report need
    // not test for them. The data and status of the AUX reads are checked by index below.
    for (const char* key : {"index", "line", "timeUs", "event", "rebuilds", "log", "childrenBefore", "childrenAfter",
                            "gopChild", "console", "lit", "screenshots"}) {
      EXPECT_TRUE(event.contains(key)) << key << " in " << event.dump();
    }
  }
  EXPECT_EQ(report["events"][2]["data"].size(), 3u);
  EXPECT_EQ(report["events"][3]["status"], "Invalid Parameter");
}

// Port E has no monitor on the laptop. The missing "Driver binding installed" line shows that the
// events were checked before the driver was started, not when their time came.
TEST(HotplugEvents, ABadEventStopsTheRunBeforeTheDriverStarts) {
  const std::string scenario = LaptopWithEvents("events-bad", "  - unplug: E\n");
  ToolResult result = RunTool("run " + scenario);
  EXPECT_NE(result.exitCode, 0);
  EXPECT_THAT(result.out, HasSubstr("events-bad.yaml:"));
  EXPECT_THAT(result.out, HasSubstr("events[0].unplug: no monitor is plugged into port E then"));
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Driver binding installed")));
}

}  // namespace
