// The console follows the monitors: the default laptop booted in strict mode
// with a scenario's events run in virtual time, the driver's once-a-second
// poll rebuilding its children after each plug, unplug and lid change, and
// the emulator's console finding a live GOP after every rebuild. Detection is
// the stand-in of HotplugStandIns.h (the monitors on the ports decide) and
// the mode set is recorded, not run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/ChildDevice.h"
#include "driver/HotPlug.h"
#include "gal/core/GalModeSet.h"
#include "scenario/HotplugStandIns.h"
#include "sim/machine/models/hotplug/HotplugModel.h"
#include "sim/tooling/ScenarioEventRunner.h"
#include "sim/tooling/SimPlatform.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/TavixSideProtocols.h"
#include "unit/modes/ModesTestSupport.h"

namespace {

using tavix::test::ModeSetRecorder;
using tavix::test::MonitorDetection;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kPanel[] = "EDP1";
using Edits = std::vector<std::pair<std::string, std::string>>;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HotplugRun : public ::testing::Test {
 protected:
  // The default laptop with `edits` made to its text and `events` as its
  // events list, loaded, started and its console connected.
  void Boot(const std::string& events, const Edits& edits = {}) {
    std::string text = ReadText(std::string(TAVIX_SOURCE_DIR) + "/scenarios/default-laptop.yaml");
    for (const auto& [from, to] : edits) {
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string path = testing::TempDir() + "/hotplug-" + name + ".yaml";
    std::ofstream(path) << text << "\nevents:\n" << events;
    platform = std::make_unique<sim::SimPlatform>(sim::SimPlatformOptions{.scenarioFile = path});
    ASSERT_EQ(platform->LoadDriver(), EFI_SUCCESS);
    MonitorDetection::Install(*platform);
    ModeSetRecorder::Install();
    poolAfterLoad = fw().OutstandingAllocations();
    eventsAfterLoad = fw().OpenEvents();
    ASSERT_EQ(platform->ConnectGraphics(), EFI_SUCCESS);
    runner = std::make_unique<sim::ScenarioEventRunner>(*platform);
  }
  void TearDown() override {
    if (platform) {
      EXPECT_EQ(fw().CheckInvariants(), std::vector<std::string>{});
      EXPECT_EQ(fw().CallerErrors(), std::vector<std::string>{});
      EXPECT_TRUE(platform->machine().Faults().Empty());
    }
  }

  sim::Firmware& fw() { return platform->firmware(); }
  sim::EmulatorConsole& Console() { return *runner->Console(); }
  // Every child after each event, and the GOP child when the console does
  // not hold a live GOP of it.
  static std::vector<std::string> Names(const nlohmann::json& names) { return names.get<std::vector<std::string>>(); }
  // Checks what every rebuild must leave: the GOP on one child, the console
  // drawing on it.
  static void ExpectConsoleFollows(const nlohmann::json& event) {
    SCOPED_TRACE(event.dump(2));
    ASSERT_FALSE(event["gopChild"].is_null());
    EXPECT_EQ(event["console"]["device"], event["gopChild"]);
    EXPECT_EQ(event["console"]["liveGop"], true);
    EXPECT_EQ(event["console"]["lastDraw"], "Success");
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* ConsoleGop() { return Console().Gop(); }

  std::unique_ptr<sim::SimPlatform> platform;
  std::unique_ptr<sim::ScenarioEventRunner> runner;
  size_t poolAfterLoad = 0;
  size_t eventsAfterLoad = 0;
};

// ---- Plug and unplug on each kind of port ----------------------------------

struct PortKind {
  const char* name;
  char port;
  Edits edits;
  const char* child;     // the child that shows the monitor alone
  const char* identity;  // the interrupt identity the poll finds the event in
};
void PrintTo(const PortKind& kind, std::ostream* out) { *out << kind.name; }

class HotplugPorts : public HotplugRun, public ::testing::WithParamInterface<PortKind> {};

TEST_P(HotplugPorts, UnplugAndPlugRebuildTheChildrenOnceEachAndTheConsoleFollows) {
  const PortKind& kind = GetParam();
  const std::string port(1, kind.port);
  Boot("  - {at: 2s, unplug: " + port + "}\n  - {after: 3s, plug: " + port + "}\n  - {after: 3s, lid: open}\n",
       kind.edits);
  const nlohmann::json events = runner->Run();
  ASSERT_EQ(events.size(), 3u);
  const std::vector<std::string> booted = Names(events[0]["childrenBefore"]);
  ASSERT_THAT(booted, ::testing::Contains(kind.child));
  const nlohmann::json& unplug = events[0];
  const nlohmann::json& plug = events[1];
  EXPECT_EQ(unplug["rebuilds"], 1) << unplug.dump(2);
  EXPECT_EQ(plug["rebuilds"], 1) << plug.dump(2);
  EXPECT_EQ(events[2]["rebuilds"], 0) << "the lid did not change";
  for (const nlohmann::json* event : {&unplug, &plug}) {
    EXPECT_THAT(Names((*event)["log"]), ::testing::Contains(::testing::HasSubstr(kind.identity))) << event->dump(2);
  }
  EXPECT_THAT(Names(unplug["childrenAfter"]), ::testing::Not(::testing::Contains(kind.child)));
  EXPECT_THAT(Names(unplug["childrenAfter"]), ::testing::Contains(kPanel));
  EXPECT_EQ(Names(plug["childrenAfter"]), booted);
  ExpectConsoleFollows(unplug);
  ExpectConsoleFollows(plug);
  EXPECT_GT(plug["console"]["draws"].get<unsigned>(), unplug["console"]["draws"].get<unsigned>());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HotplugPorts,
    ::testing::Values(
        PortKind{"HdmiOnTheComboPortB", 'B', {}, "HDMI1", "[SOUTH HPD IIR Value Received 0x00020000]"},
        PortKind{"DpOnTypeCPortC", 'C', {}, "DP2", "[TC HPD IIR Value Received 0x00010000]"},
        PortKind{"DpOnLegacyPortC",
                 'C',
                 {{"type_c: true", "type_c: false"}},
                 "DP2",
                 "[SOUTH HPD IIR Value Received 0x01000000]"},
        PortKind{
            "DpOnFlxPortC", 'C', {{"type_c: true", "flx: true"}}, "DP2", "[FLX HPD IIR Value Received 0x00000001]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
