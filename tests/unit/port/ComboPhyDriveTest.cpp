// Combo PHY drive levels for DP, eDP, HDMI and MIPI DSI, the redriver
// override, and what the PHY model refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/PlatformPolicy.h"
#include "gal/pipeline/Port.h"
#include "unit/port/PortBench.h"

namespace {

using port_test::PortBench;
using port_test::TestDisplay;

// Index 0 serves DDI A and MIPI A, index 1 serves DDI B and MIPI C. The offsets below are added to
// these bases: 0x162000 + 0x694 gives 0x162694, the group DW5 register of PHY A.
constexpr uint32_t kPhyBase[2] = {0x162000, 0x6C000};
constexpr uint32_t kClDw5 = 0x014, kCompDw3 = 0x10C;
// A write to a Grp offset reaches all four data lanes at once but not the AUX lane, which has its
// own offset. Group registers cannot be read back in the model, so checks read a single lane
// instead.
constexpr uint32_t kPcsAux = 0x304, kPcsGrp = 0x604;
constexpr uint32_t kDw2Aux = 0x388, kDw2Grp = 0x688, kDw2Ln0 = 0x888, kDw2Ln2 = 0xA88;
// DW4 has no group offset here because the load generator bit differs between lanes, so each lane
// is written on its own.
constexpr uint32_t kDw4Aux = 0x390, kDw4Ln0 = 0x890, kDw4Ln1 = 0x990, kDw4Ln2 = 0xA90, kDw4Ln3 = 0xB90;
constexpr uint32_t kDw5Aux = 0x394, kDw5Grp = 0x694;
// Lane index of the AUX lane in the model's accessors, following data lanes 0 to 3.
constexpr unsigned kAux = 4;

// The DP levels: the coefficient word by pre-emphasis, the swing select and
// RCOMP scalar by PHY voltage and swing level; a swing plus pre-emphasis
// above 3 cannot be driven.
struct Levels {
  // All zeros means "not drivable" or "never latched". No drivable entry can be mistaken for it,
  // since each coefficient word is nonzero.
  uint32_t coefficients = 0, swing = 0, rcomp = 0;
  bool operator==(const Levels&) const = default;
};
constexpr uint32_t kCoefficients[4] = {0x18, 0x3015, 0x6012, 0x900F};
// Rows are voltages, columns are swing levels. Bit 3 of an entry goes to bit 15 of TX DW2 and the
// low three bits go to bits 13:11, so 0x0B becomes 0x8000 | 3 << 11.
constexpr uint32_t kSwingSelect[3][4] = {{0x02, 0x0B, 0x05, 0x06}, {0x02, 0x04, 0x05, 0x06}, {0x02, 0x04, 0x05, 0x06}};
// The 0x00 for voltage 0 and swing 2 is a real entry, not a gap.
constexpr uint32_t kRcomp[3][4] = {{0x98, 0x70, 0x00, 0x98}, {0x98, 0x98, 0x76, 0x98}, {0x98, 0x98, 0x71, 0x98}};

// Voltage 1, swing 1 and pre-emphasis 2 give {0x6012, 0x04, 0x98}. Swing 2 with pre-emphasis 2
// adds up to 4 and gives the empty Levels. For the small levels used here, the sum check also
// keeps both table indices at 3 or below.
Levels DpLevels(unsigned voltage, unsigned swing, unsigned preEmphasis) {
  if (voltage > 2 || swing + preEmphasis > 3) {
    return {};
  }
  return {kCoefficients[preEmphasis], kSwingSelect[voltage][swing], kRcomp[voltage][swing]};
}

// HDMI level shifter index -> the DP level pair it drives.
constexpr unsigned kHdmiPairs[10][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {3, 0}};

// A lane that has latched nothing yields the empty Levels, which matches neither a table entry nor
// kSeedLevels, so such a lane cannot pass a comparison with either.
Levels Latched(PortBench& bench, unsigned phy, unsigned lane) {
  const sim::ComboPhyLatch& latch = bench.ports.ComboLatch(phy, lane);
  return latch.latched ? Levels{latch.coefficients, latch.swingSelect, latch.rcomp} : Levels{};
}

// Replaces bits 25:24 of COMP DW3, the field the driver takes the PHY voltage from. The voltage
// must be 0 to 3, as a larger value would spill into bit 26. SeedTrainedPhy leaves this register
// alone, so the two helpers can run in either order.
void SetVoltage(PortBench& bench, unsigned phy, uint32_t voltage) {
  uint32_t dw3 = bench.Peek(kPhyBase[phy] + kCompDw3);
  bench.regs().Poke(kPhyBase[phy] + kCompDw3, (dw3 & ~0x03000000u) | voltage << 24);
}

// The levels the seeded lanes latched: swing select 0xC, RCOMP 0xA5 from TX
// DW2 0xA5A5A5A5, coefficients from TX DW4 0x7FFFFFFF.
constexpr Levels kSeedLevels{0x3FFFF, 0xC, 0xA5};

// Leaves a PHY as earlier firmware might: every lane trained (training enable
// set) with the same garbage levels, the AUX lane likewise.
void SeedTrainedPhy(PortBench& bench, unsigned phy, uint32_t pcs = 0x5A5A5A5A) {
  sim::RegisterFile& regs = bench.regs();
  uint32_t base = kPhyBase[phy];
  // Training must be off before the levels change, because the model refuses level changes on a
  // training lane. This matters when a loop seeds a PHY that is already trained.
  regs.Write32(base + kDw5Grp, 0);
  regs.Write32(base + kDw5Aux, 0);
  regs.Write32(base + kPcsGrp, pcs);
  regs.Write32(base + kPcsAux, 0x0F0F0F0F);
  regs.Write32(base + kDw2Grp, 0xA5A5A5A5);
  regs.Write32(base + kDw2Aux, 0x3C3C3C3C);
  // Bit 31, the load generator select, starts clear on the data lanes while all other bits are
  // set. The AUX lane below gets the exact opposite.
  for (uint32_t dw4 : {kDw4Ln0, kDw4Ln1, kDw4Ln2, kDw4Ln3}) {
    regs.Write32(base + dw4, 0x7FFFFFFF);
  }
  regs.Write32(base + kDw4Aux, 0x80000000);
  // Setting bit 31, the training enable, makes the lanes latch the levels written above, so this
  // has to come after them.
  regs.Write32(base + kDw5Grp, 0xFFFFFFFF);
  regs.Write32(base + kDw5Aux, 0xC0000000);
  // The low digit is 0 so that the two low bits the driver sets show up later as 0x12345673.
  regs.Poke(base + kClDw5, 0x12345670);
  // Drops the writes made by the seeding, so a test sees only what the driver does afterwards.
  bench.trace().Clear();
  bench.machine().Events().Clear();
}

// Walks through all voltages and level pairs, including one step beyond each valid range, and
// compares the latched levels with the tables above. A refused pair must leave the seeded levels
// in place on each data lane.
TEST(ComboPhyDp, EveryLevelPairOfEveryVoltageDrivesItsTableEntry) {
  for (DISPLAY_TYPE type : {DisplayTypeDp, DisplayTypeEdp}) {
    PortBench bench;
    TestDisplay display(type, DdiTypeA);
    display.lfp.EdpSwingTableSelect = 1;  // eDP drives the DP levels whatever it selects
    for (unsigned voltage = 0; voltage < 4; voltage++) {
      SetVoltage(bench, 0, voltage);
      for (unsigned swing = 0; swing < 5; swing++) {
        for (unsigned preEmphasis = 0; preEmphasis < 5; preEmphasis++) {
          // Seeding again for each pair keeps the levels of the previous pair from passing as the
          // result of this one.
          SeedTrainedPhy(bench, 0);
          SetComboPhyVswingPreEmphValues(&display.device, 4, swing, preEmphasis, 0, 2700000);
          Levels expected = DpLevels(voltage, swing, preEmphasis);
          bool valid = expected != Levels{};
          std::string where = "voltage " + std::to_string(voltage) + " swing " + std::to_string(swing) +
                              " pre-emphasis " + std::to_string(preEmphasis);
          for (unsigned lane = 0; lane < 4; lane++) {
            EXPECT_EQ(Latched(bench, 0, lane), valid ? expected : kSeedLevels) << where << " lane " << lane;
          }
          // A refused pair causes no write at all, so the levels are checked before the first
          // register of the sequence is touched.
          EXPECT_EQ(bench.trace().WrittenOffsets().empty(), !valid) << where;
        }
      }
    }
    // Each covered voltage can drive 4 + 3 + 2 + 1 = 10 of the 25 pairs, which leaves 15 refusals.
    // With the 25 at voltage 3 that makes 70 log lines for each display type, as the bench lives
    // through all the loops.
    EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[SetComboPhyVswingPreEmphValues()]:[Invalid Vswing/Pre-emphasis "
                                "register bit values.]"),
              3u * 15u + 25u)
        << "15 level pairs of each voltage and all 25 at voltage 3 are not drivable";
  }
}

TEST(ComboPhyHdmi, EveryLevelShifterIndexDrivesItsDpLevelPair) {
  for (DISPLAY_TYPE type : {DisplayTypeHdmi, DisplayTypeDvi}) {
    PortBench bench;
    TestDisplay display(type, DdiTypeB);
    for (unsigned voltage = 0; voltage < 4; voltage++) {
      SetVoltage(bench, 1, voltage);
      for (unsigned index = 0; index <= 10; index++) {
        SeedTrainedPhy(bench, 1);
        // Swing 3 with pre-emphasis 3 could not be driven on a DP link, so a good result proves
        // that for HDMI and DVI the level shifter index alone decides.
        SetComboPhyVswingPreEmphValues(&display.device, 4, 3, 3, index, 1485000);
        // Index 10 is one past the table and is caught here before kHdmiPairs is read.
        Levels expected = index < 10 ? DpLevels(voltage, kHdmiPairs[index][0], kHdmiPairs[index][1]) : Levels{};
        // A refused index leaves the lanes at what the seeding latched.
        if (expected == Levels{}) {
          expected = kSeedLevels;
        }
        EXPECT_EQ(Latched(bench, 1, 2), expected) << "voltage " << voltage << " index " << index;
      }
    }
  }
}

// The worked examples, on the registers themselves.
TEST(ComboPhyDp, VoltageOneSwingOnePreEmphasisTwo) {
  PortBench bench;
  SetVoltage(bench, 0, 1);
  SeedTrainedPhy(bench, 0);
  TestDisplay display(DisplayTypeDp, DdiTypeA);
  SetComboPhyVswingPreEmphValues(&display.device, 4, 1, 2, 0, 5400000);
  // Swing select 0x04 has bit 3 clear, so bit 15 must be 0 and bits 13:11 hold 4. Lane 0 stands
  // for the group, which cannot be read.
  uint32_t dw2 = bench.Peek(kPhyBase[0] + kDw2Ln0);
  EXPECT_EQ(dw2 & 0x8000u, 0u);
  EXPECT_EQ((dw2 >> 11) & 0x7u, 0x4u);
  EXPECT_EQ(dw2 & 0xFFu, 0x98u);
  EXPECT_EQ(bench.Peek(kPhyBase[0] + kDw4Ln3) & 0x3FFFFu, 0x6012u);
  EXPECT_TRUE(bench.Logged("[INFO]:[SetComboPhyVswingPreEmphValues()]:[Vswing and PreEmph values: 0x6012, 0x4, 0x98]"));
}

TEST(ComboPhyHdmi, LevelShifterNineAtVoltageTwo) {
  PortBench bench;
  SetVoltage(bench, 1, 2);
  SeedTrainedPhy(bench, 1);
  TestDisplay display(DisplayTypeHdmi, DdiTypeB);
  SetComboPhyVswingPreEmphValues(&display.device, 4, 0, 0, 9, 1485000);
  // Index 9 is the pair swing 3, pre-emphasis 0. Row 2, column 3 of the tables gives select 0x06
  // and RCOMP 0x98, and pre-emphasis 0 gives 0x18. The zero levels passed in would have given
  // select 0x02.
  EXPECT_EQ(Latched(bench, 1, 0), (Levels{0x18, 0x06, 0x98}));
  EXPECT_EQ((bench.Peek(kPhyBase[1] + kDw2Ln2) >> 11) & 0x7u, 0x6u);
}

// Everything the DP sequence leaves on a PHY that earlier firmware trained:
// each field replaced, every other bit kept.
TEST(ComboPhyDp, ProgramsEveryLaneAndKeepsTheOtherBits) {
  PortBench bench;
  SeedTrainedPhy(bench, 0);
  TestDisplay display(DisplayTypeDp, DdiTypeA);
  SetComboPhyVswingPreEmphValues(&display.device, 2, 1, 0, 0, 2700000);
  uint32_t base = kPhyBase[0];
  // The mask 0xB8FF covers bit 15, bits 13:11 and the RCOMP byte. Of the seeded low half 0xA5A5
  // only 0x0500 survives. Adding 0x8000, 0x1800 and 0x70 gives 0x9D70, so the register ends as
  // 0xA5A59D70.
  const uint32_t dw2 = (0xA5A5A5A5u & ~0xB8FFu) | 0x8000u | 0x3u << 11 | 0x70u;  // swing select 0x0B, RCOMP 0x70
  // Bit 18 and bits 30:29 end up clear and the training enable stays set, which gives 0x9FFBFFFF.
  const uint32_t dw5 = 0xFFFFFFFFu & ~(1u << 18) & ~(3u << 29);
  // All four lanes get these values although the link uses only two, since they are written
  // through the group.
  for (unsigned lane = 0; lane < 4; lane++) {
    // Bit 26 is the DP mode of the PCS. The seed has it clear, so it must change here: 0x5A5A5A5A
    // becomes 0x5E5A5A5A.
    EXPECT_EQ(bench.ports.ComboPcsDw1(0, lane), 0x5A5A5A5Au | 1u << 26) << lane;
    EXPECT_EQ(bench.ports.ComboTxDw2(0, lane), dw2) << lane;
    EXPECT_EQ(bench.ports.ComboTxDw5(0, lane), dw5) << lane;
  }
  // Two lanes at HBR: the load generator runs on lanes 1 and 2 only.
  EXPECT_EQ(bench.ports.ComboTxDw4(0, 0), 0x7FFC0018u);
  // The low 18 bits take the coefficients: 0x7FFFFFFF becomes 0x7FFC0018, and the load generator
  // bit on top of that makes 0xFFFC0018.
  EXPECT_EQ(bench.ports.ComboTxDw4(0, 1), 0xFFFC0018u);
  EXPECT_EQ(bench.ports.ComboTxDw4(0, 2), 0xFFFC0018u);
  EXPECT_EQ(bench.ports.ComboTxDw4(0, 3), 0x7FFC0018u);
  EXPECT_EQ(bench.Peek(base + kClDw5), 0x12345673u);
  // The AUX lane is not part of a DP link.
  EXPECT_EQ(bench.ports.ComboPcsDw1(0, kAux), 0x0F0F0F0Fu);
  EXPECT_EQ(bench.ports.ComboTxDw2(0, kAux), 0x3C3C3C3Cu);
  EXPECT_EQ(bench.ports.ComboTxDw5(0, kAux), 0xC0000000u);
  // Training goes off first and on last, around the new levels.
  std::vector<uint64_t> dw5Writes = bench.trace().WrittenValues(base + kDw5Grp);
  ASSERT_EQ(dw5Writes.size(), 4u);
  EXPECT_EQ(dw5Writes.front() & 0x80000000u, 0u);
  // Bit 18 is cleared while training is still off, giving 0x7FFBFFFF.
  EXPECT_EQ(dw5Writes[1], 0x7FFFFFFFu & ~(1u << 18));
  EXPECT_EQ(dw5Writes.back(), dw5);
  // DW4 is written in two passes. The first follows the PCS and sets the load generator while the
  // lanes still train, so it must leave the coefficients alone. The second writes the coefficients
  // after training has gone off. Merging the passes at the front would change levels on a training
  // lane.
  EXPECT_EQ(bench.WritesIn(base, base + 0x1000),
            (std::vector<uint32_t>{base + kPcsGrp, base + kDw4Ln0, base + kDw4Ln1, base + kDw4Ln2, base + kDw4Ln3,
                                   base + kClDw5, base + kDw5Grp, base + kDw5Grp, base + kDw5Grp, base + kDw2Grp,
                                   base + kDw4Ln0, base + kDw4Ln1, base + kDw4Ln2, base + kDw4Ln3, base + kDw5Grp}));
  // No fault was recorded, so the model saw no level change on a lane that was still training.
  EXPECT_TRUE(bench.machine().Faults().Empty());
}

// The PCS is seeded with 0x5E5A5A5A, which has bit 26 set, so that the clearing is visible. The
// default seed already has that bit clear and would prove nothing.
TEST(ComboPhy, NonDpLinksClearTheDpModeOfThePcs) {
  for (DISPLAY_TYPE type : {DisplayTypeHdmi, DisplayTypeDvi, DisplayTypeMipi}) {
    PortBench bench;
    SeedTrainedPhy(bench, 1, 0x5E5A5A5A);
    // MIPI C is the DSI port on PHY B, so all three display types can be checked on the same PHY.
    TestDisplay display(type, type == DisplayTypeMipi ? DdiTypeMipiC : DdiTypeB);
    SetComboPhyVswingPreEmphValues(&display.device, 4, 0, 0, 0, 1485000);
    EXPECT_EQ(bench.ports.ComboPcsDw1(1, 3), 0x5A5A5A5Au & ~(1u << 26)) << type;
    EXPECT_EQ(Latched(bench, 1, 3), (Levels{0x18, 0x02, 0x98})) << type;
  }
}

// Load generator select of the four data lanes by bit rate and lane count.
// Each lane starts with the opposite of what it should end with.
TEST(ComboPhyDp, LoadGeneratorFollowsBitRateAndLaneCount) {
  struct Case {
    uint32_t bitRate;
    uint32_t lanes;
    std::optional<std::vector<bool>> loadGen;  // lanes 0..3; nullopt: left as they were
  };
  // Up to and including 6000000 kbit/s, four lanes select the load generator on lanes 1 to 3, and
  // one to three lanes select it on lanes 1 and 2. At 6000001 it is off on each lane whatever the
  // count. A lane count of 8 fits none of these rules and leaves the bits alone.
  const Case cases[] = {
      {8100000, 2, std::vector<bool>{false, false, false, false}},
      {2700000, 2, std::vector<bool>{false, true, true, false}},
      {2700000, 1, std::vector<bool>{false, true, true, false}},
      {2700000, 3, std::vector<bool>{false, true, true, false}},
      {2700000, 4, std::vector<bool>{false, true, true, true}},
      {6000000, 4, std::vector<bool>{false, true, true, true}},
      {6000001, 4, std::vector<bool>{false, false, false, false}},
      {1620000, 8, std::nullopt},
  };
  const uint32_t dw4[4] = {kDw4Ln0, kDw4Ln1, kDw4Ln2, kDw4Ln3};
  for (const Case& c : cases) {
    PortBench bench;
    SeedTrainedPhy(bench, 0);
    // An alternating pattern, so that both setting and clearing a bit by mistake would show in the
    // case that must leave them alone.
    std::vector<bool> before = {true, false, true, false};
    std::vector<bool> expected = c.loadGen.value_or(before);
    for (unsigned lane = 0; lane < 4; lane++) {
      bool start = c.loadGen ? !expected[lane] : before[lane];
      // The second argument holds the bits to set, the third the bits to clear. A lane expected to
      // end with the bit clear starts with it set, and the other way round.
      bench.regs().PokeBits(kPhyBase[0] + dw4[lane], start ? 0x80000000 : 0, start ? 0 : 0x80000000);
    }
    TestDisplay display(DisplayTypeDp, DdiTypeA);
    SetComboPhyVswingPreEmphValues(&display.device, c.lanes, 0, 0, 0, c.bitRate);
    for (unsigned lane = 0; lane < 4; lane++) {
      EXPECT_EQ((bench.ports.ComboTxDw4(0, lane) & 0x80000000u) != 0, expected[lane])
          << c.bitRate << " kbit/s, " << c.lanes << " lanes, lane " << lane;
    }
    // Lanes 0 to 3 in order, right after the PCS.
    std::vector<uint32_t> writes = bench.trace().WrittenOffsets();
    // Entry 0 is the PCS write, so the four DW4 writes are entries 1 to 4. With nullopt this list
    // and inOrder are both empty, and that case rests on the bit check above.
    std::vector<uint32_t> lanes(writes.begin() + 1, writes.begin() + (c.loadGen ? 5 : 1));
    std::vector<uint32_t> inOrder;
    for (unsigned lane = 0; c.loadGen && lane < 4; lane++) {
      inOrder.push_back(kPhyBase[0] + dw4[lane]);
    }
    EXPECT_EQ(lanes, inOrder) << c.bitRate << " kbit/s, " << c.lanes << " lanes";
  }
}

TEST(ComboPhy, OnlyDdiAAndBAndTheirDsiPortsHaveOne) {
  PortBench bench;
  TestDisplay display(DisplayTypeDp, DdiTypeC);
  SetComboPhyVswingPreEmphValues(&display.device, 4, 0, 0, 0, 2700000);
  // The trace is empty of reads as well as writes, so the port is turned down before any register
  // access.
  EXPECT_EQ(bench.trace().Size(), 0u);
  EXPECT_TRUE(bench.Logged("[WARN]:[SetComboPhyVswingPreEmphValues()]:[Invalid Ddi Type]"));
}

// Swing 0 with pre-emphasis 0 is drivable at the other voltages, so the refusal here comes from
// the voltage alone.
TEST(ComboPhy, AVoltageTheTablesDoNotCoverProgramsNothing) {
  PortBench bench;
  SetVoltage(bench, 0, 3);
  TestDisplay display(DisplayTypeDp, DdiTypeA);
  SetComboPhyVswingPreEmphValues(&display.device, 4, 0, 0, 0, 2700000);
  EXPECT_EQ(bench.trace().WrittenOffsets().size(), 0u);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[SetComboPhyVswingPreEmphValues()]:[Invalid Vswing/Pre-emphasis"));
}

// The model's rules: what the hardware does not take.
TEST(ComboPhyModel, RefusesGroupReadsAndLevelChangesWhileTraining) {
  PortBench bench;
  SeedTrainedPhy(bench, 0);
  uint32_t base = kPhyBase[0];
  // StrictError runs the access and returns the text of the model's complaint. An empty string
  // means the access was accepted.
  std::string read = bench.StrictError([&] { bench.regs().Read32(base + kDw5Grp); });
  EXPECT_NE(read.find("PORT_TX_DW5_GRP_A (0x162694): group register read"), std::string::npos) << read;
  // Only bit 0 differs from the seed, which turns RCOMP 0xA5 into 0xA4. Even that counts as a
  // level change.
  std::string swing = bench.StrictError([&] { bench.regs().Write32(base + kDw2Grp, 0xA5A5A5A4); });
  EXPECT_NE(swing.find("drive levels of lane 0 changed while its training enable is set"), std::string::npos) << swing;
  std::string coefficients = bench.StrictError([&] { bench.regs().Write32(base + kDw4Ln3, 0x7FFF0000); });
  EXPECT_NE(coefficients.find("drive levels of lane 3 changed"), std::string::npos) << coefficients;
  // Bits outside the drive fields may change while training.
  EXPECT_EQ(bench.StrictError([&] { bench.regs().Write32(base + kDw2Grp, 0xA5A5A2A5); }), "");
}

// The redriver a DP port sits behind decides its levels: the dock's when the
// port is routed to the dock and the system is docked (status 0), the board's
// otherwise.
struct RedriverCase {
  const char* name;
  DISPLAY_TYPE type;
  uint8_t routing;
  std::optional<uint32_t> dock;  // nullopt: the platform reports no dock state
  // An error code here makes TestDockStatus fail with it.
  EFI_STATUS dockQuery;
  // A settings byte holds the pre-emphasis in its low three bits and the swing in the three above
  // them, so 0x11 is 2 and 1.
  uint8_t onDockPresent, onDockSettings, onBoardPresent, onBoardSettings;
  const char* levels;  // the levels the log reports as driven
};

// Globals, because the driver calls the query through a plain function pointer that carries no
// context. Each case sets both before it programs the PHY.
std::optional<uint32_t> gDockStatus;
EFI_STATUS gDockQuery = EFI_SUCCESS;

// Must be installed only when gDockStatus has a value or gDockQuery is an error, since the success
// path dereferences the optional.
EFI_STATUS EFIAPI TestDockStatus(UINT32* dockStatus) {
  // The 0 left behind on failure means "docked". A driver that ignored the status would pick the
  // dock's levels, and the DockQueryFails case would catch it.
  if (EFI_ERROR(gDockQuery)) {
    *dockStatus = 0;  // a failing platform may leave anything behind
    return gDockQuery;
  }
  *dockStatus = *gDockStatus;
  return EFI_SUCCESS;
}

class Redriver : public ::testing::TestWithParam<RedriverCase> {};

// Requested levels: swing 1, pre-emphasis 1. Settings 0x11 = swing 2 /
// pre-emphasis 1, 0x0A = swing 1 / pre-emphasis 2.
TEST_P(Redriver, ChoosesTheLevelsOfTheRedriverInUse) {
  const RedriverCase& c = GetParam();
  PortBench bench;
  gDockStatus = c.dock;
  gDockQuery = c.dockQuery;
  // With neither a dock state nor an error to report there is no query function at all, which
  // stands for a platform that never offered one.
  mGalGetDockStatus = c.dock || EFI_ERROR(c.dockQuery) ? TestDockStatus : NULL;
  TestDisplay display(c.type, DdiTypeA);
  display.efp.RoutingFlag = c.routing;
  display.efp.OnDockRedriverPresent = c.onDockPresent;
  display.efp.OnDockRedriverSettings = c.onDockSettings;
  display.efp.OnBoardRedriverPresent = c.onBoardPresent;
  display.efp.OnBoardRedriverSettings = c.onBoardSettings;
  SetComboPhyVswingPreEmphValues(&display.device, 4, 1, 1, 0, 2700000);
  // The levels are read from the log line, which names the pair chosen after the redriver has been
  // taken into account.
  EXPECT_TRUE(bench.Logged(std::string("[INFO]:[SetComboPhyVswingPreEmphValues()]:[") + c.levels +
                           ", LS index: 0, BitRate: 2700000]"))
      << ::testing::PrintToString(bench.platform.LogLinesWith("Vswing Level"));
}

// Dock, board and request use three different pairs (2/1, 1/2 and 1/1), so the logged pair tells
// which source won. When docked and routed without a dock redriver, the request stands and the
// board's redriver is not used instead. For eDP and HDMI the redriver fields have no effect.
const RedriverCase kRedrivers[] = {
    {"NoRedriver", DisplayTypeDp, 0, 0u, EFI_SUCCESS, 0, 0, 0, 0, "Vswing Level: 1, Pre-Emphasis Level: 1"},
    {"OnBoard", DisplayTypeDp, 0, 0u, EFI_SUCCESS, 1, 0x11, 1, 0x0A, "Vswing Level: 1, Pre-Emphasis Level: 2"},
    {"DockedAndRouted", DisplayTypeDp, 1, 0u, EFI_SUCCESS, 1, 0x11, 1, 0x0A, "Vswing Level: 2, Pre-Emphasis Level: 1"},
    {"DockedRoutedNoDockRedriver", DisplayTypeDp, 1, 0u, EFI_SUCCESS, 0, 0x11, 1, 0x0A,
     "Vswing Level: 1, Pre-Emphasis Level: 1"},
    {"UndockedRouted", DisplayTypeDp, 1, 1u, EFI_SUCCESS, 1, 0x11, 1, 0x0A, "Vswing Level: 1, Pre-Emphasis Level: 2"},
    {"NoDockReport", DisplayTypeDp, 1, std::nullopt, EFI_SUCCESS, 1, 0x11, 1, 0x0A,
     "Vswing Level: 1, Pre-Emphasis Level: 2"},
    {"DockQueryFails", DisplayTypeDp, 1, std::nullopt, EFI_DEVICE_ERROR, 1, 0x11, 1, 0x0A,
     "Vswing Level: 1, Pre-Emphasis Level: 2"},
    {"EdpHasNone", DisplayTypeEdp, 1, 0u, EFI_SUCCESS, 1, 0x11, 1, 0x0A, "Vswing Level: 1, Pre-Emphasis Level: 1"},
    {"HdmiHasNone", DisplayTypeHdmi, 0, 0u, EFI_SUCCESS, 1, 0x11, 1, 0x0A, "Vswing Level: 1, Pre-Emphasis Level: 1"},
};
// Uses the name field as the test name, so names must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Redriver, ::testing::ValuesIn(kRedrivers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Redriver, SettingsBeyondTheTableProgramNothing) {
  PortBench bench;
  TestDisplay display(DisplayTypeDp, DdiTypeB);
  display.efp.OnBoardRedriverPresent = 1;
  display.efp.OnBoardRedriverSettings = 0x3F;  // swing 7, pre-emphasis 7
  SetComboPhyVswingPreEmphValues(&display.device, 4, 0, 0, 0, 2700000);
  // The pair is logged before it is checked, so the line appears although 7 + 7 is far above the
  // limit of 3 and nothing is written.
  EXPECT_TRUE(bench.Logged("[Vswing Level: 7, Pre-Emphasis Level: 7"));
  EXPECT_EQ(bench.trace().WrittenOffsets().size(), 0u);
}

// Through the platform policy: the dock state is asked for at every
// programming, so a dock change takes effect at the next one.
TEST(Redriver, FollowsThePlatformsDockStateAsItChanges) {
  PortBench bench;
  // The policy has to be located first, because InitializePlatformParams queries the platform
  // through it.
  ASSERT_EQ(PlatformPolicyInit(), EFI_SUCCESS);
  InitializePlatformParams();
  TestDisplay display(DisplayTypeDp, DdiTypeA);
  display.efp.RoutingFlag = 1;
  display.efp.OnDockRedriverPresent = 1;
  display.efp.OnDockRedriverSettings = 0x11;
  display.efp.OnBoardRedriverPresent = 1;
  display.efp.OnBoardRedriverSettings = 0x0A;
  const char* docked = "[Vswing Level: 2, Pre-Emphasis Level: 1";
  const char* board = "[Vswing Level: 1, Pre-Emphasis Level: 2";
  // Docked comes back at the end to show that neither an undocked state nor a failed query sticks.
  for (std::optional<uint32_t> dock : {std::optional<uint32_t>(0u), std::optional<uint32_t>(1u),
                                       std::optional<uint32_t>(std::nullopt), std::optional<uint32_t>(0u)}) {
    bench.platform.policy()->SetDockStatus(dock);
    // Without this, a line from an earlier pass could satisfy the check below.
    bench.platform.ClearLog();
    SetComboPhyVswingPreEmphValues(&display.device, 4, 0, 0, 0, 2700000);
    // An empty optional never equals 0u, so an unsupported query expects the board's levels, just
    // like an undocked system.
    EXPECT_TRUE(bench.Logged(dock == 0u ? docked : board)) << (dock ? std::to_string(*dock) : "unsupported");
  }
}

TEST(Redriver, APlatformThatDidNotReportItsDockAtStartIsNeverAsked) {
  PortBench bench;
  // Must come before the driver's start steps, which decide whether the dock is ever queried.
  bench.platform.policy()->SetDockStatus(std::nullopt);
  ASSERT_EQ(PlatformPolicyInit(), EFI_SUCCESS);
  InitializePlatformParams();
  unsigned queries = bench.platform.policy()->DockQueries();
  // From here on the platform would answer "docked". If the driver asked, the dock redriver would
  // turn the requested 0/0 into 2/1.
  bench.platform.policy()->SetDockStatus(0u);
  TestDisplay display(DisplayTypeDp, DdiTypeA);
  display.efp.RoutingFlag = 1;
  display.efp.OnDockRedriverPresent = 1;
  display.efp.OnDockRedriverSettings = 0x11;
  SetComboPhyVswingPreEmphValues(&display.device, 4, 0, 0, 0, 2700000);
  EXPECT_TRUE(bench.Logged("[Vswing Level: 0, Pre-Emphasis Level: 0"));
  EXPECT_EQ(bench.platform.policy()->DockQueries(), queries);
}

// DSI: each step of the sequence on PHY A, then on PHY B for a dual-link
// panel, before the next step.
std::vector<std::vector<uint32_t>> DsiSteps(uint32_t base) {
  // Ten steps: PCS, load generator, a DW2 setup in which lane 2 gets a write of its own, CL DW5,
  // three DW5 steps, then swing and RCOMP, coefficients, and training back on. Unlike on a DP
  // link, each step except CL DW5 also writes the AUX lane.
  return {
      {base + kPcsGrp, base + kPcsAux},
      {base + kDw4Ln0, base + kDw4Ln1, base + kDw4Ln2, base + kDw4Ln3, base + kDw4Aux},
      {base + kDw2Grp, base + kDw2Ln2, base + kDw2Aux},
      {base + kClDw5},
      {base + kDw5Grp, base + kDw5Aux},
      {base + kDw5Grp, base + kDw5Aux},
      {base + kDw5Grp, base + kDw5Aux},
      {base + kDw2Grp, base + kDw2Aux},
      {base + kDw4Ln0, base + kDw4Ln1, base + kDw4Ln2, base + kDw4Ln3, base + kDw4Aux},
      {base + kDw5Grp, base + kDw5Aux},
  };
}

// An empty second list means a single link. Otherwise it must have at least as many steps as the
// first, because it is indexed by the same step.
std::vector<uint32_t> Interleave(const std::vector<std::vector<uint32_t>>& first,
                                 const std::vector<std::vector<uint32_t>>& second) {
  std::vector<uint32_t> all;
  for (size_t step = 0; step < first.size(); step++) {
    all.insert(all.end(), first[step].begin(), first[step].end());
    if (!second.empty()) {
      all.insert(all.end(), second[step].begin(), second[step].end());
    }
  }
  return all;
}

// Expects a PHY seeded with PCS value 0x5E5A5A5A. Swing 0 with pre-emphasis 0 has the same entries
// at voltages 0, 1 and 2, so the same numbers hold for whichever covered voltage a PHY has.
void CheckDsiLanes(PortBench& bench, unsigned phy) {
  // Lane 0's PCS, TX DW2 and TX DW5 go to all four lanes through the group.
  const uint32_t dw2 = (((0xA5A5A5A5u & ~0x200u) | 0x500u) & ~0xB8FFu) | 0x2u << 11 | 0x98u;
  // The low half of DW2 works out as 0x0500 | 0x1000 | 0x98 = 0x1598, so each data lane ends at
  // 0xA5A51598.
  for (unsigned lane = 0; lane < 4; lane++) {
    EXPECT_EQ(bench.ports.ComboPcsDw1(phy, lane), 0x5A5A5A5Au & ~(1u << 26)) << phy << " lane " << lane;
    EXPECT_EQ(bench.ports.ComboTxDw2(phy, lane), dw2) << phy << " lane " << lane;
    // Only bit 18 is cleared. Bits 30:29, which a two-lane DP link clears, stay set for DSI.
    EXPECT_EQ(bench.ports.ComboTxDw5(phy, lane), 0xFFFBFFFFu) << phy << " lane " << lane;
    EXPECT_EQ(Latched(bench, phy, lane), (Levels{0x18, 0x02, 0x98})) << phy << " lane " << lane;
  }
  // Load generator on lanes 0, 1 and 3; off on lane 2 and the AUX lane.
  EXPECT_EQ(bench.ports.ComboTxDw4(phy, 0), 0xFFFC0018u);
  EXPECT_EQ(bench.ports.ComboTxDw4(phy, 1), 0xFFFC0018u);
  EXPECT_EQ(bench.ports.ComboTxDw4(phy, 2), 0x7FFC0018u);
  EXPECT_EQ(bench.ports.ComboTxDw4(phy, 3), 0xFFFC0018u);
  // The AUX lane was seeded with only bit 31 set, so this shows the load generator going off and
  // the coefficients going in.
  EXPECT_EQ(bench.ports.ComboTxDw4(phy, kAux), 0x00000018u);
  EXPECT_EQ(bench.ports.ComboPcsDw1(phy, kAux), 0x0B0F0F0Fu);
  // Bits 10:8 change from 4 to 5 here, which the data lanes cannot show because their seed already
  // holds 5. The result is 0x3C3C1598.
  EXPECT_EQ(bench.ports.ComboTxDw2(phy, kAux), (((0x3C3C3C3Cu & ~0x700u) | 0x500u) & ~0xB8FFu) | 0x2u << 11 | 0x98u);
  // The seed 0xC0000000 gains bits 29, 20 and 19. The data lanes started with all bits set and can
  // only show what is cleared, so the AUX lane is where the set bits become visible.
  EXPECT_EQ(bench.ports.ComboTxDw5(phy, kAux), 0xE0180000u);
  EXPECT_EQ(Latched(bench, phy, kAux), (Levels{0x18, 0x02, 0x98}));
  EXPECT_EQ(bench.Peek(kPhyBase[phy] + kClDw5), 0x12345673u);
}

TEST(ComboPhyDsi, SingleLinkProgramsTheOnePhyStepByStep) {
  for (unsigned phy = 0; phy < 2; phy++) {
    PortBench bench;
    // Both PHYs are seeded although only one is driven, so the unused one is in the same trained
    // state and must still receive no write.
    SeedTrainedPhy(bench, 0, 0x5E5A5A5A);
    SeedTrainedPhy(bench, 1, 0x5E5A5A5A);
    TestDisplay display(DisplayTypeMipi, phy == 0 ? DdiTypeMipiA : DdiTypeMipiC);
    SetComboPhyDsiVswingValues(&display.device);
    uint32_t base = kPhyBase[phy];
    // The writes in the two PHY windows add up to all writes, so nothing outside them was touched.
    EXPECT_EQ(bench.WritesIn(0x6C000, 0x6D000).size() + bench.WritesIn(0x162000, 0x163000).size(),
              bench.trace().WrittenOffsets().size());
    EXPECT_EQ(bench.WritesIn(base, base + 0x1000), Interleave(DsiSteps(base), {}));
    EXPECT_EQ(bench.WritesIn(kPhyBase[1 - phy], kPhyBase[1 - phy] + 0x1000).size(), 0u);
    CheckDsiLanes(bench, phy);
    EXPECT_TRUE(bench.machine().Faults().Empty());
  }
}

TEST(ComboPhyDsi, DualLinkRunsEachStepOnPhyAThenPhyBWithItsOwnVoltage) {
  sim::EngineModelConfig config;
  // The voltages differ from each other and from the default, and each is within the tables.
  config.comboPhy[0].voltage = 2;
  config.comboPhy[1].voltage = 1;
  PortBench bench(0, config);
  SeedTrainedPhy(bench, 0, 0x5E5A5A5A);
  SeedTrainedPhy(bench, 1, 0x5E5A5A5A);
  TestDisplay display(DisplayTypeMipi, DdiTypeMipiA);
  display.mipiConfig[6] = 0x1;  // front-back dual link
  display.lfp.MipiConfig = display.mipiConfig;
  SetComboPhyDsiVswingValues(&display.device);
  std::vector<uint32_t> writes;
  for (uint32_t offset : bench.trace().WrittenOffsets()) {
    writes.push_back(offset);
  }
  EXPECT_EQ(writes, Interleave(DsiSteps(kPhyBase[0]), DsiSteps(kPhyBase[1])));
  // Each PHY has its own voltage register read exactly once, so neither borrows the value of the
  // other.
  EXPECT_EQ(bench.trace().ReadCount(kPhyBase[0] + kCompDw3), 1u);
  EXPECT_EQ(bench.trace().ReadCount(kPhyBase[1] + kCompDw3), 1u);
  CheckDsiLanes(bench, 0);
  CheckDsiLanes(bench, 1);
}

TEST(ComboPhyDsi, APhyAtAnUncoveredVoltageStopsBothBeforeAnyWrite) {
  // A dual-link panel described on its second port (layout 2) still uses
  // PHY A, whose voltage the tables do not cover.
  sim::EngineModelConfig config;
  // Only PHY A gets the uncovered voltage; PHY B keeps its default.
  config.comboPhy[0].voltage = 3;
  PortBench bench(0, config);
  TestDisplay display(DisplayTypeMipi, DdiTypeMipiC);
  display.mipiConfig[6] = 0x2;
  display.lfp.MipiConfig = display.mipiConfig;
  SetComboPhyDsiVswingValues(&display.device);
  // PHY B stays untouched too, so both voltages are checked before the first step starts.
  EXPECT_EQ(bench.trace().WrittenOffsets().size(), 0u);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[SetComboPhyDsiVswingValues()]:[Invalid Vswing/Pre-emphasis"));

  // A MIPI display on plain DDI A is refused because of the port, with its own message, before the
  // uncovered voltage can matter.
  TestDisplay notDsi(DisplayTypeMipi, DdiTypeA);
  SetComboPhyDsiVswingValues(&notDsi.device);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[SetComboPhyDsiVswingValues()]:[Invalid DDI type.]"));
  EXPECT_EQ(bench.trace().WrittenOffsets().size(), 0u);
}

}  // namespace
