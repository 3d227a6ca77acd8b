// The Type-C PHY PLL: divider search, feedback divider, loop filter and
// spread spectrum for DP and HDMI clocks, and the bit rate read back.
#include <gtest/gtest.h>

#include <optional>

#include "gal/clock/PortPll.h"
#include "gal/clock/TypeCPhyPll.h"
#include "unit/pll/PllBench.h"

namespace {

using pll_test::MgBase;
using pll_test::PllBench;
using pll_test::TestDisplay;

constexpr uint32_t kRefClkIn = 0x92C;
constexpr uint32_t kHsClkCtl = 0x8D4;
constexpr uint32_t kCoreClkCtl1 = 0x8D8;
constexpr uint32_t kDiv0 = 0xA00;
constexpr uint32_t kDiv1 = 0xA04;
constexpr uint32_t kLf = 0xA08;
constexpr uint32_t kFracLock = 0xA0C;
constexpr uint32_t kSsc = 0xA10;
constexpr uint32_t kBias = 0xA14;
constexpr uint32_t kTdcColdst = 0xA18;

// Values recomputed by hand from the PLL's arithmetic (see each row).
struct MgCase {
  const char* name;
  uint32_t reference;
  UINT32 type;
  uint32_t clock;
  bool ssc;
  uint32_t hsClkCtl;  // bits 16:8
  uint32_t coreClk;   // bits 15:8
  uint32_t div0, div1, lf, fracLock, sscReg;
  std::optional<uint32_t> bias, tdcColdst;  // not written with a 38.4 MHz reference
  uint32_t bitRate;
  const char* lines[3];
};

const MgCase kCases[] = {
    // R 1,620,000: div1 5 x div2 2 x R / 2 = 8,100,000. M2 = 8,100,000 / 38,400 = 210 rem 36,000
    // (fraction 36,000 / 38,400 x 2^22 = 0x3C0000); gain 2e9 / 24.3e6 = 82; TDC (3,049,503 x 15) /
    // 576,000 = 79; trim 28, pulse width 1.
    {"Dp162At19200",
     19200,
     DisplayTypeDp,
     162000,
     false,
     0x0A200,
     0xA00,
     0x7C0000D2,
     0x11012,
     0x4F110804,
     0x55552,
     0x8001200,
     0xFF0A8C9C,
     0x8030007,
     1620000,
     {"[INFO]:[ConfigureMGPhyPortPll ()]: [Dco Value = 8100000 KHz for clock: 1620000 KHz, Reference: 19200 KHz, "
      "SSC: 0]",
      "[INFO]:[ConfigureMGPhyPortPll ()]: [Div 1 = 5 and Div 2: 2]",
      "[INFO]:[ConfigureMGPhyPortPll ()]: [M2 INT = 210, M2Rem: 0x8ca0, M2 frac: 0x3c0000 ]"}},
    // div1 7 and 5 never give exactly 8,100,000: 3 x 1 x 5,400,000 / 2. Spread spectrum: step
    // 210 x 48128 / 320000 = 31, length ceil(19200 / 2048) = 10.
    {"Dp540SscAt19200",
     19200,
     DisplayTypeDp,
     540000,
     true,
     0x01100,
     0x500,
     0x7C0000D2,
     0x11012,
     0x4F110804,
     0x55552,
     0x180A121F,
     0xFF0A8C9C,
     0x8030007,
     5400000,
     {"SSC: 1]", "[Div 1 = 3 and Div 2: 1]", nullptr}},
    // 2 x 1 x 8,100,000 / 2. M2 = 8,100,000 / 48,000 = 168 rem 36,000 (0x300000); TDC 63;
    // trim 25, pulse width 2.
    {"Dp810At24000",
     24000,
     DisplayTypeDp,
     810000,
     false,
     0x00100,
     0x500,
     0x700000A8,
     0x11012,
     0x3F110804,
     0x55552,
     0x8001200,
     0xFF0A8C99,
     0x8050007,
     8100000,
     {"[Div 1 = 2 and Div 2: 1]", "[M2 INT = 168, M2Rem: 0x8ca0, M2 frac: 0x300000 ]", nullptr}},
    // 3 x 2 x 2,700,000 / 2. M2 = 8,100,000 / 76,800 = 105 rem 36,000 (0x1E0000); reference
    // divider 2; TDC 39; bias and cold-start registers left alone.
    {"Dp270At38400",
     38400,
     DisplayTypeDp,
     270000,
     false,
     0x09200,
     0xA00,
     0x5E000069,
     0x21012,
     0x27110804,
     0x55552,
     0x8001200,
     std::nullopt,
     std::nullopt,
     2700000,
     {"[Div 1 = 3 and Div 2: 2]", "[M2 INT = 105, M2Rem: 0x8ca0, M2 frac: 0x1e0000 ]", nullptr}},
    // HDMI window 7,992,000..10,000,000: 3 x 4 x 1,485,000 / 2 = 8,910,000. M2 232 rem 1,200
    // (0x20000); gain 2e9 / 26.73e6 = 74.
    {"Hdmi148At19200",
     19200,
     DisplayTypeHdmi,
     148500,
     false,
     0x19400,
     0x500,
     0x420000E8,
     0x11012,
     0x4F110804,
     0x5554A,
     0x8001200,
     0xFF0A8C9C,
     0x8030007,
     1485000,
     {"[Dco Value = 8910000 KHz", "[Div 1 = 3 and Div 2: 4]", nullptr}},
    // 7 x 1 x 2,830,000 / 2 = 9,905,000: 9,905,000 / 38,400 = 257 does not fit, so M1 4:
    // 9,905,000 / 76,800 = 128 rem 74,600 (0x3E2AAA); gain 4e9 / 29.715e6 = 134; DCO above
    // 9 GHz: coefficients 5 and 10.
    {"Hdmi283At19200",
     19200,
     DisplayTypeHdmi,
     283000,
     false,
     0x13100,
     0x500,
     0x7E2AAA80,
     0x11014,
     0x4F110A05,
     0x55586,
     0x8001200,
     0xFF0A8C9C,
     0x8030007,
     2830000,
     {"[M2 INT = 128, M2Rem: 0x12368, M2 frac: 0x3e2aaa ]", nullptr, nullptr}},
};

class TypeCPll : public ::testing::TestWithParam<MgCase> {};

TEST_P(TypeCPll, ProgramsThePhyAndLocksAtTheRate) {
  const MgCase& c = GetParam();
  PllBench bench(c.reference);
  uint32_t base = MgBase(1);
  bench.regs().SeedGarbage(11, base, base + 0x1000);
  uint32_t seeded[0xA1C / 4 + 1];
  for (uint32_t reg = 0; reg <= 0xA18; reg += 4) {
    seeded[reg / 4] = bench.Peek(base + reg);
  }
  TestDisplay display(c.type, DdiTypeC, TC1_CLOCK_PLL);
  display.efp.DownspreadEnabled = c.ssc ? 1 : 0;
  ASSERT_EQ(PortPllConfiguration(&display, c.clock), EFI_SUCCESS);

  EXPECT_EQ(bench.Peek(base + kRefClkIn), (seeded[kRefClkIn / 4] & ~0x700u) | 0x100);
  EXPECT_EQ(bench.Peek(base + kHsClkCtl), (seeded[kHsClkCtl / 4] & ~0x1FF00u) | c.hsClkCtl);
  EXPECT_EQ(bench.Peek(base + kCoreClkCtl1), (seeded[kCoreClkCtl1 / 4] & ~0xFF00u) | c.coreClk);
  EXPECT_EQ(bench.Peek(base + kDiv0), c.div0);
  EXPECT_EQ(bench.Peek(base + kDiv1), c.div1);
  EXPECT_EQ(bench.Peek(base + kLf), c.lf);
  EXPECT_EQ(bench.Peek(base + kFracLock), c.fracLock);
  EXPECT_EQ(bench.Peek(base + kSsc), c.sscReg);
  EXPECT_EQ(bench.Peek(base + kBias), c.bias.value_or(seeded[kBias / 4]));
  EXPECT_EQ(bench.Peek(base + kTdcColdst), c.tdcColdst.value_or(seeded[kTdcColdst / 4] | 0x10000));
  for (const char* line : c.lines) {
    if (line != nullptr) {
      EXPECT_TRUE(bench.Logged(line)) << line;
    }
  }
  // The PHY's own view of what it was given, and the driver's read-back.
  sim::DdiClock clock = bench.plls.ClockOf(DdiTypeC);
  EXPECT_TRUE(clock.on && clock.locked);
  EXPECT_EQ(clock.pll, "TC1_CLOCK_PLL");
  EXPECT_EQ(clock.bitRateKbps, c.bitRate);
  EXPECT_EQ(GetClockBitRateFromEnabledPll(TC1_CLOCK_PLL), c.bitRate);
  EXPECT_EQ(bench.Peek(0x46108), 0x80000000u);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, TypeCPll, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TypeCPllWrites, OrderAndFinalReadBack) {
  for (uint32_t reference : {19200u, 38400u}) {
    PllBench bench(reference);
    TestDisplay display(DisplayTypeDp, DdiTypeE, TC3_CLOCK_PLL);
    uint32_t base = MgBase(3);
    ASSERT_EQ(PortPllConfiguration(&display, 162000), EFI_SUCCESS);
    std::vector<uint32_t> writes;
    for (uint32_t offset : bench.trace().WrittenOffsets()) {
      if (offset >= base && offset < base + 0x1000) {
        writes.push_back(offset - base);
      }
    }
    std::vector<uint32_t> expected = {kTdcColdst, kRefClkIn, kCoreClkCtl1, kHsClkCtl, kHsClkCtl, kHsClkCtl,
                                      kHsClkCtl,  kDiv0,     kDiv1,        kLf,       kFracLock, kSsc};
    if (reference != 38400) {
      expected.push_back(kBias);
      expected.push_back(kTdcColdst);
    }
    EXPECT_EQ(writes, expected) << reference;
    // From reset: bits 15:14, then bit 16 (DP: 0), the HS code of div1 5, div2 2.
    EXPECT_EQ(bench.trace().WrittenValues(base + kHsClkCtl), (std::vector<uint64_t>{0x8000, 0x8000, 0xA000, 0xA200}));
    // The posting read after the last write: cold-start bias, or SSC at 38.4 MHz.
    uint32_t posted = reference == 38400 ? kSsc : kTdcColdst;
    std::vector<sim::TraceEntry> entries = bench.trace().Entries();
    auto lastWrite = std::find_if(entries.rbegin(), entries.rend(), [&](const sim::TraceEntry& e) {
      return e.IsWrite() && e.offset >= base && e.offset < base + 0x1000;
    });
    ASSERT_NE(lastWrite, entries.rend());
    auto next = lastWrite.base();
    ASSERT_NE(next, entries.end());
    EXPECT_TRUE(next->IsRead() && next->offset == base + posted) << reference;
    EXPECT_TRUE(
        bench.Logged("[INFO]:[ConfigureMGPhyPortPll ()]: [MgClkTop2CoreClkCtl1Reg = 0x16a8d8,  Value = 0xa00]"));
    EXPECT_TRUE(bench.Logged(
        "[INFO]:[ConfigureMGPhyPortPll ()]: [------------End of dumpimg MGPHY port PLL regs--------------]"));
    EXPECT_EQ(bench.CountLogged("[INFO]:[ConfigureMGPhyPortPll ()]: [Mg"), 10u);
  }
}

TEST(TypeCPllWrites, NoDividerPairFailsAfterTheColdStartBit) {
  PllBench bench(19200);
  uint32_t base = MgBase(2);
  bench.regs().SeedGarbage(5, base, base + 0x1000);
  uint32_t before = bench.Peek(base + kTdcColdst);
  uint32_t hsClkCtl = bench.Peek(base + kHsClkCtl);
  TestDisplay display(DisplayTypeDp, DdiTypeD, TC2_CLOCK_PLL);
  // 216,000: div1 x div2 x 1,080,000 = 8,100,000 needs a product of 7.5.
  EXPECT_EQ(PortPllConfiguration(&display, 216000), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[ConfigureMGPhyPortPll ()]:[Unable to find valid divider values for Dco.]"));
  EXPECT_TRUE(bench.Logged("[ERROR]:[PortPllConfiguration()]:[Failed to configure TC2_CLOCK_PLL ]"));
  EXPECT_EQ(bench.Peek(base + kTdcColdst), before | 0x10000);
  EXPECT_EQ(bench.Peek(base + kHsClkCtl), hsClkCtl);
  EXPECT_EQ(bench.Peek(0x46034), pll_test::kPowered) << "powered, not enabled";
  EXPECT_NE(bench.Peek(pll_test::kCfcr0) & pll_test::ClockOffBit(DdiTypeD), 0u);
}

TEST(TypeCPllWrites, UnknownReferenceWritesNothing) {
  PllBench bench(19200);
  bench.regs().Poke(0x51004, 5u << 29);
  TestDisplay display(DisplayTypeHdmi, DdiTypeF, TC4_CLOCK_PLL);
  bench.Pll("TC4_CLOCK_PLL");  // exists
  EXPECT_EQ(PortPllConfiguration(&display, 148500), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[GetDssmReferenceFrequency()]:[Wrong Value of Reference frequency]"));
  for (uint32_t offset : bench.trace().WrittenOffsets()) {
    EXPECT_FALSE(offset >= MgBase(4) && offset < MgBase(4) + 0x1000) << std::hex << offset;
  }
}

TEST(TypeCPllWrites, OnlyTypeCPllsAreConfigured) {
  PllBench bench;
  TestDisplay display(DisplayTypeDp, DdiTypeC, DPLL0);
  EXPECT_EQ(ConfigureMGPhyPortPll(&display, 270000), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[ConfigureMGPhyPortPll()]:[Invalid PLL.]"));
  EXPECT_EQ(bench.trace().Size(), 0u);
  EXPECT_EQ(GetClockBitRateFromEnabledMGPhyPll(FLXPLL), 0u);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[GetClockBitRateFromEnabledMGPhyPll()]:[Invalid PLL.]"));
}

// A Type-C PHY PLL left running by earlier firmware (reference 19.2 MHz: M1 2,
// M2 210 + 0x3C0000 / 2^22, DCO 8,100,000 kHz), one case per port.
TEST(TypeCPllReadBack, PllLeftRunningByFirmware) {
  struct Case {
    uint32_t hsClkCtl;
    uint32_t bitRate;
  } cases[] = {
      {(3u << 12) | (0u << 8), 0},        // DS 0: no clock
      {(2u << 12) | (2u << 8), 1620000},  // HS 5, DS 2
      {(0u << 12) | (1u << 8), 8100000},  // HS 2, DS 1
      {(1u << 12) | (1u << 8), 5400000},  // HS 3, DS 1: 8,100,000 x 2 / 3
  };
  for (unsigned port = 1; port <= 4; port++) {
    const Case& c = cases[port - 1];
    PllBench bench(19200);
    uint32_t base = MgBase(port);
    bench.regs().Poke(base + kDiv1, 0x11012);
    bench.regs().Poke(base + kDiv0, 0x7C0000D2);
    bench.regs().Poke(base + kHsClkCtl, c.hsClkCtl);
    bench.plls.SetRunningAtHandOver("TC" + std::to_string(port) + "_CLOCK_PLL");
    EXPECT_EQ(GetClockBitRateFromEnabledPll(TC1_CLOCK_PLL + port - 1), c.bitRate) << port;
  }
}

}  // namespace
