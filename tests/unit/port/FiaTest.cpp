// Type-C lane assignment, the lanes required from the FIA, the PHY's DP mode,
// and the FIA model's readiness and ownership.
#include <gtest/gtest.h>

#include "gal/pipeline/Fia.h"
#include "unit/port/PortBench.h"

namespace {

using port_test::kFiaAssignment;
using port_test::kFiaRequired;
using port_test::PortBench;
using port_test::TestDisplay;

// Here expected is a lane mask with one bit per lane, so 0xF is all four lanes. The readsFia flag
// separates a 0xF decided by the driver from a mask fetched from the assignment register.
struct AssignmentCase {
  const char* name;
  DISPLAY_TYPE type;
  DDI_TYPE ddi;
  uint32_t portState;
  uint8_t expected;
  bool readsFia;
};

class LaneAssignment : public ::testing::TestWithParam<AssignmentCase> {};

// The FIA grants DDI C lanes 0x3, D 0xC, E 0x1, F 0x8.
TEST_P(LaneAssignment, ComesFromTheFiaOnlyForTypeCDisplayPort) {
  // The four masks differ from each other and from 0xF, so taking another DDI's field, or
  // answering 0xF without asking, gives a wrong value in the Type-C rows.
  const AssignmentCase& c = GetParam();
  PortBench bench;
  const uint8_t granted[4] = {0x3, 0xC, 0x1, 0x8};
  // The port models count Type-C ports from 0, so port 0 is DDI C and port 3 is DDI F.
  for (unsigned port = 0; port < 4; port++) {
    bench.ports.Connect(port, sim::TypeCConnection::TypeC, granted[port]);
  }
  TestDisplay display(c.type, c.ddi);
  // For the eDP and MIPI rows PrivateData points at lfp, so this value is not in the private data
  // the driver is handed.
  display.efp.TypeCPortState = c.portState;
  EXPECT_EQ(GetMgPhyPortLaneAssignment(&display.device), c.expected);
  // Exactly one read is expected in the Type-C rows. In the others a read fails the test even if
  // the returned mask is right.
  EXPECT_EQ(bench.trace().ReadCount(kFiaAssignment), c.readsFia ? 1u : 0u);
}

// Both conditions matter: the HDMI row is in Type-C state and still gets 0xF, and the legacy and
// FLX rows are DisplayPort and get 0xF too. The eDP and MIPI rows expect no lanes at all.
const AssignmentCase kAssignments[] = {
    {"TypeCDdiC", DisplayTypeDp, DdiTypeC, TC_PORT_STATE_TYPEC, 0x3, true},
    {"TypeCDdiD", DisplayTypeDp, DdiTypeD, TC_PORT_STATE_TYPEC, 0xC, true},
    {"TypeCDdiE", DisplayTypeDp, DdiTypeE, TC_PORT_STATE_TYPEC, 0x1, true},
    {"TypeCDdiF", DisplayTypeDp, DdiTypeF, TC_PORT_STATE_TYPEC, 0x8, true},
    {"LegacyDp", DisplayTypeDp, DdiTypeD, TC_PORT_STATE_LEGACY, 0xF, false},
    {"FlxDp", DisplayTypeDp, DdiTypeE, TC_PORT_STATE_FLX, 0xF, false},
    {"Hdmi", DisplayTypeHdmi, DdiTypeC, TC_PORT_STATE_TYPEC, 0xF, false},
    {"Dvi", DisplayTypeDvi, DdiTypeF, TC_PORT_STATE_NONE, 0xF, false},
    {"Edp", DisplayTypeEdp, DdiTypeA, TC_PORT_STATE_NONE, 0x0, false},
    {"Mipi", DisplayTypeMipi, DdiTypeMipiA, TC_PORT_STATE_NONE, 0x0, false},
};
// The name becomes the suffix of the test's name, so names must be unique within the table and use
// only letters, digits and underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Cases, LaneAssignment, ::testing::ValuesIn(kAssignments),
                         [](const auto& info) { return std::string(info.param.name); });

// The invalid DDI is logged but does not end the call: the read still happens, and the 0x3 granted
// to port 0 comes back.
TEST(LaneAssignment, AComboDdiInTypeCStateReadsTheFieldOfDdiC) {
  PortBench bench;
  bench.ports.Connect(0, sim::TypeCConnection::TypeC, 0x3);
  TestDisplay display(DisplayTypeDp, DdiTypeB);
  display.efp.TypeCPortState = TC_PORT_STATE_TYPEC;
  EXPECT_EQ(GetMgPhyPortLaneAssignment(&display.device), 0x3);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[GetMgPhyPortLaneAssignment()]:[Invalid DDI type for MgPhy]"));
}

// The simulation check comes before the display type: eDP gets 0xF here, but 0x0 in the table
// above. An empty trace means no register access and no stall, so the 0x1 granted to DDI D plays
// no part.
TEST(LaneAssignment, IsAllFourLanesOnASimulatedEngineWithoutAskingTheFia) {
  PortBench bench(1);
  bench.ports.Connect(1, sim::TypeCConnection::TypeC, 0x1);
  TestDisplay dp(DisplayTypeDp, DdiTypeD);
  dp.efp.TypeCPortState = TC_PORT_STATE_TYPEC;
  TestDisplay edp(DisplayTypeEdp, DdiTypeA);
  EXPECT_EQ(GetMgPhyPortLaneAssignment(&dp.device), 0xF);
  EXPECT_EQ(GetMgPhyPortLaneAssignment(&edp.device), 0xF);
  EXPECT_EQ(bench.trace().Size(), 0u);
}

// The port is connected with all four lanes, so the 0x0 can come only from the fault flag. It also
// shows that an empty grant is passed on as it is and not replaced by a default of 0xF.
TEST(LaneAssignment, TheNoLanesFaultLeavesTheTypeCPortWithNone) {
  PortBench bench;
  bench.ports.Connect(2, sim::TypeCConnection::TypeC, 0xF);
  bench.ports.Fia(2).lanesNotGranted = true;
  TestDisplay display(DisplayTypeDp, DdiTypeE);
  display.efp.TypeCPortState = TC_PORT_STATE_TYPEC;
  EXPECT_EQ(GetMgPhyPortLaneAssignment(&display.device), 0x0);
}

struct RequiredLanesCase {
  const char* name;
  DDI_TYPE ddi;
  uint32_t lanes;
  uint32_t portState;
  uint8_t laneReversal;
  // The value is given unshifted; the test moves it to the DDI's position, 4 bits per DDI starting
  // with DDI C at bit 0.
  uint32_t field;  // value written into the DDI's 4 bits
};

class RequiredLanes : public ::testing::TestWithParam<RequiredLanesCase> {};

TEST_P(RequiredLanes, GoIntoTheDdisFieldOnly) {
  const RequiredLanesCase& c = GetParam();
  PortBench bench;
  // Neighbouring fields hold 0x5 and 0xA, so a write that spills over or clears the whole register
  // shows up.
  bench.regs().Poke(kFiaRequired, 0x5A5A);
  TestDisplay display(DisplayTypeDp, c.ddi);
  display.efp.TypeCPortState = c.portState;
  display.efp.LaneReversal = c.laneReversal;
  ConfigureReqLanesInFIA(&display.device, c.lanes);
  // DDI D has shift 4. With two reversed lanes, 0x5A5A first loses bits 7:4 and becomes 0x5A0A,
  // then gains 0xC0 and must read 0x5ACA.
  uint32_t shift = 4 * (c.ddi - DdiTypeC);
  EXPECT_EQ(bench.Peek(kFiaRequired), (0x5A5Au & ~(0xFu << shift)) | c.field << shift);
}

// Reversal counts the lanes from the top of the field: one lane is 0x8 instead of 0x1 and two are
// 0xC instead of 0x3, while four stay 0xF. It applies in the legacy state; the Type-C and no-state
// rows set the flag and expect the normal order.
const RequiredLanesCase kRequiredLanes[] = {
    {"OneLane", DdiTypeC, 1, TC_PORT_STATE_TYPEC, 0, 0x1},
    {"TwoLanes", DdiTypeE, 2, TC_PORT_STATE_LEGACY, 0, 0x3},
    {"FourLanes", DdiTypeF, 4, TC_PORT_STATE_LEGACY, 1, 0xF},
    {"OneLaneReversedLegacy", DdiTypeC, 1, TC_PORT_STATE_LEGACY, 1, 0x8},
    {"TwoLanesReversedLegacyDdiD", DdiTypeD, 2, TC_PORT_STATE_LEGACY, 1, 0xC},
    {"ReversalIgnoredOnTypeC", DdiTypeD, 2, TC_PORT_STATE_TYPEC, 1, 0x3},
    {"ReversalIgnoredWithoutState", DdiTypeE, 1, TC_PORT_STATE_NONE, 1, 0x1},
};
INSTANTIATE_TEST_SUITE_P(Cases, RequiredLanes, ::testing::ValuesIn(kRequiredLanes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RequiredLanes, AnInvalidCountClearsTheFieldAndAComboDdiWritesNothing) {
  PortBench bench;
  bench.regs().Poke(kFiaRequired, 0xFFFF);
  TestDisplay typeC(DisplayTypeHdmi, DdiTypeD);
  ConfigureReqLanesInFIA(&typeC.device, 3);
  // DDI D owns bits 7:4. A count of 3 has no encoding, and the field is cleared instead of keeping
  // its old 0xF.
  EXPECT_EQ(bench.Peek(kFiaRequired), 0xFF0Fu);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[ConfigureReqLanesInFIA()]:[Invalid Lane Count]"));

  TestDisplay combo(DisplayTypeHdmi, DdiTypeB);
  ConfigureReqLanesInFIA(&combo.device, 4);
  // The one write is the clearing write for DDI D. The call for DDI B has a valid count of 4, so
  // it is the DDI that stops it before the register is touched.
  EXPECT_EQ(bench.trace().WriteCount(kFiaRequired), 1u);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[ConfigureReqLanesInFIA()]:[Invalid DDI type for MgPhy]"));
}

TEST(RequiredLanes, TheFiaRefusesLanesItDidNotGrant) {
  PortBench bench;
  bench.ports.Connect(1, sim::TypeCConnection::TypeC, 0x3);
  TestDisplay display(DisplayTypeDp, DdiTypeD);
  display.efp.TypeCPortState = TC_PORT_STATE_TYPEC;
  // Two lanes become 0x3, which lies inside the grant, so the model accepts the write. This shows
  // that the refusal below comes from the extra lanes and not from the set-up.
  EXPECT_EQ(bench.StrictError([&] { ConfigureReqLanesInFIA(&display.device, 2); }), "");
  EXPECT_TRUE(
      bench.machine().Events().Before({"FIA", "DDI D required lanes 0x3"}, {"FIA", "DDI D required lanes 0xF"}));
  // Four lanes become 0xF, and 0xC of that was not granted. The model throws from inside the
  // register write, and StrictError turns the exception into the message.
  std::string error = bench.StrictError([&] { ConfigureReqLanesInFIA(&display.device, 4); });
  EXPECT_NE(error.find("FIA_REQUIRED_LANES (0x1638C0): DDI D requires lanes 0xF the FIA did not grant"),
            std::string::npos)
      << error;
}

struct DpModeCase {
  uint8_t mask;
  uint32_t pair0;  // DP mode register of lane pair 0 afterwards
  uint32_t pair1;
  // Order and repetition count: each register involved is written twice.
  std::vector<uint32_t> writes;  // offsets from the PHY base, in order
};

// Both DP mode registers start with bits 7:6 = 3 and all other bits set
// except bit 13, so the mode field and bit 13 show what was written.
TEST(DpMode, EachLaneMaskSetsItsPairsInOrder) {
  // Bit 13 starts clear and the mode field starts at 3, a value no case expects, so both must be
  // written to match. For mask 0x2 the register goes from 0xFFFFDFFF to 0xFFFFFF7F.
  const uint32_t start = ~0x2000u;
  // Within a pair, the lower lane alone gives mode 0, the upper lane alone mode 1 and both lanes
  // mode 2. A mask inside one pair must leave the other register at its start value. Mask 0xF sets
  // both pairs to mode 2 in two passes, with pair 1 first in each.
  const DpModeCase cases[] = {
      {0x1, (start & ~0xC0u) | 0x2000, start, {0x3A0, 0x3A0}},
      {0x2, (start & ~0xC0u) | 0x40 | 0x2000, start, {0x3A0, 0x3A0}},
      {0x3, (start & ~0xC0u) | 0x80 | 0x2000, start, {0x3A0, 0x3A0}},
      {0x4, start, (start & ~0xC0u) | 0x2000, {0x7A0, 0x7A0}},
      {0x8, start, (start & ~0xC0u) | 0x40 | 0x2000, {0x7A0, 0x7A0}},
      {0xC, start, (start & ~0xC0u) | 0x80 | 0x2000, {0x7A0, 0x7A0}},
      {0xF, (start & ~0xC0u) | 0x80 | 0x2000, (start & ~0xC0u) | 0x80 | 0x2000, {0x7A0, 0x3A0, 0x7A0, 0x3A0}},
  };
  for (const DpModeCase& c : cases) {
    for (DDI_TYPE ddi : {DdiTypeC, DdiTypeF}) {
      // A new bench for each combination starts with an empty trace, so the write list below
      // belongs to one call.
      PortBench bench;
      // The PHYs are 0x1000 apart: DDI C is at 0x168000 and DDI F at 0x16B000. Testing the first
      // and the last shows that the base follows the DDI.
      uint32_t base = 0x168000 + 0x1000 * (ddi - DdiTypeC);
      bench.regs().Poke(base + 0x3A0, start);
      bench.regs().Poke(base + 0x7A0, start);
      TestDisplay display(DisplayTypeDp, ddi);
      ConfigureMgDpMode(&display.device, c.mask);
      EXPECT_EQ(bench.Peek(base + 0x3A0), c.pair0) << "mask " << int(c.mask);
      EXPECT_EQ(bench.Peek(base + 0x7A0), c.pair1) << "mask " << int(c.mask);
      std::vector<uint32_t> writes;
      for (uint32_t offset : bench.trace().WrittenOffsets()) {
        // A write to another PHY gives an offset that matches none of the expected ones; one below
        // the base wraps to a huge unsigned value.
        writes.push_back(offset - base);
      }
      EXPECT_EQ(writes, c.writes) << "mask " << int(c.mask);
    }
  }
}

TEST(DpMode, AnotherMaskOrAComboDdiWritesNothing) {
  PortBench bench;
  TestDisplay typeC(DisplayTypeDp, DdiTypeE);
  // Mask 0x6 takes one lane from each pair, a split that has no mode, and 0x0 has no lanes. Both
  // count as invalid assignments, hence the two messages below.
  ConfigureMgDpMode(&typeC.device, 0x6);
  ConfigureMgDpMode(&typeC.device, 0x0);
  TestDisplay combo(DisplayTypeHdmi, DdiTypeA);
  // The mask is valid here, so the DDI alone is the reason for the refusal, and the lane message
  // count stays at 2.
  ConfigureMgDpMode(&combo.device, 0xF);
  EXPECT_EQ(bench.trace().WrittenOffsets().size(), 0u);
  EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[ConfigureMgDpMode()]:[Invalid Phy Lane Assignment value]"), 2u);
  EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[ConfigureMgDpMode()]:[Invalid DDI type for MgPhy]"), 1u);
}

TEST(FiaModel, PhyReadinessFollowsTheConnection) {
  PortBench bench;
  constexpr uint32_t kModeStatus = 0x163890;
  bench.ports.Connect(0, sim::TypeCConnection::TypeC, 0x3);
  bench.ports.Connect(1, sim::TypeCConnection::None);
  bench.ports.Connect(2, sim::TypeCConnection::Flx);
  bench.ports.Connect(3, sim::TypeCConnection::Legacy);
  // The delay keeps the legacy PHY unready for the first pair of reads and ready for the second,
  // after the 6 µs stall.
  bench.ports.Fia(3).readyAfterUs = 6;
  // The status has one bit per port. Port 0 is ready at once, ports 1 (nothing connected) and 2
  // (FLX) stay 0 throughout, and port 3 adds 0x8 when its delay is over.
  EXPECT_EQ(bench.regs().Read32(kModeStatus), 0x1u);
  // Port 0's lanes are in bits 3:0 and port 3's in bits 27:24. The lanes of port 3 are reported
  // although its PHY is not ready yet.
  EXPECT_EQ(bench.regs().Read32(kFiaAssignment), 0x0F000003u) << "a legacy connector has all four lanes";
  bench.platform.firmware().BootServices()->Stall(6);
  EXPECT_EQ(bench.regs().Read32(kModeStatus), 0x9u);
  EXPECT_EQ(bench.regs().Read32(kFiaAssignment), 0x0F000003u);
  // The fault also acts on a PHY that was already ready: bit 0 drops out and 0x9 becomes 0x8.
  bench.ports.Fia(0).phyNeverReady = true;
  EXPECT_EQ(bench.regs().Read32(kModeStatus), 0x8u);
}

TEST(FiaModel, APhyCannotBeTakenBeforeItIsInDisplayPortMode) {
  PortBench bench;
  constexpr uint32_t kOwnership = 0x163894;
  bench.ports.Fia(1).phyNeverReady = true;
  // Bit 0 takes the PHY of DDI C. This is accepted while DDI D is not ready, so the model checks
  // the ports whose bits are set and not all of them.
  EXPECT_EQ(bench.StrictError([&] { bench.regs().Write32(kOwnership, 0x1); }), "");
  // Bit 0 stays set and bit 1 is added, so the refusal concerns DDI D.
  std::string error = bench.StrictError([&] { bench.regs().Write32(kOwnership, 0x3); });
  EXPECT_NE(error.find("PHY of DDI D taken while it is not in DisplayPort mode"), std::string::npos) << error;
  EXPECT_TRUE(bench.machine().Events().Find({"FIA", "DDI C PHY owned"}).has_value());
}

}  // namespace
