// Monitors from a scenario's `monitors:` list, installed on a machine.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "sim/edid/EdidBuilder.h"
#include "sim/machine/models/aux/AuxModel.h"
#include "sim/machine/models/gmbus/GmbusModel.h"
#include "sim/scenario/MonitorModels.h"
#include "sim/tooling/EdidDecode.h"

namespace sim {
namespace {

// Rooted at the source directory macro, so finding a fixture does not depend on where the test
// binary is started.
const std::string kFixtures = std::string(TAVIX_SOURCE_DIR) + "/tests/fixtures";

// The YAML comes from memory; monitors.yaml only lends its path. Relative edid paths resolve
// against its directory, so edid/x.bin is looked up under tests/fixtures/edid, and error messages
// start with it.
std::vector<MonitorConfig> Parse(const std::string& yaml) {
  return ParseMonitors(YAML::Load(yaml)["monitors"], kFixtures + "/monitors.yaml");
}

TEST(MonitorConfigTest, ParsesEveryKindWithItsWiring) {
  auto monitors = Parse(R"(
monitors:
  - {kind: dp, port: B, edid: edid/dp-25-DELD08A-D34B01.bin, dpcd: {0x001: 0x0A, 0x100: [1, 2]}}
  - {kind: edp, port: A, aux: A, plugged: false}
  - kind: hdmi
    port: C
    gmbus-pin: 3
    scdc: true
    adaptor: type1
    edid:
      timing: {PixelClock: 148500, HActive: 1920, HBlank: 280, HSyncOffset: 88, HSyncWidth: 44,
               VActive: 1080, VBlank: 45, VSyncOffset: 4, VSyncWidth: 5, HSyncPolarity: 2, VSyncPolarity: 2}
      name: SIM HDMI
      color-depth: 30
  - {kind: dvi, port: D}
)");
  ASSERT_EQ(monitors.size(), 4u);
  // No aux key is given for this entry, so the channel follows the port letter.
  EXPECT_EQ(monitors[0].auxChannel, 'B');
  EXPECT_EQ(monitors[0].edid.size(), 128u);
  // A list stays one entry under the address it was written for: two bytes at key 0x100, not a
  // second key 0x101.
  EXPECT_EQ(monitors[0].dpcd.at(0x100), (std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE(monitors[1].plugged);
  EXPECT_EQ(monitors[2].gmbusPin, 3);
  EXPECT_TRUE(monitors[2].scdc);
  EXPECT_EQ(monitors[2].adaptor, DualModeAdaptor::Type::Type1);
  // An edid mapping with a timing is built in memory; this source text tells it apart from one
  // loaded from a file.
  EXPECT_EQ(monitors[2].edidSource, "built");
  // The key color-depth counts bits per pixel, so 30 means 10 for each of three colours. 0xB5 is
  // 1011 0101: bit 7 set for digital, then 011 in bits 6 to 4 for 10 bits.
  EXPECT_EQ(monitors[2].edid[0x14], 0xB5);  // digital, 10 bits per colour
  // Without gmbus-pin the pin pair comes from the port. The expected value is asked of the same
  // function, so a changed default needs no edit here.
  EXPECT_EQ(monitors[3].gmbusPin, DefaultGmbusPin('D'));
  EXPECT_TRUE(monitors[3].edid.empty());
}

// Every refusal names the file, the line and the key, in the tool's words.
TEST(MonitorConfigTest, BadDescriptionsNameFileLineAndKey) {
  const std::string file = kFixtures + "/monitors.yaml";
  // Each pair is a YAML text and a fragment its message must contain. The refused numbers sit just
  // past a limit or step: 0x100000 is one more than 1048575, the largest 20-bit address, and
  // 148505 kHz falls between two 10 kHz steps. Keys 0x100 and 256 are the same DPCD address, so
  // duplicates have to be compared as numbers and not as text.
  const std::pair<const char*, const char*> cases[] = {
      {"monitors: {kind: dp}", ":1: monitors: expected a list"},
      {"monitors: [{port: B}]", ":1: monitors[0].kind: missing (dp, edp, hdmi or dvi)"},
      {"monitors: [{kind: vga, port: B}]", ":1: monitors[0].kind: 'vga' is not dp, edp, hdmi or dvi"},
      {"monitors: [{kind: [dp], port: B}]", ":1: monitors[0].kind: expected a single value"},
      {"monitors: [{kind: dp}]", ":1: monitors[0].port: missing (DDI letter A to F)"},
      {"monitors: [{kind: dp, port: G}]", ":1: monitors[0].port: \"G\" is not a letter A to F"},
      {"monitors: [{kind: dp, port: B, colour: red}]", ":1: monitors[0].colour: unknown key"},
      {"monitors: [{kind: dp, port: B, edid: edid/missing.bin}]",
       ":1: monitors[0].edid: " TAVIX_SOURCE_DIR "/tests/fixtures/edid/missing.bin: cannot read the file"},
      {"monitors: [{kind: dp, port: B, edid: edid}]", "/tests/fixtures/edid: not a regular file (a directory)"},
      {"monitors: [{kind: dp, port: B, edid: /dev/zero}]",
       ":1: monitors[0].edid: /dev/zero: not a regular file (a character device)"},
      {"monitors: [{kind: dp, port: B, dpcd: {0x100000: 1}}]",
       ":1: monitors[0].dpcd.0x100000: address 0x100000 is above the largest value 1048575"},
      {"monitors: [{kind: dp, port: B, dpcd: {0x100: 256}}]",
       ":1: monitors[0].dpcd.0x100: 256 is above the largest value 255"},
      {"monitors: [{kind: dp, port: B, dpcd: {0x100: 1, 256: 2}}]",
       ":1: monitors[0].dpcd.256: DPCD address 0x100 is given twice"},
      {"monitors: [{kind: dp, port: B, dpcd: 5}]", ":1: monitors[0].dpcd: expected a mapping"},
      {"monitors: [{kind: hdmi, port: B, gmbus-pin: x}]", ":1: monitors[0].gmbus-pin: \"x\" is not a number"},
      {"monitors: [{kind: hdmi, port: B, gmbus-pin: +5}]",
       ":1: monitors[0].gmbus-pin: \"+5\" is not a number (write it without sign or spaces)"},
      {"monitors: [{kind: hdmi, port: B, gmbus-pin: ' -5'}]",
       ":1: monitors[0].gmbus-pin: \" -5\" is not a number (write it without sign or spaces)"},
      {"monitors: [{kind: dp, port: B, scdc: true}]", ":1: monitors[0]: scdc and adaptor belong to hdmi and dvi"},
      {"monitors: [{kind: hdmi, port: B, dpcd: {0: 1}}]",
       ":1: monitors[0].dpcd: only DisplayPort and eDP sinks have a DPCD"},
      {"monitors: [{kind: hdmi, port: B, edid: {name: X}}]",
       ":1: monitors[0].edid.timing: a built EDID needs its timing"},
      {"monitors: [{kind: hdmi, port: B, edid: [1, 2]}]", ":1: monitors[0].edid: expected a mapping"},
      {"monitors: [{kind: hdmi, port: B, edid: {timing: {HActive: 5000}}}]",
       ":1: monitors[0].edid.timing.HActive: 5000 is above the largest value 4095"},
      {"monitors: [{kind: hdmi, port: B, edid: {timing: {PixelClock: 148505}}}]",
       ":1: monitors[0].edid.timing.PixelClock: must be a multiple of 10 kHz"},
      {"monitors: [{kind: hdmi, port: B, edid: {timing: {HTotal: 1}}}]",
       ":1: monitors[0].edid.timing.HTotal: unknown key"},
      {"monitors: [{kind: hdmi, port: B, edid: {timing: {HActive: 640}, size: 27}}]",
       ":1: monitors[0].edid.size: unknown key"},
      {"monitors: [{kind: hdmi, port: B, edid: {timing: {HActive: 640}, manufacturer: abc}}]",
       ":1: monitors[0].edid: manufacturer must be three letters A-Z"},
      {"monitors: [{kind: hdmi, port: B, plugged: maybe}]", ":1: monitors[0].plugged: \"maybe\" is not true or false"},
      {"monitors:\n  - {kind: dp, port: B}\n  - {kind: hdmi, port: B, gmbus-pin: 3}",
       ":3: monitors[1].port: port B already has monitors[0]"},
      {"monitors:\n  - {kind: hdmi, port: B}\n  - {kind: dvi, port: C, gmbus-pin: 2}",
       ":3: monitors[1].gmbus-pin: GMBUS pin pair 2 is already wired to monitors[0]"},
      {"monitors:\n  - {kind: dp, port: B}\n  - {kind: dp, port: C, aux: B}",
       ":3: monitors[1].aux: AUX channel B already reaches monitors[0]"},
      {"monitors:\n  - {kind: dp, port: B, port: C}", ":2: monitors[0].port: given twice (first at line 2)"},
  };
  // The wiring conflicts also cover defaults: an hdmi monitor on port B without gmbus-pin takes
  // pair 2, so a later entry that asks for pair 2 is refused and the message points back to
  // monitors[0].
  for (const auto& [yaml, expected] : cases) {
    SCOPED_TRACE(yaml);
    try {
      Parse(yaml);
      // Reached only when Parse returns. An exception of another type is not caught here, so it
      // ends the whole test instead of just this case.
      ADD_FAILURE() << "accepted";
    } catch (const MonitorConfigError& error) {
      const std::string message = error.what();
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test.
      EXPECT_EQ(message.rfind(file, 0), 0u) << message;
      EXPECT_NE(message.find(expected), std::string::npos) << message;
    }
  }
  // A document without the monitors key means no monitors and is not an error.
  EXPECT_TRUE(Parse("other: 1").empty());
}

TEST(MonitorConfigTest, InstalledMonitorsAnswerOnTheirChannelAndPinsAndCanBeUnplugged) {
  Machine machine;
  MonitorModels& models = InstallMonitorModels(machine, Parse(R"(
monitors:
  - {kind: dp, port: B, edid: edid/dp-25-DELD08A-D34B01.bin, dpcd: {0x001: 0x0A}}
  - {kind: hdmi, port: C, gmbus-pin: 3, scdc: true, edid: edid/hdmi-01-DEL40BB-8926D6.bin}
)"));
  Monitor* dp = models.OnPort('B');
  ASSERT_NE(dp, nullptr);
  // Compares pointers: the AUX model must hand out the monitor's own sink object, not an equal
  // one.
  EXPECT_EQ(models.Aux().SinkOn('B'), dp->Sink());
  EXPECT_EQ(dp->Sink()->Dpcd(0x001), 0x0A);
  EXPECT_EQ(dp->Sink()->Dpcd(0x002), 0x84);  // default kept
  // Bus 3 is the gmbus-pin of the hdmi entry. The reference is kept across the unplug and replug
  // below, so the same bus must lose and regain its devices.
  I2cBus& ddc = models.Gmbus().Bus(3);
  // 0x50 is the 7-bit DDC address of the EDID.
  ASSERT_NE(ddc.DeviceAt(0x50), nullptr);
  // 0x54 is the SCDC address, answered because the entry sets scdc.
  EXPECT_NE(ddc.DeviceAt(0x54), nullptr);
  // 0x40 belongs to a dual-mode adaptor, and this entry names none.
  EXPECT_EQ(ddc.DeviceAt(0x40), nullptr);

  dp->Unplug();
  models.OnPort('C')->Unplug();
  EXPECT_EQ(models.Aux().SinkOn('B'), nullptr);
  EXPECT_EQ(ddc.DeviceAt(0x50), nullptr);
  // Plugging in again needs no second install; the monitor object outlives its unplugged state.
  models.OnPort('C')->Plug();
  EXPECT_NE(ddc.DeviceAt(0x50), nullptr);
}

TEST(EdidBuilderTest, BuiltEdidCarriesTheTimingAndAValidChecksum) {
  // Fields run in the order of the timing keys used above, with the flags before the two
  // polarities. The first entry is 148500 kHz over 2200 x 1125 total pixels, or 60 Hz. The
  // interlaced one gives the 540 lines of a single field.
  const DISPLAY_TIMING timings[] = {
      {148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, 2, 2},
      {74250, 1920, 280, 88, 44, 540, 22, 2, 5, DISPLAY_TIMING_INTERLACED, 2, 1},
      {533250, 3840, 160, 48, 32, 2160, 62, 3, 5, 0, 0, 0},
  };
  for (const DISPLAY_TIMING& timing : timings) {
    std::vector<uint8_t> edid = BuildEdid({.timing = timing});
    ASSERT_EQ(edid.size(), 128u);
    // Eight bits on purpose: the sum wraps at 256, and a valid EDID block adds up to 0 with its
    // checksum byte included.
    uint8_t sum = 0;
    for (uint8_t b : edid)
      sum = uint8_t(sum + b);
    EXPECT_EQ(sum, 0);
    // The first 18-byte detailed timing descriptor starts at offset 0x36 of the base block.
    auto decoded = DecodeDetailedTiming(&edid[0x36]);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(TimingToJson(*decoded), TimingToJson(timing));
  }
  DISPLAY_TIMING tooFast{};
  tooFast.PixelClock = 700000;  // beyond the descriptor's 655.35 MHz
  // The descriptor stores the clock as 16 bits in 10 kHz units. 700000 kHz would be 70000 units,
  // which would wrap to 4464 if it were cut to fit.
  EXPECT_THROW(BuildEdid({.timing = tooFast}), std::invalid_argument);
}

}  // namespace
}  // namespace sim
