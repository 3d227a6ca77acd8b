// Combo PHY PLLs: the DP link-rate table, the divider search for HDMI, and
// the configuration sequence with its failures.
#include <gtest/gtest.h>

#include "gal/clock/PortPll.h"
#include "unit/pll/PllBench.h"

namespace {

using namespace pll_test;

// Every row of the DP table, checked against what the PLL makes of it: the
// simulated PHY computes the DCO from CFGCR0 and the reference and divides by
// P x Q x K, so a wrong row gives a wrong or no link rate.
TEST(DpLinkRateTable, EveryRowGivesItsLinkRate) {
  const uint32_t kRates[] = {540000, 270000, 162000, 324000, 216000, 432000, 648000, 810000};
  const uint32_t kReferences[] = {24000, 19200, 38400};
  for (uint32_t block = 0; block < 3; block++) {
    for (uint32_t row = 0; row < 8; row++) {
      uint32_t reference = kReferences[block];
      uint32_t rate = kRates[row];
      std::string name = std::to_string(reference) + "/" + std::to_string(rate);
      PllBench bench(reference);
      TestDisplay display(DisplayTypeDp, DdiTypeB, DPLL1);
      ASSERT_EQ(PortPllConfiguration(&display, rate), EFI_SUCCESS) << name;
      EXPECT_TRUE(
          bench.Logged("[INFO]:[ConfigureComboPhyPortPll ()]:[DP mode index for ref: " + std::to_string(reference) +
                       " Khz and Clock :" + std::to_string(rate) + " Khz: " + std::to_string(block * 8 + row) + "]"))
          << name;
      sim::DdiClock clock = bench.plls.ClockOf(DdiTypeB);
      EXPECT_TRUE(clock.on && clock.locked) << name;
      EXPECT_EQ(clock.pll, "DPLL1") << name;
      EXPECT_EQ(clock.bitRateKbps, rate * 10ull) << name;
      EXPECT_EQ(GetClockBitRateFromEnabledPll(DPLL1), rate * 10) << name;
      EXPECT_EQ(bench.Peek(kDpll1Cfgcr0) & 0x2000000, 0u) << name << ": no spread spectrum";
    }
  }
}

// HBR from a 38.4 MHz reference (row 17): integer 421, fraction 28672, P code
// 2, K code 2: CFGCR0 bits 25:0 = 28672 << 10 | 421 = 0x1C001A5, CFGCR1 bits
// 17:2 = (2 << 4 | 2) << 2 = 0x88.
TEST(DpLinkRateTable, HbrAt38400WithAndWithoutSpreadSpectrum) {
  struct Case {
    UINT32 type;
    UINT32 ddi;
    UINT32 pll;
    bool downspread;
    uint32_t cfgcr0;
  } cases[] = {
      {DisplayTypeDp, DdiTypeA, DPLL0, false, 0x1C001A5},
      {DisplayTypeDp, DdiTypeA, DPLL0, true, 0x3C001A5},
      {DisplayTypeEdp, DdiTypeB, DPLL1, false, 0x1C001A5},
      {DisplayTypeEdp, DdiTypeB, DPLL1, true, 0x3C001A5},
  };
  for (const Case& c : cases) {
    PllBench bench(38400);
    bench.regs().SeedGarbage(7, 0x164000, 0x164108);
    uint32_t cfgcr0 = c.pll == DPLL0 ? kDpll0Cfgcr0 : kDpll1Cfgcr0;
    uint32_t seeded0 = bench.Peek(cfgcr0);
    uint32_t seeded1 = bench.Peek(cfgcr0 + 4);
    TestDisplay display(c.type, c.ddi, c.pll);
    // eDP panels carry the flag as DownspreadSupported, external ports as DownspreadEnabled.
    display.efp.DownspreadEnabled = c.downspread;
    display.lfp.DownspreadSupported = c.downspread;
    ASSERT_EQ(PortPllConfiguration(&display, 270000), EFI_SUCCESS);
    EXPECT_EQ(bench.Peek(cfgcr0), (seeded0 & 0xFC000000) | c.cfgcr0);
    EXPECT_EQ(bench.Peek(cfgcr0 + 4), (seeded1 & ~0x3FFFCu) | 0x88);
    EXPECT_EQ(bench.plls.ClockOf(c.ddi).bitRateKbps, 2700000u);
  }
}

// The divider search for HDMI, values worked out by hand: AFE = 5 x clock;
// of the dividers d with 7,998,000 <= AFE x d <= 10,000,000 the one nearest
// 8,999,000 wins; DCO integer and fraction from ref' (19.2 MHz for a 38.4 MHz
// reference).
struct DividerCase {
  const char* name;
  uint32_t reference;
  uint32_t clock;
  uint32_t cfgcr0;  // bits 25:0
  uint32_t cfgcr1;  // bits 17:2
};

const DividerCase kDividerCases[] = {
    // AFE 742,500; only d = 12 in range (8,910,000): P 2, Q 3, K 2. 8,910,000 / 19,200 = 464
    // rem 1,200 -> fraction 1,200 x 32768 / 19,200 = 0x800. CFGCR1 (2 << 4 | 1) << 2 | 3 << 10 | 0x200.
    {"148500At19200", 19200, 148500, 0x0800 << 10 | 464, 0xE84},
    {"148500At38400", 38400, 148500, 0x0800 << 10 | 464, 0xE84},
    // 8,910,000 / 24,000 = 371 rem 6,000 -> 0x2000.
    {"148500At24000", 24000, 148500, 0x2000 << 10 | 371, 0xE84},
    // AFE 371,250: d = 24 only: P 2, Q 6, K 2.
    {"74250At24000", 24000, 74250, 0x2000 << 10 | 371, (2 << 4 | 1) << 2 | 6 << 10 | 0x200},
    // AFE 135,000: d 60..72 in range, 66 nearest (8,910,000): P 3, Q 11, K 2.
    {"27000At19200", 19200, 27000, 0x0800 << 10 | 464, (2 << 4 | 2) << 2 | 11 << 10 | 0x200},
    // AFE 2,970,000: d = 3 (8,910,000): P 3, Q 1, K 1; Q disabled.
    {"594000At19200", 19200, 594000, 0x0800 << 10 | 464, (1 << 4 | 2) << 2 | 1 << 10},
    // AFE 1,000,000: 9 beats 8 and 10 (9,000,000): P 3, K 3. 9,000,000 / 19,200 = 468 rem
    // 14,400 -> 0x6000.
    {"200000At19200", 19200, 200000, 0x6000 << 10 | 468, (4 << 4 | 2) << 2 | 1 << 10},
    // AFE 180,000: d = 50 (9,000,000): P 5, Q 5, K 2.
    {"36000At19200", 19200, 36000, 0x6000 << 10 | 468, (2 << 4 | 4) << 2 | 5 << 10 | 0x200},
    // AFE 643,000: d = 14 (9,002,000): P 7, Q 1, K 2. 9,002,000 / 19,200 = 468 rem 16,400 ->
    // 16,400 x 32768 / 19,200 = 27989.
    {"128600At19200", 19200, 128600, 27989u << 10 | 468, (2 << 4 | 8) << 2 | 1 << 10},
    // The window's ends are inside: AFE 3,999,000 x 2 = 7,998,000 (416 rem 10,800 -> 0x4800);
    // AFE 5,000,000 x 2 = 10,000,000 at 24 MHz (416 rem 16,000 -> 21845).
    {"LowestDco", 19200, 799800, 0x4800 << 10 | 416, (1 << 4 | 1) << 2 | 1 << 10},
    {"HighestDco", 24000, 1000000, 21845u << 10 | 416, (1 << 4 | 1) << 2 | 1 << 10},
};

class DividerSearch : public ::testing::TestWithParam<DividerCase> {};

TEST_P(DividerSearch, ProgramsTheNearestDivider) {
  const DividerCase& c = GetParam();
  PllBench bench(c.reference);
  bench.regs().SeedGarbage(3, 0x164000, 0x164108);
  uint32_t seeded0 = bench.Peek(kDpll0Cfgcr0);
  uint32_t seeded1 = bench.Peek(kDpll0Cfgcr1);
  TestDisplay display(DisplayTypeHdmi, DdiTypeA, DPLL0);
  display.efp.DownspreadEnabled = 1;  // never used for HDMI
  ASSERT_EQ(PortPllConfiguration(&display, c.clock), EFI_SUCCESS);
  EXPECT_EQ(bench.Peek(kDpll0Cfgcr0), (seeded0 & 0xFC000000) | c.cfgcr0);
  EXPECT_EQ(bench.Peek(kDpll0Cfgcr1), (seeded1 & ~0x3FFFCu) | c.cfgcr1);
  EXPECT_EQ(GetClockBitRateFromEnabledPll(DPLL0), c.clock * 10);
  sim::DdiClock clock = bench.plls.ClockOf(DdiTypeA);
  EXPECT_TRUE(clock.locked);
  // The fraction is truncated: the link runs at most 1 kbit/s slow.
  EXPECT_LE(clock.bitRateKbps, c.clock * 10ull);
  EXPECT_GE(clock.bitRateKbps + 1, c.clock * 10ull);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, DividerSearch, ::testing::ValuesIn(kDividerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DividerSearchLog, NamesReferenceAndDividers) {
  PllBench bench(38400);
  TestDisplay display(DisplayTypeDvi, DdiTypeA, DPLL0);
  ASSERT_EQ(PortPllConfiguration(&display, 148500), EFI_SUCCESS);
  EXPECT_TRUE(bench.Logged(
      "[INFO]:[CalculatePllDivisors()]:[Target clock frequency: 148500 KHz. Reference Frequency : 19200KHz]"));
  EXPECT_TRUE(bench.Logged(
      "[INFO]:[CalculatePllDivisors()]:[DCOInteger: 0x1d0. DCOFraction: 0x800. P-Div: 0x2. Q-Div: 0x3. K-Div: 0x2]"));
  EXPECT_TRUE(bench.Logged(
      "[INFO]:[ProgramDPllRegister()]:[DPLL programming register: 0x164004. Mask:0x   3fffc. Value 0x     e84] "));
}

TEST(DividerSearchLog, NoDividerJustOutsideTheWindow) {
  for (uint32_t clock : {799799u, 1000001u}) {
    PllBench bench(24000);
    TestDisplay display(DisplayTypeHdmi, DdiTypeA, DPLL0);
    EXPECT_EQ(PortPllConfiguration(&display, clock), EFI_INVALID_PARAMETER) << clock;
    EXPECT_TRUE(
        bench.Logged("[EXCEPTION]:[CalculatePllDivisors()]:[No good divider value found This is not expected]"));
    EXPECT_TRUE(bench.Logged("[ERROR]:[ConfigureComboPhyPortPll()]:[Unable to find divider values] "));
    EXPECT_TRUE(bench.Logged("[ERROR]:[PortPllConfiguration()]:[Failed to configure DPLL0 ]"));
    EXPECT_EQ(bench.trace().WriteCount(kDpll0Cfgcr0), 0u);
    EXPECT_EQ(bench.Peek(kDpll0Enable), kPowered) << "powered, not enabled";
    EXPECT_EQ(bench.Peek(kCfcr0), kCfcr0Reset);
    EXPECT_EQ(bench.VoltageLevels(), (std::vector<uint32_t>{3}));
  }
}

TEST(DividerValues, OnlyPAndKWithACode) {
  PllBench bench;
  bench.Pll("DPLL0");
  EXPECT_EQ(ConfigureDividerValues(4, 1, 1, kDpll0Cfgcr1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConfigureDividerValues(2, 1, 4, kDpll0Cfgcr1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[ConfigureDividerValues()]:Value of P divider is Invalid "), 2u);
  EXPECT_EQ(bench.trace().Size(), 0u);
}

// The whole sequence for DP HBR on DDI A from DPLL0: power, configure, enable,
// map, each waited for in virtual time, inside the voltage bracket.
TEST(ComboPllConfiguration, PowerConfigureEnableMap) {
  PllBench bench(38400);
  TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
  ASSERT_EQ(PortPllConfiguration(&display, 270000), EFI_SUCCESS);
  EXPECT_EQ(bench.Peek(kDpll0Enable), kRunning);
  EXPECT_EQ(bench.Peek(kCfcr0), kCfcr0Reset & ~ClockOffBit(DdiTypeA));

  std::vector<uint32_t> pllWrites;
  for (uint32_t offset : bench.trace().WrittenOffsets()) {
    if (offset == kDpll0Enable || offset == kDpll0Cfgcr0 || offset == kDpll0Cfgcr1 || offset == kCfcr0) {
      pllWrites.push_back(offset);
    }
  }
  EXPECT_EQ(pllWrites, (std::vector<uint32_t>{kDpll0Enable, kDpll0Cfgcr0, kDpll0Cfgcr1, kDpll0Enable, kCfcr0, kCfcr0}));
  EXPECT_EQ(bench.trace().WrittenValues(kDpll0Enable), (std::vector<uint64_t>{0x08000000, 0x8C000000}));
  // Every divider write is followed by its posting read.
  std::vector<sim::TraceEntry> entries = bench.trace().Entries();
  for (size_t i = 0; i + 1 < entries.size(); i++) {
    if (entries[i].IsWrite() && (entries[i].offset == kDpll0Cfgcr0 || entries[i].offset == kDpll0Cfgcr1)) {
      EXPECT_TRUE(entries[i + 1].IsRead() && entries[i + 1].offset == entries[i].offset)
          << std::hex << entries[i].offset;
    }
  }
  EXPECT_EQ(bench.EventsOf("DPLL0"), (std::vector<std::string>{"power requested", "powered", "enabled", "locked"}));
  EXPECT_EQ(bench.EventsOf("DDI A clock"), (std::vector<std::string>{"on from DPLL0"}));
  // Power after 70 us: checks at 50 and 100 us. Lock 120 us after that: checks
  // at 150, 200 and 250 us.
  size_t pollStalls = 0;
  for (const sim::TraceEntry& entry : bench.trace().Entries()) {
    pollStalls += entry.kind == sim::AccessKind::Stall && entry.value == 50 ? 1 : 0;
  }
  EXPECT_EQ(pollStalls, 5u);
  EXPECT_FALSE(bench.Logged("Timeout"));
  EXPECT_EQ(bench.VoltageLevels(), (std::vector<uint32_t>{3, 0}));
  bench.ExpectVoltageBracketsPllChanges();
  EXPECT_TRUE(bench.Logged("=========== Dumping DPLL0 registers ==============="));
  EXPECT_TRUE(bench.Logged("PORT_PLL_ENABLE_REG    [0x   46010]: 0xCC000000"));
  EXPECT_TRUE(bench.Logged("PORT_PLL_CFG_CR0_REG   [0x  164000]: 0x01C001A5"));
  EXPECT_TRUE(bench.Logged("PORT_PLL_CFG_CR1_REG   [0x  164004]: 0x00000088"));
  EXPECT_TRUE(bench.Logged("DPCLKA_CFCR0_REG       [0x  164280]: 0x00207800"));
  EXPECT_TRUE(bench.Logged("============= End of dumping ===================="));
}

TEST(ComboPllConfiguration, DdiBRunsFromDpll1) {
  PllBench bench(24000);
  TestDisplay display(DisplayTypeHdmi, DdiTypeB, DPLL1);
  ASSERT_EQ(PortPllConfiguration(&display, 148500), EFI_SUCCESS);
  EXPECT_EQ(bench.Peek(kCfcr0), (kCfcr0Reset & ~ClockOffBit(DdiTypeB)) | 0x4);
  EXPECT_EQ(bench.EventsOf("DDI B clock"), (std::vector<std::string>{"source DPLL1", "on from DPLL1"}));
  EXPECT_EQ(bench.Peek(kDpll0Enable), 0u);
}

// Simulation mode does not wait for the power state; the lock is still
// awaited.
TEST(ComboPllConfiguration, SimulationModeAwaitsOnlyTheLock) {
  PllBench bench(38400, 1);
  TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
  ASSERT_EQ(PortPllConfiguration(&display, 162000), EFI_SUCCESS);
  std::vector<sim::TraceEntry> entries = bench.trace().Entries();
  auto powerWrite = std::find_if(entries.begin(), entries.end(),
                                 [](const auto& e) { return e.IsWrite() && e.offset == kDpll0Enable; });
  ASSERT_NE(powerWrite, entries.end());
  EXPECT_TRUE((powerWrite + 1)->IsRead() && (powerWrite + 1)->offset == 0x51004) << "configuration follows at once";
  // Lock 120 us after the power state (70 us): checks at 50 .. 200 us.
  EXPECT_EQ(bench.ElapsedUs(), 200u);
  EXPECT_EQ(bench.Peek(kDpll0Enable), kRunning);
  bench.ExpectVoltageBracketsPllChanges();
}

TEST(ComboPllConfiguration, UnknownDpRate) {
  PllBench bench(19200);
  TestDisplay display(DisplayTypeEdp, DdiTypeA, DPLL0);
  EXPECT_EQ(PortPllConfiguration(&display, 300000), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bench.Logged(
      "[ERROR]:[ConfigureComboPhyPortPll ()]:[Unable to find DP mode index for ref: 19200 Khz and Clock :300000 Khz]"));
  EXPECT_TRUE(bench.Logged("[ERROR]:[PortPllConfiguration()]:[Failed to configure DPLL0 ]"));
  EXPECT_EQ(bench.Peek(kDpll0Enable), kPowered);
  EXPECT_EQ(bench.trace().WriteCount(kDpll0Cfgcr0) + bench.trace().WriteCount(kCfcr0), 0u);
}

// Nothing is touched, and the voltage is not raised, for a display whose PLL
// the sequence cannot serve.
TEST(ComboPllConfiguration, RefusesUnknownPllsBeforeAnyAccess) {
  for (UINT32 pll : {PLL_NONE, CDCLOCK_PLL, PLL_UNKNOWN, 42u}) {
    PllBench bench;
    TestDisplay display(DisplayTypeDp, DdiTypeA, pll);
    EXPECT_EQ(PortPllConfiguration(&display, 270000), EFI_INVALID_PARAMETER) << pll;
    EXPECT_TRUE(bench.Logged("[ERROR]:[PortPllConfiguration()]:Unknown Port PLL is selected "));
    EXPECT_EQ(bench.trace().Size(), 0u);
  }
  PllBench bench;
  TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
  display.device.PrivateData = nullptr;
  EXPECT_EQ(PortPllConfiguration(&display, 270000), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PortPllConfiguration(nullptr, 270000), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bench.trace().Size(), 0u);
}

// Other display types have no combo PHY PLL programming; the map needs a
// display to act on.
TEST(ComboPllConfiguration, StepsWithNothingToDo) {
  PllBench bench;
  TestDisplay mipi(DisplayTypeMipi, DdiTypeMipiA, DPLL0);
  EXPECT_EQ(ConfigureComboPhyPortPll(&mipi, 270000), EFI_SUCCESS);
  EXPECT_EQ(ConfigureComboPhyPortPll(nullptr, 270000), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bench.Logged("[ERROR]:[ConfigureComboPhyPortPll()]:[Invalid PLL.]"));
  EXPECT_EQ(MapDpllToDdi(nullptr, 270000), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bench.Logged("[ERROR]:[MapDpllToDdi()]:[Invalid display device.]"));
  PLL_DIVIDERS dividers;
  EXPECT_EQ(CalculatePllDivisors(nullptr, 148500, &dividers), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CalculatePllDivisors(&mipi, 148500, nullptr), EFI_INVALID_PARAMETER);
  TestDisplay none(DisplayTypeDp, DdiTypeA, PLL_NONE);
  PortPllPowerEnable(&none);
  PortPllEnable(&none);
  for (UINT32 pll : {PLL_NONE, CDCLOCK_PLL, PLL_UNKNOWN}) {
    EXPECT_EQ(IsPllAlreadyEnabled(pll), 0u);
  }
  EXPECT_EQ(bench.trace().Size(), 0u);
}

// Private data that holds only the engine resources is enough.
TEST(ComboPllConfiguration, ResourcesOnly) {
  PllBench bench(19200);
  TestDisplay display(DisplayTypeHdmi, DdiTypeA, DPLL0);
  display.device.PrivateDataSize = sizeof(GFX_RESOURCES);
  EXPECT_EQ(PortPllConfiguration(&display, 148500), EFI_SUCCESS);
  EXPECT_EQ(bench.Peek(kDpll0Cfgcr0), 0x0800u << 10 | 464);
}

TEST(ComboPllConfiguration, MaxVoltageRefused) {
  PllBench bench;
  bench.models().powerController->SetMode(sim::PowerControllerMode::Busy);
  TestDisplay display(DisplayTypeDp, DdiTypeA, DPLL0);
  EXPECT_EQ(PortPllConfiguration(&display, 270000), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[PortPllConfiguration()]:[SetMaxVoltageLevel() has failed.]"));
  EXPECT_EQ(bench.trace().ReadCount(kDpll0Enable) + bench.trace().WriteCount(kDpll0Enable), 0u);
}

// A PLL that cannot drive the display's DDI stays unmapped; the DDI clock
// stays off.
TEST(ComboPllConfiguration, PllThatCannotDriveTheDdi) {
  struct Case {
    UINT32 ddi;
    UINT32 pll;
    uint32_t clock;
    const char* line;
  } cases[] = {
      {DdiTypeC, DPLL0, 270000, "[EXCEPTION]:[MapDpllToDdi()]:[DPLL0 doesn't support selected DDI.]"},
      {DdiTypeMipiA, DPLL1, 270000, "[EXCEPTION]:[MapDpllToDdi()]:[DPLL0 doesn't support selected DDI.]"},
      {DdiTypeA, TC1_CLOCK_PLL, 270000, "[EXCEPTION]:[MapDpllToDdi()]:[Invalid DDI Type for FLX/MG PLL.]"},
      {DdiTypeD, TC1_CLOCK_PLL, 270000, "[EXCEPTION]:[MapDpllToDdi()]:[Invalid DDI Type for FLX/MG PLL.]"},
      {DdiTypeE, FLXPLL, 324000, "[EXCEPTION]:[MapDpllToDdi()]:[Invalid frequency for FLX PLL.]"},
  };
  for (const Case& c : cases) {
    PllBench bench;
    TestDisplay display(DisplayTypeDp, c.ddi, c.pll);
    EXPECT_EQ(PortPllConfiguration(&display, c.clock), EFI_INVALID_PARAMETER) << c.line;
    EXPECT_TRUE(bench.Logged(c.line)) << c.line;
    EXPECT_EQ(bench.Peek(kCfcr0), kCfcr0Reset) << c.line;
    for (uint32_t port = 0; port < 4; port++) {
      EXPECT_EQ(bench.Peek(kClockSelectC + 4 * port), 0u) << c.line;
    }
    // The voltage still comes down afterwards.
    EXPECT_EQ(bench.VoltageLevels().back(), 0u) << c.line;
  }
}

}  // namespace
