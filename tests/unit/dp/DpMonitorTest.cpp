// DisplayPort monitors as a scenario describes them: how each reaches its
// Type-C capable port (legacy connector, alternate mode with the FIA's
// lanes, FLX), converters in front of them, and what plugging one shows the
// driver; detected end to end from the scenario text.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "base/MemoryAllocation.h"
#include "gal/core/GalEncoders.h"
#include "gal/dp/DisplayPort.h"
#include "sim/sinks/MonitorConfig.h"
#include "unit/dp/DpBench.h"

namespace {

using namespace dp_test;

// Parse hands this path to the parser next to YAML text that comes from a string, so it serves as
// the name errors are reported under. The tests expect a message to start with it, followed by the
// line within that string.
const std::string kSource = std::string(TAVIX_SOURCE_DIR) + "/tests/fixtures/monitors.yaml";

// Takes a whole scenario text and hands on only its "monitors" list. A bad entry surfaces as
// sim::MonitorConfigError, which BadConnectionsNameTheKey catches; elsewhere it would escape and
// fail the test.
std::vector<sim::MonitorConfig> Parse(const std::string& yaml) {
  return sim::ParseMonitors(YAML::Load(yaml)["monitors"], kSource);
}

TEST(DpMonitor, ConnectionBranchAndFiaLanesAreRead) {
  auto monitors = Parse(R"(
monitors:
  - {kind: dp, port: C, connection: alternate-mode, fia-lanes: 0xC}
  - {kind: dp, port: D, connection: flx, branch: vga}
  - {kind: dp, port: E}
  - {kind: dp, port: B, branch: tmds}
)");
  // Fatal on purpose: the checks below index up to monitors[3].
  ASSERT_EQ(monitors.size(), 4u);
  EXPECT_EQ(monitors[0].connection, sim::DpConnection::AlternateMode);
  // A mask with one bit per lane, not a count: 0xC is lanes 2 and 3.
  EXPECT_EQ(monitors[0].fiaLanes, 0xC);
  EXPECT_EQ(monitors[1].connection, sim::DpConnection::Flx);
  EXPECT_EQ(monitors[1].branch, sim::DpBranch::Vga);
  EXPECT_EQ(monitors[2].connection, sim::DpConnection::Legacy);
  // Without a fia-lanes key the mask is all four lanes, on a legacy connection too.
  EXPECT_EQ(monitors[2].fiaLanes, 0xF);
  EXPECT_FALSE(monitors[2].branch.has_value());
  EXPECT_EQ(monitors[3].branch, sim::DpBranch::Tmds);
}

TEST(DpMonitor, BadConnectionsNameTheKey) {
  // Each text is a single line, hence the ":1:" in every message. The 0x1F row stops after the
  // key, so it pins down where the error points but not its wording; 0x1F has a fifth bit, beyond
  // the four lanes of the mask.
  const std::pair<const char*, const char*> cases[] = {
      {"monitors: [{kind: dp, port: C, connection: usb}]",
       ":1: monitors[0].connection: 'usb' is not legacy, alternate-mode or flx"},
      {"monitors: [{kind: dp, port: B, connection: flx}]",
       ":1: monitors[0].connection: only DisplayPort monitors on DDI C-F have a Type-C connection"},
      {"monitors: [{kind: hdmi, port: C, connection: legacy}]",
       ":1: monitors[0].connection: only DisplayPort monitors on DDI C-F have a Type-C connection"},
      {"monitors: [{kind: dp, port: C, fia-lanes: 3}]",
       ":1: monitors[0].fia-lanes: the FIA grants lanes to an alternate-mode connection only"},
      {"monitors: [{kind: dp, port: C, connection: alternate-mode, fia-lanes: 0x1F}]", ":1: monitors[0].fia-lanes:"},
      {"monitors: [{kind: dp, port: C, branch: usb}]", ":1: monitors[0].branch: 'usb' is not vga, tmds, dp or other"},
      {"monitors: [{kind: edp, port: A, branch: vga}]",
       ":1: monitors[0].branch: only DisplayPort monitors sit behind a branch device"},
  };
  for (const auto& [yaml, message] : cases) {
    SCOPED_TRACE(yaml);
    try {
      Parse(yaml);
      // Non-fatal, so a text that is wrongly accepted does not keep the remaining ones from being
      // tried.
      ADD_FAILURE() << "accepted";
    } catch (const sim::MonitorConfigError& error) {
      EXPECT_NE(std::string(error.what()).find(kSource + message), std::string::npos) << error.what();
    }
  }
}

// The scenario's monitor on DDI C as the driver finds it.
struct ScenarioCase {
  const char* name;
  const char* monitor;
  // What the setup says about the port, given apart from the monitor text so that the two can
  // disagree, as in AlternateModeOnAPlainConnector.
  bool typeCFlag;
  bool flxFlag;
  EFI_STATUS status;
  // Expected TypeCPortState: 3 for legacy, 1 for alternate mode, 2 for FLX, and 0 in the rows
  // where detection fails.
  uint32_t portState;
  // The low bits are the lane count and bit 7 is set in each successful row: 0x84 is four lanes,
  // 0x82 the two that fia-lanes 0x3 grants.
  uint8_t allowedLanes;
};

class ScenarioConnections : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(ScenarioConnections, AreDetectedAsTheScenarioSays) {
  const ScenarioCase& c = GetParam();
  DpSetup setup{.port = 'C', .typeCFlag = c.typeCFlag, .flxFlag = c.flxFlag};
  sim::SimPlatformOptions options = Options(setup);
  // Replaces the monitors that Options made from the setup, so what is plugged in comes from the
  // scenario text alone. This has to happen before the platform is built from the options.
  options.monitors = Parse(std::string("monitors: [") + c.monitor + "]");
  sim::SimPlatform platform(options);
  platform.PrepareDriver();
  ASSERT_EQ(InitializeGal(), EFI_SUCCESS);
  DpRecord record(setup);
  EXPECT_EQ(DpDetectDisplayDevice(&record.device), c.status);
  EXPECT_EQ(record.efp.TypeCPortState, c.portState);
  EXPECT_EQ(record.efp.AllowedLaneCount, c.allowedLanes);
  // Some rows describe no EDID or fail to detect, so the pointer may be null. A buffer that
  // detection did leave is released here by the test.
  if (record.device.Edid != nullptr) {
    FreePool(record.device.Edid);
  }
}

// The rows vary one thing at a time around a plain legacy monitor. An alternate-mode connection
// with a lane mask of 0 fails like an unplugged one. Without an EDID a VGA converter still counts
// as detected, while a TMDS converter gives EFI_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(
    Dp, ScenarioConnections,
    ::testing::Values(
        ScenarioCase{"Legacy", "{kind: dp, port: C, edid: edid/dp-25-DELD08A-D34B01.bin}", false, false, EFI_SUCCESS, 3,
                     0x84},
        ScenarioCase{"AlternateMode",
                     "{kind: dp, port: C, connection: alternate-mode, edid: edid/dp-25-DELD08A-D34B01.bin}", true,
                     false, EFI_SUCCESS, 1, 0x84},
        ScenarioCase{
            "AlternateModeTwoLanes",
            "{kind: dp, port: C, connection: alternate-mode, fia-lanes: 0x3, edid: edid/dp-25-DELD08A-D34B01.bin}",
            true, false, EFI_SUCCESS, 1, 0x82},
        ScenarioCase{
            "AlternateModeNoLanes",
            "{kind: dp, port: C, connection: alternate-mode, fia-lanes: 0, edid: edid/dp-25-DELD08A-D34B01.bin}", true,
            false, EFI_DEVICE_ERROR, 0, 0},
        ScenarioCase{"Flx", "{kind: dp, port: C, connection: flx, edid: edid/dp-25-DELD08A-D34B01.bin}", false, true,
                     EFI_SUCCESS, 2, 0x84},
        ScenarioCase{"AlternateModeOnAPlainConnector",
                     "{kind: dp, port: C, connection: alternate-mode, edid: edid/dp-25-DELD08A-D34B01.bin}", false,
                     false, EFI_DEVICE_ERROR, 0, 0},
        ScenarioCase{"Unplugged", "{kind: dp, port: C, plugged: false, edid: edid/dp-25-DELD08A-D34B01.bin}", false,
                     false, EFI_DEVICE_ERROR, 0, 0},
        ScenarioCase{"VgaConverterWithoutEdid", "{kind: dp, port: C, branch: vga}", false, false, EFI_SUCCESS, 3, 0x84},
        ScenarioCase{"TmdsConverterWithoutEdid", "{kind: dp, port: C, branch: tmds}", false, false, EFI_NOT_FOUND, 0,
                     0}),
    [](const ::testing::TestParamInfo<ScenarioCase>& info) { return std::string(info.param.name); });

// Unplugging takes the connection away; plugging again brings it back.
TEST(DpMonitor, PlugAndUnplugShowTheConnection) {
  DpSetup setup{.port = 'D', .typeCFlag = true};
  sim::SimPlatformOptions options = Options(setup);
  options.monitors = Parse("monitors: [{kind: dp, port: D, connection: alternate-mode, fia-lanes: 0x3}]");
  sim::SimPlatform platform(options);
  // The monitor belongs to the platform; the reference lets the test plug and unplug it while the
  // registers are being read. No driver runs here, so the values come from the simulation alone.
  sim::Monitor& monitor = *platform.monitors().OnPort('D');
  sim::RegisterFile& regs = platform.machine().Registers();
  // DDI D: FIA lane field bits 11:8, PHY mode status bit 1, Type-C live bit 17.
  EXPECT_EQ(regs.Read32(kDeHpdIsr), 1u << 17);
  // The mask lands in DDI D's field unchanged: 0x3 shifted by 8 reads 0x300.
  EXPECT_EQ(regs.Read32(0x1638A0) & 0xF00, 0x3u << 8);
  monitor.Unplug();
  EXPECT_EQ(regs.Read32(kDeHpdIsr), 0u);
  EXPECT_EQ(regs.Read32(0x1638A0) & 0xF00, 0u);
  // The PHY mode status has to drop together with the live bit and the lane field.
  EXPECT_EQ(regs.Read32(0x163890) & 0x2, 0u);
  monitor.Plug();
  EXPECT_EQ(regs.Read32(kDeHpdIsr), 1u << 17);
  EXPECT_EQ(regs.Read32(0x163890) & 0x2, 0x2u);
  // An alternate-mode monitor shows up in the DE status register only; this bit of the SDE
  // register stays clear.
  EXPECT_EQ(regs.Read32(kSdeIsr) & (1u << 25), 0u);
}

}  // namespace
