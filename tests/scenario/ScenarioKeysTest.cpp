// The scenario keys of what happens after the platform is built: connect:,
// simulation_setting: and actions:, read strictly with the file, line and key
// in every error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/scanout/Image.h"
#include "sim/scenario/Scenario.h"
#include "sim/tooling/ConnectPath.h"
#include "sim/tooling/SimPlatform.h"

namespace {

// Parses scenario text with sim::ParseScenario and checks either the start of the error it throws
// or the values it returns. The fixture gives each test a temporary directory that holds the
// pictures the scenarios name, and a scenario path that error messages must begin with. The first
// two tests hand the text straight to the parser. The last writes a real scenario file and builds
// a whole SimPlatform from it, because a child name can be checked only against the displays of a
// VBT.
class ScenarioKeys : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time out of each other's directory.
  // The scenario file itself is not created here; path_ is only its name until a test writes it.
  ScenarioKeys() : dir_(std::filesystem::temp_directory_path() / ("tavix-scenario-keys-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "scenario.yaml").string();
  }
  ~ScenarioKeys() override { std::filesystem::remove_all(dir_); }

  // Returns the message of a ScenarioError, or an empty string when the text parses. Other
  // exception types are not caught, so they fail the test by themselves.
  std::string ErrorOf(const std::string& yaml) {
    try {
      sim::ParseScenario(YAML::Load(yaml), path_);
    } catch (const sim::ScenarioError& error) {
      return error.what();
    }
    return "";
  }

  std::filesystem::path dir_;
  // Relative picture names resolve beside this path, which is why the expected errors show
  // {dir}/gone.png.
  std::string path_;
};

TEST_F(ScenarioKeys, BadEntriesNameFileLineAndKey) {
  // This file exists but holds no PNG data, so its case gets past opening and fails on the
  // content.
  std::ofstream(dir_ / "text.png") << "not a picture";
  struct Case {
    const char* yaml;
    const char* expected;  // after "<file>:"
  };
  const Case cases[] = {
      {"actions: {set-mode: 1}", "1: actions: expected a list"},
      {"actions:\n  - {set-mode: 1, screenshot: a}", "2: actions[0]: expected one action"},
      {"actions:\n  - draw: 1", "2: actions[0].draw: unknown key"},
      {"actions:\n  - set-mode", "2: actions[0]: expected one action"},
      {"actions:\n  - set-mode: -1", "2: actions[0].set-mode: \"-1\" is not a number"},
      {"actions:\n  - set-mode: 0x100000000",
       "2: actions[0].set-mode: 0x100000000 is above the largest value 4294967295"},
      {"actions:\n  - blt-fill: {x: 0, y: 0, w: 1}", "2: actions[0].blt-fill.h: missing"},
      {"actions:\n  - blt-fill: {x: 0, y: 0, w: 1, h: 1, color: 0x1000000}",
       "2: actions[0].blt-fill.color: 0x1000000 is above the largest value 16777215"},
      {"actions:\n  - blt-fill: {x: 0, y: 0, w: 1, h: 1, color: 1, alpha: 2}",
       "2: actions[0].blt-fill.alpha: unknown key"},
      {"actions:\n  - blt-copy: {x: 0, y: 0, w: 1, h: 1, source_x: 0}", "2: actions[0].blt-copy.source_y: missing"},
      {"actions:\n  - blt-image: {file: gone.png, x: 0, y: 0}",
       "2: actions[0].blt-image.file: {dir}/gone.png: cannot read the file (No such file or directory)"},
      {"actions:\n  - blt-image: {file: text.png, x: 0, y: 0}", "2: actions[0].blt-image.file: {dir}/text.png: "},
      {"actions:\n  - blt-image: {file: /dev/zero, x: 0, y: 0}", "not a regular file (a character device)"},
      {"actions:\n  - screenshot: ../outside", "2: actions[0].screenshot: \"../outside\" is not a plain name"},
      {"actions:\n  - screenshot: .hidden", "2: actions[0].screenshot: \".hidden\" is not a plain name"},
      {"actions:\n  - screenshot: [a]", "2: actions[0].screenshot: expected a single value"},
      {"connect: 0x80011400", "1: connect: expected a mapping"},
      {"connect: {adr: 0x80011400, child: EDP1}", "1: connect: give either adr"},
      {"connect: {}", "1: connect: give either adr"},
      {"connect: {adr: []}", "1: connect.adr: a child has one or two displays"},
      {"connect: {adr: [1, 2, 3]}", "1: connect.adr: a child has one or two displays"},
      {"connect: {adr: 0x100000000}", "1: connect.adr: 0x100000000 is above the largest value 4294967295"},
      {"connect:\n  port: A", "2: connect.port: unknown key"},
      {"simulation_setting: 12345678", "1: simulation_setting: \"12345678\": the image's setting holds 1 to 7"},
      {"simulation_setting: [0]", "1: simulation_setting: expected a single value"},
      {"simulation_setting: \"\"", "1: simulation_setting: \"\": the image's setting holds 1 to 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    std::string expected = path_ + ":" + c.expected;
    // The temporary directory is known only at run time, so the table carries a placeholder of
    // five characters for it.
    if (const size_t at = expected.find("{dir}"); at != std::string::npos) {
      expected.replace(at, 5, dir_.string());
    }
    const std::string error = ErrorOf(c.yaml);
    // The /dev/zero entry gives only the reason, without line and key, so it is searched for
    // anywhere in the message.
    if (expected.find("not a regular file") != std::string::npos) {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    } else {
      // Only the beginning is compared, which leaves the rest of the wording free. Text that
      // parses without error gives an empty string here and fails the comparison.
      EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
    }
  }
}

TEST_F(ScenarioKeys, ActionsConnectAndSettingAreReadAsWritten) {
  // The picture must exist before parsing: the description of the blt-image action below already
  // reports its size, 4x3.
  sim::scanout::WritePng(sim::scanout::Image(4, 3), dir_ / "logo.png");
  const sim::Scenario scenario = sim::ParseScenario(YAML::Load(R"(simulation_setting: 0
connect: {adr: [0x80011400, 0x80012310]}
actions:
  - set-mode: 2
  - blt-fill: {x: 1, y: 2, w: 3, h: 4, color: 0x00FF80}
  - blt-image: {file: logo.png, x: 5, y: 6}
  - blt-copy: {source_x: 7, source_y: 8, x: 9, y: 10, w: 11, h: 12}
  - screenshot: after-logo_1.0
)"),
                                                    path_);
  EXPECT_EQ(scenario.simulationSetting, "0");
  ASSERT_TRUE(scenario.connect);
  EXPECT_EQ(scenario.connect->adr, (std::vector<uint32_t>{0x80011400, 0x80012310}));
  std::vector<std::string> described;
  for (const sim::GopAction& action : scenario.actions) {
    described.push_back(std::to_string(action.line) + " " + sim::DescribeAction(action));
  }
  EXPECT_EQ(described, (std::vector<std::string>{
                           "4 set-mode 2",
                           "5 blt-fill x=1 y=2 w=3 h=4 color=0x00FF80",
                           "6 blt-image logo.png (4x3) x=5 y=6",
                           "7 blt-copy source_x=7 source_y=8 x=9 y=10 w=11 h=12",
                           "8 screenshot after-logo_1.0",
                       }));
  // The ACPI _ADR node with both displays (12 bytes), then the end node.
  EXPECT_EQ(sim::ScenarioRemainingPath(scenario), (std::vector<uint8_t>{0x02, 0x03, 12, 0, 0x00, 0x14, 0x01, 0x80, 0x10,
                                                                        0x23, 0x01, 0x80, 0x7F, 0xFF, 4, 0}));
  // Without connect: the path is empty, not a lone end node.
  EXPECT_TRUE(sim::ScenarioRemainingPath(sim::ParseScenario(YAML::Load("description: x"), path_)).empty());
}

// A child's name is found among the displays the driver makes of the VBT.
TEST_F(ScenarioKeys, ConnectByNameNeedsADisplayOfThatName) {
  std::ifstream in(std::string(TAVIX_SOURCE_DIR) + "/scenarios/default-laptop.yaml");
  const std::string laptop((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Appends one connect line to the laptop scenario and builds a platform from the file. The
  // temporary stream closes at the end of its statement, so the file is complete before
  // SimPlatform reads it.
  auto connectError = [&](const std::string& connect) -> std::string {
    std::ofstream(path_) << laptop << "\n" << connect << "\n";
    try {
      sim::SimPlatform platform({.scenarioFile = path_});
    } catch (const sim::ScenarioError& error) {
      return error.what();
    }
    return "";
  };
  const int line = static_cast<int>(std::count(laptop.begin(), laptop.end(), '\n')) + 2;
  EXPECT_EQ(connectError("connect: {child: HDMI2}"),
            path_ + ":" + std::to_string(line) +
                ": connect.child: no display of the VBT is named \"HDMI2\" (its displays: EDP1, HDMI1, DVI1, DP2)");
  // All three names exist in the VBT, so it is their number that is refused.
  EXPECT_EQ(connectError("connect: {child: \"EDP1 + DP2 + HDMI1\"}"),
            path_ + ":" + std::to_string(line) +
                ": connect.child: \"EDP1 + DP2 + HDMI1\": a child shows one or two displays");
  EXPECT_EQ(connectError("connect: {child: \"EDP1 + DP2\"}"), "");
}

}  // namespace
