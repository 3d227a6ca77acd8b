// EDID checks, colour depth and the synthetic EDID block: the driver's
// functions that work on bytes and records alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/DisplayDevice.h"
#include "gal/edid/Edid.h"
#include "platform/host/HostHardware.h"
#include "platform/host/HostImage.h"
#include "sim/edid/EdidBuilder.h"
#include "sim/tooling/EdidDecode.h"

namespace {

const std::string kFixtures = std::string(TAVIX_SOURCE_DIR) + "/tests/fixtures/edid";

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(kFixtures + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A valid EDID 1.4 block with byte 0x14 = VideoInput and the given revision.
std::vector<uint8_t> Edid(uint8_t revision, uint8_t videoInput) {
  DISPLAY_TIMING timing{148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, 2, 2};
  std::vector<uint8_t> e = sim::BuildEdid({.timing = timing});
  e[0x13] = revision;
  e[0x14] = videoInput;
  uint8_t sum = 0;
  for (int i = 0; i < 127; i++)
    sum = uint8_t(sum + e[i]);
  e[127] = uint8_t(0x100 - sum);
  return e;
}

class EdidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavix::host::ResetDriverImageState();
    tavix::host::SetDebugSink([this](std::string_view line) { log.emplace_back(line); });
  }
  void TearDown() override { tavix::host::SetDebugSink(nullptr); }

  // A display record of the given class and type over the EDID bytes.
  DISPLAY_DEVICE Display(DEVICE_CLASS deviceClass, DISPLAY_TYPE type, std::vector<uint8_t>* edid) {
    DISPLAY_DEVICE d{};
    d.Signature = DISPLAY_DEVICE_SIGNATURE;
    d.DeviceClass = deviceClass;
    d.DisplayType = type;
    d.Edid = edid != nullptr ? edid->data() : nullptr;
    d.EdidSize = edid != nullptr ? uint32_t(edid->size()) : 0;
    d.PrivateData = deviceClass == DeviceClassLfp ? static_cast<VOID*>(&lfp) : static_cast<VOID*>(&efp);
    return d;
  }

  std::vector<std::string> log;
  LFP_PRIVATE_DATA lfp{};
  EFP_PRIVATE_DATA efp{};
};

TEST_F(EdidTest, HeaderAndChecksumVerdicts) {
  std::vector<uint8_t> good = Edid(4, 0xA5);
  EXPECT_EQ(VerifyEdidChecksum(good.data()), EFI_SUCCESS);
  EXPECT_TRUE(log.empty());

  std::vector<uint8_t> badSum = good;
  badSum[0x20] ^= 0x01;  // byte sum 1 (or 255): rejected without a line of its own
  EXPECT_EQ(VerifyEdidChecksum(badSum.data()), EFI_DEVICE_ERROR);
  EXPECT_TRUE(log.empty());

  std::vector<uint8_t> badHeader = good;
  badHeader[0] = 0x01;
  EXPECT_EQ(VerifyEdidHeader(badHeader.data()), EFI_DEVICE_ERROR);
  log.clear();
  EXPECT_EQ(VerifyEdidChecksum(badHeader.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(log, (std::vector<std::string>{"[ERROR]:[VerifyEdidHeader()]:[Edid header read failed]\n",
                                           "[ERROR]:[VerifyEdidChecksum()]:[VerifyEdidHeader () failed]\n"}));
}

TEST_F(EdidTest, ColourDepthFollowsEdid14ByTypeAndFallsBackOtherwise) {
  struct Case {
    uint8_t revision, videoInput;
    DEVICE_CLASS deviceClass;
    DISPLAY_TYPE type;
    UINT32 depth, bpc;
    const char* line;  // a line that must be logged, or nullptr for none
  };
  const Case cases[] = {
      // 10 bits per colour.
      {4, 0xB5, DeviceClassEfp, DisplayTypeDp, 30, 0x04, nullptr},
      {4, 0xB5, DeviceClassEfp, DisplayTypeHdmi, 30, 0x04, nullptr},
      {4, 0xB5, DeviceClassEfp, DisplayTypeDvi, 24, 0x02, "Other than 8 bpc are not supported by HDMI/DVI."},
      {4, 0xA5, DeviceClassEfp, DisplayTypeDvi, 24, 0x02, nullptr},  // 8 bits: no fall-back
      // 14 bits per colour.
      {4, 0xD0, DeviceClassEfp, DisplayTypeDp, 42, 0x10, nullptr},
      {4, 0xD0, DeviceClassEfp, DisplayTypeHdmi, 24, 0x02, "Other than 8/10/12 bpc are not supported by HDMI."},
      {4, 0xC5, DeviceClassEfp, DisplayTypeHdmi, 36, 0x08, nullptr},
      {4, 0xA5, DeviceClassEfp, DisplayTypeHdmi, 24, 0x02, nullptr},  // 8 bits: no fall-back
      {4, 0x95, DeviceClassLfp, DisplayTypeEdp, 18, 0x01, nullptr},
      {4, 0xE5, DeviceClassEfp, DisplayTypeDp, 48, 0x20, nullptr},
      // EDID 1.3 or analog: byte 0x14 is not read.
      {3, 0xB5, DeviceClassEfp, DisplayTypeDp, 24, 0x02, nullptr},
      {3, 0xB5, DeviceClassLfp, DisplayTypeEdp, 30, 0x04, nullptr},  // the VBT's 30
      {4, 0x35, DeviceClassEfp, DisplayTypeDp, 24, 0x02, nullptr},
      // Undefined and reserved codes.
      {4, 0x85, DeviceClassEfp, DisplayTypeDp, 24, 0x02, "Using 24BPP color depth for EFP displays."},
      {4, 0x85, DeviceClassLfp, DisplayTypeEdp, 30, 0x04, "Using color depth from VBT for LFP displays."},
      {4, 0xF5, DeviceClassEfp, DisplayTypeDp, 0, 0x00, "Reserved for Future Use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "revision " << int(c.revision) << " byte 0x14 " << std::hex
                                      << int(c.videoInput) << " type " << c.type);
    std::vector<uint8_t> edid = Edid(c.revision, c.videoInput);
    lfp.PanelColorDepth = 30;
    DISPLAY_DEVICE display = Display(c.deviceClass, c.type, &edid);
    log.clear();
    EXPECT_EQ(GetPanelColorDepth(&display), c.depth);
    EXPECT_EQ(GetPanelSupportedBpc(&display), c.bpc);
    if (c.line != nullptr) {
      ASSERT_FALSE(log.empty());
      EXPECT_NE(log.back().find(c.line), std::string::npos) << log.back();
      EXPECT_EQ(log.size() % 2, 0u);  // each function logs the same lines
    } else {
      EXPECT_TRUE(log.empty()) << log.front();
    }
  }
}

TEST_F(EdidTest, UndefinedDepthLogsErrorThenWarning) {
  std::vector<uint8_t> edid = Edid(4, 0x85);
  DISPLAY_DEVICE display = Display(DeviceClassEfp, DisplayTypeDp, &edid);
  GetPanelColorDepth(&display);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[ERROR]:[GetPanelColorDepth()]:[Color depth is undefined in EDID 1.4.]\n",
                     "[WARNING]:[GetPanelColorDepth()]:[Using 24BPP color depth for EFP displays.]\n"}));
}

TEST_F(EdidTest, WithoutEdidPanelsUseTheVbtDepthAndItsBpcMask) {
  const std::pair<UINT32, UINT32> cases[] = {{18, 0x01}, {24, 0x02}, {30, 0x04}, {36, 0x08},
                                             {48, 0x20}, {54, 0x40}, {12, 0x00}, {255, 0x00}};
  for (auto [depth, mask] : cases) {
    SCOPED_TRACE(depth);
    lfp.PanelColorDepth = depth;
    DISPLAY_DEVICE display = Display(DeviceClassLfp, DisplayTypeEdp, nullptr);
    EXPECT_EQ(GetPanelColorDepth(&display), depth);
    EXPECT_EQ(GetPanelSupportedBpc(&display), mask);
  }
  DISPLAY_DEVICE external = Display(DeviceClassEfp, DisplayTypeDp, nullptr);
  EXPECT_EQ(GetPanelColorDepth(&external), 24u);
  EXPECT_EQ(GetPanelSupportedBpc(&external), 0x02u);

  // A record whose EDID is too short to hold byte 0x14 counts as none.
  std::vector<uint8_t> stub(0x10, 0);
  DISPLAY_DEVICE shortEdid = Display(DeviceClassEfp, DisplayTypeDp, &stub);
  EXPECT_EQ(GetPanelColorDepth(&shortEdid), 24u);
  // 0x14 bytes end just before byte 0x14: the buffer beyond is not read.
  std::vector<uint8_t> cut = Edid(4, 0xC5);
  DISPLAY_DEVICE justShort = Display(DeviceClassEfp, DisplayTypeDp, &cut);
  justShort.EdidSize = 0x14;
  EXPECT_EQ(GetPanelColorDepth(&justShort), 24u);
  justShort.EdidSize = 0x15;
  EXPECT_EQ(GetPanelColorDepth(&justShort), 36u);

  // The highest bit the 32-bit mask holds (bpc 68), and the first it cannot.
  EXPECT_EQ(EdidBpcMaskFromColorDepth(204), 0x80000000u);
  EXPECT_EQ(EdidBpcMaskFromColorDepth(210), 0u);
}

TEST_F(EdidTest, SyntheticBlockRangeLimitsAndChecksum) {
  // 1920x1080, pixel clock 148.5 MHz, blanking 280 / 45.
  std::vector<uint8_t> source = Edid(4, 0xA5);
  const UINT8* dtd = &source[0x36];
  UINT8 block[EDID_BLOCK_SIZE];
  EdidBuildFakeBlock(block, dtd, nullptr, 0, nullptr, TRUE);
  EXPECT_EQ(std::vector<uint8_t>(block + 0x5F, block + 0x64), (std::vector<uint8_t>{60, 61, 67, 68, 15}));
  EXPECT_EQ(std::vector<uint8_t>(block + 0x12, block + 0x19),
            (std::vector<uint8_t>{0x01, 0x04, 0xA0, 0xFF, 0xFF, 0xFF, 0x2F}));
  EXPECT_EQ(std::vector<uint8_t>(block + 0x36, block + 0x48), std::vector<uint8_t>(dtd, dtd + 18));
  EXPECT_EQ(std::vector<uint8_t>(block + 0x48, block + 0x5A), std::vector<uint8_t>(18, 0));
  EXPECT_EQ(VerifyEdidChecksum(block), EFI_SUCCESS);

  // Panel form: ID block, depth byte, image size in cm rounded, name descriptor.
  const UINT8 id[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const UINT8 name[13] = {'P', 'A', 'N', 'E', 'L', '\n', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  const std::pair<UINT32, UINT8> depths[] = {{0, 0x80}, {18, 0x90}, {24, 0xA0}, {30, 0xB0}, {36, 0xC0}};
  for (auto [depth, videoInput] : depths) {
    EdidBuildFakeBlock(block, dtd, id, depth, name, FALSE);
    EXPECT_EQ(block[0x14], videoInput);
    EXPECT_EQ(VerifyEdidChecksum(block), EFI_SUCCESS);
  }
  EXPECT_EQ(std::vector<uint8_t>(block + 0x08, block + 0x12), std::vector<uint8_t>(id, id + 10));
  EXPECT_EQ(block[0x15], 53);  // 530 mm
  EXPECT_EQ(block[0x16], 30);  // 300 mm
  EXPECT_EQ(std::vector<uint8_t>(block + 0x48, block + 0x4D), (std::vector<uint8_t>{0, 0, 0, 0xFC, 0}));
  EXPECT_EQ(std::vector<uint8_t>(block + 0x4D, block + 0x5A), std::vector<uint8_t>(name, name + 13));
  EXPECT_EQ(block[0x6C + 3], 0x10);
}

TEST_F(EdidTest, ImageSizeRoundsHalfUpAndRangeLimitsSurviveDegenerateTimings) {
  UINT8 dtd[18] = {};
  dtd[0] = 0x02;
  dtd[1] = 0x3A;  // 148.5 MHz, but no active or blank pixels at all
  dtd[12] = 0x5F;
  dtd[13] = 0x04;
  dtd[14] = 0x10;  // 351 x 4 mm
  EDID_RANGE_LIMITS limits;
  EdidRangeLimitsFromDtd(dtd, &limits);
  EXPECT_EQ(limits.VMin, 0);
  EXPECT_EQ(limits.HMin, 0);
  EXPECT_EQ(limits.MaxClock, 15);
  UINT8 block[EDID_BLOCK_SIZE];
  EdidBuildFakeBlock(block, dtd, dtd, 24, nullptr, FALSE);
  EXPECT_EQ(block[0x15], 35);
  EXPECT_EQ(block[0x16], 0);  // 4 mm rounds to 0 cm
  // 1995 mm is 200 cm; 2555 mm rounds to 256 cm, one more than the byte holds.
  dtd[12] = 0xCB;
  dtd[13] = 0xFB;
  dtd[14] = 0x79;
  EdidBuildFakeBlock(block, dtd, dtd, 24, nullptr, FALSE);
  EXPECT_EQ(block[0x15], 200);
  EXPECT_EQ(block[0x16], 255);

  // A tiny total gives rates beyond one byte: they are held at 255.
  dtd[2] = 1;
  dtd[5] = 1;
  EdidRangeLimitsFromDtd(dtd, &limits);
  EXPECT_EQ(limits.VMin, 255);
  EXPECT_EQ(limits.VMax, 255);
  EXPECT_EQ(limits.HMin, 255);
}

TEST_F(EdidTest, EveryMonitorOfTheCollectionDecodes) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    if (entry.path().extension() != ".bin")
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::vector<uint8_t> bytes = ReadFixture(entry.path().filename().string());
    nlohmann::ordered_json report = sim::DecodeEdid(bytes, {.fake = true});
    EXPECT_TRUE(report["Accepted"].get<bool>());
    EXPECT_EQ(report["Displays"].size(), 5u);
    count++;
  }
  EXPECT_EQ(count, 14u);
}

TEST_F(EdidTest, DecodedTimingMatchesTheMonitor) {
  // A 1080p60 HDMI monitor: the CEA-861 timing, both syncs positive.
  nlohmann::ordered_json report = sim::DecodeEdid(ReadFixture("hdmi-01-DEL40BB-8926D6.bin"), {});
  EXPECT_EQ(report["Descriptors"][0]["Timing"],
            sim::TimingToJson({148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, 2, 2}));
  EXPECT_EQ(report["Descriptors"][2]["Text"], "DELL S2715H");
  // A laptop panel at 1366x768, negative syncs.
  report = sim::DecodeEdid(ReadFixture("panel-59-LGD01E8-AD1EF3.bin"), {});
  const auto& timing = report["Descriptors"][0]["Timing"];
  EXPECT_EQ(timing["HActive"], 1366);
  EXPECT_EQ(timing["VActive"], 768);
  // The interlaced sink's first timing is flagged.
  report = sim::DecodeEdid(ReadFixture("hdmi-15-VES3700-08E89D.bin"), {});
  EXPECT_EQ(report["Descriptors"][0]["Timing"]["Interlaced"], DISPLAY_TIMING_INTERLACED);
  // No detailed timing in the base block: nothing to build a synthetic EDID from.
  report = sim::DecodeEdid(ReadFixture("dvi-43-WDE3701-0CFD79.bin"), {.fake = true});
  EXPECT_TRUE(report["FakeEdid"].is_null());
  EXPECT_FALSE(report["EstablishedTimings"].empty());
}

TEST_F(EdidTest, ShortInputIsRefusedByTheDecoder) {
  EXPECT_THROW(sim::DecodeEdid(std::vector<uint8_t>(127, 0), {}), sim::EdidDecodeError);
  nlohmann::ordered_json report = sim::DecodeEdid(std::vector<uint8_t>(128, 0), {});
  EXPECT_FALSE(report["Accepted"].get<bool>());
  EXPECT_EQ(report["Displays"][1]["ColorDepth"], 24);  // rejected EDID counts as none
}

}  // namespace
