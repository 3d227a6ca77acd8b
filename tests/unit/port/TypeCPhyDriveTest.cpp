// Type-C PHY drive levels for DP and HDMI, and what the PHY model refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gal/pipeline/Port.h"
#include "unit/port/PortBench.h"

namespace {

using port_test::PortBench;
using port_test::TestDisplay;

// Valid for DDI C to F: DDI E gives 0x16A000. A DDI before C would make the difference negative
// and produce a meaningless address.
uint32_t PhyBase(DDI_TYPE ddi) { return 0x168000 + 0x1000 * (ddi - DdiTypeC); }

// Register offsets of lane-mask bit 0x1, 0x2, 0x4, 0x8 (index = lane).
constexpr uint32_t kLink[4] = {0x12C, 0x0AC, 0x52C, 0x4AC};
// The addresses do not rise with the lane number: lane 1 lies 0x80 below lane 0, and lanes 2 and 3
// repeat that pattern 0x400 higher.
constexpr uint32_t kDrive[4] = {0x144, 0x0C4, 0x544, 0x4C4};
constexpr uint32_t kSwing[4] = {0x148, 0x0C8, 0x548, 0x4C8};
constexpr uint32_t kCalibration[4] = {0x14C, 0x0CC, 0x54C, 0x4CC};

// An all-zero entry stands for no levels, both for pairs that cannot be driven and for a lane that
// has latched nothing. No drivable row is all zero, so the two meanings do not collide with real
// levels.
struct Entry {
  uint32_t b0 = 0, b1 = 0, b2 = 0;
  bool operator==(const Entry&) const = default;
};

// DP levels the Type-C PHY drives, by (swing, pre-emphasis); every other
// pair, swing 0 with pre-emphasis 3 and swing 3 among them, is not drivable.
Entry DpEntry(unsigned swing, unsigned preEmphasis) {
  struct Row {
    unsigned swing, preEmphasis;
    Entry entry;
  };
  const Row rows[] = {
      {0, 0, {0x00, 0x1B, 0x00}}, {0, 1, {0x00, 0x23, 0x08}}, {0, 2, {0x00, 0x2D, 0x12}}, {1, 0, {0x00, 0x23, 0x00}},
      {1, 1, {0x00, 0x2B, 0x09}}, {1, 2, {0x00, 0x2E, 0x11}}, {2, 0, {0x00, 0x2F, 0x00}}, {2, 1, {0x00, 0x33, 0x0C}},
  };
  // A pair without a row falls through to the empty entry, which callers take as the sign that
  // nothing may be programmed.
  for (const Row& row : rows) {
    if (row.swing == swing && row.preEmphasis == preEmphasis) {
      return row.entry;
    }
  }
  return {};
}

// HDMI level shifter index: the eight drivable DP pairs in order, then two
// HDMI-only levels.
Entry HdmiEntry(unsigned index) {
  // Index 4 is the pair (1, 1) and therefore {0x00, 0x2B, 0x09}. Going through DpEntry keeps a
  // single copy of the eight shared levels.
  const unsigned pairs[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}};
  if (index < 8) {
    return DpEntry(pairs[index][0], pairs[index][1]);
  }
  if (index == 8) {
    return {0x00, 0x03, 0x00};
  }
  // Index 10 and above give the empty entry, the same answer as an undrivable DP pair.
  return index == 9 ? Entry{0x00, 0x0F, 0x00} : Entry{};
}

// The bit 22 check is skipped for a lane that has latched nothing, since there are no levels it
// could belong to. It does not stop the test, so the caller's comparison still runs.
Entry Latched(PortBench& bench, unsigned port, unsigned lane) {
  const sim::TypeCPhyLatch& latch = bench.ports.TypeCLatch(port, lane);
  EXPECT_TRUE(!latch.latched || latch.bit22) << "drive control bit 22 is set with the levels";
  return latch.latched ? Entry{latch.b0, latch.b1, latch.b2} : Entry{};
}

TEST(TypeCPhyDp, EveryLevelPairDrivesItsTableEntryOrNothing) {
  PortBench bench;
  TestDisplay display(DisplayTypeDp, DdiTypeD);
  // Both loops run to 4, one past the largest DP level, so out-of-range values are covered along
  // with the undrivable pairs.
  for (unsigned swing = 0; swing < 5; swing++) {
    for (unsigned preEmphasis = 0; preEmphasis < 5; preEmphasis++) {
      size_t writes = bench.trace().WrittenOffsets().size();
      // Taken before the call, because an undrivable pair must leave the levels of the previous
      // drivable one in place.
      Entry before = Latched(bench, 1, 0);
      SetMgPhyVswingPreEmphValues(&display.device, 0xF, swing, preEmphasis, 0);
      Entry expected = DpEntry(swing, preEmphasis);
      std::string where = "swing " + std::to_string(swing) + " pre-emphasis " + std::to_string(preEmphasis);
      if (expected == Entry{}) {
        EXPECT_EQ(bench.trace().WrittenOffsets().size(), writes) << where;
        EXPECT_EQ(Latched(bench, 1, 0), before) << where;
        continue;
      }
      for (unsigned lane = 0; lane < 4; lane++) {
        EXPECT_EQ(Latched(bench, 1, lane), expected) << where << " lane " << lane;
      }
    }
  }
  EXPECT_EQ(
      bench.CountLogged("[ERROR]:[SetMgPhyVswingPreEmphValues()]:[Could not find Valid Vswing PreEmph Program Values]"),
      25u - 8u);
}

TEST(TypeCPhyHdmi, EveryLevelShifterIndexDrivesItsEntry) {
  for (DISPLAY_TYPE type : {DisplayTypeHdmi, DisplayTypeDvi}) {
    PortBench bench;
    TestDisplay display(type, DdiTypeF);
    for (unsigned index = 0; index <= 10; index++) {
      // Swing 3 with pre-emphasis 3 cannot be driven over DP, so any levels that arrive must have
      // been chosen by the index.
      SetMgPhyVswingPreEmphValues(&display.device, 0xF, 3, 3, index);
      Entry expected = HdmiEntry(index);
      if (expected != Entry{}) {
        EXPECT_EQ(Latched(bench, 3, 2), expected) << "index " << index;
      }
    }
    // Index 10 has no entry, so the loop skipped its comparison; the levels still latched
    // afterwards are those of index 9.
    EXPECT_EQ(Latched(bench, 3, 2), (Entry{0x00, 0x0F, 0x00})) << "index 10 left index 9's levels";
    EXPECT_TRUE(bench.Logged("[ERROR]:[SetMgPhyVswingPreEmphValues()]:[Could not find Valid"));
  }
}

// Each lane of the mask, in the order 0x8, 0x4, 0x2, 0x1: link parameter
// bit 5 cleared, swing, then the drive control fields one by one; after all
// lanes, the calibration load of each. Other bits and lanes stay.
TEST(TypeCPhyDp, ProgramsTheLanesOfTheMaskInOrderAndKeepsEverythingElse) {
  PortBench bench;
  uint32_t base = PhyBase(DdiTypeE);
  for (unsigned lane = 0; lane < 4; lane++) {
    // The start values make lost or stray bits visible. The low six bits of the swing register go
    // from 0x1A to 0x09, which a plain OR without clearing would turn into 0x1B.
    bench.regs().Poke(base + kLink[lane], 0xFFFFFFFF);
    bench.regs().Poke(base + kDrive[lane], 0x80BF8080);
    bench.regs().Poke(base + kSwing[lane], 0x5555555A);
    bench.regs().Poke(base + kCalibration[lane], 0xA0A0A0A0);
  }
  TestDisplay display(DisplayTypeDp, DdiTypeE);
  // Mask 0x5 selects lanes 0 and 2, one from each half of the PHY, and levels (1, 1) stand for
  // {0x00, 0x2B, 0x09}.
  SetMgPhyVswingPreEmphValues(&display.device, 0x5, 1, 1, 0);
  for (unsigned lane : {0u, 2u}) {
    EXPECT_EQ(bench.Peek(base + kLink[lane]), 0xFFFFFFDFu) << lane;
    EXPECT_EQ(bench.Peek(base + kSwing[lane]), 0x55555549u) << lane;
    // From 0x80BF8080, bits 21:16 drop from 0x3F to 0x00, bits 29:24 take 0x2B so that the top
    // byte becomes 0xAB, and bit 22 turns 0x80 into 0xC0.
    EXPECT_EQ(bench.Peek(base + kDrive[lane]), 0xABC08080u) << lane;
    // Bits 21:16, then 29:24, then bit 22, one read-modify-write each.
    EXPECT_EQ(bench.trace().WrittenValues(base + kDrive[lane]),
              (std::vector<uint64_t>{0x80808080, 0xAB808080, 0xABC08080}))
        << lane;
    // Setting bit 1 is the only change to the calibration register.
    EXPECT_EQ(bench.Peek(base + kCalibration[lane]), 0xA0A0A0A2u) << lane;
    EXPECT_EQ(Latched(bench, 2, lane), (Entry{0x00, 0x2B, 0x09})) << lane;
  }
  for (unsigned lane : {1u, 3u}) {
    EXPECT_EQ(bench.Peek(base + kLink[lane]), 0xFFFFFFFFu) << lane;
    EXPECT_EQ(bench.Peek(base + kDrive[lane]), 0x80BF8080u) << lane;
    EXPECT_FALSE(bench.ports.TypeCLatch(2, lane).latched) << lane;
  }
  // Five writes for each of two lanes and two calibration loads make twelve. Comparing the whole
  // list also rules out any write to lanes 1 and 3.
  std::vector<uint32_t> expected;
  for (unsigned lane : {2u, 0u}) {
    for (uint32_t offset : {kLink[lane], kSwing[lane], kDrive[lane], kDrive[lane], kDrive[lane]}) {
      expected.push_back(base + offset);
    }
  }
  // The calibration loads wait until both lanes have their levels, and they keep the descending
  // lane order.
  expected.push_back(base + kCalibration[2]);
  expected.push_back(base + kCalibration[0]);
  EXPECT_EQ(bench.trace().WrittenOffsets(), expected);
}

TEST(TypeCPhy, AComboDdiOrAnotherDisplayTypeProgramsNothing) {
  PortBench bench;
  TestDisplay combo(DisplayTypeDp, DdiTypeB);
  SetMgPhyVswingPreEmphValues(&combo.device, 0xF, 0, 0, 0);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[SetMgPhyVswingPreEmphValues()]:[Invalid DDI type for MgPhy]"));
  // The DDI is valid and (0, 0) is a drivable DP pair, so the display type alone leads to the
  // lookup error.
  TestDisplay edp(DisplayTypeEdp, DdiTypeC);
  SetMgPhyVswingPreEmphValues(&edp.device, 0xF, 0, 0, 0);
  EXPECT_TRUE(bench.Logged("[ERROR]:[SetMgPhyVswingPreEmphValues()]:[Could not find Valid"));
  EXPECT_EQ(bench.trace().WrittenOffsets().size(), 0u);
}

TEST(TypeCPhyDp, TheRedriverSettingsReplaceTheRequestedLevels) {
  PortBench bench;
  TestDisplay display(DisplayTypeDp, DdiTypeC);
  display.efp.OnBoardRedriverPresent = 1;
  // Pre-emphasis is in the low bits and swing starts at bit 3: 0x11 is 2 times 8 plus 1.
  display.efp.OnBoardRedriverSettings = 0x11;  // swing 2, pre-emphasis 1
  SetMgPhyVswingPreEmphValues(&display.device, 0x1, 0, 0, 0);
  EXPECT_EQ(Latched(bench, 0, 0), (Entry{0x00, 0x33, 0x0C}));
  display.efp.OnBoardRedriverSettings = 0x03;  // swing 0, pre-emphasis 3: not drivable here
  SetMgPhyVswingPreEmphValues(&display.device, 0x1, 0, 0, 0);
  // The levels of the first call remain. The requested pair (0, 0) would have latched {0x00, 0x1B,
  // 0x00}, so there is no fallback to it when the redriver's pair cannot be driven.
  EXPECT_EQ(Latched(bench, 0, 0), (Entry{0x00, 0x33, 0x0C}));
  EXPECT_TRUE(bench.Logged("[ERROR]:[SetMgPhyVswingPreEmphValues()]:[Could not find Valid"));
}

TEST(TypeCPhyModel, RefusesLanesTheFiaDidNotGrant) {
  PortBench bench;
  bench.ports.Connect(1, sim::TypeCConnection::TypeC, 0x3);
  TestDisplay display(DisplayTypeDp, DdiTypeD);
  // Lanes 0 and 1 are inside the grant of 0x3 and go through, which ties the refusal below to lane
  // 0x4 and not to the set-up.
  EXPECT_EQ(bench.StrictError([&] { SetMgPhyVswingPreEmphValues(&display.device, 0x3, 0, 0, 0); }), "");
  std::string error = bench.StrictError([&] { SetMgPhyVswingPreEmphValues(&display.device, 0x4, 0, 0, 0); });
  EXPECT_NE(error.find("lane 0x4 of DDI D programmed but the FIA did not grant it"), std::string::npos) << error;
}

}  // namespace
