// The DSI clock: DPLL0 or DPLL1 at the DSI bit rate, its routing to the DSI
// ports and the escape clock dividers, and switching it off.
#include <gtest/gtest.h>

#include "gal/clock/DsiClock.h"
#include "gal/clock/PortPll.h"
#include "unit/pll/PllBench.h"

namespace {

using namespace pll_test;

// Drives DsiClockConfiguration and DsiClockDisable against simulated PLLs and checks the result
// from three sides: final register values, the recorded access trace, and the PLL models' own view
// of rate and lock. The successful path is run per port layout from a table, and the same bench is
// then switched off, so its voltage requests accumulate over both halves. The remaining tests stop
// configuration at different stages to pin down how far the hardware was touched, and show that
// switching off carries on after a failed wait or a refused voltage request.
constexpr uint32_t kEscape[] = {0x6B090, 0x6B890, 0x162190, 0x6C190};

struct DsiCase {
  const char* name;
  UINT32 ddi;
  UINT32 pll;
  uint32_t dualLinkMode;
  // The reset value 0x00207C00 with the PLL selection added: 0x1 puts the first port on DPLL1, 0x4
  // the second, so dual link on DPLL1 ends in 0x5. The clock-off bits all stay set.
  uint32_t cfcr0;                 // DPCLKA_CFCR0 afterwards
  // Each port has a pair, 0x6B090 with 0x162190 or 0x6B890 with 0x6C190. The comparison is
  // order-sensitive: dual link writes the first register of both ports before either PHY copy.
  std::vector<uint32_t> escapes;  // escape divider registers written, in order
};

// 55,000 kHz x 24 bpp / 4 lanes = 330,000 kbit/s: AFE 330,000, d 28 (9,240,000)
// beats 30: P 2, Q 7, K 2; 9,240,000 / 19,200 = 481 rem 4,800 -> 0x2000.
// Escape clock divider ceil(330,000 / 20,000) = 17.
const DsiCase kCases[] = {
    {"MipiA", DdiTypeMipiA, DPLL0, 0, 0x00207C00, {0x6B090, 0x162190}},
    {"MipiC", DdiTypeMipiC, DPLL1, 0, 0x00207C04, {0x6B890, 0x6C190}},
    {"DualLink", DdiTypeMipiA, DPLL1, 1, 0x00207C05, {0x6B090, 0x6B890, 0x162190, 0x6C190}},
};

class DsiClock : public ::testing::TestWithParam<DsiCase> {};

TEST_P(DsiClock, PllAtTheBitRateAndEscapeDividers) {
  const DsiCase& c = GetParam();
  PllBench bench(38400);
  for (uint32_t offset : kEscape) {
    // The upper bits are a marker: a write that replaced the whole register instead of its low
    // divider field would lose 0xABCDE000.
    bench.regs().Poke(offset, 0xABCDE000);
  }
  TestDisplay display(DisplayTypeMipi, c.ddi, c.pll);
  // Each row expects the same dividers, so dual-link mode changes the routing and the escape
  // registers but not the 330,000 kbit/s PLL rate.
  display.SetDsi(55000, 24, 4, c.dualLinkMode);
  ASSERT_EQ(DsiClockConfiguration(&display), EFI_SUCCESS);

  uint32_t cfgcr0 = c.pll == DPLL0 ? kDpll0Cfgcr0 : kDpll1Cfgcr0;
  EXPECT_EQ(bench.Peek(cfgcr0), 0x2000u << 10 | 481);
  // K code 2 and P code 1 give 0x84, Q 7 gives 0x1C00 and 0x200 enables Q, together 0x1E84. The
  // whole register can be compared because it was not seeded beforehand.
  EXPECT_EQ(bench.Peek(cfgcr0 + 4), (2u << 4 | 1) << 2 | 7 << 10 | 0x200);
  EXPECT_EQ(bench.Peek(c.pll == DPLL0 ? kDpll0Enable : kDpll1Enable), kRunning);
  EXPECT_EQ(bench.Peek(kCfcr0), c.cfcr0);
  std::vector<uint32_t> escapes;
  for (uint32_t offset : bench.trace().WrittenOffsets()) {
    if (std::find(std::begin(kEscape), std::end(kEscape), offset) != std::end(kEscape)) {
      escapes.push_back(offset);
    }
  }
  EXPECT_EQ(escapes, c.escapes);
  for (uint32_t offset : kEscape) {
    bool written = std::find(c.escapes.begin(), c.escapes.end(), offset) != c.escapes.end();
    // Divider 17 is 0x11 in the low bits.
    EXPECT_EQ(bench.Peek(offset), written ? 0xABCDE011 : 0xABCDE000) << std::hex << offset;
  }
  // The PHY copies are read back once more after the posting reads.
  for (uint32_t phy : {0x162190u, 0x6C190u}) {
    bool written = std::find(c.escapes.begin(), c.escapes.end(), phy) != c.escapes.end();
    // Three reads are the one before the modification, the posting read and the extra read-back.
    // Peek leaves no trace entry, so the loop above does not disturb the count.
    EXPECT_EQ(bench.trace().ReadCount(phy), written ? 3u : 0u) << std::hex << phy;
  }
  // The DSI ports take the PLL output itself.
  EXPECT_EQ(bench.plls.DsiBitRateKbps(c.ddi == DdiTypeMipiC ? 1 : 0), 330000u);
  // 9,240,000 / 28 = 330,000, without the doubling seen for HDMI, where a PLL output of 742,500 is
  // reported as 1,485,000.
  EXPECT_EQ(GetClockBitRateFromEnabledPll(c.pll), 330000u);
  EXPECT_TRUE(bench.Logged("[INFO]:[DsiClockConfiguration()]:[Mipi Port Bit Rate = 330000 ]"));
  EXPECT_EQ(bench.VoltageLevels(), (std::vector<uint32_t>{3, 0}));
  bench.ExpectVoltageBracketsPllChanges();

  uint64_t start = bench.platform.NowUs();
  DsiClockDisable(&display);
  EXPECT_EQ(bench.Peek(c.pll == DPLL0 ? kDpll0Enable : kDpll1Enable), 0u);
  EXPECT_EQ(bench.Peek(kCfcr0), c.cfcr0) << "the DDI clock bits stay";
  // Virtual time spent in the disable alone, since the start is taken after configuration.
  EXPECT_EQ(bench.platform.NowUs() - start, 20u + 100u);
  // Disabling makes its own pair of requests, maximum then lowest; the first pair is left from
  // configuration.
  EXPECT_EQ(bench.VoltageLevels(), (std::vector<uint32_t>{3, 0, 3, 0}));
  bench.ExpectVoltageBracketsPllChanges();
}

INSTANTIATE_TEST_SUITE_P(Ports, DsiClock, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DsiClockConfiguration, EscapeDividerLimit) {
  PllBench bench(19200);
  TestDisplay display(DisplayTypeMipi, DdiTypeMipiA, DPLL0);
  // 40,000 x 24 / 3 = 320,000, and 320,000 / 20,000 is exactly 16, which is refused, while the 17
  // of the cases above is accepted.
  display.SetDsi(40000, 24, 3);  // 320,000 kbit/s: divider 16
  EXPECT_EQ(DsiClockConfiguration(&display), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bench.Logged("[ERROR]:[DsiClockConfiguration()]:[Mipi TxEscapteClockDivider exceeded boundary limits]"));
  EXPECT_TRUE(bench.Logged("=========== Dumping DPLL0 registers ==============="));
  // The power request comes before the divider check, so a refusal leaves the PLL powered but
  // never enabled.
  EXPECT_EQ(bench.Peek(kDpll0Enable), kPowered);
  for (uint32_t offset : kEscape) {
    EXPECT_EQ(bench.trace().WriteCount(offset), 0u);
  }
  // The limit is checked before the voltage is raised, so there is no request to undo.
  EXPECT_TRUE(bench.VoltageLevels().empty());
}

TEST(DsiClockConfiguration, Failures) {
  struct Case {
    const char* name;
    UINT32 ddi;
    UINT32 pll;
    bool config;
    uint32_t pixelClock;
    EFI_STATUS status;
    const char* line;
    // True when the failure comes after the PLL was powered: the register dump is then logged and
    // the PLL stays powered. False when the PLL or port is rejected before any register access.
    bool touchesPll;
  } cases[] = {
      {"NoMipiConfig", DdiTypeMipiA, DPLL0, false, 55000, EFI_INVALID_PARAMETER,
       "[ERROR]:[DsiClockConfiguration()]:[MipiDsiGetBitRate() failed.]", true},
      // 250,000 x 24 / 1 lane = 6,000,000: every divider puts the DCO above 10 GHz.
      {"NoDivider", DdiTypeMipiC, DPLL1, true, 250000, EFI_INVALID_PARAMETER,
       "[ERROR]:[DsiClockConfiguration()]:[CalculatePllDivisors() failed.]", true},
      {"TypeCPll", DdiTypeMipiA, TC1_CLOCK_PLL, true, 55000, EFI_INVALID_PARAMETER,
       "[ERROR]:[DsiClockConfiguration()]:[Invalid PLL.]", false},
      {"NotADsiPort", DdiTypeA, DPLL0, true, 55000, EFI_INVALID_PARAMETER,
       "[ERROR]:[DsiClockConfiguration()]:[Invalid DSI port.]", false},
  };
  for (const Case& c : cases) {
    PllBench bench;
    TestDisplay display(DisplayTypeMipi, c.ddi, c.pll);
    // The pixel clock also selects the lane count: only the NoDivider row gets one lane. With four
    // lanes its rate would be 1,500,000, and 1,500,000 x 6 = 9,000,000 lies inside the DCO window,
    // so the row would no longer fail.
    display.SetDsi(c.pixelClock, 24, c.pixelClock == 250000 ? 1 : 4);
    if (!c.config) {
      display.lfp.MipiConfig = nullptr;
    }
    EXPECT_EQ(DsiClockConfiguration(&display), c.status) << c.name;
    EXPECT_TRUE(bench.Logged(c.line)) << c.name;
    EXPECT_EQ(bench.Logged("=========== Dumping"), c.touchesPll) << c.name;
    if (c.touchesPll) {
      EXPECT_EQ(bench.Peek(c.pll == DPLL0 ? kDpll0Enable : kDpll1Enable), kPowered) << c.name;
    } else {
      EXPECT_EQ(bench.trace().Size(), 0u) << c.name;
    }
    EXPECT_EQ(bench.Peek(kCfcr0), kCfcr0Reset) << c.name;
  }
  PllBench bench;
  TestDisplay display(DisplayTypeMipi, DdiTypeMipiA, DPLL0);
  display.SetDsi(55000, 24, 4);
  // Here the voltage is raised only after the dividers are programmed, unlike
  // PortPllConfiguration, which asks for it before touching the enable register.
  bench.models().powerController->SetMode(sim::PowerControllerMode::Busy);
  EXPECT_EQ(DsiClockConfiguration(&display), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[DsiClockConfiguration()]:[SetMaxVoltageLevel() has failed.]"));
  EXPECT_EQ(bench.Peek(kDpll0Enable), kPowered) << "configured, not enabled";
}

TEST(DsiClockDisable, GoesOnThroughEveryFailure) {
  struct Case {
    const char* name;
    sim::pll::PllFault fault;
    bool busyMailbox;
    const char* line;
    // The enable register after the disable. 0x04000000 is the power state bit alone, which stays
    // set when the PLL never powers down even though the request was withdrawn.
    uint32_t enableAfter;
  } cases[] = {
      {"NeverUnlocks", sim::pll::PllFault::NeverUnlocks, false,
       "[EXCEPTION]:[DsiClockDisable()]:[Port PLL not unlocked]", 0},
      {"NeverPowersDown", sim::pll::PllFault::NeverPowersDown, false,
       "[WARNING]:[DsiClockDisable()] :[Timeout occured during check of PLL power status.]", 0x04000000},
      {"MaxVoltageRefused", sim::pll::PllFault::None, true,
       "[ERROR]:[DsiClockDisable()]:[SetMaxVoltageLevel() has failed.]", 0},
  };
  for (const Case& c : cases) {
    PllBench bench(38400, 0, false);
    TestDisplay display(DisplayTypeMipi, DdiTypeMipiA, DPLL0);
    display.SetDsi(55000, 24, 4);
    ASSERT_EQ(DsiClockConfiguration(&display), EFI_SUCCESS);
    // The fault and the busy mailbox are set only after configuration has succeeded, because
    // configuration itself needs the mailbox to raise the voltage.
    bench.Pll("DPLL0").fault = c.fault;
    if (c.busyMailbox) {
      bench.models().powerController->SetMode(sim::PowerControllerMode::Busy);
    }
    DsiClockDisable(&display);
    EXPECT_TRUE(bench.Logged(c.line)) << c.name;
    EXPECT_EQ(bench.Peek(kDpll0Enable), c.enableAfter) << c.name << ": enable and power request cleared";
    // Two writes come from configuration (power request, enable) and two from the disable, so
    // neither clearing step is skipped after a failure.
    EXPECT_EQ(bench.trace().WrittenValues(kDpll0Enable).size(), 4u) << c.name;
  }
  PllBench bench;
  // FLXPLL cannot serve DSI, so the disable returns before any access, including the voltage
  // request.
  TestDisplay display(DisplayTypeMipi, DdiTypeMipiA, FLXPLL);
  DsiClockDisable(&display);
  EXPECT_TRUE(bench.Logged("[ERROR]:[DsiClockDisable()]:Unknown Port PLL is selected "));
  EXPECT_EQ(bench.trace().Size(), 0u);
}

TEST(DsiClockDisable, SimulationModeDoesNotWait) {
  PllBench bench(38400, 1);
  TestDisplay display(DisplayTypeMipi, DdiTypeMipiC, DPLL1);
  display.SetDsi(55000, 24, 4);
  ASSERT_EQ(DsiClockConfiguration(&display), EFI_SUCCESS);
  uint64_t start = bench.platform.NowUs();
  DsiClockDisable(&display);
  EXPECT_EQ(bench.platform.NowUs(), start);
  // Tests the last value written, not the register: 0x88000000 covers the enable and power request
  // bits, while the lock and power state bits may still be set because nothing waited for them.
  EXPECT_EQ(bench.trace().WrittenValues(kDpll1Enable).back() & 0x88000000, 0u);
}

}  // namespace
