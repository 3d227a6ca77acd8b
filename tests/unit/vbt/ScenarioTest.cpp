// Scenario files: platform identity, the VBT by path or inline, the policy,
// and clear errors; the shipped default scenario and the documented examples
// load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/scenario/Scenario.h"
#include "sim/tooling/VbtDecoder.h"
#include "sim/vbt/VbtBuilder.h"
#include "sim/vbt/VbtYaml.h"
#include "unit/vbt/DriverVbtBench.h"

namespace {

using nlohmann::json;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first ```yaml block of a document.
std::string FirstYamlBlock(const std::string& markdown) {
  const size_t start = markdown.find("```yaml\n");
  const size_t end = markdown.find("```", start + 8);
  return markdown.substr(start + 8, end - start - 8);
}

std::string ErrorOf(const std::string& yaml, const std::string& path = "/tmp/scenario.yaml") {
  try {
    sim::ParseScenario(YAML::Load(yaml), path);
  } catch (const sim::ScenarioError& error) {
    return error.what();
  }
  return "";
}

TEST(Scenario, DefaultLaptopHasTheDocumentedDisplays) {
  const sim::Scenario s = sim::LoadScenarioFile(sim::DefaultScenarioPath());
  EXPECT_EQ(s.platform.gfxDeviceId, 0x7A00);
  EXPECT_EQ(s.platform.pchDeviceId, 0x7B40);
  ASSERT_TRUE(s.policy.has_value());
  EXPECT_EQ(s.policy->revision, 3u);
  EXPECT_EQ(s.policy->lidStatus, std::optional<uint32_t>(1));
  EXPECT_EQ(s.policy->dockStatus, std::optional<uint32_t>(0));
  const json report = sim::vbt::DecodeVbt(s.vbt);
  EXPECT_TRUE(report["problems"].empty());
  const json& displays = report["displays"];
  ASSERT_EQ(displays.size(), 4u);  // eDP; HDMI and DVI of the HDMI connector; DP
  EXPECT_EQ(displays[0]["DisplayType"], 1);
  EXPECT_EQ(displays[0]["DdiType"], 0);
  EXPECT_EQ(displays[1]["DisplayType"], 2);
  EXPECT_EQ(displays[1]["DdiType"], 1);
  EXPECT_EQ(displays[3]["DisplayType"], 3);
  EXPECT_EQ(displays[3]["DdiType"], 2);
  EXPECT_EQ(displays[3]["PrivateData"]["TypeCPort"], 1);
  EXPECT_EQ(report["displayPairs"]["count"], 4);
  EXPECT_TRUE(s.document["vbt"].IsMap()) << "the whole document is kept";
}

TEST(Scenario, VbtByRelativePathAsDescriptionOrBytes) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tavix-scenario-test";
  std::filesystem::create_directories(dir / "boards");
  const std::string fixture = std::string(TAVIX_SOURCE_DIR) + "/tests/fixtures/vbt/dp-hdmi-dvi-port9.yaml";
  std::filesystem::copy_file(fixture, dir / "boards" / "board.yaml", std::filesystem::copy_options::overwrite_existing);
  const std::vector<uint8_t> bytes = sim::vbt::BuildVbt(sim::vbt::LoadVbtDescriptionFile(fixture));
  std::ofstream(dir / "boards" / "board.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::string scenario = (dir / "scenario.yaml").string();
  EXPECT_EQ(sim::ParseScenario(YAML::Load("vbt: boards/board.yaml"), scenario).vbt, bytes);
  EXPECT_EQ(sim::ParseScenario(YAML::Load("vbt: boards/board.bin"), scenario).vbt, bytes);
  EXPECT_NE(ErrorOf("vbt: boards/missing.bin", scenario).find("cannot read"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(Scenario, PolicySettings) {
  const sim::Scenario none = sim::ParseScenario(YAML::Load("policy: none"), "s.yaml");
  EXPECT_FALSE(none.policy.has_value());
  const sim::Scenario s = sim::ParseScenario(
      YAML::Load(
          "policy: {revision: 1, lid: unsupported, dock: 7, override_guid: 00000000-9ABC-DEF0-0123-456789ABCDEF, "
          "vbt_size: 100, vbt: missing}"),
      "s.yaml");
  ASSERT_TRUE(s.policy.has_value());
  EXPECT_EQ(s.policy->revision, 1u);
  EXPECT_FALSE(s.policy->lidStatus.has_value());
  EXPECT_EQ(s.policy->dockStatus, std::optional<uint32_t>(7));
  EXPECT_EQ(s.policy->overrideGuid.Data1, 0u);
  EXPECT_EQ(s.policy->overrideGuid.Data2, 0x9ABC);
  EXPECT_EQ(s.policy->overrideGuid.Data4[7], 0xEF);
  EXPECT_EQ(s.policy->reportedVbtSize, std::optional<uint32_t>(100));
  EXPECT_EQ(s.policy->vbtError, std::optional<EFI_STATUS>(EFI_NOT_FOUND));
}

TEST(Scenario, BadEntriesNameFileKeyAndLine) {
  struct Case {
    const char* yaml;
    const char* expected;
  };
  const Case cases[] = {
      {"platform:\n  gfx: {device: 1}", "/tmp/scenario.yaml:2: platform.gfx.device: unknown key"},
      {"platform: {pch: {revision: 256}}", "platform.pch.revision: 256 is above the largest value 255"},
      {"policy: {lid: ajar}", "policy.lid: \"ajar\" is not a number"},
      {"policy: {override_guid: 1234}", "policy.override_guid: expected a GUID"},
      {"policy: {vbt: gone}", "policy.vbt: the only value is \"missing\""},
      {"vbt: {child_devices: [{slot: efp9}]}", "vbt: /tmp/scenario.yaml:1: vbt.child_devices[0].slot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const std::string error = ErrorOf(c.yaml);
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  EXPECT_NE(ErrorOf("- a list").find("expected a mapping"), std::string::npos);
  EXPECT_THROW(sim::LoadScenarioFile("/nonexistent/scenario.yaml"), sim::ScenarioError);
}

// Both file loaders report a missing file and a YAML syntax error with the
// path, the latter with its line, in their own error type.
TEST(Scenario, UnreadableFilesNameTheirPathAndLine) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tavix-yaml-load-test";
  std::filesystem::create_directories(dir);
  const std::string broken = (dir / "broken.yaml").string();
  std::ofstream(broken) << "description: fine\nplatform: [1, 2\n";
  const std::string missing = (dir / "missing.yaml").string();
  auto scenarioError = [](const std::string& path) -> std::string {
    try {
      sim::LoadScenarioFile(path);
    } catch (const sim::ScenarioError& error) {
      return error.what();
    }
    return "";
  };
  auto vbtError = [](const std::string& path) -> std::string {
    try {
      sim::vbt::LoadVbtDescriptionFile(path);
    } catch (const sim::vbt::VbtError& error) {
      return error.what();
    }
    return "";
  };
  EXPECT_EQ(scenarioError(missing), missing + ": cannot read the file");
  EXPECT_EQ(vbtError(missing), missing + ": cannot read the file");
  EXPECT_EQ(scenarioError(broken).rfind(broken + ":3: ", 0), 0u) << scenarioError(broken);
  EXPECT_EQ(vbtError(broken).rfind(broken + ":3: ", 0), 0u) << vbtError(broken);
  std::filesystem::remove_all(dir);
}

TEST(Scenario, DocumentedExamplesLoad) {
  // The scenario keys example (its VBT path points nowhere: drop it).
  YAML::Node scenario = YAML::Load(FirstYamlBlock(ReadText(std::string(TAVIX_SOURCE_DIR) + "/docs/scenarios.md")));
  scenario.remove("vbt");
  EXPECT_NO_THROW(sim::ParseScenario(scenario, "docs/scenarios.md"));
  // The commented VBT description builds and decodes without problems.
  const YAML::Node description =
      YAML::Load(FirstYamlBlock(ReadText(std::string(TAVIX_SOURCE_DIR) + "/docs/vbt-description.md")));
  const std::vector<uint8_t> bytes = sim::vbt::BuildVbt(sim::vbt::ParseVbtDescription(description, "doc"));
  const json report = sim::vbt::DecodeVbt(bytes);
  EXPECT_TRUE(report["problems"].empty());
  EXPECT_EQ(report["displays"].size(), 4u);
}

}  // namespace
