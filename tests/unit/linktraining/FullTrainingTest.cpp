// Full link training against the DP sink's responder: clock recovery and
// equalisation on combo and Type-C ports, each failure of each phase with its
// loop limit, the pattern choice, the waits, the end of training and the
// DP 1.2 link-quality check.
#include <gtest/gtest.h>

#include "unit/linktraining/LinkBench.h"

namespace {

using namespace link_test;
using sim::DpDriveLevel;
using sim::DpTrainingRound;

// A DP 1.2 sink with TPS3 on four lanes at up to 5.4 Gbit/s whose clock
// recovery needs swing 1 and equalisation pre-emphasis 1 as well.
SinkSetup Dp12Sink() {
  SinkSetup setup;
  setup.dpcd = {{0x000, {0x12, 0x14, 0xC4, 0x01}}};
  setup.training.clockRecoveryNeeds = {1, 0};
  setup.training.equalisationNeeds = {1, 1};
  return setup;
}

TEST(FullTraining, BothPhasesOnAComboPortWriteTheSinkInOrder) {
  LinkBench bench(Dp12Sink());
  bench.BringUp(4, DP_LINK_CLOCK_HBR);
  ASSERT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR, 0xC4), EFI_SUCCESS);

  const std::vector<DpcdWrite> expected = {
      {0x100, {0x0A}},            // LINK_BW_SET
      {0x101, {0x84}},            // four lanes, enhanced framing
      {0x102, {0x21}},            // TPS1, scrambling off
      {0x103, LaneSet(4, 0, 0)},  // clock recovery starts at level 0
      {0x103, LaneSet(4, 1, 0)},  // the sink asked for swing 1
      {0x102, {0x23}},            // TPS3 (the sink offers it)
      {0x103, LaneSet(4, 1, 0)},  // equalisation starts where clock recovery ended
      {0x103, LaneSet(4, 1, 1)},  // the sink asked for pre-emphasis 1
      {0x102, {0x00}},            // training off, scrambling on
  };
  EXPECT_EQ(bench.DpcdWrites(), expected);
  // The status is read after each setting; equalisation also reads the alignment.
  EXPECT_EQ(bench.ReadsOf(DPCD_LANE0_1_STATUS), 4u);
  EXPECT_EQ(bench.ReadsOf(DPCD_LANE_ALIGN_STATUS_UPDATED), 2u);
  EXPECT_EQ(bench.ReadsOf(DPCD_ADJUST_REQUEST_LANE0_1), 2u);

  // What the sink saw: the levels the PHY latched, a link up on four lanes.
  ASSERT_EQ(bench.sink->TrainingRounds().size(), 1u);
  const DpTrainingRound& round = bench.sink->TrainingRounds()[0];
  EXPECT_EQ(round.result, DpTrainingRound::Result::Trained);
  EXPECT_EQ(round.rateKbps, 2700000u);
  EXPECT_EQ(round.equalisationPattern, "TPS3");
  EXPECT_EQ(round.clockRecoveryReads, 2u);
  EXPECT_EQ(round.equalisationReads, 2u);
  EXPECT_EQ(round.earlyReads, 0u);
  for (const auto& level : round.levels) {
    EXPECT_EQ(level, (DpDriveLevel{1, 1}));
  }
  EXPECT_TRUE(bench.sink->LinkUp());
  EXPECT_EQ(bench.sink->Errors(), std::vector<std::string>{});
  // Each lane of combo PHY B latched each setting.
  EXPECT_EQ(bench.EventsOf("combo PHY B").size(), 4u * 4u);
  EXPECT_EQ(bench.ports().ComboLatch(1, 3).coefficients, 0x3015u);
  // The transport went to pattern 3, then idle; nothing else.
  EXPECT_EQ(bench.EventsOf("DDI B transport"), (std::vector<std::string>{"pattern 3", "idle"}));
  // The sink is given the idle pattern for 1 ms before the encoder goes on.
  EXPECT_GE(bench.UsSinceLast("DDI B transport", "idle"), 1000u);
  EXPECT_EQ(bench.DelaysOf(100), 2u);
  EXPECT_EQ(bench.DelaysOf(400), 2u);
  EXPECT_EQ(bench.DelaysOf(1000), 1u);
  for (const char* line :
       {"[INFO]:[DpLibTrainLink()]:[Start Full Link Training]", "[INFO]:[DpLibTrainLink()]:[DpcdRevision = 0x12]",
        "[INFO]:[DpLibTrainLink()]:[EdpRevision = 0x0]", "[INFO]:[DpLibTrainLink()]:[DownSpread Value = 0x1]",
        "[INFO]:[DpLibTrainLink()]:[TRAINING_AUX_RD_INTERVAL = 0x0]",
        "[INFO]:[TrainPattern3()]:[Channel Equalization Done]\n",
        "[INFO]:[TrainPattern3()]:[Channel Equalization Done and Vswing and PreEmphLevel are 1 and 1]"}) {
    EXPECT_TRUE(bench.Logged(line)) << line;
  }
}

// The equalisation pattern: TPS4 when MAX_DOWNSPREAD offers it (even with
// TPS3), else TPS3 when MAX_LANE_COUNT offers it, else TPS2; TPS4 needs
// DPCD 1.4. Training ends with 0x102 cleared whatever the pattern was.
TEST(FullTraining, EqualisationPatternFollowsWhatTheSinkOffers) {
  struct Case {
    uint8_t revision, maxDownspread, laneCountByte;
    uint8_t sinkPattern;
    const char* transportEvent;
    EFI_STATUS status;
  } cases[] = {
      {0x14, 0x81, 0xC4, 0x07, "pattern 4", EFI_SUCCESS}, {0x14, 0x01, 0xC4, 0x23, "pattern 3", EFI_SUCCESS},
      {0x14, 0x01, 0x84, 0x22, "pattern 2", EFI_SUCCESS}, {0x12, 0x01, 0x84, 0x22, "pattern 2", EFI_SUCCESS},
      {0x12, 0x80, 0xC4, 0x00, "", EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "revision " << std::hex << +c.revision << " downspread " << +c.maxDownspread
                                    << " lanes " << +c.laneCountByte);
    SinkSetup setup;
    setup.dpcd = {{0x000, {c.revision, 0x14, c.laneCountByte, c.maxDownspread}}};
    LinkBench bench(setup);
    bench.BringUp(4, DP_LINK_CLOCK_HBR2);
    EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR2, c.laneCountByte), c.status);
    const std::vector<uint8_t> patterns = bench.PatternSets();
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(patterns, (std::vector<uint8_t>{0x21, c.sinkPattern, 0x00}));
      EXPECT_EQ(bench.EventsOf("DDI B transport"), (std::vector<std::string>{c.transportEvent, "idle"}));
      EXPECT_TRUE(bench.sink->LinkUp());
    } else {
      // Refused before anything of the pattern is set: the link stays at TPS1.
      EXPECT_EQ(patterns, (std::vector<uint8_t>{0x21}));
      EXPECT_TRUE(bench.Logged("[EXCEPTION]:[TrainPattern4()]:[TPS4 is not supported for DPCD version 12]"));
      EXPECT_TRUE(bench.Logged("[ERROR]:[DpLibTrainLink()]:[TP2/TP3/TP4 Failed]"));
      EXPECT_EQ(bench.Transport().pattern, sim::DpLinkPattern::Training1);
    }
    EXPECT_EQ(bench.sink->Errors(), std::vector<std::string>{});
  }
}

// A DP sink with extended receiver capabilities gives its real revision at
// 0x2200 (0x000 keeps an older one for old sources): with the flag, TPS4 and
// the 1.4 pattern field; without it, the 1.2 revision refuses TPS4.
TEST(FullTraining, DpcdRevisionOfExtendedReceiverCapabilities) {
  struct Case {
    UINT8 extendedReceiverCaps;
    const char* revisionLine;
    EFI_STATUS status;
    std::vector<uint8_t> patterns;
  } cases[] = {
      {1, "[INFO]:[DpLibTrainLink()]:[DpcdRevision = 0x14]", EFI_SUCCESS, {0x21, 0x07, 0x00}},
      {0x80, "[INFO]:[DpLibTrainLink()]:[DpcdRevision = 0x14]", EFI_SUCCESS, {0x21, 0x07, 0x00}},
      {0, "[INFO]:[DpLibTrainLink()]:[DpcdRevision = 0x12]", EFI_DEVICE_ERROR, {0x21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << +c.extendedReceiverCaps);
    SinkSetup setup;
    setup.dpcd = {{0x000, {0x12, 0x14, 0x84, 0x81}}, {0x00E, {0x80}}, {0x2200, {0x14, 0x14, 0x84, 0x81}}};
    LinkBench bench(setup);
    bench.efp.ExtendedReceiverCaps = c.extendedReceiverCaps;
    bench.BringUp(4, DP_LINK_CLOCK_HBR2);
    EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR2, 0x84), c.status);
    EXPECT_TRUE(bench.Logged(c.revisionLine));
    EXPECT_EQ(bench.PatternSets(), c.patterns);
    EXPECT_EQ(bench.ReadsOf(0x2200) != 0, c.extendedReceiverCaps != 0);
    EXPECT_EQ(bench.sink->Errors(), std::vector<std::string>{});
  }
}

// A Type-C PHY has no swing 3: it drives 2 and tells the sink the maximum is
// reached; a sink that still has no clock then ends clock recovery.
TEST(FullTraining, TypeCPortDrivesSwingThreeAsTwoAndThenGivesUp) {
  SinkSetup setup;
  setup.ddi = DdiTypeC;
  setup.portState = TC_PORT_STATE_LEGACY;
  setup.training.clockRecoveryNeeds = {3, 0};
  LinkBench bench(setup);
  bench.BringUp(4, DP_LINK_CLOCK_HBR);
  EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR, 0x84), EFI_DEVICE_ERROR);

  EXPECT_EQ(bench.LaneSets(), (std::vector<std::vector<uint8_t>>{LaneSet(4, 0, 0), LaneSet(4, 2, 0, true)}));
  EXPECT_EQ(bench.ReadsOf(DPCD_LANE0_1_STATUS), 2u);
  EXPECT_TRUE(bench.Logged("[ERROR]:[TrainPattern1()]:[Clock Recovery Failed]"));
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpLibTrainLink()]:[TP1 Failed]"));
  // Each lane of the Type-C PHY latched swing 2 (drive control 0x2F), and the
  // transport is left at pattern 1.
  for (unsigned lane = 0; lane < 4; lane++) {
    EXPECT_EQ(bench.ports().TypeCLatch(0, lane).b1, 0x2Fu) << lane;
  }
  EXPECT_EQ(bench.Transport().pattern, sim::DpLinkPattern::Training1);
  EXPECT_FALSE(bench.sink->LinkUp());
  EXPECT_EQ(bench.sink->Verdict(), "training failed");
  EXPECT_EQ(bench.sink->Errors(), std::vector<std::string>{});
}

TEST(FullTraining, TypeCPortTrainsWithThePhyLevelsTheSinkAsks) {
  SinkSetup setup;
  setup.ddi = DdiTypeD;
  setup.portState = TC_PORT_STATE_TYPEC;
  setup.grantedLanes = 0x3;
  setup.training.clockRecoveryNeeds = {1, 1};
  setup.training.equalisationNeeds = {2, 1};
  LinkBench bench(setup);
  bench.BringUp(2, DP_LINK_CLOCK_HBR2);
  ASSERT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR2, 0x82), EFI_SUCCESS);
  EXPECT_EQ(bench.LaneSets(), (std::vector<std::vector<uint8_t>>{LaneSet(2, 0, 0), LaneSet(2, 1, 1), LaneSet(2, 1, 1),
                                                                 LaneSet(2, 2, 1)}));
  // The FIA gave lanes 0x3 for two lanes: those latched (2, 1), the others nothing.
  EXPECT_EQ(bench.ports().TypeCLatch(1, 0).b1, 0x33u);
  EXPECT_EQ(bench.ports().TypeCLatch(1, 1).b2, 0x0Cu);
  EXPECT_FALSE(bench.ports().TypeCLatch(1, 3).latched);
  EXPECT_TRUE(bench.sink->LinkUp());
  EXPECT_EQ(bench.sink->Errors(), std::vector<std::string>{});
}

// A combo PHY drives swing 3 itself, flagged as the maximum.
TEST(FullTraining, ComboPortGivesASinkTheMaximumSwing) {
  SinkSetup setup;
  setup.training.clockRecoveryNeeds = {3, 0};
  LinkBench bench(setup);
  bench.BringUp(1, DP_LINK_CLOCK_RBR);
  ASSERT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_RBR, 0x81), EFI_SUCCESS);
  EXPECT_EQ(bench.LaneSets(),
            (std::vector<std::vector<uint8_t>>{LaneSet(1, 0, 0), LaneSet(1, 3, 0, true), LaneSet(1, 3, 0, true)}));
  EXPECT_EQ(bench.ports().ComboLatch(1, 0).swingSelect, 0x06u);
  EXPECT_TRUE(bench.sink->LinkUp());
  EXPECT_EQ(bench.sink->TrainingRounds()[0].levels.size(), 1u);
}

// Clock recovery ends on the fifth identical request in a row, on a request
// at the maximum swing that did not help, and after ten status reads of a
// sink that keeps changing its mind.
TEST(FullTraining, ClockRecoveryLoopLimits) {
  sim::DpTrainingScript laneWithoutClock;
  laneWithoutClock.lanesWithoutClockRecovery = {3};
  // Swing 3 with pre-emphasis 1 is driven as swing 2; the request repeats.
  sim::DpTrainingScript beyondTheLimit;
  beyondTheLimit.clockRecoveryNeeds = {3, 1};
  beyondTheLimit.adjustRequests = {Request(4, 3, 1)};
  // Swing 3 reached on the combo PHY and still no clock.
  sim::DpTrainingScript maximumSwing = beyondTheLimit;
  maximumSwing.adjustRequests = {Request(4, 3, 0)};
  sim::DpTrainingScript changing;
  changing.clockRecoveryNeeds = {2, 1};
  for (int i = 0; i < 12; i++) {
    changing.adjustRequests.push_back(i % 2 == 0 ? Request(4, 1, 0) : Request(4, 0, 1));
  }
  struct Case {
    const char* name;
    sim::DpTrainingScript script;
    size_t statusReads;
    std::vector<uint8_t> lastLaneSet;
  } cases[] = {
      {"lane without clock", laneWithoutClock, 5, LaneSet(4, 0, 0)},
      {"request beyond the limit", beyondTheLimit, 6, LaneSet(4, 2, 1)},
      {"maximum swing", maximumSwing, 2, LaneSet(4, 3, 0, true)},
      {"changing requests", changing, 10, LaneSet(4, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SinkSetup setup;
    setup.training = c.script;
    LinkBench bench(setup);
    bench.BringUp(4, DP_LINK_CLOCK_HBR);
    EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR, 0x84), EFI_DEVICE_ERROR);
    EXPECT_EQ(bench.ReadsOf(DPCD_LANE0_1_STATUS), c.statusReads);
    EXPECT_EQ(bench.ReadsOf(DPCD_ADJUST_REQUEST_LANE0_1), c.statusReads);
    ASSERT_FALSE(bench.LaneSets().empty());
    EXPECT_EQ(bench.LaneSets().back(), c.lastLaneSet);
    EXPECT_EQ(bench.CountLogged("[ERROR]:[TrainPattern1()]:[Clock Recovery Failed]"), 1u);
    EXPECT_EQ(bench.PatternSets(), (std::vector<uint8_t>{0x21}));
    EXPECT_EQ(bench.sink->Errors(), std::vector<std::string>{});
  }
}

// A sink whose clock recovery fails above 2.7 Gbit/s: HBR2 fails, HBR trains.
TEST(FullTraining, ClockRecoveryThatFailsAboveARate) {
  SinkSetup setup;
  setup.training.clockRecoveryMaxRateKbps = DP_LINK_CLOCK_HBR;
  {
    LinkBench bench(setup);
    bench.BringUp(4, DP_LINK_CLOCK_HBR2);
    EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR2, 0x84), EFI_DEVICE_ERROR);
    EXPECT_EQ(bench.sink->Verdict(), "training failed");
  }
  LinkBench bench(setup);
  bench.BringUp(4, DP_LINK_CLOCK_HBR);
  EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR, 0x84), EFI_SUCCESS);
  EXPECT_TRUE(bench.sink->LinkUp());
}

// Equalisation: six status checks and five adjustments, then failure; a sink
// that loses its clock during equalisation fails at once.
TEST(FullTraining, EqualisationFailures) {
  {
    SinkSetup setup;
    setup.training.equalisationNeeds = {3, 1};
    LinkBench bench(setup);
    bench.BringUp(2, DP_LINK_CLOCK_HBR);
    EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR, 0x82), EFI_DEVICE_ERROR);
    const DpTrainingRound& round = bench.sink->TrainingRounds().at(0);
    EXPECT_EQ(round.clockRecoveryReads, 1u);
    EXPECT_EQ(round.equalisationReads, 6u);
    EXPECT_EQ(bench.ReadsOf(DPCD_LANE_ALIGN_STATUS_UPDATED), 6u);
    // One setting for clock recovery, one to start equalisation, five adjustments.
    EXPECT_EQ(bench.LaneSets().size(), 7u);
    EXPECT_EQ(bench.LaneSets().back(), LaneSet(2, 2, 1));
    EXPECT_EQ(bench.CountLogged("[ERROR]:[TrainPattern2()]:[Channel Equalization Failed]"), 1u);
    EXPECT_TRUE(bench.Logged("[ERROR]:[DpLibTrainLink()]:[TP2/TP3/TP4 Failed]"));
    // The transport is left at the last pattern.
    EXPECT_EQ(bench.Transport().pattern, sim::DpLinkPattern::Training2);
    EXPECT_EQ(bench.DelaysOf(400), 6u);
  }
  {
    // Clock recovery at swing 2; then the sink asks for swing 0 and loses it.
    SinkSetup setup;
    setup.training.clockRecoveryNeeds = {2, 0};
    setup.training.equalisationNeeds = {2, 1};
    setup.training.adjustRequests = {Request(2, 2, 0), Request(2, 2, 0), Request(2, 0, 0)};
    LinkBench bench(setup);
    bench.BringUp(2, DP_LINK_CLOCK_HBR);
    EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR, 0x82), EFI_DEVICE_ERROR);
    EXPECT_EQ(bench.sink->TrainingRounds().at(0).equalisationReads, 2u);
    EXPECT_TRUE(bench.Logged("[EXCEPTION]:[TrainPattern2()]:[Clock Recovery not done]"));
    EXPECT_FALSE(bench.Logged("Channel Equalization Failed"));
  }
}

// The wait before each status read follows TRAINING_AUX_RD_INTERVAL, which is
// read from DPCD 1.2 on; a sink that needs 8 ms gets them.
TEST(FullTraining, StatusReadsWaitTheSinksInterval) {
  struct Case {
    uint8_t revision, interval;
    uint64_t clockRecoveryStall, equalisationStall;
    bool undefined;
  } cases[] = {
      {0x12, 0x00, 100, 400, false},     {0x12, 0x02, 8000, 8000, false},
      {0x14, 0x84, 16000, 16000, false},  // bit 7: extended capabilities
      {0x12, 0x05, 0, 0, true},          {0x11, 0x00, 100, 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "revision " << std::hex << +c.revision << " interval " << +c.interval);
    SinkSetup setup;
    setup.dpcd = {{0x000, {c.revision}}, {0x00E, {c.interval}}, {0x2200, {c.revision, 0x14, 0x84, 0x01}}};
    setup.training.equalisationNeeds = {0, 1};
    LinkBench bench(setup);
    bench.BringUp(4, DP_LINK_CLOCK_HBR);
    ASSERT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR, 0x84), EFI_SUCCESS);
    EXPECT_EQ(bench.ReadsOf(DPCD_TRAINING_AUX_RD_INTERVAL), c.revision >= 0x12 ? 1u : 0u);
    if (c.undefined) {
      // Three status reads, each without a wait.
      EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[StallTrainingInterval()]:[Undefined TrainingAuxReadInterval]"), 3u);
      EXPECT_EQ(bench.DelaysOf(100) + bench.DelaysOf(400) + bench.DelaysOf(4000 * 5), 0u);
    } else if (c.clockRecoveryStall == c.equalisationStall) {
      EXPECT_EQ(bench.DelaysOf(c.clockRecoveryStall), 3u);
    } else {
      EXPECT_EQ(bench.DelaysOf(c.clockRecoveryStall), 1u);
      EXPECT_EQ(bench.DelaysOf(c.equalisationStall), 2u);
    }
    EXPECT_EQ(bench.sink->TrainingRounds().at(0).earlyReads, 0u);
  }
}

// DP 1.2 at 5.4 Gbit/s: one link-quality check 220 ms after training; a first
// failure retrains once and returns that training's result unchecked.
TEST(FullTraining, DisplayPort12LinkQualityCheck) {
  struct Case {
    DISPLAY_TYPE type;
    uint8_t revision;
    uint32_t rate, clock;
    uint32_t drops;
    size_t checks, rounds;
    const char* verdict;
  } cases[] = {
      {DisplayTypeDp, 0x12, DP_LINK_RATE_HBR2, DP_LINK_CLOCK_HBR2, 0, 1, 1, "no stream"},
      {DisplayTypeDp, 0x12, DP_LINK_RATE_HBR2, DP_LINK_CLOCK_HBR2, 1, 1, 2, "no stream"},
      {DisplayTypeDp, 0x12, DP_LINK_RATE_HBR2, DP_LINK_CLOCK_HBR2, 2, 1, 2, "link lost"},
      {DisplayTypeDp, 0x12, DP_LINK_RATE_HBR, DP_LINK_CLOCK_HBR, 1, 0, 1, "link lost"},
      {DisplayTypeDp, 0x14, DP_LINK_RATE_HBR2, DP_LINK_CLOCK_HBR2, 1, 0, 1, "link lost"},
      {DisplayTypeEdp, 0x12, DP_LINK_RATE_HBR2, DP_LINK_CLOCK_HBR2, 1, 0, 1, "link lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " revision " << std::hex << +c.revision << " rate "
                                    << std::dec << c.rate << " drops " << c.drops);
    SinkSetup setup;
    setup.type = c.type;
    setup.ddi = c.type == DisplayTypeEdp ? DdiTypeA : DdiTypeB;
    setup.dpcd = {{0x000, {c.revision}}};
    setup.training.dropLinkAfterTrainings = c.drops;
    LinkBench bench(setup);
    bench.BringUp(4, c.clock);
    EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), c.rate, 0x84), EFI_SUCCESS);
    EXPECT_EQ(bench.DelaysOf(220000), c.checks);
    EXPECT_EQ(bench.CountLogged("[INFO]:[DpLibTrainLink()]:[DP1.2, Check for LQA]"), c.checks);
    EXPECT_EQ(bench.sink->TrainingRounds().size(), c.rounds);
    const bool retrained = c.rounds == 2;
    EXPECT_EQ(bench.Logged("[INFO]:[DpLibTrainLink()]:[DP1.2, Check for LQA passed]"), c.checks == 1 && !retrained);
    EXPECT_EQ(bench.Logged("[ERROR]:[ReadLqaAfterTraining()]:[Interlane Alignment failed]"), retrained);
    EXPECT_EQ(bench.Logged("[ERROR]:[DpLibTrainLink()]:[DP1.2, Check for LQA failed once, re-Link training done.]"),
              retrained);
    EXPECT_EQ(bench.sink->Verdict(), c.verdict);
  }
}

// An eDP 1.4 panel is trained with an index into its supported-link-rate
// table: LINK_RATE_SET gets the index, the link runs at the entry's rate.
TEST(FullTraining, EdpRateTableIndex) {
  SinkSetup setup;
  setup.type = DisplayTypeEdp;
  setup.ddi = DdiTypeA;
  // No MAX_LINK_RATE; table 8100, 13500, 27000 (x 200 kHz).
  setup.dpcd = {{0x000, {0x14, 0x00, 0x84, 0x00}}, {0x010, {0xA4, 0x1F, 0xBC, 0x34, 0x78, 0x69}}, {0x700, {0x03}}};
  const UINT16 table[] = {8100, 13500, 27000};
  {
    LinkBench bench(setup);
    std::copy(std::begin(table), std::end(table), mEdpSupportedLinkRates);
    mEdpSupportedLinkRateCount = 3;
    bench.BringUp(4, DP_LINK_CLOCK_HBR);
    ASSERT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), 1, 0x84), EFI_SUCCESS);
    EXPECT_EQ(bench.DpcdWrites(DPCD_LINK_RATE_SET), (std::vector<DpcdWrite>{{0x115, {0x01}}}));
    EXPECT_TRUE(bench.DpcdWrites(DPCD_LINK_BW_SET).empty());
    EXPECT_TRUE(bench.Logged("[INFO]:[DpLibTrainLink()]:[The corresponding link rate is: 13500 in units of 200KHz]"));
    EXPECT_TRUE(bench.Logged("[INFO]:[DpLibTrainLink()]:[EdpRevision = 0x3]"));
    EXPECT_EQ(bench.sink->TrainingRounds().at(0).rateKbps, 2700000u);
    EXPECT_TRUE(bench.sink->LinkUp());
  }
  // An index past the entries the panel filled names no rate.
  LinkBench bench(setup);
  std::copy(std::begin(table), std::end(table), mEdpSupportedLinkRates);
  mEdpSupportedLinkRateCount = 3;
  bench.BringUp(4, DP_LINK_CLOCK_HBR);
  EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), 3, 0x84), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[DpLibTrainLink()]:[Unsupported Link rate by panel]"));
  EXPECT_TRUE(bench.DpcdWrites().empty());
}

// An eDP panel may start clock recovery from its VBT levels; levels a sink
// cannot be asked for are brought into range first.
TEST(FullTraining, EdpStartsFromTheVbtLevels) {
  struct Case {
    UINT8 swing, preEmphasis;
    std::vector<uint8_t> firstSetting;
    const char* adjust;
  } cases[] = {
      {1, 1, LaneSet(2, 1, 1), "0x55"},
      {3, 2, LaneSet(2, 1, 2), "0x99"},
      {0, 7, LaneSet(2, 0, 3), "0xcc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << +c.swing << "/" << +c.preEmphasis);
    SinkSetup setup;
    setup.type = DisplayTypeEdp;
    setup.ddi = DdiTypeA;
    LinkBench bench(setup);
    bench.lfp.UseVbtStartLevels = 1;
    bench.lfp.VbtStartVoltageSwing = c.swing;
    bench.lfp.VbtStartPreEmphasis = c.preEmphasis;
    bench.BringUp(2, DP_LINK_CLOCK_HBR);
    ASSERT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR, 0x82), EFI_SUCCESS);
    ASSERT_GE(bench.LaneSets().size(), 2u);
    // Clock recovery locks at once; equalisation starts from the same levels.
    EXPECT_EQ(bench.LaneSets()[0], c.firstSetting);
    EXPECT_EQ(bench.LaneSets()[1].at(0) & 0x1B, c.firstSetting[0]);
    EXPECT_TRUE(bench.Logged(std::string("[INFO]:[TrainPattern1()]:[Starting Adjust value based on VBT is: ") +
                             c.adjust + "]"));
  }
}

// In the FLX state the link leaves through the tunnel: no PHY is programmed,
// and the AUX transfers carry the FLX port state.
TEST(FullTraining, FlxPortProgramsNoPhy) {
  SinkSetup setup;
  setup.ddi = DdiTypeC;
  setup.portState = TC_PORT_STATE_FLX;
  setup.training.clockRecoveryNeeds = {1, 0};
  LinkBench bench(setup);
  bench.BringUp(4, DP_LINK_CLOCK_HBR);
  ASSERT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR, 0x84), EFI_SUCCESS);
  EXPECT_TRUE(bench.EventsOf("Type-C PHY C").empty());
  for (unsigned lane = 0; lane < 4; lane++) {
    EXPECT_FALSE(bench.ports().TypeCLatch(0, lane).latched);
  }
  EXPECT_EQ(bench.LaneSets().at(1), LaneSet(4, 1, 0));
  for (uint32_t control : bench.aux->ControlWrites('C')) {
    EXPECT_EQ(control & 0x0C000800u, 0x0C000800u) << std::hex << control;
  }
  EXPECT_TRUE(bench.sink->LinkUp());
}

// Arguments are checked before the first register or AUX access.
TEST(FullTraining, BadArgumentsTouchNothing) {
  LinkBench bench;
  bench.BringUp(4, DP_LINK_CLOCK_HBR);
  DISPLAY_DEVICE bare = bench.device;
  bare.PrivateData = nullptr;
  DISPLAY_DEVICE farDdi = bench.device;
  farDdi.DdiType = DdiTypeMipiA;
  UINT16 adjust = 0;
  const uint64_t before = bench.machine().AccessTrace().NextSeq();
  EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR, 0x83), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), DP_LINK_RATE_HBR, 0x80), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DpLibTrainLink(nullptr, bench.Aux(), DP_LINK_RATE_HBR, 0x84), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DpLibTrainLink(&bare, bench.Aux(), DP_LINK_RATE_HBR, 0x84), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DpLibTrainLink(&farDdi, bench.Aux(), DP_LINK_RATE_HBR, 0x84), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TrainPattern1(&bench.device, bench.Aux(), 4, 0, DP_LINK_CLOCK_HBR, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TrainPattern1(&bench.device, bench.Aux(), 3, 0, DP_LINK_CLOCK_HBR, &adjust), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TrainPattern2(&bench.device, bench.Aux(), 0, 0, DP_LINK_CLOCK_HBR, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetTrainingLanes(bench.Aux(), 4, 3, 1, FALSE, FALSE, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetTrainingLanes(bench.Aux(), 8, 0, 0, FALSE, FALSE, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bench.machine().AccessTrace().NextSeq(), before);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[DpLibTrainLink()]:[Invalid lane count 3 for a DP link.]"));
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[DpLibTrainLink()]:[Invalid display device for link training.]"));

  // A code that is no link rate is refused before anything is written.
  EXPECT_EQ(DpLibTrainLink(&bench.device, bench.Aux(), 0x0B, 0x84), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[DpLibTrainLink()]:[Unsupported Link rate by panel]"));
  EXPECT_TRUE(bench.DpcdWrites().empty());
}

// The levels of an adjust request: the largest of lanes 0 and 1 (and 2 and 3
// on four lanes), the swing then limited to 3 - PE.
TEST(FullTraining, RequestedDriveLevels) {
  struct Case {
    uint16_t request;
    uint32_t lanes;
    UINT8 swing, preEmphasis;
  } cases[] = {
      {0x0003, 1, 3, 0}, {0x0020, 1, 2, 0}, {0x0201, 2, 1, 0}, {0x3000, 2, 0, 0}, {0x3000, 4, 3, 0},
      {0x0007, 2, 2, 1}, {0x00C3, 2, 0, 3}, {0x0F00, 4, 0, 3}, {0x0512, 4, 2, 1}, {0x0009, 1, 1, 2},
  };
  for (const Case& c : cases) {
    UINT8 swing = 9;
    UINT8 preEmphasis = 9;
    GetRequestedDriveLevels(c.request, &swing, &preEmphasis, c.lanes);
    EXPECT_EQ(swing, c.swing) << std::hex << c.request << " on " << c.lanes;
    EXPECT_EQ(preEmphasis, c.preEmphasis) << std::hex << c.request << " on " << c.lanes;
  }
}

}  // namespace
