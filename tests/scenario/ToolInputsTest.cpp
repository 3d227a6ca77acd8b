// tavix-sim vbt and edid as a user runs them on the project's fixtures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "scenario/RunTool.h"

namespace {

// Runs the built tool through RunTool on the fixtures and on files made in the temporary
// directory, and judges it by exit code and printed text. Good inputs must exit with 0 and give
// the expected report; bad ones must be refused with a message that says why. RunTool merges
// standard error into the output, so parsing a JSON report also fails if the tool prints anything
// beside it. Tests that expect exit code 1 tell a refusal from a hang, which RunTool ends with
// 124.
std::filesystem::path Fixtures() { return std::filesystem::path(TAVIX_SOURCE_DIR) / "tests" / "fixtures"; }

TEST(ToolVbt, EveryFixtureBuildsAndDecodesBackToTheDisplaysItDescribes) {
  for (const auto& entry : std::filesystem::directory_iterator(Fixtures() / "vbt")) {
    if (entry.path().extension() != ".yaml")
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    // Named after the fixture, so each build has its own output file.
    std::string vbt = testing::TempDir() + "/" + entry.path().stem().string() + ".bin";
    ToolResult built = RunTool("vbt build " + entry.path().string() + " -o " + vbt);
    // Decoding needs the built file, so a failed build ends the test at once and the remaining
    // fixtures are not tried.
    ASSERT_EQ(built.exitCode, 0) << built.out;
    ToolResult decoded = RunTool("vbt decode " + vbt + " --json");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.out;
    nlohmann::json report = nlohmann::json::parse(decoded.out);
    EXPECT_FALSE(report["childDevices"].empty());
    EXPECT_FALSE(report["displays"].empty());
    // Only the presence of the keys is checked, not their values, so the loop suits any board
    // description.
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
  // The temporary directory can still hold the file of an earlier run, and copy_file would report
  // an error without the overwrite option.
  std::filesystem::copy_file(vbt, truncated, std::filesystem::copy_options::overwrite_existing);
  // Cutting a file that was just built leaves a genuine beginning, so it is the missing rest that
  // must be noticed.
  std::filesystem::resize_file(truncated, 20);
  std::string foreign = testing::TempDir() + "/foreign.bin";
  // Well over the 20 bytes of the truncated file, so this one has to be refused for its content.
  std::ofstream(foreign) << "this is not a video BIOS table at all, just some text that is long enough";
  for (const std::string& file : {truncated, foreign}) {
    ToolResult result = RunTool("vbt decode " + file);
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_NE(result.out.find("offset"), std::string::npos) << result.out;
  }
}

TEST(ToolEdid, EveryRealMonitorDecodes) {
  // Counts the decoded files, since a directory without any .bin file would otherwise pass.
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
  // Searching the dumped text finds a key at whatever depth it is nested. dump() without an indent
  // puts no space after the colon, which the patterns below depend on.
  std::string text = report.dump();
  // The clock is in kHz: 148500000 / (2200 x 1125) gives 60 frames a second.
  EXPECT_NE(text.find("\"PixelClock\":148500"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("\"HActive\":1920"), std::string::npos);
  // Blanking is total minus active: 2200 - 1920 = 280 here, and 1125 - 1080 = 45 for the lines
  // below.
  EXPECT_NE(text.find("\"HBlank\":280"), std::string::npos);
  EXPECT_NE(text.find("\"VBlank\":45"), std::string::npos);
}

// 1920x540i at 74.25 MHz: 2200 x 562 clocks per field, 60.05 fields a second.
TEST(ToolEdid, InterlacedTimingShowsItsFieldRate) {
  const std::string file = (Fixtures() / "edid" / "hdmi-15-VES3700-08E89D.bin").string();
  ToolResult text = RunTool("edid decode " + file);
  ASSERT_EQ(text.exitCode, 0) << text.out;
  EXPECT_NE(text.out.find("1920x540i at 60.05 Hz field rate, pixel clock 74250 kHz"), std::string::npos) << text.out;
  ToolResult json = RunTool("edid decode " + file + " --json");
  ASSERT_EQ(json.exitCode, 0) << json.out;
  // The clock is scaled by 1000 to give millihertz: 74250000000 / 1236400 is 60053 after integer
  // division, which the text output shows as 60.05 Hz.
  EXPECT_EQ(nlohmann::json::parse(json.out)["Descriptors"][0]["RefreshRateMilliHz"], 74250000000ull / (2200 * 562));
}

TEST(ToolEdid, ExtensionCountBeyondTheFileIsNoted) {
  std::ifstream in(Fixtures() / "edid" / "hdmi-01-DEL40BB-8926D6.bin", std::ios::binary);
  std::string base(128, '\0');
  // Takes only the base block and leaves the extension that follows it in the fixture.
  in.read(base.data(), 128);
  // Byte 126 of the base block is the extension count. The message expected below quotes this 1,
  // so another fixture would need another text.
  ASSERT_EQ(static_cast<uint8_t>(base[126]), 1) << "the fixture declares one extension";
  const std::string file = testing::TempDir() + "/base-only.bin";
  // The result is 132 bytes: one whole block, no extension, and 4 bytes left over, which calls for
  // both notes at once.
  std::ofstream(file, std::ios::binary) << base << "tail";
  ToolResult result = RunTool("edid decode " + file);
  // Both findings are notes, so the base block is still decoded and the exit code stays 0.
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("the base block declares 1 extension block(s); the file holds 0"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("the last 4 bytes of the file make no whole 128-byte block"), std::string::npos);
}

TEST(ToolEdid, ShortInputIsRefusedWithAMessage) {
  std::string file = testing::TempDir() + "/short.bin";
  // The casts are needed where char is signed: 0xFF does not fit, and braces reject the narrowing.
  const char header[] = {0x00, static_cast<char>(0xFF), static_cast<char>(0xFF)};  // the first bytes of a header
  // Written with an explicit length because the first byte is zero, at which operator<< would
  // stop.
  std::ofstream(file, std::ios::binary).write(header, sizeof(header));
  ToolResult result = RunTool("edid decode " + file);
  EXPECT_NE(result.exitCode, 0);
  EXPECT_FALSE(result.out.empty());
}

// Inputs that are no regular file, or larger than their format holds, are
// refused at once with a message that names them: no hang, no unbounded
// read, no silent success.
TEST(ToolInputs, NonRegularAndOversizedFilesAreRefusedByName) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "tavix-bad-inputs";
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "fifo").string();
  // A FIFO left by an interrupted run would make mkfifo fail.
  std::filesystem::remove(fifo);
  // Nobody ever writes to this FIFO. A tool that simply opened it for reading would block until
  // RunTool's timeout.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (dir / "huge.bin").string();
  // 70000 bytes exceed both limits, 65535 for a VBT and 32768 for an EDID, so one file serves both
  // cases.
  std::ofstream(huge, std::ios::binary) << std::string(70000, '\0');
  // Writes a small scenario and returns its path. The input it names is on the first line, hence
  // the ":1:" in the messages below.
  auto scenario = [&](const std::string& name, const std::string& text) {
    const std::string path = (dir / (name + ".yaml")).string();
    std::ofstream(path) << text;
    return path;
  };
  const std::string vbtZero = scenario("vbt-zero", "vbt: /dev/zero\n");
  const std::string vbtFifo = scenario("vbt-fifo", "vbt: " + fifo + "\n");
  const std::string edidFifo = scenario("edid-fifo", "monitors: [{kind: dp, port: B, edid: " + fifo + "}]\n");
  const std::string descriptionFifo = scenario("description-fifo", "vbt: " + fifo + ".yaml\n");
  std::filesystem::remove(fifo + ".yaml");
  // A second FIFO, because a vbt: value ending in .yaml is read as a description and not as a
  // binary table.
  ASSERT_EQ(mkfifo((fifo + ".yaml").c_str(), 0600), 0);
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"vbt decode /dev/zero", "/dev/zero: not a regular file (a character device)"},
      {"vbt decode " + fifo, fifo + ": not a regular file (a FIFO)"},
      {"vbt decode " + dir.string(), dir.string() + ": not a regular file (a directory)"},
      {"vbt decode " + huge, huge + ": 70000 bytes; a VBT holds at most 65535"},
      {"vbt build /dev/zero -o " + (dir / "out.bin").string(), "/dev/zero: not a regular file"},
      {"vbt build " + fifo + " -o " + (dir / "out.bin").string(), fifo + ": not a regular file (a FIFO)"},
      {"edid decode /dev/zero", "/dev/zero: not a regular file (a character device)"},
      {"edid decode " + fifo, fifo + ": not a regular file (a FIFO)"},
      {"edid decode " + huge, huge + ": 70000 bytes; an EDID holds at most 32768"},
      {"run /dev/zero", "/dev/zero: not a regular file (a character device)"},
      {"run " + dir.string(), dir.string() + ": not a regular file (a directory)"},
      {"run " + vbtZero, vbtZero + ":1: vbt: /dev/zero: not a regular file (a character device)"},
      {"run " + vbtFifo, vbtFifo + ":1: vbt: " + fifo + ": not a regular file (a FIFO)"},
      {"run " + descriptionFifo, fifo + ".yaml: not a regular file (a FIFO)"},
      {"run " + edidFifo, edidFifo + ":1: monitors[0].edid: " + fifo + ": not a regular file (a FIFO)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolResult result = RunTool(c.arguments);
    EXPECT_EQ(result.exitCode, 1) << result.out;
    // The message may stand anywhere in the output, so the tool is free to print a prefix before
    // it.
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
  }
  std::filesystem::remove_all(dir);
}

// What `vbt build` refuses instead of writing a VBT the driver would misread.
TEST(ToolVbt, BuildRefusesIndicesTheTablesDoNotHold) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "tavix-vbt-build";
  std::filesystem::create_directories(dir);
  const struct {
    const char* yaml;
    // Appended directly to the path of the description, so it starts with the colon before the
    // line number.
    const char* message;
  } cases[] = {
      {"panel_index: 16\n", ":1: vbt.panel_index: 16 is above 15: the panel tables hold 16 entries"},
      {"panels:\n  - {index: 6, mipi: {panel_id: 1}}\n",
       ":2: vbt.panels[0].mipi: panel index 6 has no MIPI record: block 52 holds 6 (panel indices 0 to 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const std::string description = (dir / "board.yaml").string();
    std::ofstream(description) << c.yaml;
    const std::string output = (dir / "board.bin").string();
    // An output left by the previous case or an earlier run would spoil the check that a refused
    // build writes nothing.
    std::filesystem::remove(output);
    ToolResult result = RunTool("vbt build " + description + " -o " + output);
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_NE(result.out.find(description + c.message), std::string::npos) << result.out;
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
