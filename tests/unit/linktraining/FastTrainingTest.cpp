// Fast link training of an eDP panel from its VBT settings: the DPCD writes
// and waits of each phase, the one status check, and the VBT settings that
// are refused before anything is touched.
#include <gtest/gtest.h>

#include "unit/linktraining/LinkBench.h"

namespace {

using namespace link_test;
using sim::DpTrainingRound;

struct Vbt {
  UINT8 rate, lanes, swing, preEmphasis;
};

SinkSetup Panel() {
  SinkSetup setup;
  setup.type = DisplayTypeEdp;
  setup.ddi = DdiTypeA;
  setup.dpcd = {{0x002, {0xC4}}};  // four lanes, TPS3, enhanced framing
  return setup;
}

void SetVbt(LinkBench& bench, const Vbt& vbt) {
  bench.lfp.FastLinkTrainingSupported = 1;
  bench.lfp.FltDataRate = vbt.rate;
  bench.lfp.FltLaneCount = vbt.lanes;
  bench.lfp.FltVoltageSwing = vbt.swing;
  bench.lfp.FltPreEmphasis = vbt.preEmphasis;
}

TEST(FastTraining, DrivesTheVbtLinkWithOneStatusCheck) {
  struct Case {
    Vbt vbt;
    uint8_t laneCountByte;
    uint8_t equalisationPattern;
    const char* transportEvent;
    uint32_t coefficients;
  } cases[] = {
      {{DP_LINK_RATE_HBR, 2, 1, 2}, 0x82, 0x22, "pattern 2", 0x6012},
      {{DP_LINK_RATE_HBR2, 4, 0, 1}, 0xC4, 0x23, "pattern 3", 0x3015},
      // TPS3 only at 5.4 Gbit/s.
      {{DP_LINK_RATE_HBR, 4, 0, 1}, 0xC4, 0x22, "pattern 2", 0x3015},
      {{DP_LINK_RATE_RBR, 1, 3, 0}, 0x81, 0x22, "pattern 2", 0x18},
      {{DP_LINK_RATE_RBR, 1, 0, 3}, 0x81, 0x22, "pattern 2", 0x900F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << +c.vbt.rate << " lanes " << +c.vbt.lanes << " levels " << +c.vbt.swing
                                    << "/" << +c.vbt.preEmphasis);
    LinkBench bench(Panel());
    SetVbt(bench, c.vbt);
    bench.BringUp(c.vbt.lanes, DpLinkClockOfCode(c.vbt.rate));
    ASSERT_EQ(DpLibTrainFastLink(&bench.device, bench.Aux(), c.laneCountByte), EFI_SUCCESS);

    const std::vector<uint8_t> lanes =
        LaneSet(c.vbt.lanes, c.vbt.swing, c.vbt.preEmphasis, c.vbt.swing == 3, c.vbt.preEmphasis == 3);
    const std::vector<DpcdWrite> expected = {
        {0x100, {c.vbt.rate}},
        {0x101, {static_cast<uint8_t>(c.vbt.lanes | 0x80)}},
        {0x102, {0x21}},
        {0x103, lanes},
        {0x102, {c.equalisationPattern}},
        {0x103, lanes},
        {0x102, {0x00}},
    };
    EXPECT_EQ(bench.DpcdWrites(), expected);
    EXPECT_EQ(bench.DpcdReads(), (std::vector<uint32_t>{0x700, 0x102, 0x102, 0x202, 0x204, 0x102}));
    EXPECT_EQ(bench.DelaysOf(DP_FAST_TRAINING_PHASE_US), 2u);
    EXPECT_EQ(bench.DelaysOf(DP_TRAINING_END_US), 1u);
    EXPECT_EQ(bench.EventsOf("DDI A transport"), (std::vector<std::string>{c.transportEvent, "idle"}));
    EXPECT_GE(bench.UsSinceLast("DDI A transport", "idle"), DP_TRAINING_END_US);
    EXPECT_EQ(bench.ports().ComboLatch(0, 0).coefficients, c.coefficients);
    // Port state 0: the short reply time-out, no FLX IO.
    for (uint32_t control : bench.aux->ControlWrites('A')) {
      EXPECT_EQ(control & 0x0C000800u, 0x04000000u) << std::hex << control;
    }
    ASSERT_EQ(bench.sink->TrainingRounds().size(), 1u);
    EXPECT_EQ(bench.sink->TrainingRounds()[0].result, DpTrainingRound::Result::Trained);
    EXPECT_TRUE(bench.sink->LinkUp());
    EXPECT_EQ(bench.sink->Errors(), std::vector<std::string>{});
    EXPECT_TRUE(bench.Logged("[INFO]:[DpLibTrainFastLink()]:[Start Fast Link Training]"));
    EXPECT_TRUE(bench.Logged("Channel Equalization Done"));
  }
}

// A panel that needs more than the VBT gives, or loses its clock, fails at
// the one check; the link is left at the equalisation pattern.
TEST(FastTraining, TheOneStatusCheckFails) {
  struct Case {
    const char* name;
    sim::DpTrainingScript script;
    const char* line;
  } cases[] = {
      {"needs more swing", {}, "[ERROR]:[FastLinkTrainPattern2()]:[Channel Equalization Failed]"},
      {"no clock on lane 1", {}, "[EXCEPTION]:[FastLinkTrainPattern2()]:[Clock Recovery not done]"},
  };
  cases[0].script.equalisationNeeds = {2, 0};
  cases[1].script.lanesWithoutClockRecovery = {1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SinkSetup setup = Panel();
    setup.training = c.script;
    LinkBench bench(setup);
    SetVbt(bench, {DP_LINK_RATE_HBR, 2, 1, 0});
    bench.BringUp(2, DP_LINK_CLOCK_HBR);
    EXPECT_EQ(DpLibTrainFastLink(&bench.device, bench.Aux(), 0x84), EFI_DEVICE_ERROR);
    EXPECT_TRUE(bench.Logged(c.line));
    EXPECT_TRUE(bench.Logged("[ERROR]:[DpLibTrainFastLink()]:[TP2/TP3 Failed]"));
    EXPECT_EQ(bench.ReadsOf(DPCD_LANE0_1_STATUS), 1u);
    EXPECT_EQ(bench.ReadsOf(DPCD_ADJUST_REQUEST_LANE0_1), 0u);
    EXPECT_EQ(bench.PatternSets(), (std::vector<uint8_t>{0x21, 0x22}));
    EXPECT_EQ(bench.Transport().pattern, sim::DpLinkPattern::Training2);
    EXPECT_EQ(bench.sink->Verdict(), "training failed");
  }
}

// VBT settings fast training cannot drive are refused before the first
// access: levels a sink cannot be asked for (the VBT holds 4 bits per level),
// lanes the panel does not have or no link has, a rate it does not use.
TEST(FastTraining, VbtSettingsItCannotDriveTouchNothing) {
  struct Case {
    Vbt vbt;
    const char* line;
  } cases[] = {
      {{DP_LINK_RATE_HBR, 2, 2, 2},
       "[EXCEPTION]:[DpLibTrainFastLink()]:[VSwingLevel entered in VBT is not supported for Given PreEmphLevel]"},
      {{DP_LINK_RATE_HBR, 2, 1, 5},
       "[EXCEPTION]:[DpLibTrainFastLink()]:[VSwingLevel entered in VBT is not supported for Given PreEmphLevel]"},
      {{DP_LINK_RATE_HBR, 4, 0, 0}, "[ERROR]:[DpLibTrainFastLink()]:[Unsupported Lane Count entered in VBT]"},
      {{DP_LINK_RATE_HBR, 3, 0, 0}, "[ERROR]:[DpLibTrainFastLink()]:[Unsupported Lane Count entered in VBT]"},
      {{DP_LINK_RATE_HBR3, 2, 0, 0}, "[EXCEPTION]:[DpLibTrainFastLink()]:[Unsupported Link rate by panel]"},
      {{0x0B, 2, 0, 0}, "[EXCEPTION]:[DpLibTrainFastLink()]:[Unsupported Link rate by panel]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LinkBench bench(Panel());
    SetVbt(bench, c.vbt);
    bench.BringUp(2, DP_LINK_CLOCK_HBR);
    const uint64_t before = bench.machine().AccessTrace().NextSeq();
    EXPECT_EQ(DpLibTrainFastLink(&bench.device, bench.Aux(), 0x82), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bench.machine().AccessTrace().NextSeq(), before);
    EXPECT_TRUE(bench.Logged(c.line));
  }
  {
    // The phases check the same settings.
    LinkBench bench(Panel());
    SetVbt(bench, {DP_LINK_RATE_HBR, 2, 2, 2});
    bench.BringUp(2, DP_LINK_CLOCK_HBR);
    const uint64_t before = bench.machine().AccessTrace().NextSeq();
    EXPECT_EQ(FastLinkTrainPattern1(&bench.device, bench.Aux()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(FastLinkTrainPattern2(&bench.device, bench.Aux()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(FastLinkTrainPattern3(&bench.device, bench.Aux()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bench.machine().AccessTrace().NextSeq(), before);
    EXPECT_EQ(bench.CountLogged("VSwingLevel entered in VBT is not supported for Given PreEmphLevel"), 3u);
  }
  // A DisplayPort display has no VBT fast-training settings.
  LinkBench dp;
  EXPECT_EQ(DpLibTrainFastLink(&dp.device, dp.Aux(), 0x84), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(dp.DpcdWrites().empty());
}

// The VBT gives a link-rate code: an eDP 1.4 panel gets it in LINK_BW_SET
// too, never as an index in LINK_RATE_SET.
TEST(FastTraining, EdpRevisionThreeGetsTheCodeInLinkBwSet) {
  SinkSetup setup = Panel();
  setup.dpcd[0x700] = {0x03};
  LinkBench bench(setup);
  SetVbt(bench, {DP_LINK_RATE_HBR2, 4, 0, 0});
  bench.BringUp(4, DP_LINK_CLOCK_HBR2);
  ASSERT_EQ(DpLibTrainFastLink(&bench.device, bench.Aux(), 0x84), EFI_SUCCESS);
  EXPECT_EQ(bench.DpcdWrites(DPCD_LINK_BW_SET), (std::vector<DpcdWrite>{{0x100, {0x14}}}));
  EXPECT_TRUE(bench.DpcdWrites(DPCD_LINK_RATE_SET).empty());
  EXPECT_TRUE(bench.Logged("[INFO]:[DpLibTrainFastLink()]:[EdpRevision = 0x3]"));
  EXPECT_TRUE(bench.sink->LinkUp());
}

}  // namespace
