// tavix-sim vbt and edid as a user runs them on the project's fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "scenario/RunTool.h"

namespace {

std::filesystem::path Fixtures() { return std::filesystem::path(TAVIX_SOURCE_DIR) / "tests" / "fixtures"; }

TEST(ToolVbt, EveryFixtureBuildsAndDecodesBackToTheDisplaysItDescribes) {
  for (const auto& entry : std::filesystem::directory_iterator(Fixtures() / "vbt")) {
    if (entry.path().extension() != ".yaml")
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::string vbt = testing::TempDir() + "/" + entry.path().stem().string() + ".bin";
    ToolResult built = RunTool("vbt build " + entry.path().string() + " -o " + vbt);
    ASSERT_EQ(built.exitCode, 0) << built.out;
    ToolResult decoded = RunTool("vbt decode " + vbt + " --json");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.out;
    nlohmann::json report = nlohmann::json::parse(decoded.out);
    EXPECT_FALSE(report["childDevices"].empty());
    EXPECT_FALSE(report["displays"].empty());
    for (const auto& display : report["displays"]) {
      EXPECT_TRUE(display.contains("DisplayType") && display.contains("DdiType") && display.contains("DeviceClass"));
    }
  }
}

TEST(ToolVbt, TruncatedOrForeignFilesAreRefusedWithTheOffset) {
  std::string vbt = testing::TempDir() + "/laptop.bin";
  ASSERT_EQ(
      RunTool("vbt build " + (Fixtures() / "vbt" / "laptop-edp-hdmi-typec.yaml").string() + " -o " + vbt).exitCode, 0);
  std::string truncated = testing::TempDir() + "/truncated.bin";
  std::filesystem::copy_file(vbt, truncated, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(truncated, 20);
  std::string foreign = testing::TempDir() + "/foreign.bin";
  std::ofstream(foreign) << "this is not a video BIOS table at all, just some text that is long enough";
  for (const std::string& file : {truncated, foreign}) {
    ToolResult result = RunTool("vbt decode " + file);
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_NE(result.out.find("offset"), std::string::npos) << result.out;
  }
}

TEST(ToolEdid, EveryRealMonitorDecodes) {
  size_t decoded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Fixtures() / "edid")) {
    if (entry.path().extension() != ".bin")
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    ToolResult result = RunTool("edid decode " + entry.path().string() + " --json");
    ASSERT_EQ(result.exitCode, 0) << result.out;
    nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_FALSE(report.empty());
    decoded++;
  }
  EXPECT_GT(decoded, 0u);
}

TEST(ToolEdid, OneMonitorsTimingAsItsMakerStatesIt) {
  // A 1920x1080 HDMI monitor: CEA-861 1080p60, 148.5 MHz, 2200 x 1125 total.
  ToolResult result =
      RunTool("edid decode " + (Fixtures() / "edid" / "hdmi-01-DEL40BB-8926D6.bin").string() + " --type hdmi --json");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  nlohmann::json report = nlohmann::json::parse(result.out);
  std::string text = report.dump();
  EXPECT_NE(text.find("\"PixelClock\":148500"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("\"HActive\":1920"), std::string::npos);
  EXPECT_NE(text.find("\"HBlank\":280"), std::string::npos);
  EXPECT_NE(text.find("\"VBlank\":45"), std::string::npos);
}

TEST(ToolEdid, ShortInputIsRefusedWithAMessage) {
  std::string file = testing::TempDir() + "/short.bin";
  const char header[] = {0x00, static_cast<char>(0xFF), static_cast<char>(0xFF)};  // the first bytes of a header
  std::ofstream(file, std::ios::binary).write(header, sizeof(header));
  ToolResult result = RunTool("edid decode " + file);
  EXPECT_NE(result.exitCode, 0);
  EXPECT_FALSE(result.out.empty());
}

}  // namespace
