// PLL choice, the waits of the power / enable / disable sequence and their
// fault switches, the shared FLX PLL, the voltage level a PLL rate needs, and
// the read-back of PLLs earlier firmware left running.
#include <gtest/gtest.h>

#include "gal/clock/PortPll.h"
#include "unit/pll/PllBench.h"

namespace {

using namespace pll_test;

// Counts the stalls of exactly this length from the given trace position on. The length tells the
// waits apart: the power and lock waits stall 50 us at a time, the unlock wait 10 us.
size_t StallsOf(PllBench& bench, uint64_t microseconds, uint64_t fromSeq = 0) {
  size_t stalls = 0;
  for (const sim::TraceEntry& entry : bench.trace().Since(fromSeq)) {
    stalls += entry.kind == sim::AccessKind::Stall && entry.value == microseconds ? 1 : 0;
  }
  return stalls;
}

TEST(PortPllSelect, TypeCPortsOwnTheirPllAndComboPllsGoFirstComeFirstServed) {
  struct Case {
    UINT32 type;
    UINT32 ddi;
    UINT32 portState;
    // PLLs already running before the choice. A combo PLL in this list is taken and gets skipped,
    // while a Type-C port gets its own PLL even if it is running.
    std::vector<std::string> running;
    UINT32 pll;
    // The text the driver must log. It also names the row when a check fails, because several rows
    // share a type or a PLL.
    const char* line;
  } cases[] = {
      {DisplayTypeDp, DdiTypeA, 0, {}, DPLL0, "Display Type DP. Pll Selected DPLL0."},
      {DisplayTypeHdmi, DdiTypeB, 0, {"DPLL0"}, DPLL1, "Display Type HDMI. Pll Selected DPLL1."},
      {DisplayTypeEdp, DdiTypeA, 0, {"DPLL0", "DPLL1"}, PLL_NONE, "Display Type EDP. Pll Selected PLL NONE."},
      {DisplayTypeDvi, DdiTypeB, 0, {"DPLL1"}, DPLL0, "Display Type DVI. Pll Selected DPLL0."},
      {DisplayTypeMipi, DdiTypeMipiC, 0, {}, DPLL0, "Display Type MIPI. Pll Selected DPLL0."},
      {DisplayTypeDp,
       DdiTypeC,
       TC_PORT_STATE_TYPEC,
       {"TC1_CLOCK_PLL"},
       TC1_CLOCK_PLL,
       "Display Type DP. Pll Selected TC1_CLOCK_PLL."},
      {DisplayTypeDp, DdiTypeD, TC_PORT_STATE_FLX, {}, FLXPLL, "Display Type DP. Pll Selected FLXPLL."},
      {DisplayTypeHdmi,
       DdiTypeE,
       TC_PORT_STATE_LEGACY,
       {},
       TC3_CLOCK_PLL,
       "Display Type HDMI. Pll Selected TC3_CLOCK_PLL."},
      {DisplayTypeDp, DdiTypeF, TC_PORT_STATE_NONE, {}, TC4_CLOCK_PLL, "Display Type DP. Pll Selected TC4_CLOCK_PLL."},
      {DisplayTypeNone, DdiTypeA, 0, {}, DPLL0, "Display Type NO DEVICE. Pll Selected DPLL0."},
      {9, DdiTypeA, 0, {}, DPLL0, "Display Type UNKNOWN. Pll Selected DPLL0."},
  };
  for (const Case& c : cases) {
    PllBench bench;
    for (const std::string& pll : c.running) {
      bench.plls.SetRunningAtHandOver(pll);
    }
    // The display starts with an unknown PLL, so the expected result cannot simply be a value it
    // was given.
    TestDisplay display(c.type, c.ddi, PLL_UNKNOWN);
    // Matters for the Type-C DDIs: the FLX state leads to the shared FLX PLL, and the other three
    // states tested lead to the port's own PLL. The rows for the other DDIs leave it at 0.
    display.efp.TypeCPortState = c.portState;
    EXPECT_EQ(PortPllSelect(&display), c.pll) << c.line;
    EXPECT_TRUE(bench.Logged(std::string("[INFO]:[PortPllSelect()]:[") + c.line + "]")) << c.line;
    // Choosing must not switch anything on; the enable registers of both combo PLLs stay
    // unwritten.
    EXPECT_EQ(bench.trace().WriteCount(kDpll0Enable) + bench.trace().WriteCount(kDpll1Enable), 0u);
  }
}

// The power wait: stall 50 us and test, up to 10,000 more rounds, then one
// last stall and read that does not count.
TEST(PllWaits, PowerStateWait) {
  {
    PllBench bench;
    TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
    PortPllPowerEnable(&display);
    // The state is tested at 50 us, too early, and again at 100 us.
    EXPECT_EQ(bench.ElapsedUs(), 100u);  // power state after 70 us
    // One read belongs to the update that sets the power bit, the other two to the tests at 50 and
    // 100 us.
    EXPECT_EQ(bench.trace().ReadCount(kDpll0Enable), 1u + 2u);
    EXPECT_EQ(bench.trace().WrittenValues(kDpll0Enable), (std::vector<uint64_t>{0x08000000}));
  }
  {
    PllBench bench(38400, 0, false);
    bench.Pll("DPLL1").fault = sim::pll::PllFault::NeverPowers;
    TestDisplay display(DisplayTypeDp, DdiTypeB, DPLL1);
    PortPllPowerEnable(&display);
    // The first round, 10,000 more and the last uncounted one make 10,002 stalls of 50 us, or
    // 500,100 us.
    EXPECT_EQ(bench.ElapsedUs(), 10002u * 50u);
    EXPECT_EQ(bench.trace().ReadCount(kDpll1Enable), 1u + 10002u);
    EXPECT_EQ(
        bench.CountLogged("[WARNING]:[PortPllPowerEnable()] :[Timeout occured during check of PLL power status.]"), 1u);
    // The wait ends with its last stall and then one read.
    const sim::TraceEntry& last = bench.trace().Entries().back();
    EXPECT_TRUE(last.IsRead() && last.offset == kDpll1Enable);
    // The time of the last read equals the full wait, which proves that no stall follows it.
    EXPECT_EQ(last.timeUs - bench.startUs, 10002u * 50u);
    EXPECT_TRUE(bench.machine().Faults().Empty());
  }
  {
    // The second argument selects simulation mode.
    PllBench bench(38400, 1);
    TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
    PortPllPowerEnable(&display);
    EXPECT_EQ(bench.ElapsedUs(), 0u) << "simulation mode does not wait for the power state";
    EXPECT_FALSE(bench.Pll("DPLL0").Powered());
    // The model still needs its 70 us to power up, so a caller that goes on at once in this mode
    // meets a PLL without power.
    bench.Wait(70);
    EXPECT_TRUE(bench.Pll("DPLL0").Powered());
  }
}

// The lock wait has the same shape and also runs in simulation mode. A lock
// that first shows on the last, uncounted read is a time-out.
TEST(PllWaits, LockWait) {
  struct Case {
    uint8_t simulation;
    // The time the model takes to lock after the enable, set per row to fall on either side of the
    // last counted read.
    uint64_t lockUs;
    bool timeOut;
    // A lock after 120 us is seen at the third test, at 150 us. The last counted read comes at 50
    // x 10,001 = 500,050 us; a lock one microsecond later is first seen by the read at 500,100 us,
    // which reports a time-out.
    uint64_t elapsedUs;
  } cases[] = {
      {0, 120, false, 150},
      {1, 120, false, 150},
      {0, 50 * 10001, false, 50 * 10001},
      {0, 50 * 10001 + 1, true, 50 * 10002},
      {1, 50 * 10002, true, 50 * 10002},
  };
  for (const Case& c : cases) {
    PllBench bench(38400, c.simulation);
    sim::pll::PortPllModel& pll = bench.Pll("DPLL0");
    pll.timing.lockUs = c.lockUs;
    TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
    PortPllPowerEnable(&display);
    // In simulation mode the power request returns at once, so the test itself waits out the 70 us
    // before it enables the PLL.
    bench.Wait(100);
    // The ratio applies to 19,200 kHz although the reference is 38,400: the PLL works with half of
    // a 38.4 MHz reference. 421 x 19,200 gives the 8,083,200.
    bench.regs().Poke(kDpll0Cfgcr0, 421);  // a DCO in range (8,083,200 kHz), dividers P 2, K 1
    bench.regs().Poke(kDpll0Cfgcr1, 0x44);
    // Time and trace position are taken after the power-up, so the checks below see the lock wait
    // alone.
    uint64_t start = bench.platform.NowUs();
    uint64_t seq = bench.trace().NextSeq();
    PortPllEnable(&display);
    std::string name = std::to_string(c.lockUs) + (c.simulation ? " sim" : "");
    EXPECT_EQ(bench.platform.NowUs() - start, c.elapsedUs) << name;
    // If the 50 us stalls account for the whole elapsed time, no wait of another length is hidden
    // in it.
    EXPECT_EQ(StallsOf(bench, 50, seq), c.elapsedUs / 50) << name;
    // Compared with the flag instead of just expected, so a warning on a lock that came in time
    // fails as well.
    EXPECT_EQ(bench.Logged("[WARNING]:[PortPllEnable()] :[Timeout occured during check of PLL lock status.] "),
              c.timeOut)
        << name;
  }
}

// Configuration against a PLL that never powers or never locks goes on with
// warnings only; the hardware then refuses to clock the DDI from it.
TEST(PllFaults, NeverPowersOrNeverLocks) {
  struct Case {
    sim::pll::PllFault fault;
    // Without power both waits run out: 2 x 500,100 = 1,000,200 us. Without lock the power wait
    // ends normally after 100 us and the lock wait runs out, 500,200 us in all.
    uint64_t elapsedUs;
    bool powerWarning;
  } cases[] = {
      {sim::pll::PllFault::NeverPowers, 2 * 10002 * 50, true},
      {sim::pll::PllFault::NeverLocks, 100 + 10002 * 50, false},
  };
  for (const Case& c : cases) {
    // Strict mode is off because turning on the DDI clock from the unlocked PLL is refused, and
    // the test wants to read that report.
    PllBench bench(38400, 0, false);
    bench.Pll("DPLL0").fault = c.fault;
    TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
    // Time-outs while switching on are not errors to the caller, so success here does not mean
    // that the DDI has a clock.
    EXPECT_EQ(PortPllConfiguration(&display, 540000), EFI_SUCCESS);
    EXPECT_EQ(bench.ElapsedUs(), c.elapsedUs);
    EXPECT_EQ(bench.Logged("[WARNING]:[PortPllPowerEnable()] :[Timeout occured during check of PLL power status.]"),
              c.powerWarning);
    EXPECT_TRUE(bench.Logged("[WARNING]:[PortPllEnable()] :[Timeout occured during check of PLL lock status.] "));
    // The mapping is the single report in both rows. The model accepts the configuration and
    // enable writes once power is requested, even if it never arrives.
    EXPECT_EQ(
        bench.RuleFaults(),
        (std::vector<std::string>{"DPCLKA_CFCR0 (0x164280): DDI A clock turned on from DPLL0, which is not locked"}));
    EXPECT_FALSE(bench.plls.ClockOf(DdiTypeA).locked);
    EXPECT_EQ(bench.plls.ClockOf(DdiTypeA).bitRateKbps, 0u);
  }
}

TEST(PllFaults, LockLostAfterTheDdiWasMapped) {
  PllBench bench(24000);
  // This fault lets the PLL lock first and drops the lock later, so the configuration below
  // succeeds and the DDI is mapped as usual.
  bench.Pll("DPLL0").fault = sim::pll::PllFault::LockLost;
  TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
  ASSERT_EQ(PortPllConfiguration(&display, 810000), EFI_SUCCESS);
  // The driver takes the clock in units of which ten make one kbit/s step of the rate: 810,000
  // becomes 8,100,000.
  EXPECT_EQ(bench.plls.ClockOf(DdiTypeA).bitRateKbps, 8100000u);
  bench.Wait(500);
  sim::DdiClock clock = bench.plls.ClockOf(DdiTypeA);
  // The DDI clock gate is still open, but without lock the model reports a rate of 0. Testing the
  // gate alone would miss the loss.
  EXPECT_TRUE(clock.on);
  EXPECT_FALSE(clock.locked);
  EXPECT_EQ(clock.bitRateKbps, 0u);
  EXPECT_EQ(bench.EventsOf("DPLL0").back(), "lock lost");
  // Switching off finds the lock already gone: one check.
  uint64_t seq = bench.trace().NextSeq();
  EXPECT_EQ(PortPllDisable(&display), EFI_SUCCESS);
  // The first test, after 10 us, already finds the PLL unlocked; a PLL that still held its lock
  // would need two.
  EXPECT_EQ(StallsOf(bench, 10, seq), 1u);
}

TEST(PortPllDisable, ClockOffThenPllOffThenPowerOff) {
  PllBench bench(38400);
  TestDisplay display(DisplayTypeHdmi, DdiTypeB, DPLL1);
  ASSERT_EQ(PortPllConfiguration(&display, 148500), EFI_SUCCESS);
  // Trace position, time and event count are taken after the configuration, so what follows
  // describes the switch-off alone.
  uint64_t seq = bench.trace().NextSeq();
  uint64_t start = bench.platform.NowUs();
  size_t events = bench.machine().Events().All().size();
  ASSERT_EQ(PortPllDisable(&display), EFI_SUCCESS);

  EXPECT_EQ(bench.Peek(kDpll1Enable), 0u);
  // Bits 3:2 still name DPLL1 for DDI B. Only the clock-off bit has returned to its reset value.
  EXPECT_EQ(bench.Peek(kCfcr0), kCfcr0Reset | 0x4) << "the source stays, the clock is off";
  std::vector<uint32_t> writes;
  for (const sim::TraceEntry& entry : bench.trace().Since(seq)) {
    // Other writes are left out, so the list shows just the order of DDI clock, voltage requests
    // and PLL.
    if (entry.IsWrite() &&
        (entry.offset == kCfcr0 || entry.offset == kDpll1Enable || (entry.offset == kMailboxInterface))) {
      writes.push_back(entry.offset);
    }
  }
  // The enable register is written twice, first to clear the enable inside the raised voltage,
  // then to release the power after the voltage has come down. The DDI clock must go first,
  // because the model refuses to disable a PLL that still clocks a DDI.
  EXPECT_EQ(writes, (std::vector<uint32_t>{kCfcr0, kMailboxInterface, kDpll1Enable, kMailboxInterface, kDpll1Enable}));
  std::vector<std::string> after;
  for (size_t i = events; i < bench.machine().Events().All().size(); i++) {
    const sim::ModelEvent& event = bench.machine().Events().All()[i];
    after.push_back(event.model + ": " + event.event);
  }
  // The PLL goes off inside the voltage bracket; its power goes after.
  EXPECT_EQ(after,
            (std::vector<std::string>{"DDI B clock: off", "power controller: voltage request 0x3",
                                      "power controller: voltage granted 0x3", "DPLL1: disabled", "DPLL1: unlocked",
                                      "power controller: voltage request 0x0", "power controller: voltage granted 0x0",
                                      "DPLL1: power released", "DPLL1: unpowered"}));
  // Unlock after 15 us (checks at 10 and 20 us), power off after 70 us
  // (checks at 50 and 100 us).
  EXPECT_EQ(bench.platform.NowUs() - start, 120u);
  // The list covers the whole life of the bench. The first pair comes from the configuration, the
  // second from the switch-off: up to 3 before the PLL changes, then down to what is still needed.
  EXPECT_EQ(bench.VoltageLevels(), (std::vector<uint32_t>{3, 0, 3, 0}));
  bench.ExpectVoltageBracketsPllChanges();
}

TEST(PortPllDisable, SimulationModeDoesNotWait) {
  PllBench bench(38400, 1);
  TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
  ASSERT_EQ(PortPllConfiguration(&display, 270000), EFI_SUCCESS);
  uint64_t start = bench.platform.NowUs();
  ASSERT_EQ(PortPllDisable(&display), EFI_SUCCESS);
  // Neither the unlock wait nor the power wait may let time pass in this mode.
  EXPECT_EQ(bench.platform.NowUs(), start);
  EXPECT_EQ(bench.trace().WrittenValues(kDpll0Enable).back() & 0x88000000, 0u) << "enable and power request off";
  // The hardware follows in its own time.
  EXPECT_TRUE(bench.Pll("DPLL0").Locked());
  // Long enough for the unlock after 15 us and the power-off after 70 us, even one after the
  // other.
  bench.Wait(100);
  EXPECT_FALSE(bench.Pll("DPLL0").Locked());
  EXPECT_FALSE(bench.Pll("DPLL0").Powered());
  EXPECT_EQ(bench.Peek(kDpll0Enable), 0u);
}

TEST(PortPllDisable, WaitsThatTimeOut) {
  {
    PllBench bench(38400, 0, false);
    TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
    ASSERT_EQ(PortPllConfiguration(&display, 270000), EFI_SUCCESS);
    // Set after the configuration, so that the PLL comes up normally and the fault affects only
    // the switch-off.
    bench.Pll("DPLL0").fault = sim::pll::PllFault::NeverUnlocks;
    uint64_t start = bench.platform.NowUs();
    // Unlike the time-outs while switching on, this one is returned to the caller, and the
    // sequence stops here.
    EXPECT_EQ(PortPllDisable(&display), EFI_TIMEOUT);
    EXPECT_TRUE(bench.Logged("[EXCEPTION]:[PortPllDisable()]:Port PLL not unlocked "));
    // The unlock wait gives up after 22 stalls of 10 us, much sooner than the 500,100 us of the
    // power wait.
    EXPECT_EQ(bench.platform.NowUs() - start, 22u * 10u);
    // A PLL that is still locked may still need the raised voltage, so neither the voltage nor the
    // power is taken away.
    EXPECT_EQ(bench.VoltageLevels().back(), 3u) << "the voltage stays up";
    EXPECT_NE(bench.Peek(kDpll0Enable) & 0x08000000, 0u) << "the power stays on";
    EXPECT_TRUE(bench.machine().Faults().Empty());
  }
  {
    PllBench bench(38400, 0, false);
    TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
    ASSERT_EQ(PortPllConfiguration(&display, 270000), EFI_SUCCESS);
    bench.Pll("DPLL0").fault = sim::pll::PllFault::NeverPowersDown;
    uint64_t start = bench.platform.NowUs();
    EXPECT_EQ(PortPllDisable(&display), EFI_TIMEOUT);
    EXPECT_TRUE(bench.Logged("[WARNING]:[PortPllDisable()] :[Timeout occured during check of PLL power status.]"));
    // The unlock succeeds after two tests, 20 us, and then the power wait runs its full 10,002
    // rounds.
    EXPECT_EQ(bench.platform.NowUs() - start, 20u + 10002u * 50u);
    EXPECT_EQ(bench.VoltageLevels().back(), 0u) << "the voltage came down before the power-off";
  }
}

TEST(PortPllDisable, Failures) {
  {
    // An unknown PLL: the DDI clock is turned off all the same.
    PllBench bench;
    TestDisplay display(DisplayTypeDp, DdiTypeA, PLL_UNKNOWN);
    // Clears the clock-off bit by hand, so that the check below can tell a clock turned off from
    // one that was never on.
    bench.regs().Poke(kCfcr0, kCfcr0Reset & ~ClockOffBit(DdiTypeA));
    EXPECT_EQ(PortPllDisable(&display), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(bench.Logged("[ERROR]:[PortPllDisable()]:Unknown Port PLL is selected "));
    EXPECT_EQ(bench.Peek(kCfcr0), kCfcr0Reset);
    // The unknown PLL is rejected before any voltage is requested.
    EXPECT_TRUE(bench.VoltageLevels().empty());
  }
  {
    PllBench bench;
    TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
    ASSERT_EQ(PortPllConfiguration(&display, 270000), EFI_SUCCESS);
    // The power controller turns busy only now, so the configuration above succeeds and the
    // voltage request of the switch-off is what fails.
    bench.models().powerController->SetMode(sim::PowerControllerMode::Busy);
    EXPECT_EQ(PortPllDisable(&display), EFI_DEVICE_ERROR);
    EXPECT_TRUE(bench.Logged("[ERROR]:[PortPllDisable()]:[SetMaxVoltageLevel() has failed.]"));
    // Without the raised voltage the PLL must not be touched, so it keeps running. The DDI clock
    // is off all the same, since that step comes before the request.
    EXPECT_EQ(bench.Peek(kDpll0Enable), kRunning);
    EXPECT_EQ(bench.Peek(kCfcr0), kCfcr0Reset);
  }
  {
    PllBench bench;
    TestDisplay display(DisplayTypeMipi, DdiTypeMipiA, DPLL0);
    TurnOffDdiClock(&display);
    EXPECT_TRUE(bench.Logged("[EXCEPTION]:[TurnOffDdiClock()]:[Invalid DDi type.]"));
    // A MIPI DDI is turned away before the first register access, reads included.
    EXPECT_EQ(bench.trace().Size(), 0u);
  }
}

// Two DP displays in FLX mode share the FLX PLL: the first user switches it
// on, every user maps its own DDI, the last one switches it off.
TEST(FlxPll, SharedByTwoDisplays) {
  // Both ratios give a DCO of 8,100,000 kHz: 0x151 is 337 and the fraction 16384 / 32768, so 337.5
  // x 24,000; 421.875 x 19,200 for the other two, as 38.4 MHz is halved.
  const struct {
    uint32_t reference;
    uint32_t cfgcr0;
  } kReferences[] = {{24000, 0x01000151}, {19200, 0x01C001A5}, {38400, 0x01C001A5}};
  for (const auto& r : kReferences) {
    PllBench bench(r.reference);
    // Random contents in both configuration registers show whether the driver keeps the bits it
    // does not own.
    bench.regs().SeedGarbage(9, 0x164100, 0x164108);
    uint32_t seeded0 = bench.Peek(kFlxCfgcr0);
    uint32_t seeded1 = bench.Peek(kFlxCfgcr1);
    TestDisplay first(DisplayTypeDp, DdiTypeC, FLXPLL);
    TestDisplay second(DisplayTypeDp, DdiTypeE, FLXPLL);
    ASSERT_EQ(PortPllConfiguration(&first, 270000), EFI_SUCCESS);
    EXPECT_EQ(bench.Peek(kFlxEnable), kRunning);
    // Bits 31:26 must survive from the seed; ratio and fraction below them are replaced. In CFGCR1
    // bits 17:2 are replaced and the rest survives.
    EXPECT_EQ(bench.Peek(kFlxCfgcr0), (seeded0 & 0xFC000000) | r.cfgcr0) << r.reference;
    EXPECT_EQ(bench.Peek(kFlxCfgcr1), (seeded1 & ~0x3FFFCu) | 0x450) << r.reference;
    EXPECT_EQ(bench.Peek(kClockSelectC), 0xD0000000u);
    EXPECT_EQ(FlxPllUserCount, 1u);

    // The sum before the second user arrives. Since the PLL is already clocking DDI C, a second
    // round of writes would disturb a live display.
    size_t pllWrites = bench.trace().WriteCount(kFlxEnable) + bench.trace().WriteCount(kFlxCfgcr0) +
                       bench.trace().WriteCount(kFlxCfgcr1);
    ASSERT_EQ(PortPllConfiguration(&second, 810000), EFI_SUCCESS);
    EXPECT_EQ(bench.trace().WriteCount(kFlxEnable) + bench.trace().WriteCount(kFlxCfgcr0) +
                  bench.trace().WriteCount(kFlxCfgcr1),
              pllWrites);
    // The select of DDI E, two registers above that of DDI C. The rate is chosen here per DDI,
    // which is how one PLL serves 2.7 and 8.1 Gbit/s at once.
    EXPECT_EQ(bench.Peek(kClockSelectC + 8), 0xF0000000u);
    EXPECT_EQ(FlxPllUserCount, 2u);
    EXPECT_EQ(bench.plls.ClockOf(DdiTypeC).bitRateKbps, 2700000u);
    EXPECT_EQ(bench.plls.ClockOf(DdiTypeE).bitRateKbps, 8100000u);
    // For a shared PLL the read-back gives the highest rate among its DDIs, and the voltage level
    // below depends on it.
    EXPECT_EQ(GetClockBitRateFromEnabledPll(FLXPLL), 8100000u);
    EXPECT_EQ(bench.VoltageLevels().back(), 1u) << "8.1 Gbit/s needs level 1";

    // Releasing the first user turns off its own DDI clock and lowers the count, but leaves the
    // PLL to the other user.
    ASSERT_EQ(PortPllDisable(&first), EFI_SUCCESS);
    EXPECT_EQ(FlxPllUserCount, 1u);
    EXPECT_EQ(bench.Peek(kFlxEnable), kRunning) << "still used by DDI E";
    EXPECT_FALSE(bench.plls.ClockOf(DdiTypeC).on);
    EXPECT_TRUE(bench.plls.ClockOf(DdiTypeE).on);
    ASSERT_EQ(PortPllDisable(&second), EFI_SUCCESS);
    EXPECT_EQ(FlxPllUserCount, 0u);
    EXPECT_EQ(bench.Peek(kFlxEnable), 0u);
    // A single pass through the life of the PLL, although two displays were configured and two
    // disabled.
    EXPECT_EQ(bench.EventsOf("FLXPLL"),
              (std::vector<std::string>{"power requested", "powered", "enabled", "locked", "disabled", "unlocked",
                                        "power released", "unpowered"}));
    bench.ExpectVoltageBracketsPllChanges();
  }
}

TEST(FlxPll, ReleaseWithoutUserKeepsTheCountAtZero) {
  PllBench bench;
  TestDisplay display(DisplayTypeDp, DdiTypeD, FLXPLL);
  EXPECT_EQ(PortPllDisable(&display), EFI_SUCCESS);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[PortPllDisable()]:[FLX PLL released without a user.]"));
  // The count must stay at zero, or the next display would not pass for the first user and would
  // not switch the PLL on.
  EXPECT_EQ(FlxPllUserCount, 0u);
  // One write clears the enable and one releases the power.
  EXPECT_EQ(bench.trace().WriteCount(kFlxEnable), 2u) << "switched off as by a last user";
}

// The voltage level follows the fastest running PLL: above 5,940,000 kbit/s
// per lane it needs level 1 (CD clock 307 MHz needs 0).
TEST(PllVoltage, LevelFollowsTheBitRate) {
  struct Case {
    UINT32 type;
    UINT32 ddi;
    UINT32 pll;
    // Ten times this value is the rate that is compared: 594,000 gives exactly 5,940,000, which is
    // not above the limit and stays at level 0.
    uint32_t clock;
    uint32_t level;
  } cases[] = {
      {DisplayTypeDp, DdiTypeA, DPLL0, 810000, 1},         {DisplayTypeDp, DdiTypeB, DPLL1, 540000, 0},
      {DisplayTypeHdmi, DdiTypeA, DPLL0, 594000, 0},  // exactly 5,940,000
      {DisplayTypeDp, DdiTypeC, TC1_CLOCK_PLL, 810000, 1}, {DisplayTypeHdmi, DdiTypeD, TC2_CLOCK_PLL, 594000, 0},
  };
  for (const Case& c : cases) {
    PllBench bench(19200);
    TestDisplay display(c.type, c.ddi, c.pll);
    ASSERT_EQ(PortPllConfiguration(&display, c.clock), EFI_SUCCESS);
    ASSERT_EQ(PortPllDisable(&display), EFI_SUCCESS);
    // Configuration raises the level to 3 and then settles on what the rate needs. The switch-off
    // raises it again and ends at 0, because no PLL is left running.
    EXPECT_EQ(bench.VoltageLevels(), (std::vector<uint32_t>{3, c.level, 3, 0})) << c.clock;
    bench.ExpectVoltageBracketsPllChanges();
  }
}

// Read-back of PLLs earlier firmware left running (reference 19.2 MHz).
TEST(PllReadBack, PllsLeftRunningByFirmware) {
  struct Case {
    const char* name;
    uint32_t cfgcr0;
    uint32_t cfgcr1;
    // Bit 10 is the clock-off bit of DDI A, bit 12 that of DDI C, and the lowest bits name the
    // source of DDI A. So 0x00207800 clocks DDI A from DPLL0, 0x00207C00 clocks nothing, and
    // 0x00207802 names a source that does not exist.
    uint32_t cfcr0;
    // A PLL that clocks DDI A or B yields twice DCO / divider, 8,100,000 / 6 x 2 = 2,700,000;
    // otherwise the factor two is missing. Invalid divider codes yield 0.
    UINT32 bitRate;
    const char* line;
  } cases[] = {
      // DCO 421 x 19,200 + 28672 / 32768 x 19,200 = 8,100,000; P 3, K 2: divider 6.
      {"HbrOnDdiA", 421 | 28672 << 10, (2 << 4 | 2) << 2, 0x00207800, 2700000, nullptr},
      // Not clocking DDI A or B: a DSI clock, DCO / divider.
      {"Dsi", 421 | 28672 << 10, (2 << 4 | 2) << 2, 0x00207C00, 1350000, nullptr},
      // Bits outside the dividers, and a Q ratio while the Q divider is off, do not count.
      {"OtherBitsSet", 421 | 28672 << 10, (2 << 4 | 2) << 2 | 5 << 10 | 0x1, 0x00207800, 2700000, nullptr},
      // DDI C clocked (from its own PLL) does not make DPLL0 a DDI clock.
      {"DsiBesideTypeC", 421 | 28672 << 10, (2 << 4 | 2) << 2, 0x00206C00, 1350000, nullptr},
      // DCO 8,640,000; P 2, K 2, Q 2: divider 8.
      {"QDivider", 450, (2 << 4 | 1) << 2 | 2 << 10 | 0x200, 0x00207800, 2160000, nullptr},
      {"SourceInvalid", 421 | 28672 << 10, (2 << 4 | 2) << 2, 0x00207802, 1350000,
       "[ERROR]:[IsPllMappedToNonMipiDdi()]:[Invalid PLL is mapped to DDI]"},
      {"PCodeInvalid", 421, (1 << 4 | 3) << 2, 0x00207800, 0,
       "[EXCEPTION]:[GetDividerValuesFromEnabledPll()]:[PDiv Bits are Invalid] "},
      {"KCodeInvalid", 421, (3 << 4 | 1) << 2, 0x00207800, 0,
       "[EXCEPTION]:[GetDividerValuesFromEnabledPll()]:KDiv Bits are Invalid "},
  };
  for (const Case& c : cases) {
    PllBench bench(19200);
    bench.regs().Poke(kDpll0Cfgcr0, c.cfgcr0);
    bench.regs().Poke(kDpll0Cfgcr1, c.cfgcr1);
    bench.regs().Poke(kCfcr0, c.cfcr0);
    // Marked as running after its registers are filled, as RunningDpll-style set-ups need the
    // dividers in place first.
    bench.plls.SetRunningAtHandOver("DPLL0");
    EXPECT_EQ(IsPllAlreadyEnabled(DPLL0), 1u) << c.name;
    EXPECT_EQ(GetClockBitRateFromEnabledPll(DPLL0), c.bitRate) << c.name;
    // Rows without a message have nothing to look for.
    if (c.line != nullptr) {
      EXPECT_TRUE(bench.Logged(c.line)) << c.name;
    }
  }
}

TEST(PllReadBack, FlxPllByItsDdis) {
  PllBench bench(19200);
  bench.plls.SetRunningAtHandOver("FLXPLL");
  bench.plls.SetRunningAtHandOver("TC4_CLOCK_PLL");
  // DDI C at 5.4 and DDI E at 1.62 Gbit/s are the real users, so the answer is the larger,
  // 5,400,000. DDI F is clocked, but from its own PLL, and must not count.
  bench.plls.MapAtHandOver(DdiTypeC, "FLXPLL", 540000);
  bench.plls.MapAtHandOver(DdiTypeE, "FLXPLL", 162000);
  bench.plls.MapAtHandOver(DdiTypeF, "TC4_CLOCK_PLL");
  bench.regs().Poke(kClockSelectC + 4, 0xF0000000);  // DDI D selects 8.1 GHz but its clock is off
  EXPECT_EQ(GetClockBitRateFromEnabledPll(FLXPLL), 5400000u);
  // The log numbers the DDIs from A as 0, so 2 to 5 are C to F. The four lines show each outcome:
  // used, clock off, and clocked from elsewhere.
  EXPECT_TRUE(bench.Logged("[INFO]:[GetClockBitRateFromFLXDDI()]:[DDI 2 is used.]"));
  EXPECT_TRUE(bench.Logged("[INFO]:[GetClockBitRateFromFLXDDI()]:[DDI 3 not used.]"));
  EXPECT_TRUE(bench.Logged("[INFO]:[GetClockBitRateFromFLXDDI()]:[DDI 4 is used.]"));
  EXPECT_TRUE(bench.Logged("[INFO]:[GetClockBitRateFromFLXDDI()]:[DDI 5 not configured for FLX PLL.]"));
  EXPECT_EQ(GetClockBitRateFromEnabledPll(PLL_NONE), 0u);
  EXPECT_TRUE(bench.Logged("[ERROR]:[GetClockBitRateFromEnabledPll()]:Unknown Port PLL is selected "));
}

TEST(PllDump, OnlyCombosAndFlxAreDumped) {
  PllBench bench;
  // Only CFGCR0 is filled, so the dump must show this value and a zero for CFGCR1; swapped
  // registers would be noticed.
  bench.regs().Poke(kFlxCfgcr0, 0x01C001A5);
  TestDisplay flx(DisplayTypeDp, DdiTypeC, FLXPLL);
  DumpPortPllRegisters(&flx);
  EXPECT_TRUE(bench.Logged("=========== Dumping FLXPLL registers ==============="));
  EXPECT_TRUE(bench.Logged("PORT_PLL_CFG_CR0_REG   [0x  164100]: 0x01C001A5"));
  EXPECT_TRUE(bench.Logged("PORT_PLL_CFG_CR1_REG   [0x  164104]: 0x00000000"));
  TestDisplay typeC(DisplayTypeDp, DdiTypeC, TC1_CLOCK_PLL);
  DumpPortPllRegisters(&typeC);
  EXPECT_TRUE(bench.Logged(
      "[EXCEPTION]:[DumpPortPllRegisters()]:[MG PHY PLL registers are already dumped as part of enable.]"));
  // A Type-C PLL is turned away with a message before its enable register is read.
  EXPECT_EQ(bench.trace().ReadCount(kTc1Enable), 0u);
}

}  // namespace
