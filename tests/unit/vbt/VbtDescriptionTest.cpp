// VBT descriptions: YAML to bytes, bytes back to the decoded report (which
// runs the driver's own enumeration), and clear errors for bad input.
#include <gtest/gtest.h>

#include <fstream>

#include "sim/tooling/VbtDecoder.h"
#include "sim/vbt/VbtBuilder.h"
#include "sim/vbt/VbtYaml.h"
#include "unit/vbt/DriverVbtBench.h"

namespace {

using nlohmann::json;
using sim::vbt::BuildVbt;
using sim::vbt::DecodeVbt;
using sim::vbt::VbtDescription;
using sim::vbt::VbtError;
using tavix::test::Fixture;

// Runs the action and hands back the text of the VbtError it throws, so a test can search the
// message. Another exception type is not caught here and fails the calling test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const VbtError& error) {
    return error.what();
  }
  // Empty means that no error came. The callers search for non-empty text, so an action that
  // wrongly succeeds fails their check.
  return "";
}

TEST(VbtDescription, BuildThenDecodeGivesBackTheDescription) {
  for (const char* name : {"laptop-edp-hdmi-typec", "dp-hdmi-dvi-port9", "mipi-panel"}) {
    SCOPED_TRACE(name);
    const VbtDescription d = Fixture(name);
    const std::vector<uint8_t> bytes = BuildVbt(d);
    const json report = DecodeVbt(bytes);
    EXPECT_EQ(report["header"]["fileSize"], bytes.size());
    // The sum of the four signature bytes "$VBT": 36 + 86 + 66 + 84 = 272.
    EXPECT_EQ(report["header"]["signatureSum"], 272);
    EXPECT_EQ(report["BdbVersion"], d.bdbVersion);
    EXPECT_TRUE(report["problems"].empty()) << report["problems"].dump();
    // Blocks follow each other without gaps up to the end.
    size_t next = 0x46;
    // The walk starts at 0x46, just past the headers. A block's length has to include its 3-byte
    // frame (id and u16 size): an 8-byte block 1 at 0x46 puts the next block at 0x4E.
    for (const json& block : report["blocks"]) {
      EXPECT_EQ(block["offset"], next);
      next += block["length"].get<size_t>();
    }
    // Bytes after the last block that no block accounts for would show up here.
    EXPECT_EQ(next, bytes.size());

    // Must stop the test on a mismatch, because the loop below indexes the report with positions
    // taken from the description.
    ASSERT_EQ(report["childDevices"].size(), d.childDevices.size());
    for (size_t i = 0; i < d.childDevices.size(); i++) {
      const json& c = report["childDevices"][i];
      const sim::vbt::ChildDevice& expected = d.childDevices[i];
      EXPECT_EQ(c["portNumber"], expected.port);
      EXPECT_EQ(c["ddcPin"], expected.ddcPin);
      // The report carries these values as hexadecimal text, so they are parsed in base 16 before
      // comparing; text that is no number makes stoul throw, which fails the test.
      EXPECT_EQ(std::stoul(c["handle"].get<std::string>(), nullptr, 16), expected.handle);
      EXPECT_EQ(std::stoul(c["deviceType"].get<std::string>(), nullptr, 16), expected.deviceType);
      EXPECT_EQ(std::stoul(c["auxChannel"].get<std::string>(), nullptr, 16), expected.auxChannel);
      EXPECT_EQ(c["flags"]["typeC"], expected.typeC);
      EXPECT_EQ(c["flags"]["laneReversal"], expected.laneReversal);
      EXPECT_EQ(c["flags"]["onBoardRedriverSettings"], expected.onBoardRedriverSettings);
    }
    // A description may hold no panel entry for its own panel index; the panel checks are then
    // skipped.
    if (auto panel = d.panels.find(d.panelIndex); panel != d.panels.end()) {
      EXPECT_EQ(report["panel"]["PanelDtd"]["HActive"], panel->second.timing.hActive);
      EXPECT_EQ(report["panel"]["PanelDtd"]["PixelClock"], panel->second.timing.pixelClockKhz);
      EXPECT_EQ(report["panel"]["PanelName"], panel->second.name);
    }
    EXPECT_FALSE(report["displays"].empty());
    EXPECT_NE(sim::vbt::FormatVbtReport(report).find("Displays the driver enumerates"), std::string::npos);
  }
}

TEST(VbtDescription, DecodedDisplaysAreTheDriversRecords) {
  const json report = DecodeVbt(BuildVbt(Fixture("laptop-edp-hdmi-typec")));
  const json& displays = report["displays"];
  // Guards the fixed indices below, which reach up to displays[3].
  ASSERT_EQ(displays.size(), 4u);
  EXPECT_EQ(displays[0]["DeviceClass"], 4);
  EXPECT_EQ(displays[0]["DisplayType"], 1);
  EXPECT_EQ(displays[0]["PrivateData"]["PanelColorDepth"], 30);
  EXPECT_EQ(displays[0]["PrivateData"]["PowerUpDelay"], 2000);
  EXPECT_EQ(displays[0]["PrivateData"]["PanelName"], "TVX PANEL");
  EXPECT_EQ(displays[3]["DisplayType"], 3);
  EXPECT_EQ(displays[3]["DdiType"], 2);
  EXPECT_EQ(displays[3]["EfpIndex"], 1);
  EXPECT_EQ(displays[3]["PrivateData"]["TypeCPort"], 1);
  EXPECT_EQ(displays[3]["PrivateData"]["GmbusPin"], 9);
  // The same description decoded for another PCH type: the pin was 9 above and is 3 here, so the
  // mapping from DDC pin to GMBUS pin depends on the type handed to DecodeVbt and not on the
  // bytes.
  EXPECT_EQ(DecodeVbt(BuildVbt(Fixture("laptop-edp-hdmi-typec")),
                      {PCH_TYPE_MPR_LP})["displays"][3]["PrivateData"]["GmbusPin"],
            3)
      << "DDC pin 4 on an MPR PCH";
  bool loggedEnumeration = false;
  for (const json& line : report["log"]) {
    loggedEnumeration |= line.get<std::string>().find("Display class is: EDP only.") != std::string::npos;
  }
  EXPECT_TRUE(loggedEnumeration);
}

// Uses values with every bit of their field set, so a high part lost or put into a neighbouring
// field changes the result: 4095 fills 12 bits, 1023 fills 10 and 63 fills 6. The clock is stored
// in units of 10 kHz, and 655350 / 10 = 65535 fills 16 bits.
TEST(VbtDescription, DtdAndPnpEncodingRoundTrips) {
  sim::vbt::Dtd t;
  t.pixelClockKhz = 655350;
  t.hActive = 4095;
  t.hBlank = 4095;
  t.hSyncOffset = 1023;
  t.hSyncWidth = 1023;
  t.vActive = 4095;
  t.vBlank = 4095;
  t.vSyncOffset = 63;
  t.vSyncWidth = 63;
  t.widthMm = 4095;
  t.heightMm = 4095;
  t.interlaced = true;
  // Only this polarity is cleared; the vertical one keeps its default and is expected back as
  // true, so exchanging the two bits would fail.
  t.hSyncPositive = false;
  auto bytes = sim::vbt::EncodeDtd(t);
  sim::vbt::Dtd back = sim::vbt::DecodeDtd(bytes.data());
  EXPECT_EQ(back.pixelClockKhz, t.pixelClockKhz);
  EXPECT_EQ(back.hSyncOffset, t.hSyncOffset);
  EXPECT_EQ(back.vSyncOffset, t.vSyncOffset);
  EXPECT_EQ(back.vSyncWidth, t.vSyncWidth);
  EXPECT_EQ(back.heightMm, t.heightMm);
  EXPECT_TRUE(back.interlaced);
  EXPECT_FALSE(back.hSyncPositive);
  EXPECT_TRUE(back.vSyncPositive);
  // Letters are packed as 5-bit numbers, A = 1 to Z = 26, so "ZAQ" covers both ends. The year is
  // one byte counted from 1990, which makes 1990 + 255 = 2245 the last one that fits.
  sim::vbt::PnpId p{"ZAQ", 0xBEEF, 0xCAFEF00D, 52, 2245};
  // The encoded bytes are a temporary that lives until the end of this statement, so the pointer
  // is good for this call only.
  sim::vbt::PnpId pb = sim::vbt::DecodePnpId(sim::vbt::EncodePnpId(p).data());
  EXPECT_EQ(pb.manufacturer, "ZAQ");
  EXPECT_EQ(pb.product, 0xBEEF);
  EXPECT_EQ(pb.serial, 0xCAFEF00Du);
  EXPECT_EQ(pb.year, 2245);
}

TEST(VbtDescription, BadDescriptionsNameTheKeyAndLine) {
  struct Case {
    const char* yaml;
    const char* expected;
  };
  // Lines count from 1, list entries and hex characters from 0. Some limits depend on the key:
  // panel index 6 is within the panel tables (0 to 15) but beyond the six MIPI records of block 52
  // (0 to 5). The 23-digit number exceeds 64 bits and must be reported as too large, not wrapped.
  const Case cases[] = {
      {"bdb_versoin: 208", "test.yaml:1: vbt.bdb_versoin: unknown key"},
      {"bdb_version: 70000", "vbt.bdb_version: 70000 is above the largest value 65535"},
      {"child_devices:\n  - {type: edpp}",
       "test.yaml:2: vbt.child_devices[0].type: \"edpp\" is not a number nor one of"},
      {"child_devices:\n  - {hdmi_level_shifter: 32}", "vbt.child_devices[0].hdmi_level_shifter: 32 is above"},
      {"panels:\n  - {index: 16}", "vbt.panels[0].index: 16 is above the largest value 15"},
      {"panels:\n  - {edp: {}}", "vbt.panels[0]: a panel needs its index"},
      {"panels:\n  - {index: 0, edp: {color_depth: 20}}", "color_depth: must be 18, 24, 30 or 36"},
      {"features: {hotplug: maybe}", "vbt.features.hotplug: \"maybe\" is not true or false"},
      {"mipi_sequences: {hex: \"0g\"}", "vbt.mipi_sequences.hex: 'g' at character 1 is not hex"},
      {"display_pairs: [[lfp]]", "vbt.display_pairs[0]: a display pair is [first, second]"},
      {"child_devices: 3", "vbt.child_devices: expected a list"},
      {"panels:\n  - {index: 0, timing: {pixel_clock_khz: 148505}}", "must be a multiple of 10 kHz"},
      {"panel_index: 16", "test.yaml:1: vbt.panel_index: 16 is above 15: the panel tables hold 16 entries"},
      {"panels:\n  - {index: 6, mipi: {panel_id: 1}}",
       "test.yaml:2: vbt.panels[0].mipi: panel index 6 has no MIPI record: block 52 holds 6"},
      {"bdb_version: 208\nbdb_version: 209", "test.yaml:2: vbt.bdb_version: given twice (first at line 1)"},
      {"panels:\n  - {index: 0, index: 1}", "test.yaml:2: vbt.panels[0].index: given twice"},
      {"bdb_version: +5", "vbt.bdb_version: \"+5\" is not a number (write it without sign or spaces)"},
      {"bdb_version: ' -5'", "vbt.bdb_version: \" -5\" is not a number"},
      {"bdb_version: 99999999999999999999999", "vbt.bdb_version: 99999999999999999999999 is above the largest"},
      {"boot_mode: {width: 1024}", "test.yaml:1: vbt.boot_mode.height: missing (a value)"},
      {"features: 3", "vbt.features: expected a mapping"},
      {"panels:\n  - {index: [1]}", "test.yaml:2: vbt.panels[0].index: expected a single value"},
      {"child_devices:\n  - {slot: {lfp: 1}}", "vbt.child_devices[0].slot: expected a single value"},
      {"mipi_sequences: {hex: [1, 2]}", "vbt.mipi_sequences.hex: expected a single value"},
      {"? [a, b]\n: 1", "test.yaml:1: vbt: a key must be a name"},
      {"omit_blocks: 27", "vbt.omit_blocks: expected a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // "test.yaml" is only the label used in messages; the text comes from the case. It must be
    // well-formed YAML, since the error under test is the description parser's.
    const std::string error = ErrorOf([&] { sim::vbt::ParseVbtDescription(YAML::Load(c.yaml), "test.yaml"); });
    // A substring match, so a case can pin just the part of the message it is about.
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  EXPECT_NE(ErrorOf([] { sim::vbt::LoadVbtDescriptionFile("/nonexistent.yaml"); }).find("cannot read"),
            std::string::npos);
  // Filled in directly, without the parser, so the limit has to be enforced by BuildVbt itself; 16
  // pairs is one too many.
  VbtDescription tooManyPairs;
  tooManyPairs.displayPairs = std::vector<sim::vbt::DisplayPair>(16, {0x08, 0});
  EXPECT_NE(ErrorOf([&] { BuildVbt(tooManyPairs); }).find("at most 15"), std::string::npos);
  // The builder itself never writes panel 6's MIPI record over panel 0's
  // power timings.
  VbtDescription mipiSix;
  // An empty record is enough: its presence at index 6 is refused, whatever its values.
  mipiSix.panels[6].mipi = sim::vbt::MipiPanel{};
  EXPECT_NE(
      ErrorOf([&] { BuildVbt(mipiSix); }).find("panels[6].mipi: block 52 holds MIPI records for panel indices 0 to 5"),
      std::string::npos);
}

TEST(VbtDescription, MalformedVbtBytesAreReportedWithTheirOffset) {
  std::vector<uint8_t> bytes = BuildVbt(Fixture("laptop-edp-hdmi-typec"));
  EXPECT_NE(ErrorOf([&] {
              // 0x40 bytes reach past the start of the BDB header at 0x30 but end before the first
              // block at 0x46, so the headers are incomplete.
              DecodeVbt(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 0x40));
            }).find("offset 0: the file is 64 bytes"),
            std::string::npos);
  std::vector<uint8_t> badSignature = bytes;
  // The signature is judged by its byte sum, so the replacement must change that sum: 'X' is 88
  // where '$' was 36, giving 324. Swapping two letters would go unnoticed.
  badSignature[0] = 'X';
  EXPECT_NE(ErrorOf([&] { DecodeVbt(badSignature); }).find("not 272"), std::string::npos);

  // Cut inside the last block: the report stands, the problem names the
  // block's offset.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 10);
  // Unlike the two cases above, this must not throw: the headers are whole, and damage in a block
  // goes into the problems list.
  const json report = DecodeVbt(cut);
  ASSERT_FALSE(report["problems"].empty());
  const json& last = report["blocks"].back();
  bool named = false;
  for (const json& problem : report["problems"]) {
    // Offset and message must match in the same entry; other problems may stand before or after
    // it.
    named |= problem["offset"] == last["offset"] &&
             problem["message"].get<std::string>().find("block 253 declares") != std::string::npos;
  }
  EXPECT_TRUE(named) << report["problems"].dump();
  EXPECT_FALSE(report["problems"][0]["message"].get<std::string>().empty());

  // A panel index beyond the 16 entries of the panel tables: no panel entry
  // read out of the neighbouring fields, and the decode says why.
  VbtDescription highIndex = Fixture("laptop-edp-hdmi-typec");
  // Set on the description in memory because the YAML parser refuses 16; BuildVbt still writes it.
  highIndex.panelIndex = 16;
  const json high = DecodeVbt(BuildVbt(highIndex));
  EXPECT_EQ(high["panel"]["PanelIndex"], 16);
  EXPECT_FALSE(high["panel"].contains("PanelDtd"));
  // Exactly one problem: the bad index must not cause follow-on reports.
  ASSERT_EQ(high["problems"].size(), 1u) << high["problems"].dump();
  EXPECT_NE(high["problems"][0]["message"].get<std::string>().find(
                "the panel index 16 of block 40 is above 15: the panel tables hold 16 entries"),
            std::string::npos);
}

}  // namespace
