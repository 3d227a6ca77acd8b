// tavix-sim run's report of children, the GOP, pipes and monitors, its
// screenshots, actions and boot timeline, as a user runs the tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scenario/RunTool.h"

namespace {

using nlohmann::json;

// Runs the tool as a child process through RunTool and checks what comes back: the exit code, the
// captured output, and the files it was asked to write. Most scenarios derive from the default
// laptop, edited as text and written to a per-process scratch directory that lives as long as one
// test. Exit code 3 means Start failed but a report was still printed, 1 means an output could not
// be written, and 2 means a bad command line. JSON runs are checked by value, and text runs by
// searching for exact fragments.
class ToolReport : public ::testing::Test {
 protected:
  // The process id keeps test processes running side by side out of each other's files. Tests
  // within one process reuse the same path, which works because each fixture is destroyed before
  // the next one is built.
  ToolReport() : dir_(std::filesystem::temp_directory_path() / ("tavix-tool-report-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~ToolReport() override { std::filesystem::remove_all(dir_); }

  static std::string DefaultLaptop() {
    std::ifstream in(std::string(TAVIX_SOURCE_DIR) + "/scenarios/default-laptop.yaml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The default laptop whose VBT asks for a DVI display when none attaches:
  // with the encoders missing, the one child the driver makes.
  std::string FakeDviLaptop(const std::string& extra = "") {
    // Edits the YAML as plain text, so default-laptop.yaml must contain "features: {" spelled
    // exactly so. The new key goes right after the brace, and its trailing comma separates it from
    // the entries already there.
    std::string text = DefaultLaptop();
    const std::string features = "features: {";
    text.insert(text.find(features) + features.size(), "boot_to_dvi_kvmr: true, ");
    const std::string path = (dir_ / "fake-dvi.yaml").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the path reaches the tool. Extra text starts on a new line and must therefore be whole
    // top-level sections.
    std::ofstream(path) << text << "\n" << extra;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(ToolReport, ChildrenTheirModesAndWhyTheModeSetFailed) {
  const std::string scenario = FakeDviLaptop();
  ToolResult result = RunTool("run " + scenario + " --json");
  // Start fails: the child's mode 0 cannot be set without the DVI encoder.
  ASSERT_EQ(result.exitCode, 3) << result.out;
  // After a failed Start the captured output holds an error message besides the report. Parsing
  // only up to the last closing brace drops it; json::parse throws on trailing text.
  const json report = json::parse(result.out.substr(0, result.out.rfind('}') + 1));
  // The report is const, and operator[] on a const json does not create missing elements, so the
  // size has to be established before element 0 is taken.
  ASSERT_EQ(report["children"].size(), 1u);
  const json& child = report["children"][0];
  EXPECT_EQ(child["handle"], "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80014310)");
  EXPECT_EQ(child["DevicePath"], "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80014310)");
  EXPECT_EQ(child["Name"], "DVI1");
  EXPECT_EQ(child["Adr"], json({"0x80014310"}));
  EXPECT_EQ(child["protocols"], json({"EFI_DEVICE_PATH_PROTOCOL", "GfxChildDeviceProtocol"}));
  EXPECT_EQ(child["GopActive"], false);
  // Without an EDID the child offers the first three standard sizes, each
  // row padded to 64 bytes (16 pixels).
  const json modes = child["modes"];
  ASSERT_EQ(modes.size(), 3u);
  // At 4 bytes a pixel, 640 pixels are 2560 bytes, exactly 40 units of 64, so this mode needs no
  // padding and the scan line equals the width.
  EXPECT_EQ(
      modes[0],
      json({{"Mode", 0}, {"HorizontalResolution", 640}, {"VerticalResolution", 480}, {"PixelsPerScanLine", 640}}));
  EXPECT_EQ(modes[2]["HorizontalResolution"], 1024);
  const json& dvi = child["DisplayDevice"][0];
  EXPECT_EQ(dvi["DisplayType"], 4);
  EXPECT_EQ(dvi["Lit"], false);
  EXPECT_EQ(dvi["Timing"]["HActive"], 640);
  EXPECT_EQ(dvi["Timing"]["PixelClock"], 25180);
  EXPECT_TRUE(child["DisplayDevice"][1].is_null());
  EXPECT_TRUE(report["gop"].is_null());
  EXPECT_TRUE(report["pipes"].empty());

  ToolResult text = RunTool("run " + scenario);
  EXPECT_NE(text.out.find("  DVI1: PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80014310)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("      0: 640x480, PixelsPerScanLine 640\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("DVI on Ddi-B (_ADR 0x80014310): not lit"), std::string::npos) << text.out;
  // Which enable failed and why, as the driver reported it.
  const size_t gop = text.out.find("GOP: no child carries one\n  the driver reported:\n");
  ASSERT_NE(gop, std::string::npos) << text.out;
  EXPECT_NE(text.out.find("EnableDisplayDevice() failed", gop), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Pipes (what each port sends, from the registers):\n  none"), std::string::npos);
}

TEST_F(ToolReport, EveryMonitorShowsWhatReachedItsSink) {
  ToolResult result = RunTool("run --json");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const json report = json::parse(result.out);
  ASSERT_EQ(report["monitors"].size(), 3u);
  // Keyed by kind, so the test does not depend on the order of the monitors. The map is not const:
  // a kind or key that is absent reads as null and fails the comparison.
  std::map<std::string, json> sinks;
  for (const json& monitor : report["monitors"]) {
    sinks[monitor["kind"].get<std::string>()] = monitor["sink"];
  }
  EXPECT_EQ(sinks["edp"]["aux"]["channel"], "A");
  EXPECT_EQ(sinks["dp"]["aux"]["channel"], "C");
  EXPECT_EQ(sinks["hdmi"]["gmbus"]["pinPair"], 2);
  // An empty array, not null: the list must be present and show that no SCDC write reached the
  // sink.
  EXPECT_EQ(sinks["hdmi"]["scdc"]["writes"], json::array());
  for (const auto& [kind, sink] : sinks) {
    EXPECT_TRUE(sink["edid"].contains("bytesRead")) << kind;
  }
}

TEST_F(ToolReport, ActionsWithoutAGopAreNotRunAndSaySo) {
  const std::string scenario = FakeDviLaptop("actions:\n  - set-mode: 1\n  - screenshot: boot\n");
  ToolResult result = RunTool("run " + scenario + " --json --screenshot " + (dir_ / "shots").string());
  ASSERT_EQ(result.exitCode, 3) << result.out;
  const json report = json::parse(result.out.substr(0, result.out.rfind('}') + 1));
  ASSERT_EQ(report["actions"].size(), 2u);
  EXPECT_EQ(report["actions"][0]["action"], "set-mode 1");
  EXPECT_EQ(report["actions"][0]["status"], "not run: no child carries a GOP");
  // The screenshot gives a different reason from set-mode because it depends on a pipe scanning
  // out, not on a child carrying a GOP.
  EXPECT_EQ(report["actions"][1]["status"], "nothing written: no pipe scans out");
  EXPECT_EQ(report["screenshots"], json::array());
  ToolResult text = RunTool("run " + scenario + " --screenshot " + (dir_ / "shots").string());
  EXPECT_NE(text.out.find("Screenshots after Start:\n  none written: no pipe scans out\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(": set-mode 1: not run: no child carries a GOP\n"), std::string::npos) << text.out;
}

// The file opens as Chrome trace-event JSON: metadata naming one process per
// track, complete spans with a duration, async spans whose end follows their
// begin, instants.
TEST_F(ToolReport, TimelineIsTraceEventJsonWithTheEngineAndEveryDisplay) {
  const std::string timeline = (dir_ / "boot.json").string();
  ToolResult result = RunTool("run " + FakeDviLaptop() + " --json --timeline " + timeline);
  ASSERT_EQ(result.exitCode, 3) << result.out;
  const json report = json::parse(result.out.substr(0, result.out.rfind('}') + 1));
  std::ifstream in(timeline);
  const json trace = json::parse(in);
  ASSERT_TRUE(trace["traceEvents"].is_array());
  std::map<int, std::string> tracks;
  // Async spans still open, from id to begin time. An end event removes its entry, so whatever is
  // left after the loop is a span that never ended.
  std::map<std::string, uint64_t> begins;
  std::set<std::string> spans;
  // Start and duration of each well poll, in file order. Each starts where the previous one ended,
  // at 0, 2 and 4; folded into one span they would read {0, 6}.
  std::vector<std::pair<uint64_t, uint64_t>> wellPolls;
  for (const json& event : trace["traceEvents"]) {
    const std::string ph = event["ph"];
    ASSERT_TRUE(event["pid"].is_number_integer()) << event;
    // Metadata events are handled before the time stamp check, which they are not required to
    // pass.
    if (ph == "M") {
      if (event["name"] == "process_name") {
        tracks[event["pid"]] = event["args"]["name"];
      }
      continue;
    }
    // The parser gives the unsigned type only to non-negative integers, so a negative or
    // fractional time fails here.
    ASSERT_TRUE(event["ts"].is_number_unsigned()) << event;
    ASSERT_TRUE(event["name"].is_string()) << event;
    if (ph == "X") {
      ASSERT_TRUE(event["dur"].is_number_unsigned()) << event;
      spans.insert(event["name"]);
      if (event["name"] == "poll PWR_WELL_CTL2") {
        wellPolls.emplace_back(event["ts"], event["dur"]);
      }
    } else if (ph == "b") {
      begins[event["id"]] = event["ts"];
      spans.insert(event["name"]);
    } else if (ph == "e") {
      // Requires the begin to come earlier in the file, not merely to exist somewhere in it.
      ASSERT_TRUE(begins.count(event["id"])) << event;
      EXPECT_GE(event["ts"].get<uint64_t>(), begins[event["id"]]) << event;
      begins.erase(event["id"]);
    } else {
      ASSERT_EQ(ph, "i") << event;
    }
  }
  EXPECT_TRUE(begins.empty());
  EXPECT_EQ(tracks, (std::map<int, std::string>{{1, "engine"}, {2, "DVI on DDI B"}}));
  for (const char* name : {"ConnectController (Supported, Start)", "power well 1 power up", "DE PLL lock",
                           "power controller voltage change", "poll PWR_WELL_CTL2", "delay after DE_PLL_ENABLE"}) {
    EXPECT_TRUE(spans.count(name)) << name;
  }
  // Power wells 1 to 3 come up one after the other, each acknowledged 2 us
  // after its request: three polls of the one register, not one.
  EXPECT_EQ(wellPolls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 2}, {2, 2}, {4, 2}}));
  // No display lit: the window is the whole Start, all of it waits the
  // hardware and the simulation mode's CD clock settle delay mandate.
  const json& boot = report["boot"];
  // Null rather than 0, because 0 would be a valid time for a display lighting up.
  EXPECT_TRUE(boot["FirstLitUs"].is_null());
  EXPECT_EQ(boot["StartUs"], 0);
  EXPECT_EQ(boot["WindowUs"], report["virtualTime"]["totalUs"]);
  EXPECT_EQ(boot["MandatedUs"]["FixedDelays"], 500000);
  EXPECT_EQ(boot["MandatedUs"]["SettlingPolls"], 10);
  // Nothing of the window is left over for the driver once the mandated waits are taken out.
  EXPECT_EQ(boot["DriverUs"], 0);
}

TEST_F(ToolReport, OutputsThatCannotBeWrittenStopTheRun) {
  ToolResult timeline = RunTool("run --timeline " + (dir_ / "missing" / "boot.json").string());
  EXPECT_EQ(timeline.exitCode, 1) << timeline.out;
  EXPECT_NE(timeline.out.find("cannot write timeline file"), std::string::npos) << timeline.out;
  // A regular file stands where the screenshot directory should be, so the directory cannot be
  // made.
  std::ofstream(dir_ / "file") << "x";
  ToolResult shots = RunTool("run --screenshot " + (dir_ / "file").string());
  EXPECT_EQ(shots.exitCode, 1) << shots.out;
  // The option is the last argument, so no value follows it. That is a usage error, exit code 2,
  // unlike the unwritable paths above.
  for (const char* option : {"--screenshot", "--timeline"}) {
    ToolResult usage = RunTool(std::string("run ") + option);
    EXPECT_EQ(usage.exitCode, 2) << usage.out;
    EXPECT_NE(usage.out.find(std::string("option ") + option + " needs a value"), std::string::npos) << usage.out;
  }
}

}  // namespace
