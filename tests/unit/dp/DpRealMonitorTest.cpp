// The DisplayPort monitors of the EDID fixtures on a DP port, each lit at the
// best mode the link it trains carries: the first of the EDID's own
// descriptors within the port's pixel-clock limit, or else the largest
// established or standard timing below it.
#include <gtest/gtest.h>

#include "driver/ModeManager.h"
#include "gal/core/GalEncoders.h"
#include "gal/dp/DisplayPort.h"
#include "unit/dp/DpBench.h"

namespace {

using namespace dp_test;

struct MonitorCase {
  const char* name;
  const char* edid;
  char port;
  uint8_t comboPhyVoltage;  // 1: DDI B runs up to HBR3
  uint32_t maxPixelClock;   // kHz: lanes x link clock x 8 / (depth x 10)
  uint32_t hActive, vActive, pixelClock;
  uint64_t rateKbps;
  uint32_t lanes;
  uint32_t depth;  // bits per pixel on the link
};

class RealMonitors : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(RealMonitors, LightAtTheBestModeTheLinkCarries) {
  const MonitorCase& c = GetParam();
  DpBench bench(
      {.port = c.port, .typeCFlag = c.port != 'B', .comboPhyVoltage = c.comboPhyVoltage, .edid = FixtureEdid(c.edid)});
  if (c.port != 'B') {
    bench.Connect(Connection::TypeC);
  }
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  const UINT32 max = DpGetMaxPixelClock(&bench.device);
  EXPECT_EQ(max, c.maxPixelClock);

  // The mode table's choice of native timing.
  const UINT8* dtd = nullptr;
  for (uint32_t offset = 0x36; offset < 0x7E && dtd == nullptr; offset += 18) {
    const UINT8* candidate = bench.device.Edid + offset;
    const uint32_t clock = (candidate[0] | candidate[1] << 8) * 10u;
    if (clock != 0 && clock <= max) {
      dtd = candidate;
    }
  }
  if (dtd == nullptr) {
    ASSERT_EQ(ModesGetBestFitDtd(bench.device.Edid, &dtd, max, &bench.device), EFI_SUCCESS);
  }
  DecodeDtdToTiming(dtd, &bench.device);
  const DISPLAY_TIMING timing = bench.device.Timing;
  EXPECT_EQ(timing.HActive, c.hActive);
  EXPECT_EQ(timing.VActive, c.vActive);
  EXPECT_EQ(timing.PixelClock, c.pixelClock);

  bench.Restart();
  ASSERT_EQ(bench.Enable(PIPE_B, timing), EFI_SUCCESS);
  EXPECT_EQ(bench.sink().Verdict(), "accepted");
  EXPECT_EQ(bench.sink().Errors(), std::vector<std::string>{});
  ASSERT_EQ(bench.sink().TrainingRounds().size(), 1u);
  EXPECT_EQ(bench.sink().TrainingRounds()[0].rateKbps, c.rateKbps);
  EXPECT_EQ(bench.sink().TrainingRounds()[0].lanes, c.lanes);
  // Transcoder B's DDI function: bits 22:20 the colour depth (0 8, 1 10 bits).
  EXPECT_EQ((bench.Peek(FuncCtl(1)) >> 20) & 0x7, c.depth == 30 ? 1u : 0u);
}

// DDI C in alternate mode and DDI B without HBR3 stop at 5.4 Gbit/s; DDI B
// with the higher combo PHY voltage reaches 8.1 Gbit/s. Four lanes each.
//   dp-25, 8 bits per colour:  4 x 5,400,000 x 8 / 240 = 720,000 kHz.
//   dp-26, 10 bits per colour: 4 x 5,400,000 x 8 / 300 = 576,000 kHz, its
//     first descriptor (3840x2160 at 533.25 MHz) fits.
//   dp-30, 10 bits: its one descriptor (3840x1080 at 653.1 MHz) is over
//     576,000; of its established and standard timings the mode table (4:3
//     and 5:4 sizes only) has 1280x1024 as the largest, whose 60 Hz timing
//     runs at 108 MHz. At 8.1 Gbit/s the limit is
//     4 x 8,100,000 x 8 / 300 = 864,000 and the descriptor fits.
INSTANTIATE_TEST_SUITE_P(
    Dp, RealMonitors,
    ::testing::Values(
        MonitorCase{"Dell1080p", "dp-25-DELD08A-D34B01.bin", 'C', 0, 720000, 1920, 1080, 148500, 5400000, 4, 24},
        MonitorCase{"Acer4k", "dp-26-ACR071C-099773.bin", 'C', 0, 576000, 3840, 2160, 533250, 5400000, 4, 30},
        MonitorCase{"Samsung3840x1080", "dp-30-SAM0E5E-7B599B.bin", 'C', 0, 576000, 1280, 1024, 108000, 5400000, 4, 30},
        MonitorCase{"Samsung3840x1080OnHbr3", "dp-30-SAM0E5E-7B599B.bin", 'B', 1, 864000, 3840, 1080, 653100, 8100000,
                    4, 30}),
    [](const ::testing::TestParamInfo<MonitorCase>& info) { return std::string(info.param.name); });

}  // namespace
