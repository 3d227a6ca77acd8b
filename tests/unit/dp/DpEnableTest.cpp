// DisplayPort enable and disable on a strict machine with a DP sink that
// trains like a monitor: the order of power, clocks, PHY, transport,
// training and stream; each kind of port; link-rate and lane fallback;
// training that never succeeds; what disable leaves.
#include <gtest/gtest.h>

#include <cstring>

#include "gal/core/GalEncoders.h"
#include "gal/dp/DisplayPort.h"
#include "sim/machine/models/dp/DpTransportModel.h"
#include "sim/scanout/ScanOut.h"
#include "unit/dp/DpBench.h"

namespace {

using namespace dp_test;

// Every pattern occurs, in this order.
void ExpectInOrder(DpBench& bench, const std::vector<std::pair<std::string, std::string>>& order) {
  size_t from = 0;
  for (const auto& [model, event] : order) {
    std::optional<size_t> at = bench.events().Find({model, event}, from);
    ASSERT_TRUE(at) << model << ": " << event << " missing or out of order in\n" << bench.events().Describe();
    from = *at + 1;
  }
}

std::vector<uint64_t> RoundRates(DpBench& bench) {
  std::vector<uint64_t> rates;
  for (const sim::DpTrainingRound& round : bench.sink().TrainingRounds()) {
    rates.push_back(round.rateKbps);
  }
  return rates;
}
std::vector<uint32_t> RoundLanes(DpBench& bench) {
  std::vector<uint32_t> lanes;
  for (const sim::DpTrainingRound& round : bench.sink().TrainingRounds()) {
    lanes.push_back(round.lanes);
  }
  return lanes;
}

void ExpectAccepted(DpBench& bench) {
  EXPECT_EQ(bench.sink().Verdict(), "accepted");
  EXPECT_EQ(bench.sink().Errors(), std::vector<std::string>{});
}

DISPLAY_TIMING Timing1440p() { return Timing(241500, 2560, 160, 1440, 41); }

// A display in DP alternate mode on DDI C, pipe B: every stage in the order
// the hardware needs it, the sink's link trained at the port's highest rate
// and the stream it receives accepted.
TEST(DpEnable, AlternateModeDisplayComesUpInOrder) {
  DpBench bench({.port = 'C', .typeCFlag = true});
  ASSERT_EQ(bench.DetectAndEnable(), EFI_SUCCESS);
  ExpectAccepted(bench);
  EXPECT_EQ(bench.efp.LinkTrainingDone, 20);
  EXPECT_EQ(RoundRates(bench), (std::vector<uint64_t>{5400000}));
  // Four lanes, the symbol clocks of 100 us at 540 MHz for alternate mode.
  EXPECT_EQ(bench.Peek(BufCtl(2)) & 0x8001FF0E, 0x80003706u);
  EXPECT_EQ(bench.Peek(TpCtl(2)), 0x80040300u);
  EXPECT_EQ(bench.Peek(kFiaRequired) & 0xF, 0xFu);
  EXPECT_EQ(bench.Peek(TransConf(1)) >> 31, 1u);
  EXPECT_EQ(bench.Peek(PlaneCtl(1)) >> 31, 1u);
  // Pipe B's MBUS credits (0x7103C): 2 in bits 3:0, 1 in bits 15:14, 8 in 12:8.
  EXPECT_EQ(bench.Peek(0x7103C) & 0xDF0F, 0x4802u);
  // M/N of the down-spread link (the sink offers it, the VBT allows it): the
  // pixel clock runs 0.25% fast against the link, 148.5 MHz x 1.0025 =
  // 148,871.2 kHz. Link M = 1,488,712 x 2^19 / 5,400,000 = 144,539; data M =
  // 24 x 1,488,712 x 2^23 / (4 x 5,400,000) / 8 = 1,734,475.
  EXPECT_EQ(bench.Peek(LinkM(1)) & 0xFFFFFF, 144539u);
  EXPECT_EQ(bench.Peek(DataM(1)) & 0xFFFFFF, 1734475u);
  ExpectInOrder(bench, {{"plane 1B display buffer", ""},
                        {"AUX IO C", "acknowledged"},
                        {"FIA", "DDI C required lanes 0xF"},
                        {"power controller", "voltage request 0x3"},
                        {"TC1_CLOCK_PLL", "locked"},
                        {"DDI C clock", "on from TC1_CLOCK_PLL"},
                        {"DDI IO C", "acknowledged"},
                        {"Type-C PHY C", "DP mode pair 0"},
                        {"DDI C transport", "enabled"},
                        {"DDI C", "enabled lanes 4"},
                        {"DDI C transport", "pattern 2"},
                        {"DDI C transport", "idle"},
                        {"DDI C transport", "normal"},
                        {"transcoder B", "clock from DDI C"},
                        {"scaler B", "enabled"},
                        {"pipe B", "vblank unmasked"},
                        {"transcoder B", "DDI function enabled"},
                        {"transcoder B", "enabled"},
                        {"plane 1B", "enabled"}});
  EXPECT_EQ(bench.LinesWith({"Dp Enable display sequence started for port: Ddi-C", "Type C Port State: 1",
                             "Used Lane Count = 4", "Dp Pixel Clock(in KHz) = 148500", "DP Pll configuration is done",
                             "Enabled transport control and Buffer control", "Link training is completed successfully",
                             "DP pipe scalar is enabled", "DP MNTu calculation is done",
                             "DP transcoder configuration is done", "DP Main stream attributes are set",
                             "DP transcoder DDI function control is enabled", "DP transcoder is enabled",
                             "DP Plane is enabled", "Dp Enable display sequence is completed for port: Ddi-C"}),
            (std::vector<std::string>{
                "Dp Enable display sequence started for port: Ddi-C", "Type C Port State: 1", "Used Lane Count = 4",
                "Dp Pixel Clock(in KHz) = 148500", "DP Pll configuration is done",
                "Enabled transport control and Buffer control", "Link training is completed successfully",
                "DP pipe scalar is enabled", "DP MNTu calculation is done", "DP transcoder configuration is done",
                "DP Main stream attributes are set", "DP transcoder DDI function control is enabled",
                "DP transcoder is enabled", "DP Plane is enabled",
                "Dp Enable display sequence is completed for port: Ddi-C"}));
}

struct PortCase {
  const char* name;
  char port;
  bool typeCFlag;
  bool flxFlag;
  Connection connection;
  bool laneReversal;
  uint32_t bufferBits;  // DDI_BUF_CTL bits 16, 15:8 and 3:1
  bool auxPowered;      // by the enable (an FLX channel is powered from detection on)
  bool fiaAndPhyMode;
  const char* pll;
};

class Ports : public ::testing::TestWithParam<PortCase> {};

// What each kind of port gets: lane reversal on a combo port or a legacy
// connector, the symbol-clock count in alternate mode, the FIA lanes and
// the PHY's DP mode on a Type-C PHY, and nothing of either (no AUX or DDI
// IO power switched) through FLX.
TEST_P(Ports, LightWithWhatTheirConnectionNeeds) {
  const PortCase& c = GetParam();
  DpBench bench({.port = c.port, .typeCFlag = c.typeCFlag, .flxFlag = c.flxFlag, .laneReversal = c.laneReversal});
  if (c.port != 'B') {
    bench.Connect(c.connection);
  }
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  bench.Restart();
  ASSERT_EQ(bench.Enable(), EFI_SUCCESS);
  ExpectAccepted(bench);
  const unsigned ddi = bench.Ddi();
  EXPECT_EQ(bench.Peek(BufCtl(ddi)) & 0x1FF0E, c.bufferBits);
  EXPECT_EQ(!bench.WritesTo(kAuxIo).empty(), c.auxPowered);
  const bool flx = c.connection == Connection::Flx;
  EXPECT_EQ(bench.WritesTo(kDdiIo).empty(), flx);
  EXPECT_EQ(!bench.WritesTo(kFiaRequired).empty(), c.fiaAndPhyMode);
  EXPECT_EQ(bench.HasEvent(std::string("Type-C PHY ") + c.port, "DP mode"), c.fiaAndPhyMode);
  EXPECT_TRUE(bench.HasEvent(c.pll, "locked") || bench.HasEvent(c.pll, "enabled"));
  if (c.port == 'B') {
    // The combo PHY's unused lanes stay powered down: none for four lanes.
    EXPECT_EQ(bench.WritesTo(0x6C028).size(), 1u);
    EXPECT_EQ(bench.Peek(0x6C028) & 0xF0, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dp, Ports,
    ::testing::Values(
        PortCase{"ComboPort", 'B', false, false, Connection::Legacy, false, 0x6, true, false, "DPLL0"},
        PortCase{"ComboPortReversed", 'B', false, false, Connection::Legacy, true, 0x10006, true, false, "DPLL0"},
        PortCase{"Legacy", 'D', false, false, Connection::Legacy, false, 0x6, true, true, "TC2_CLOCK_PLL"},
        PortCase{"LegacyReversed", 'D', false, false, Connection::Legacy, true, 0x10006, true, true, "TC2_CLOCK_PLL"},
        // Lane reversal is the connector's: not on a Type-C cable.
        PortCase{"AlternateModeReversalFlag", 'E', true, false, Connection::TypeC, true, 0x3706, true, true,
                 "TC3_CLOCK_PLL"},
        PortCase{"Flx", 'F', false, true, Connection::Flx, false, 0x6, false, false, "FLXPLL"}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

// The symbol-clock count of alternate mode at each rate: the symbol clocks
// in 100 us, rounded up.
TEST(DpEnable, AlternateModeSymbolClockCountAtEachRate) {
  const std::pair<uint8_t, uint32_t> cases[] = {{6, 17}, {10, 28}, {20, 55}, {30, 82}};
  for (const auto& [rate, count] : cases) {
    SCOPED_TRACE(int(rate));
    DpBench bench({.port = 'C', .typeCFlag = true, .comboPhyVoltage = 1, .dpcd = {{0x001, {rate}}}});
    ASSERT_EQ(bench.DetectAndEnable(), EFI_SUCCESS);
    EXPECT_EQ((bench.Peek(BufCtl(2)) >> 8) & 0xFF, count);
    ExpectAccepted(bench);
  }
}

// A sink whose clock recovery fails above 1.62 Gbit/s: each rate is tried
// from 8.1 Gbit/s down, each retry after the link was switched off.
TEST(DpEnable, FailedTrainingFallsBackThroughEachRate) {
  DpBench bench({.port = 'C', .typeCFlag = true, .comboPhyVoltage = 1});
  {
    sim::DpTrainingScript script;
    script.clockRecoveryMaxRateKbps = 1620000;
    bench.sink().SetTrainingScript(script);
  }
  ASSERT_EQ(bench.DetectAndEnable(), EFI_SUCCESS);
  ExpectAccepted(bench);
  EXPECT_EQ(RoundRates(bench), (std::vector<uint64_t>{8100000, 5400000, 2700000, 1620000}));
  EXPECT_EQ(bench.efp.LinkTrainingDone, 6);
  // The monitor's status shows every round and the link that came up.
  const nlohmann::json status = bench.sink().Status();
  EXPECT_EQ(status["trainingRounds"], 4);
  EXPECT_EQ(status["trainings"][0]["result"], "failed in clock recovery");
  EXPECT_EQ(status["link"]["rateKbps"], 1620000);
  EXPECT_EQ(status["link"]["lanes"], 4);
  EXPECT_EQ(status["link"]["fec"], false);
  EXPECT_EQ(bench.LinesWith({"DP Link Training Failure at", "Link training is completed"}),
            (std::vector<std::string>{"DP Link Training Failure at", "DP Link Training Failure at",
                                      "DP Link Training Failure at", "Link training is completed"}));
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpEnableDisplayDevice()]:[DP Link Training Failure at HBR3]"));
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpEnableDisplayDevice()]:[DP Link Training Failure at HBR2]"));
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpEnableDisplayDevice()]:[DP Link Training Failure at HBR]"));
  // Before each retry: buffer and transport off, DDI IO power and the PLL off.
  ExpectInOrder(bench, {{"DDI C", "enabled"},
                        {"DDI C", "disabled"},
                        {"DDI C transport", "disabled"},
                        {"DDI IO C", "released"},
                        {"TC1_CLOCK_PLL", "disabled"},
                        {"TC1_CLOCK_PLL", "power released"},
                        {"TC1_CLOCK_PLL", "power requested"},
                        {"DDI C", "enabled"}});
  EXPECT_EQ(bench.events().Count({"TC1_CLOCK_PLL", "locked"}), 4u);
  EXPECT_EQ(bench.events().Count({"DDI C", "enabled"}), 4u);
  EXPECT_EQ((bench.Peek(BufCtl(2)) >> 8) & 0xFF, 17u);
}

// Lanes 2 and 3 never recover the clock: every rate fails on four lanes, then
// two lanes train at the highest rate. The colour depth lowered at the lowest
// rate stays lowered, and the transcoder sends what the link was fitted to.
TEST(DpEnable, BelowTheLowestRateFewerLanesFromTheHighestRate) {
  DpBench bench({.port = 'C', .comboPhyVoltage = 1, .edid = MonitorEdid(Timing1440p(), 30)});
  {
    sim::DpTrainingScript script;
    script.lanesWithoutClockRecovery = {2, 3};
    bench.sink().SetTrainingScript(script);
  }
  ASSERT_EQ(bench.DetectAndEnable(PIPE_B, Timing1440p()), EFI_SUCCESS);
  ExpectAccepted(bench);
  EXPECT_EQ(RoundRates(bench), (std::vector<uint64_t>{8100000, 5400000, 2700000, 1620000, 8100000}));
  EXPECT_EQ(RoundLanes(bench), (std::vector<uint32_t>{4, 4, 4, 4, 2}));
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpEnableDisplayDevice()]:[DP Link Training Failure at LBR]"));
  EXPECT_TRUE(bench.Logged("[INFO]:[DpEnableDisplayDevice()]:[Retrying link training with 2 lanes]"));
  EXPECT_EQ(bench.CountLogged("[Fallback from 30 to 24 Bpp]"), 1u);
  EXPECT_EQ(bench.CountLogged("[Fallback from 24 to 18 Bpp]"), 1u);
  // Two lanes everywhere: FIA, buffer, DDI function; 6 bits per colour.
  EXPECT_EQ(bench.Peek(kFiaRequired) & 0xF, 0x3u);
  EXPECT_EQ(bench.Peek(BufCtl(2)) & 0xE, 0x2u);
  EXPECT_EQ((bench.Peek(FuncCtl(1)) >> 1) & 0x7, 1u);
  EXPECT_EQ((bench.Peek(FuncCtl(1)) >> 20) & 0x7, 2u);
  EXPECT_EQ(bench.efp.LinkTrainingDone, 30);
}

// Training that never succeeds: twelve rounds (four rates on four, two and
// one lanes), the training's status, the display off and only the AUX power
// still held, which the disable the mode set runs for the slot gives back.
TEST(DpEnable, TrainingThatNeverSucceedsLeavesNothingOn) {
  for (unsigned pipe : {PIPE_B, PIPE_C}) {
    SCOPED_TRACE(pipe);
    DpBench bench({.port = 'C', .typeCFlag = true, .comboPhyVoltage = 1});
    {
      sim::DpTrainingScript script;
      script.lanesWithoutClockRecovery = {0};
      bench.sink().SetTrainingScript(script);
    }
    ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
    const uint16_t wells[5] = {PowerWellRefCount[0], PowerWellRefCount[1], PowerWellRefCount[2], PowerWellRefCount[3],
                               PowerWellRefCount[4]};
    // 1024x768: even one lane at 1.62 Gbit/s carries it (at 18 bits per pixel).
    EXPECT_EQ(bench.Enable(pipe, Timing(65000, 1024, 320, 768, 38)), EFI_DEVICE_ERROR);
    EXPECT_EQ(bench.sink().TrainingRounds().size(), 12u);
    EXPECT_EQ(RoundLanes(bench), (std::vector<uint32_t>{4, 4, 4, 4, 2, 2, 2, 2, 1, 1, 1, 1}));
    EXPECT_EQ(bench.sink().Verdict(), "training failed");
    // The last round stopped in clock recovery when the source gave up.
    EXPECT_EQ(bench.sink().Status()["why"], "in clock recovery at 1620000 kbit/s on 1 lanes");
    EXPECT_EQ(bench.CountLogged("[DP Link Training Failure at LBR]"), 3u);
    EXPECT_TRUE(bench.Logged("[INFO]:[DpEnableDisplayDevice()]:[DP Enable display sequence failed for Port: Ddi-C]"));
    EXPECT_FALSE(bench.Logged("Link training is completed"));
    EXPECT_EQ(bench.efp.LinkTrainingDone, 0);
    EXPECT_EQ(bench.Peek(BufCtl(2)) >> 31, 0u);
    EXPECT_EQ(bench.Peek(TpCtl(2)) >> 31, 0u);
    EXPECT_EQ(bench.Peek(kDdiIo) & (2u << 4), 0u);
    EXPECT_NE(bench.Peek(kDpclka) & ClockOff(2), 0u);
    EXPECT_EQ(bench.Peek(0x46030) >> 30, 0u);
    EXPECT_EQ(bench.Peek(TransConf(pipe)) >> 31, 0u);
    EXPECT_EQ(bench.Peek(PlaneCtl(pipe)) >> 31, 0u);
    EXPECT_EQ(PowerWellRefCount[4], wells[4]);
    EXPECT_EQ(AuxIoRefCount[2], 1u);
    // One PLL switch-off per training round.
    EXPECT_EQ(bench.events().Count({"TC1_CLOCK_PLL", "disabled"}), 12u);

    // The link went down with the last round: the disable leaves the buffer,
    // the transport, DDI IO power and the PLL alone.
    bench.Restart();
    bench.Disable();
    EXPECT_TRUE(bench.WritesTo(BufCtl(2)).empty());
    EXPECT_TRUE(bench.WritesTo(TpCtl(2)).empty());
    EXPECT_TRUE(bench.WritesTo(kDdiIo).empty());
    EXPECT_TRUE(bench.WritesTo(kDpclka).empty());
    EXPECT_EQ(AuxIoRefCount[2], 0u);
    EXPECT_EQ(PowerWellRefCount[4], wells[4]);
    EXPECT_FALSE(bench.Logged("when it is already disabled"));
    EXPECT_FALSE(bench.Logged("FLX PLL released without a user"));
    EXPECT_EQ(bench.events().Count({"TC1_CLOCK_PLL", "disabled"}), 0u);
    EXPECT_EQ(bench.efp.TypeCPortState, 0u);
  }
}

// The sink needs the highest swing: a combo PHY drives level 3, a Type-C PHY
// cannot and the link falls back to fewer lanes in vain.
TEST(DpEnable, SinkThatNeedsTheMaximumSwing) {
  {
    DpBench bench({.port = 'B'});
    {
      sim::DpTrainingScript script;
      script.clockRecoveryNeeds = {.swing = 3, .preEmphasis = 0};
      bench.sink().SetTrainingScript(script);
    }
    ASSERT_EQ(bench.DetectAndEnable(), EFI_SUCCESS);
    ExpectAccepted(bench);
    EXPECT_EQ(bench.sink().TrainingRounds().size(), 1u);
    // TRAINING_LANEx_SET: swing 3 with "maximum swing reached".
    EXPECT_EQ(bench.sink().Dpcd(0x103), 0x07);
  }
  {
    DpBench bench({.port = 'C', .typeCFlag = true});
    {
      sim::DpTrainingScript script;
      script.clockRecoveryNeeds = {.swing = 3, .preEmphasis = 0};
      bench.sink().SetTrainingScript(script);
    }
    // Three rates (the port stops at 5.4 Gbit/s) on four, two and one lanes.
    EXPECT_EQ(bench.DetectAndEnable(PIPE_B, Timing(65000, 1024, 320, 768, 38)), EFI_DEVICE_ERROR);
    EXPECT_EQ(bench.sink().TrainingRounds().size(), 9u);
    EXPECT_EQ(bench.sink().Verdict(), "training failed");
  }
}

// Alternate mode with two lanes granted: the FIA is asked for exactly those,
// and the link, transcoder and M/N use two lanes.
TEST(DpEnable, AlternateModeWithTheLanesTheFiaGranted) {
  {
    DpBench bench({.port = 'D', .typeCFlag = true});
    bench.Connect(Connection::TypeC, 0x3);
    ASSERT_EQ(bench.DetectAndEnable(), EFI_SUCCESS);
    ExpectAccepted(bench);
    EXPECT_EQ(RoundLanes(bench), (std::vector<uint32_t>{2}));
    EXPECT_EQ((bench.Peek(kFiaRequired) >> 4) & 0xF, 0x3u);
    EXPECT_EQ(bench.Peek(BufCtl(3)) & 0xE, 0x2u);
    EXPECT_EQ((bench.Peek(FuncCtl(1)) >> 1) & 0x7, 1u);
  }
}

// Pipe C needs power well 4 from before its display buffer is programmed
// until its display is off.
TEST(DpEnable, PipeCDisplayHoldsPowerWell4WhileLit) {
  DpBench bench({.port = 'C', .typeCFlag = true});
  const uint16_t before = PowerWellRefCount[4];
  ASSERT_EQ(bench.DetectAndEnable(PIPE_C), EFI_SUCCESS);
  ExpectAccepted(bench);
  EXPECT_EQ(PowerWellRefCount[4], before + 1);
  ExpectInOrder(bench,
                {{"power well 4", "acknowledged"}, {"plane 1C display buffer", ""}, {"transcoder C", "enabled"}});
  bench.Disable();
  EXPECT_EQ(PowerWellRefCount[4], before);
  EXPECT_TRUE(bench.events().Before({"transcoder C", "disabled"}, {"power well 4", "released"}));
}

// A transport earlier firmware left enabled is held in idle pattern for 17 ms
// and switched off before the PLL is configured.
TEST(DpEnable, RunningTransportIsIdledBeforeThePllChanges) {
  DpBench bench({.port = 'C', .typeCFlag = true});
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  bench.regs().Poke(TpCtl(2), 0x80000300);
  bench.Restart();
  ASSERT_EQ(bench.Enable(), EFI_SUCCESS);
  std::vector<uint64_t> writes = bench.WritesTo(TpCtl(2));
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], 0x80000200u);
  EXPECT_EQ(writes[1], 0x00000200u);
  ExpectInOrder(bench,
                {{"DDI C transport", "idle"}, {"DDI C transport", "disabled"}, {"TC1_CLOCK_PLL", "power requested"}});
  // Idle pattern, 17 ms of it, then the transport off.
  std::vector<std::string> steps;
  for (const sim::TraceEntry& e : bench.machine().AccessTrace().Entries()) {
    if (e.kind == sim::AccessKind::Stall && e.value == 17000) {
      steps.push_back("17 ms");
    } else if (e.IsWrite() && e.offset == TpCtl(2) && steps.size() < 3) {
      steps.push_back(e.value == 0x80000200u ? "idle" : e.value == 0x200u ? "off" : "other");
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"idle", "17 ms", "off"}));
  ExpectAccepted(bench);
}

// A sink reporting a link rate the port has no code for is refused before
// anything of the link is touched; a timing no depth fits is refused at the
// fit.
TEST(DpEnable, RateOrTimingTheLinkCannotCarry) {
  {
    DpBench bench({.port = 'C', .dpcd = {{0x001, {0x0C}}}});
    EXPECT_EQ(bench.DetectAndEnable(), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(bench.Logged("[EXCEPTION]:[DpEnableDisplayDevice()]:[Unsupported Link rate by panel]"));
    EXPECT_FALSE(bench.HasEvent("TC1_CLOCK_PLL", "power requested"));
    EXPECT_TRUE(bench.Logged("[DP Enable display sequence failed for Port: Ddi-C]"));
  }
  {
    DpBench bench({.port = 'C', .dpcd = {{0x002, {0x81}}}});
    // 600 MHz does not fit one lane at 5.4 Gbit/s even at 18 bits per pixel.
    EXPECT_EQ(bench.DetectAndEnable(PIPE_B, Timing(600000, 3840, 160, 2160, 90)), EFI_UNSUPPORTED);
    EXPECT_TRUE(bench.Logged("[ERROR]:[DpEnableDisplayDevice()]:[Unable to Get the Panel Color Depth]"));
    EXPECT_FALSE(bench.HasEvent("TC1_CLOCK_PLL", "power requested"));
  }
}

// Forward error correction: the sink's FEC_CONFIGURATION, then the
// transport's FEC enable and the wait for its ready status.
TEST(DpEnable, FecIsConfiguredInTheSinkThenTheTransport) {
  DpBench bench({.port = 'C'});
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  bench.regs().PokeBits(kDpclka, 0, ClockOff(2));
  bench.Restart();
  const size_t before = bench.platform.monitors().Aux().Transactions('C').size();
  EnableFec(&bench.device);
  EXPECT_EQ(bench.sink().Dpcd(0x120), 1);
  // One native write of one byte.
  std::vector<std::pair<uint32_t, size_t>> writes;
  const auto& transactions = bench.platform.monitors().Aux().Transactions('C');
  for (size_t i = before; i < transactions.size(); i++) {
    if (transactions[i].request.IsNative() && !transactions[i].request.IsRead()) {
      writes.emplace_back(transactions[i].request.address, transactions[i].request.data.size());
    }
  }
  EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, size_t>>{{0x120, 1}}));
  EXPECT_EQ(bench.Peek(TpCtl(2)) & 0x40000000, 0x40000000u);
  EXPECT_TRUE(bench.HasEvent("DDI C transport", "FEC ready"));
  EXPECT_FALSE(bench.Logged("Timeout error happened"));
  // Ready 2 ms after the enable: seen at the second 1 ms poll.
  EXPECT_EQ(bench.ElapsedUs() >= 2000 && bench.ElapsedUs() < 3000, true) << bench.ElapsedUs();
}

TEST(DpEnable, FecThatNeverComesReadyIsWaitedFor11Ms) {
  DpBench bench({.port = 'C'});
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  sim::FindDpTransports(bench.machine())->Behaviour(2).fecNeverReady = true;
  bench.Restart();
  EnableFec(&bench.device);
  EXPECT_TRUE(bench.Logged("[ERROR]:[EnableFec()]:[Timeout error happened]"));
  // The read of the FEC enable, then 11 polls 1 ms apart.
  EXPECT_EQ(bench.machine().AccessTrace().ReadCount(TpCtl(2)), 12u);
  size_t polls = 0;
  for (const sim::TraceEntry& e : bench.machine().AccessTrace().Entries()) {
    polls += e.kind == sim::AccessKind::Stall && e.value == 1000 ? 1 : 0;
  }
  EXPECT_EQ(polls, 11u);
}

TEST(DpEnable, FecRefusedBySinkLeavesTheTransportAlone) {
  DpBench bench({.port = 'C'});
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  bench.sink().MarkUnsupported(0x120);
  bench.Restart();
  EnableFec(&bench.device);
  EXPECT_TRUE(bench.Logged("[ERROR]:[EnableFec()]:[AuxWrite() has failed for DPCD offset: 0x120]"));
  EXPECT_EQ(bench.WritesTo(TpCtl(2)).size(), 0u);
}

// Disable in reverse: stream first, then link, DDI IO power, PLL and AUX.
// A Type-C PHY stays the display engine's while its sink is connected and
// goes back once it has left.
TEST(DpEnable, DisableUndoesItInReverse) {
  DpBench bench({.port = 'C', .typeCFlag = true});
  ASSERT_EQ(bench.DetectAndEnable(), EFI_SUCCESS);
  bench.Restart();
  DpDisableDisplayDevice(&bench.device);
  ExpectInOrder(bench, {{"plane 1B", "disabled"},
                        {"transcoder B", "disabled"},
                        {"transcoder B", "DDI function disabled"},
                        {"scaler B", "disabled"},
                        {"DDI C", "disabled"},
                        {"DDI C transport", "disabled"},
                        {"DDI IO C", "released"},
                        {"TC1_CLOCK_PLL", "disabled"},
                        {"AUX IO C", "released"}});
  EXPECT_EQ(bench.Peek(kPhyOwnership), 1u);
  EXPECT_EQ(bench.efp.TypeCPortState, 0u);
  EXPECT_EQ(AuxIoRefCount[2], 0u);
  // Transcoder B's clock select (bits 31:29 of 0x46144) names no DDI.
  EXPECT_EQ(bench.Peek(0x46144) >> 29, 0u);
  EXPECT_EQ(bench.sink().Verdict(), "no link");
  EXPECT_TRUE(bench.Logged("[INFO]:[DpDisableDisplayDevice()]:[Dp Disable display sequence finished for Port Ddi-C]"));
}

// A reversed link loses its lane reversal once its buffer is off, so the
// next enable starts from a plain buffer.
TEST(DpEnable, DisableClearsLaneReversalAfterTheBufferIsOff) {
  DpBench bench({.port = 'B', .laneReversal = true});
  ASSERT_EQ(bench.DetectAndEnable(), EFI_SUCCESS);
  EXPECT_NE(bench.Peek(BufCtl(1)) & (1u << 16), 0u);
  bench.Restart();
  bench.Disable();
  EXPECT_EQ(bench.Peek(BufCtl(1)) & ((1u << 31) | (1u << 16)), 0u);
  EXPECT_TRUE(bench.machine().Faults().Empty());
}

TEST(DpEnable, DisableAfterTheSinkLeftGivesThePhyBack) {
  DpBench bench({.port = 'C', .typeCFlag = true});
  ASSERT_EQ(bench.DetectAndEnable(), EFI_SUCCESS);
  bench.Connect(Connection::Nothing);
  bench.Restart();
  DpDisableDisplayDevice(&bench.device);
  EXPECT_EQ(bench.Peek(kPhyOwnership), 0u);
  EXPECT_TRUE(bench.HasEvent("FIA", "DDI C PHY released"));
}

// Through FLX the AUX channel stays powered while the sink is there, and is
// released with its FLX pair once it has left.
TEST(DpEnable, FlxDisableKeepsAuxWhileTheSinkIsThere) {
  for (bool connected : {true, false}) {
    SCOPED_TRACE(connected);
    DpBench bench({.port = 'E', .flxFlag = true});
    bench.Connect(Connection::Flx);
    ASSERT_EQ(bench.DetectAndEnable(), EFI_SUCCESS);
    if (!connected) {
      bench.Connect(Connection::Nothing);
    }
    bench.Restart();
    DpDisableDisplayDevice(&bench.device);
    EXPECT_EQ(AuxIoRefCount[4], connected ? 1u : 0u);
    EXPECT_EQ(bench.HasEvent("AUX IO E FLX", "released"), !connected);
    EXPECT_TRUE(bench.WritesTo(kDdiIo).empty());
    EXPECT_TRUE(bench.WritesTo(kPhyOwnership).empty());
  }
}

// A buffer that never reports idle: the power-down stops there.
TEST(DpEnable, DisableStopsAtABufferThatNeverIdles) {
  DpBench bench({.port = 'C', .typeCFlag = true});
  ASSERT_EQ(bench.DetectAndEnable(PIPE_C), EFI_SUCCESS);
  sim::PortModelsOf(bench.machine()).Buffer(2).neverIdle = true;
  const uint16_t well4 = PowerWellRefCount[4];
  bench.Restart();
  bench.Disable();
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpDisableDisplayDevice()]:[Wait for DDI_BUF_CTL DDI Idle Status = 1 failed]"));
  EXPECT_FALSE(bench.HasEvent("DDI IO C", "released"));
  EXPECT_FALSE(bench.HasEvent("TC1_CLOCK_PLL", "disabled"));
  EXPECT_FALSE(bench.HasEvent("AUX IO C", "released"));
  EXPECT_EQ(PowerWellRefCount[4], well4 - 1);
  EXPECT_EQ(bench.efp.TypeCPortState, 0u);
}

// A buffer that does not go idle after a failed training ends the enable.
TEST(DpEnable, FallbackStopsAtABufferThatNeverIdles) {
  DpBench bench({.port = 'C', .typeCFlag = true});
  {
    sim::DpTrainingScript script;
    script.lanesWithoutClockRecovery = {0};
    bench.sink().SetTrainingScript(script);
  }
  sim::PortModelsOf(bench.machine()).Buffer(2).neverIdle = true;
  EXPECT_EQ(bench.DetectAndEnable(), EFI_TIMEOUT);
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpEnableDisplayDevice()]:[Wait for DDI_BUF_CTL DDI Idle Status = 1 failed]"));
  EXPECT_EQ(bench.sink().TrainingRounds().size(), 1u);
  EXPECT_FALSE(bench.HasEvent("TC1_CLOCK_PLL", "disabled"));
}

// On a simulated engine no AUX power is switched and the idle waits are
// skipped.
TEST(DpEnable, SimulatedEngine) {
  DpBench bench({.port = 'C', .simulation = 1});
  ASSERT_EQ(bench.DetectAndEnable(), EFI_SUCCESS);
  ExpectAccepted(bench);
  EXPECT_TRUE(bench.WritesTo(kAuxIo).empty());
  DpDisableDisplayDevice(&bench.device);
  EXPECT_TRUE(bench.WritesTo(kAuxIo).empty());
  EXPECT_EQ(bench.Peek(BufCtl(2)) >> 31, 0u);
}

// Arguments are checked before any register is touched.
TEST(DpEnable, BadArgumentsTouchNothing) {
  DpBench bench({.port = 'C'});
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  bench.PrepareModeSet();
  bench.Restart();
  UINT32 size[2] = {1920, 1080};
  EXPECT_EQ(DpEnableDisplayDevice(&bench.device, nullptr, &bench.device.Timing), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DpEnableDisplayDevice(&bench.device, size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DpEnableDisplayDevice(nullptr, size, &bench.device.Timing), EFI_INVALID_PARAMETER);
  bench.efp.AllowedLaneCount = 0x83;
  EXPECT_EQ(DpEnableDisplayDevice(&bench.device, size, &bench.device.Timing), EFI_INVALID_PARAMETER);
  bench.efp.AllowedLaneCount = 0x84;
  bench.device.DdiType = DdiTypeA;
  EXPECT_EQ(DpEnableDisplayDevice(&bench.device, size, &bench.device.Timing), EFI_INVALID_PARAMETER);
  DpDisableDisplayDevice(&bench.device);
  DpDisableDisplayDevice(nullptr);
  EXPECT_EQ(bench.machine().AccessTrace().Entries().size(), 0u);
}

// A picture drawn into the frame buffer reaches the monitor on DDI C as it
// was drawn, with the signal the monitor's timing asks for: what the scan-out
// decodes from the registers the enable left.
TEST(DpEnable, PictureReachesTheMonitorAsDrawn) {
  DpBench bench({.port = 'C', .typeCFlag = true, .edid = MonitorEdid(Timing1440p(), 30)});
  ASSERT_EQ(bench.DetectAndEnable(PIPE_B, Timing1440p()), EFI_SUCCESS);
  ExpectAccepted(bench);
  const uint32_t width = 2560, height = 1440;
  const uint32_t stride = bench.Peek(0x71188) * 64;  // plane 1 of pipe B: stride in 64-byte units
  ASSERT_GE(stride, width * 4);
  auto pattern = [](uint32_t x, uint32_t y) {
    return sim::scanout::Rgba{static_cast<uint8_t>(x * 255 / 2559), static_cast<uint8_t>(y * 255 / 1439),
                              static_cast<uint8_t>((x / 64 + y / 64) % 2 != 0 ? 0xC0 : 0x20), 0xFF};
  };
  sim::scanout::Image expected(width, height);
  for (uint32_t y = 0; y < height; y++) {
    uint8_t* row = bench.machine().FrameBuffer() + static_cast<size_t>(y) * stride;
    for (uint32_t x = 0; x < width; x++) {
      const sim::scanout::Rgba p = pattern(x, y);
      const uint8_t bgrx[4] = {p.b, p.g, p.r, 0};
      std::memcpy(row + 4 * x, bgrx, 4);
      expected.Set(x, y, p);
    }
  }
  std::vector<sim::scanout::PipeOutput> outputs = sim::scanout::ScanOut(bench.machine());
  ASSERT_EQ(outputs.size(), 1u);
  const sim::scanout::PipeOutput& out = outputs[0];
  std::string problems;
  for (const sim::scanout::Problem& p : out.problems) {
    problems += std::string(sim::scanout::ProblemKindName(p.kind)) + ": " + p.detail + "\n";
  }
  EXPECT_TRUE(out.problems.empty()) << problems;
  EXPECT_EQ(out.pipe, 'B');
  EXPECT_EQ(out.signal.port, 2);
  EXPECT_EQ(out.signal.mode, sim::scanout::PortMode::DpSst);
  EXPECT_EQ(out.signal.lanes, 4u);
  EXPECT_EQ(out.signal.bpc, 10u);
  EXPECT_EQ(out.signal.timing.HActive, width);
  EXPECT_EQ(out.signal.timing.VActive, height);
  EXPECT_EQ(out.signal.timing.HBlank, 160u);
  EXPECT_EQ(out.signal.timing.VBlank, 41u);
  EXPECT_EQ(out.link.symbolClockKhz, 540000u);
  ASSERT_EQ(out.image.width, width);
  ASSERT_EQ(out.image.height, height);
  EXPECT_TRUE(out.image.rgba == expected.rgba);
}

}  // namespace
