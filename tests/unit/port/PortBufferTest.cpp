// DDI buffer enable and disable, the idle-status wait, the debug port claims,
// and what the buffer model refuses.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gal/core/GfxMmio.h"
#include "gal/pipeline/Port.h"
#include "unit/port/PortBench.h"

namespace {

using port_test::BufCtl;
using port_test::PortBench;

TEST(PortEnable, EnablesTheBufferAndWaitsUntilItLeavesIdle) {
  PortBench bench;
  // Without IO power and a running clock the model refuses the enable with an error; the
  // PortEnableRules cases below take these away one at a time.
  bench.PowerAndClock(0);
  ASSERT_EQ(PortEnable(0), EFI_SUCCESS);
  // Bit 31 is the enable and bit 7 the idle status, so this asks for enabled and no longer idle in
  // one comparison. Peek does not go through the trace and is not among the four reads counted
  // below.
  EXPECT_EQ(bench.Peek(BufCtl(0)) & 0x80000080u, 0x80000000u);
  EXPECT_EQ(IsPortEnabled(0), 1u);
  // The buffer leaves idle 16 µs after the enable: the first check at 10 µs
  // still sees idle, the second at 20 µs does not.
  EXPECT_EQ(bench.ElapsedUs(), 20u);
  EXPECT_EQ(bench.trace().ReadCount(BufCtl(0)), 4u);  // the OR's read, two checks, IsPortEnabled
  EXPECT_TRUE(bench.machine().Events().Before({"DDI A", "enabled lanes 1"}, {"DDI A", "active"}));
  EXPECT_TRUE(bench.machine().Faults().Empty());
}

// The idle status is checked up to 50 times 10 µs apart; one more stall and
// read follow before the time-out, and that last read no longer counts.
struct IdleWaitCase {
  const char* name;
  // Simulated time from the enable until the idle status clears. It has no effect when neverActive
  // is set.
  uint64_t activeAfterUs;
  bool neverActive;
  EFI_STATUS status;
  // Total stall time of PortEnable, a multiple of its 10 µs step.
  uint64_t elapsedUs;
};

class PortEnableWait : public ::testing::TestWithParam<IdleWaitCase> {};

TEST_P(PortEnableWait, ChecksTheIdleStatusFiftyTimes) {
  const IdleWaitCase& c = GetParam();
  PortBench bench;
  bench.PowerAndClock(1);
  // The timing must be set before PortEnable, which both starts the buffer and waits for it.
  bench.ports.Buffer(1).activeAfterUs = c.activeAfterUs;
  bench.ports.Buffer(1).neverActive = c.neverActive;
  EXPECT_EQ(PortEnable(1), c.status);
  EXPECT_EQ(bench.ElapsedUs(), c.elapsedUs);
  bool timedOut = c.status == EFI_TIMEOUT;
  // Comparing with timedOut checks both directions: the message must appear on a time-out and must
  // be absent on success.
  EXPECT_EQ(bench.Logged("[ERROR]:[PortEnable()]:[Wait for DDI_BUF_CTL DDI Idle Status = 0 failed]"), timedOut);
  if (timedOut) {
    EXPECT_EQ(bench.trace().ReadCount(BufCtl(1)), 52u) << "the OR's read, 50 checks and the last read";
    // The 50 stalls before the checks and one more before the last read make 51, and 51 times 10
    // µs is the 510 µs in the table.
    EXPECT_EQ(bench.trace().StallCount(), 51u);
    const std::vector<sim::TraceEntry>& entries = bench.trace().Entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2].kind, sim::AccessKind::Stall) << "the last look follows one more stall";
    // The read is the last access of all, so PortEnable returns the time-out without a further
    // write that would turn the buffer off again.
    EXPECT_EQ(entries.back().kind, sim::AccessKind::Read);
  }
}

// The stall comes before the check, so even a buffer that is active at once costs 10 µs. At 500 µs
// the fiftieth check still succeeds. At 505 µs the buffer is active by the last read at 510 µs,
// yet the result is a time-out.
const IdleWaitCase kIdleWaits[] = {
    {"AtOnce", 0, false, EFI_SUCCESS, 10},
    {"OnTheFiftiethCheck", 500, false, EFI_SUCCESS, 500},
    {"AfterTheFiftiethCheck", 505, false, EFI_TIMEOUT, 510},
    {"NeverActive", 16, true, EFI_TIMEOUT, 510},
};
INSTANTIATE_TEST_SUITE_P(Cases, PortEnableWait, ::testing::ValuesIn(kIdleWaits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortEnable, StallsTenSecondsPerCheckOnASimulatedEngine) {
  PortBench bench(1);
  bench.PowerAndClock(2);
  // DDI 2 is the first Type-C DDI, so besides power and clock it needs lanes required from the FIA
  // before the enable is accepted.
  bench.RequireLanes(2, 0xF);
  ASSERT_EQ(PortEnable(2), EFI_SUCCESS);
  // One stall of 10,000,000 µs is enough, because the buffer has long left idle by the first
  // check.
  EXPECT_EQ(bench.ElapsedUs(), 10000000u);
}

TEST(PortEnable, RejectsAnIndexOutsideTheDdisWithoutTouchingThem) {
  PortBench bench;
  // Valid indices are 0 to 5, so 6 is the first one outside. The disable has no status to return,
  // so its rejection shows only in the log and the empty trace.
  EXPECT_EQ(PortEnable(6), EFI_INVALID_PARAMETER);
  PortDisable(6);
  EXPECT_EQ(IsPortEnabled(6), 0u);
  EXPECT_EQ(bench.trace().Size(), 0u);
  EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[PortEnable()]:[Invalid DDI index 6.]"), 1u);
  EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[PortDisable()]:[Invalid DDI index 6.]"), 1u);
  EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[IsPortEnabled()]:[Invalid DDI index 6.]"), 1u);
}

TEST(PortDisable, ClearsOnlyTheEnableAndTheBufferGoesIdleSoonAfter) {
  PortBench bench;
  bench.PowerAndClock(3);
  // The requirement has to cover the width programmed below: 0x3 is two lanes, and a wider buffer
  // would be refused.
  bench.RequireLanes(3, 0x3);
  // The width field holds the lane count minus one from bit 1 up, so 0x2 is two lanes. The other
  // bits are there to show that enable and disable preserve them.
  bench.regs().Poke(BufCtl(3), 0x1A502);  // lane reversal, bits 15:8, two lanes
  ASSERT_EQ(PortEnable(3), EFI_SUCCESS);
  uint64_t before = bench.ElapsedUs();
  PortDisable(3);
  EXPECT_EQ(bench.ElapsedUs(), before) << "the disable does not wait";
  EXPECT_EQ(IsPortEnabled(3), 0u);
  // Bit 31 is gone and bit 7 is still clear, so the register equals the value poked before the
  // enable.
  EXPECT_EQ(bench.regs().Read32(BufCtl(3)), 0x1A502u) << "not idle yet";
  bench.platform.firmware().BootServices()->Stall(4);
  // This is 0x1A502 with the idle bit 0x80 added; nothing else changed.
  EXPECT_EQ(bench.regs().Read32(BufCtl(3)), 0x1A582u);
  std::optional<size_t> disabled = bench.machine().Events().Find({"DDI D", "disabled"});
  ASSERT_TRUE(disabled.has_value());
  // The search starts after the disable event, so an idle event from earlier in the run cannot
  // satisfy it.
  EXPECT_TRUE(bench.machine().Events().Find({"DDI D", "idle"}, *disabled + 1).has_value());
}

// After the disable: a first read, then up to ten 1 µs stalls with a read
// each; idle first seen after the tenth stall is a time-out all the same.
struct IdleCase {
  const char* name;
  uint64_t idleAfterUs;
  bool neverIdle;
  EFI_STATUS status;
  // Expected number of 1 µs stalls. The reads are one more, because the first read comes before
  // any stall.
  uint64_t stalls;
};

class PortWaitForIdleCases : public ::testing::TestWithParam<IdleCase> {};

TEST_P(PortWaitForIdleCases, ReadsUntilTheBufferIsIdle) {
  const IdleCase& c = GetParam();
  PortBench bench;
  bench.PowerAndClock(0);
  // The delay counts from the disable, so it has to be in place before PortDisable runs.
  bench.ports.Buffer(0).idleAfterUs = c.idleAfterUs;
  bench.ports.Buffer(0).neverIdle = c.neverIdle;
  ASSERT_EQ(PortEnable(0), EFI_SUCCESS);
  PortDisable(0);
  // Dropping the accesses of the enable and disable leaves the wait alone in the trace, so the
  // counts below are exact.
  bench.trace().Clear();
  EXPECT_EQ(PortWaitForIdle(0), c.status);
  EXPECT_EQ(bench.trace().StallCount(), c.stalls);
  EXPECT_EQ(bench.trace().TotalStallUs(), c.stalls) << "1 µs each";
  EXPECT_EQ(bench.trace().ReadCount(BufCtl(0)), c.stalls + 1);
  EXPECT_EQ(bench.trace().WrittenOffsets().size(), 0u);
  // Every stall is followed by a read: the wait ends on a read.
  EXPECT_EQ(bench.trace().Entries().back().kind, sim::AccessKind::Read);
}

// Nine stalls are the longest successful wait. With 10 µs the last read would find the buffer
// idle, but the result is still a time-out. The NeverIdle row keeps a delay of 4 to show that the
// flag overrides it.
const IdleCase kIdleCases[] = {
    {"AlreadyIdle", 0, false, EFI_SUCCESS, 0},     {"AfterFourStalls", 4, false, EFI_SUCCESS, 4},
    {"AfterNineStalls", 9, false, EFI_SUCCESS, 9}, {"AfterTheTenthStall", 10, false, EFI_TIMEOUT, 10},
    {"NeverIdle", 4, true, EFI_TIMEOUT, 10},
};
INSTANTIATE_TEST_SUITE_P(Cases, PortWaitForIdleCases, ::testing::ValuesIn(kIdleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortWaitForIdle, ASimulatedEngineIsNotWaitedFor) {
  PortBench bench(1);
  // With this fault a real wait would time out, so success together with an empty trace shows that
  // the wait was skipped.
  bench.ports.Buffer(1).neverIdle = true;
  EXPECT_EQ(PortWaitForIdle(1), EFI_SUCCESS);
  // The index is checked on a simulated engine as well: 6 is an error here and not a skipped wait.
  EXPECT_EQ(PortWaitForIdle(6), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bench.trace().Size(), 0u);
}

// What the buffer cannot be enabled without, and what it refuses while on.
struct BufferRuleCase {
  const char* name;
  unsigned ddi;
  // Runs after the default set-up, which would be accepted, so a row states just what it changes.
  std::function<void(PortBench&)> setUp;
  const char* rule;  // "" when the enable is accepted
};

class PortEnableRules : public ::testing::TestWithParam<BufferRuleCase> {};

TEST_P(PortEnableRules, RefusesWhatTheHardwareWouldNot) {
  const BufferRuleCase& c = GetParam();
  PortBench bench;
  bench.PowerAndClock(c.ddi);
  if (c.ddi >= 2) {
    // Type-C DDIs start with all four lanes required; rows that need fewer override this in their
    // setUp.
    bench.RequireLanes(c.ddi, 0xF);
  }
  // This must follow the power, clock and lane set-up, which would otherwise undo what the row has
  // just broken.
  c.setUp(bench);
  std::string error = bench.StrictError([&] { PortEnable(c.ddi); });
  // An accepted enable needs its own comparison: searching for an empty rule succeeds in any
  // string, so the check below would pass on every error.
  if (*c.rule == '\0') {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(c.rule), std::string::npos) << error;
  }
}

// PokeBits takes the bits to set and then the bits to clear. Clearing one of DDI A's two power
// bits is enough for a refusal. The next row clears both bits of DDI B (0xC) and leaves DDI A
// powered, so power is looked up per DDI.
const BufferRuleCase kBufferRules[] = {
    {"NoDdiIoPower", 0, [](PortBench& b) { b.regs().PokeBits(port_test::kDdiIo, 0, 0x1); },
     "DDI_BUF_CTL[0] (0x64000): buffer enabled without DDI IO power"},
    {"IoPowerOfAnotherDdi", 1, [](PortBench& b) { b.regs().PokeBits(port_test::kDdiIo, 0x1, 0xC); },
     "without DDI IO power"},
    {"ComboClockOff", 1, [](PortBench& b) { b.regs().PokeBits(port_test::kDpclka, 1u << 11, 0); },
     "buffer enabled without its DDI clock"},
    {"ComboPortInDsiMode", 0,
     [](PortBench& b) {
       // The clock is switched off on purpose: with the DSI mode bit set, the enable is accepted
       // without it.
       b.regs().PokeBits(port_test::kDpclka, 1u << 10, 0);
       b.regs().Poke(0x6B094, 0x1);
     },
     ""},
    {"SecondDsiPortInDsiMode", 1,
     [](PortBench& b) {
       // The same clock bit is off as in the ComboClockOff row, so the DSI mode bit alone turns
       // the refusal into an acceptance.
       b.regs().PokeBits(port_test::kDpclka, 1u << 11, 0);
       b.regs().Poke(0x6B894, 0x1);
     },
     ""},
    {"TypeCClockOff", 5, [](PortBench& b) { b.regs().PokeBits(port_test::kDpclka, 1u << 21, 0); },
     "without its DDI clock"},
    {"TypeCNoClockSelected", 4, [](PortBench& b) { b.regs().Poke(port_test::TypeCClockSelect(4), 0); },
     "without its DDI clock"},
    {"TypeCFlxClock", 4, [](PortBench& b) { b.regs().Poke(port_test::TypeCClockSelect(4), 0xD0000000); }, ""},
    {"NoLanesRequired", 2, [](PortBench& b) { b.RequireLanes(2, 0); },
     "buffer enabled with no lanes required from the FIA"},
    {"LanesNotGranted", 3,
     [](PortBench& b) {
       // Port 1 of the FIA is DDI 3, counted from DDI 2. It grants 0x3 while all four lanes are
       // required.
       b.ports.Connect(1, sim::TypeCConnection::TypeC, 0x3);
       b.RequireLanes(3, 0xF);
     },
     "buffer enabled on lanes the FIA did not grant"},
    {"FiaGrantsNothing", 2, [](PortBench& b) { b.ports.Fia(0).lanesNotGranted = true; },
     "on lanes the FIA did not grant"},
    {"WiderThanRequired", 2,
     [](PortBench& b) {
       // Two lanes are required but the width field says four, so this compares the buffer with
       // the requirement, a separate check from the one against the grant.
       b.RequireLanes(2, 0x3);
       b.regs().Poke(BufCtl(2), 0x6);  // four lanes
     },
     "buffer enabled with more lanes than required from the FIA"},
    {"FlxTakesNoFiaLanes", 2,
     [](PortBench& b) {
       // Zero required lanes are refused in the NoLanesRequired row; the FLX connection is what
       // makes them acceptable here.
       b.ports.Connect(0, sim::TypeCConnection::Flx);
       b.RequireLanes(2, 0);
     },
     ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, PortEnableRules, ::testing::ValuesIn(kBufferRules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortEnable, TheLinkSetUpOfAnEnabledBufferCannotChange) {
  PortBench bench;
  bench.PowerAndClock(0);
  ASSERT_EQ(PortEnable(0), EFI_SUCCESS);
  // Writes the register directly, since the point is the model's rule. The OR keeps the enable bit
  // and raises the width from one lane to four.
  std::string error = bench.StrictError([] { GfxMmioOr32(DDI_BUF_CTL(0), 0x6); });
  EXPECT_NE(error.find("port width, lane reversal or bits 15:8 changed while the buffer is enabled"),
            std::string::npos);
}

// The debug port claims DDI A and E with bit 1, B with 3, C with 5, D with 7,
// and only while it is enabled (bit 0).
TEST(IsHDPortEnabled, FollowsTheDebugPortClaims) {
  PortBench bench;
  struct Case {
    uint32_t debugPort;
    // The index is the DDI type value passed to IsHDPortEnabled, so the order must match that
    // enumeration.
    std::vector<bool> claimed;  // DDI A..F, MIPI A, MIPI C
  };
  // The value 0x0AA sets all four claim bits without bit 0 and claims nothing. With 0x009, bits 0
  // and 3 claim DDI B alone. Even 0xFFFF leaves DDI F and both MIPI types unclaimed.
  const Case cases[] = {
      {0x000, {false, false, false, false, false, false, false, false}},
      {0x0AA, {false, false, false, false, false, false, false, false}},
      {0x003, {true, false, false, false, true, false, false, false}},
      {0x009, {false, true, false, false, false, false, false, false}},
      {0x021, {false, false, true, false, false, false, false, false}},
      {0x081, {false, false, false, true, false, false, false, false}},
      {0xFFFF, {true, true, true, true, true, false, false, false}},
  };
  for (const Case& c : cases) {
    bench.regs().Poke(DEBUG_PORT_CTL_REG, c.debugPort);
    for (uint32_t ddi = 0; ddi < 8; ddi++) {
      // The comparison with FALSE turns any non-zero result into true before it meets the bool
      // from the table.
      EXPECT_EQ(IsHDPortEnabled(ddi) != FALSE, c.claimed[ddi]) << std::hex << c.debugPort << " DDI type " << ddi;
    }
  }
  EXPECT_FALSE(IsHDPortEnabled(8));
  // A single message in total shows that types 0 to 7, unclaimed ones included, were accepted
  // without a complaint in every round above.
  EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[IsHDPortEnabled()]:[Invalid DDI type.]"), 1u);
}

}  // namespace
