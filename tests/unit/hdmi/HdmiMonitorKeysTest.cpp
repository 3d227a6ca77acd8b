// The scenario keys of what an HDMI or DVI monitor can do: SCDC behaviour,
// the DP dual-mode adaptor and its limit, and the CEA extension of a
// described EDID, read into the monitor and its receiver's capabilities.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "sim/sinks/HdmiSink.h"
#include "sim/sinks/MonitorConfig.h"

namespace {

// Hands over only the list under "monitors", so the index in an error path such as monitors[0]
// counts from the first entry of that list.
std::vector<sim::MonitorConfig> Parse(const std::string& yaml) {
  return sim::ParseMonitors(YAML::Load(yaml)["monitors"], "board.yaml");
}

// A raster of 3840 + 560 = 4400 by 2160 + 90 = 2250 pixels, which at 594000 kHz is 60 Hz. It is a
// flow mapping without a line break, so it can be spliced into the block-style entry, the one-line
// entry and the error cases below alike.
constexpr char kTiming[] =
    "{PixelClock: 594000, HActive: 3840, HBlank: 560, HSyncOffset: 176, HSyncWidth: 88, VActive: 2160, VBlank: 90, "
    "VSyncOffset: 8, VSyncWidth: 10}";

TEST(HdmiMonitorKeys, ScdcAdaptorAndCeaExtension) {
  // The first piece has to be a std::string: two character arrays cannot be joined with +. The raw
  // text keeps its line breaks and indentation, which YAML needs to nest cea under edid.
  const std::vector<sim::MonitorConfig> monitors = Parse(std::string(R"(
monitors:
  - kind: hdmi
    port: B
    scdc: {refuse-writes: true, scrambler-lock-us: 150000}
    adaptor: {type: type2, max-tmds-clock: 300000}
    edid:
      timing: )") + kTiming + R"(
      cea:
        vics: [97, 16]
        hdmi-max-tmds-clock: 300000
        hf-vsdb: {max-tmds-character-rate: 600000, scdc: true, lte-340-scramble: true}
  - {kind: dvi, port: C, scdc: {scrambler-never-locks: true}, adaptor: type1}
  - kind: hdmi
    port: D
    edid: {timing: )" + kTiming + R"(, cea: {audio: false, hdmi-vsdb: false, vics: []}}
)");
  ASSERT_EQ(monitors.size(), 3u);
  const sim::MonitorConfig& hdmi = monitors[0];
  EXPECT_TRUE(hdmi.scdc);
  EXPECT_TRUE(hdmi.scdcBehaviour.refuseWrites);
  EXPECT_EQ(hdmi.scdcBehaviour.scramblerLockUs, 150000u);
  EXPECT_FALSE(hdmi.scdcBehaviour.scramblerNeverLocks);
  EXPECT_EQ(hdmi.adaptor, sim::DualModeAdaptor::Type::Type2);
  EXPECT_EQ(hdmi.adaptorMaxTmdsKhz, 300000u);
  // Two blocks of 128 bytes, the base and its CEA extension. The size is asserted because the next
  // check indexes byte 126, the base block's count of extensions.
  ASSERT_EQ(hdmi.edid.size(), 256u);
  EXPECT_EQ(hdmi.edid[126], 1) << "one extension";
  const sim::HdmiSinkCapabilities caps = sim::ReadHdmiSinkCapabilities(hdmi.edid, false);
  EXPECT_TRUE(caps.audio);
  EXPECT_TRUE(caps.hfVsdb);
  EXPECT_EQ(caps.hfVsdbMaxTmdsKhz, 600000u);
  // Two limits are described, 300000 kHz by hdmi-max-tmds-clock and 600000 kHz by the HF-VSDB. The
  // HF-VSDB's is the one that counts, and maxTmdsFrom names it as the source. The adaptor's own
  // 300000 kHz stays in the monitor's configuration and does not lower what the receiver reports.
  EXPECT_EQ(caps.maxTmdsCharacterRateKhz, 600000u);
  EXPECT_EQ(caps.maxTmdsFrom, "HF-VSDB");
  EXPECT_TRUE(caps.scdcPresent);
  EXPECT_TRUE(caps.lte340Scramble);

  const sim::MonitorConfig& dvi = monitors[1];
  // This entry describes no EDID, so its SCDC does not come from a described HF-VSDB.
  EXPECT_TRUE(dvi.scdc);
  EXPECT_TRUE(dvi.scdcBehaviour.scramblerNeverLocks);
  EXPECT_FALSE(dvi.scdcBehaviour.refuseWrites);
  // The adaptor was given as a bare word here, not as a mapping with a type key; both spellings
  // are accepted.
  EXPECT_EQ(dvi.adaptor, sim::DualModeAdaptor::Type::Type1);

  // A CEA extension without audio, HDMI block or video block: a DVI-like
  // sink held to single link.
  const sim::HdmiSinkCapabilities bare = sim::ReadHdmiSinkCapabilities(monitors[2].edid, false);
  EXPECT_FALSE(bare.audio);
  EXPECT_FALSE(bare.hfVsdb);
  EXPECT_EQ(bare.maxTmdsCharacterRateKhz, 165000u);
  // The entry has neither an scdc key nor an hf-vsdb block.
  EXPECT_FALSE(monitors[2].scdc);
}

TEST(HdmiMonitorKeys, BadKeysNameTheKey) {
  // Each pair is a monitor list and a part of the message it must raise. The two rejected clocks
  // lie on either side of the allowed range: 200000 kHz is above the 165000 of a type 1 adaptor,
  // and 2000 kHz is below the least, 2500.
  const std::pair<std::string, const char*> cases[] = {
      {"[{kind: hdmi, port: B, adaptor: {type: type1, max-tmds-clock: 200000}}]",
       "monitors[0].adaptor.max-tmds-clock: a type 1 adaptor passes 165000 kHz"},
      {"[{kind: hdmi, port: B, adaptor: {max-tmds-clock: 200000}}]", "monitors[0].adaptor.type: missing"},
      {"[{kind: hdmi, port: B, adaptor: type3}]", "'type3' is not type1 or type2"},
      {"[{kind: hdmi, port: B, adaptor: {type: type2, max-tmds-clock: 2000}}]", "must be at least 2500 kHz"},
      {"[{kind: hdmi, port: B, scdc: {lock: 5}}]", "monitors[0].scdc.lock: unknown key"},
      {std::string("[{kind: hdmi, port: B, edid: {timing: ") + kTiming + ", cea: {hdr: true}}}]",
       "monitors[0].edid.cea.hdr: unknown key"},
      {std::string("[{kind: hdmi, port: B, edid: {timing: ") + kTiming + ", cea: {hf-vsdb: {dsc: true}}}}]",
       "monitors[0].edid.cea.hf-vsdb.dsc: unknown key"},
      {std::string("[{kind: hdmi, port: B, edid: {timing: ") + kTiming + ", cea: {vics: [256]}}}]",
       "monitors[0].edid.cea.vics"},
  };
  // A case that fails does not stop the loop, and the trace names the list it came from. The
  // message is searched for the expected part, so it may carry more text around it.
  for (const auto& [list, expected] : cases) {
    SCOPED_TRACE(list);
    try {
      Parse("monitors: " + list);
      // Reached only when Parse returns. An exception of another type is not caught here and ends
      // the test as a failure.
      ADD_FAILURE() << "accepted";
    } catch (const sim::MonitorConfigError& error) {
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
  }
}

}  // namespace
