// tavix-sim run as a user runs it: the whole boot of the default platform,
// its human and JSON reports and the access trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "scenario/RunTool.h"

namespace {

TEST(ToolRun, JsonReportShowsTheBindingAndEveryDriverModelCall) {
  ToolResult result = RunTool("run --json");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  nlohmann::json report = nlohmann::json::parse(result.out);

  EXPECT_EQ(report["SimulationSetting"], "1");
  EXPECT_EQ(report["image"]["EntryStatus"], "Success");
  EXPECT_EQ(report["driverBinding"]["installed"], true);
  EXPECT_EQ(report["driverBinding"]["Version"], "0xE0003F0");
  EXPECT_EQ(report["driverBinding"]["DriverName"], "Tavix(R) GOP Driver [14.0.1008] [DEBUG]");
  EXPECT_EQ(report["log"][0], "[INFO]:[TavixGopDriverEntryPoint()]:[Tavix Gop Driver EntryPoint]\n");

  std::vector<std::string> calls;
  for (const auto& call : report["driverModelCalls"]) {
    calls.push_back(call["operation"].get<std::string>() + " " + call["status"].get<std::string>());
    EXPECT_EQ(call["controller"], "PciRoot(0x0)/Pci(0x2,0x0)");
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"Supported Success", "Start Success"}));

  const auto& engine = report["engine"];
  EXPECT_EQ(engine["InitPath"], "cold");
  EXPECT_EQ(engine["DsmSize"], 64);
  EXPECT_TRUE(engine.contains("CurrentCdClock") && engine.contains("MaxCdClock"));
  EXPECT_EQ(engine["PowerWellRefCount"].size(), 4u);
  // The fixed CD clock PLL settle delay of simulation mode, then the light-up
  // of each display of the laptop: every port enable's idle check takes 10 s
  // in simulation mode, the rest (PLL locks, panel power, AUX) under a second.
  const uint64_t total = report["virtualTime"]["totalUs"];
  const uint64_t portEnables = report["pipes"].size();
  EXPECT_GE(portEnables, 2u) << report["pipes"];
  EXPECT_GE(total, 500000 + portEnables * 10000000);
  EXPECT_LT(total, 500000 + portEnables * 10000000 + 1000000);
}

TEST(ToolRun, HumanReportAndTraceFile) {
  std::string tracePath = testing::TempDir() + "/tavix-trace.jsonl";
  ToolResult result = RunTool("run --trace " + tracePath);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("Driver binding installed: Tavix(R) GOP Driver [14.0.1008] [DEBUG]"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Start(PciRoot(0x0)/Pci(0x2,0x0)) = Success"), std::string::npos) << result.out;

  std::ifstream trace(tracePath);
  ASSERT_TRUE(trace.good()) << tracePath;
  std::string line;
  size_t registerAccesses = 0;
  while (std::getline(trace, line)) {
    nlohmann::json entry = nlohmann::json::parse(line);
    EXPECT_TRUE(entry.contains("seq") && entry.contains("op") && entry.contains("t_us")) << line;
    registerAccesses += entry["op"] == "R" || entry["op"] == "W";
  }
  EXPECT_GT(registerAccesses, 0u);  // engine start-up
}

std::string WriteScenario(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + "/" + name + ".yaml";
  std::ofstream(path) << "vbt: " << TAVIX_SOURCE_DIR << "/tests/fixtures/vbt/laptop-edp-hdmi-typec.yaml\n" << text;
  return path;
}

TEST(ToolRun, ScenarioEngineSectionSetsWhatEarlierFirmwareLeft) {
  std::string scenario = WriteScenario("inherited", R"(engine:
  stolen_memory_code: 0x40
  inherited:
    scratch_pad: 0x000008
    transcoder_c: true
monitors:
  - {kind: dp, port: C}
)");
  ToolResult result = RunTool("run " + scenario + " --json");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["scenario"], "inherited");
  EXPECT_EQ(report["engine"]["InitPath"], "inherited");
  EXPECT_EQ(report["engine"]["DsmSize"], 2048);
  EXPECT_EQ(report["engine"]["PowerWellRefCount"], nlohmann::json({4, 3, 2, 1}));
  ASSERT_EQ(report["monitors"].size(), 1u);
  EXPECT_EQ(report["monitors"][0]["kind"], "dp");
}

// Nothing plugged in: the VBT's displays are all supported, none detected;
// the report says so from the displays it lists, not from the log.
TEST(ToolRun, ReportSaysWhenDetectionFoundNoDisplay) {
  std::string scenario = WriteScenario("nothing-plugged", "monitors: []\n");
  ToolResult result = RunTool("run " + scenario);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("Attached displays (detected):\n  none: detection failed for every display (see the log)"),
            std::string::npos)
      << result.out;
}

TEST(ToolRun, BadScenarioNamesTheFileAndTheKey) {
  const struct {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {{"misspelt-section", "monitor: []\n", "scenario.monitor: unknown key"},
               {"bad-engine-key", "engine: {stolen_memory: 1}\n", "engine.stolen_memory"},
               {"bad-monitor", "monitors: [{kind: vga, port: A}]\n", "monitors[0].kind"}};
  for (const auto& c : cases) {
    std::string scenario = WriteScenario(c.name, c.text);
    ToolResult result = RunTool("run " + scenario);
    EXPECT_EQ(result.exitCode, 1) << c.name;
    EXPECT_NE(result.out.find(scenario), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
  }
}

// Power well 1 never acknowledges: engine start-up waits out the 60 s
// simulation budget, polling every microsecond, and Start fails. The report
// is printed as always, the exit status says Start failed, and the trace
// holds the 60 million polls as one line.
TEST(ToolRun, ForcedTimeOutExitsWithThreeAndItsTraceIsOneLine) {
  std::string scenario = WriteScenario("timeout", "engine:\n  faults: [{pair: power_well_1, mode: never_ack}]\n");
  std::string tracePath = testing::TempDir() + "/tavix-timeout-trace.jsonl";
  ToolResult result = RunTool("run " + scenario + " --json --trace " + tracePath);
  EXPECT_EQ(result.exitCode, 3) << result.out;
  EXPECT_NE(result.out.find("the driver did not start on the graphics controller: Start returned"), std::string::npos)
      << result.out.substr(result.out.size() > 2000 ? result.out.size() - 2000 : 0);

  std::ifstream trace(tracePath);
  std::string line;
  size_t lines = 0;
  nlohmann::json poll;
  while (std::getline(trace, line)) {
    lines++;
    nlohmann::json entry = nlohmann::json::parse(line);
    if (entry.contains("count") && entry["count"].get<uint64_t>() > 1000000) {
      poll = entry;
    }
  }
  ASSERT_FALSE(poll.is_null()) << "no folded poll among " << lines << " lines";
  EXPECT_EQ(poll["op"], "R");
  EXPECT_EQ(poll["off"], "0x45400");  // PWR_WELL_CTL2
  EXPECT_EQ(poll["count"], 60000000u);
  EXPECT_EQ(poll["stall"], "1");
  EXPECT_EQ(poll["t_end_us"].get<uint64_t>() - poll["t_us"].get<uint64_t>(), 60000000u);
  EXPECT_EQ(poll["seq_end"].get<uint64_t>() - poll["seq"].get<uint64_t>(), 2 * 60000000u - 1);
  EXPECT_LT(lines, 100000u);
}

// The platform reports more VBT bytes than the VBT holds: every reported byte
// is backed (zeros), so the driver's block walk reads nothing it was not
// given, which the sanitizer build of the tool checks.
TEST(ToolRun, ReportedVbtSizeBeyondTheVbtIsBacked) {
  std::string scenario = WriteScenario("large-vbt-size", "policy: {vbt_size: 20000}\n");
  ToolResult result = RunTool("run " + scenario + " --json");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_FALSE(report["supportedDisplays"].empty());
}

TEST(ToolRun, TraceWriteFailureIsAnError) {
  ToolResult result = RunTool("run --trace /dev/full");
  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_NE(result.out.find("writing trace file '/dev/full' failed"), std::string::npos) << result.out;
  result = RunTool("run --trace /nonexistent/dir/trace.jsonl");
  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_NE(result.out.find("cannot write trace file '/nonexistent/dir/trace.jsonl'"), std::string::npos) << result.out;
}

TEST(ToolRun, BadUsageExitsWithTwoAndSaysWhy) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {{"run --frobnicate", "unknown option '--frobnicate'"},
               {"run --trace", "option --trace needs a value"},
               {"run ''", "the scenario path is empty"},
               {"run --trace ''", "option --trace needs a file name"},
               {"nonsense", "unknown command 'nonsense'"}};
  for (const auto& c : cases) {
    ToolResult result = RunTool(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.arguments;
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
  }
}

}  // namespace
