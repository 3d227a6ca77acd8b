// The PLL and DDI clock models refuse what the hardware refuses, so an order
// fault in the driver fails a test.
#include <gtest/gtest.h>

#include <functional>

#include "unit/pll/PllBench.h"

namespace {

using namespace pll_test;

// The low ten bits hold the whole ratio and the bits from 10 up its fraction in 1/32768 steps: 421
// x 19,200 = 8,083,200, plus 28672 / 32768 x 19,200 = 16,800.
constexpr uint32_t kValidCfgcr0 = 421 | 28672 << 10;  // DCO 8,100,000 kHz at 19.2 MHz
// The P code sits in bits 5:2 and the K code starts at bit 6. Code 2 means P 3 but K 2, so a code
// is not the divider itself.
constexpr uint32_t kValidCfgcr1 = (2 << 4 | 2) << 2;  // P 3, K 2

// Puts a PLL in the state earlier firmware would leave it in. The dividers go in before the PLL is
// marked as running, and CFGCR1 lies four bytes above CFGCR0. The name and the register must
// belong to the same PLL, as nothing here checks that they match.
void RunningDpll(PllBench& bench, const std::string& pll, uint32_t cfgcr0) {
  bench.regs().Poke(cfgcr0, kValidCfgcr0);
  bench.regs().Poke(cfgcr0 + 4, kValidCfgcr1);
  bench.plls.SetRunningAtHandOver(pll);
}

// One way to break a rule: setUp brings the hardware to a state where nothing else is wrong, then
// access makes the offending write.
struct RuleCase {
  const char* name;
  std::function<void(PllBench&)> setUp;
  std::function<void(sim::RegisterFile&)> access;  // through the CPU face
  // The complete list of reports in the order they arise, compared as a whole, so an extra report
  // fails the row too.
  std::vector<std::string> rules;
};

const RuleCase kRules[] = {
    {"ConfigWhileEnabled",
     [](PllBench& b) { RunningDpll(b, "DPLL0", kDpll0Cfgcr0); },
     [](sim::RegisterFile& r) { r.Write32(kDpll0Cfgcr0, kValidCfgcr0); },
     {"DPLL0_CFGCR0 (0x164000): configuration of DPLL0 written while the PLL is enabled (0xCC000000)"}},
    {"ConfigWhileUnpowered",
     [](PllBench&) {},
     [](sim::RegisterFile& r) { r.Write32(kDpll1Cfgcr1, kValidCfgcr1); },
     {"DPLL1_CFGCR1 (0x164084): configuration of DPLL1 written while the PLL is not powered"}},
    {"TypeCConfigWhileEnabled",
     [](PllBench& b) { b.plls.SetRunningAtHandOver("TC2_CLOCK_PLL"); },
     [](sim::RegisterFile& r) { r.Write32(MgBase(2) + 0xA00, 0); },
     {"MG_PLL_DIV0_PORT2 (0x169A00): configuration of TC2_CLOCK_PLL written while the PLL is enabled (0xCC000000)"}},
    {"EnableWithoutPower",
     [](PllBench& b) {
       // With valid dividers in place, the missing power bit is the one thing wrong with the
       // enable write.
       b.regs().Poke(kDpll0Cfgcr0, kValidCfgcr0);
       b.regs().Poke(kDpll0Cfgcr1, kValidCfgcr1);
     },
     [](sim::RegisterFile& r) { r.Write32(kDpll0Enable, 0x80000000); },
     {"DPLL0_ENABLE (0x46010): DPLL0 enabled without power (power enable bit 27 clear)"}},
    {"EnableWithInvalidDividers",
     [](PllBench& b) {
       // P code 3 stands for no divider. Bit 27 is already set below, so the write that adds bit
       // 31 cannot be refused for lack of power.
       b.regs().Poke(kDpll0Cfgcr1, 3u << 2);
       b.regs().Poke(kDpll0Enable, 0x0C000000);
     },
     [](sim::RegisterFile& r) { r.Write32(kDpll0Enable, 0x88000000); },
     {"DPLL0_ENABLE (0x46010): DPLL0 enabled with invalid configuration: P divider code 3"}},
    {"PowerOffWhileEnabled",
     [](PllBench& b) { RunningDpll(b, "DPLL1", kDpll1Cfgcr0); },
     [](sim::RegisterFile& r) { r.Write32(kDpll1Enable, 0x80000000); },
     {"DPLL1_ENABLE (0x46014): DPLL1 power removed while the PLL is enabled"}},
    {"DisableWhileClockingADdi",
     [](PllBench& b) {
       RunningDpll(b, "DPLL0", kDpll0Cfgcr0);
       b.plls.MapAtHandOver(DdiTypeA, "DPLL0");
     },
     [](sim::RegisterFile& r) { r.Write32(kDpll0Enable, 0x08000000); },
     {"DPLL0_ENABLE (0x46010): DPLL0 disabled while it clocks DDI A"}},
    {"ClockOnFromUnlockedPll",
     [](PllBench&) {},
     [](sim::RegisterFile& r) { r.Write32(kCfcr0, kCfcr0Reset & ~ClockOffBit(DdiTypeA)); },
     {"DPCLKA_CFCR0 (0x164280): DDI A clock turned on from DPLL0, which is not locked"}},
    {"ClockOnWithoutPll",
     [](PllBench&) {},
     [](sim::RegisterFile& r) { r.Write32(kCfcr0, kCfcr0Reset & ~ClockOffBit(DdiTypeD)); },
     {"DPCLKA_CFCR0 (0x164280): DDI D clock turned on without a PLL selected"}},
    {"SourceSwitchedWhileOn",
     [](PllBench& b) {
       // Both PLLs run, so the new source is a good one and the switch itself is what gets
       // refused. The 0x4 moves DDI B to DPLL1 while its clock-off bit stays clear.
       RunningDpll(b, "DPLL0", kDpll0Cfgcr0);
       RunningDpll(b, "DPLL1", kDpll1Cfgcr0);
       b.plls.MapAtHandOver(DdiTypeB, "DPLL0");
     },
     [](sim::RegisterFile& r) { r.Write32(kCfcr0, (kCfcr0Reset & ~ClockOffBit(DdiTypeB)) | 0x4); },
     {"DPCLKA_CFCR0 (0x164280): DDI B clock source switched while its clock is on"}},
    {"TypeCSelectSwitchedWhileOn",
     [](PllBench& b) {
       // The port's own PLL is selected by 0x80000000, so writing 0xC0000000 changes the source of
       // a live clock.
       b.plls.SetRunningAtHandOver("TC1_CLOCK_PLL");
       b.plls.MapAtHandOver(DdiTypeC, "TC1_CLOCK_PLL");
     },
     [](sim::RegisterFile& r) { r.Write32(kClockSelectC, 0xC0000000); },
     {"DDI_CLK_SEL_C (0x46108): DDI C clock source switched while its clock is on"}},
    {"ClockChangedWhileDdiEnabled",
     [](PllBench& b) {
       // DPLL0 is running, so turning on the DDI A clock would be legal if the DDI buffer were not
       // enabled.
       RunningDpll(b, "DPLL0", kDpll0Cfgcr0);
       b.regs().Poke(0x64000, 0x80000000);  // DDI_BUF_CTL A enabled
       b.regs().Poke(0x64300, 0x80000000);  // DDI_BUF_CTL D enabled
     },
     [](sim::RegisterFile& r) {
       // Two writes cover both kinds of clock register, the shared one for DDI A and the separate
       // select of DDI D. The reports must come in this order.
       r.Write32(kCfcr0, kCfcr0Reset & ~ClockOffBit(DdiTypeA));
       r.Write32(kClockSelectC + 4, 0x80000000);
     },
     {"DPCLKA_CFCR0 (0x164280): DDI A clock changed while the DDI is enabled (DDI_BUF_CTL bit 31)",
      "DDI_CLK_SEL_D (0x4610C): DDI D clock changed while the DDI is enabled (DDI_BUF_CTL bit 31)"}},
};

TEST(PllModelRules, EachRuleIsReported) {
  for (const RuleCase& c : kRules) {
    // The last argument turns strict mode off, so a broken rule is recorded and the test can read
    // its text instead of ending in an exception. A new bench for each row keeps reports from
    // leaking into the next.
    PllBench bench(19200, 0, false);
    c.setUp(bench);
    c.access(bench.regs());
    EXPECT_EQ(bench.RuleFaults(), c.rules) << c.name;
  }
}

TEST(PllModelRules, StrictModeStopsAtTheAccess) {
  PllBench bench(19200);
  EXPECT_THROW(bench.regs().Write32(kDpll1Enable, 0x80000000), sim::StrictAccessError);
  EXPECT_THROW(bench.regs().Write32(kDpll0Enable, 0x00000001), sim::StrictAccessError) << "reserved bit";
  EXPECT_THROW(bench.regs().Write32(kCfcr0, kCfcr0Reset | 0x10), sim::StrictAccessError) << "reserved bit";
  // The first write breaks a sequence rule, which is a different kind, so the two reserved-bit
  // writes alone are counted.
  EXPECT_EQ(bench.machine().Faults().Count(sim::FaultKind::ReservedBits), 2u);
}

// A DCO outside the PLL's range never locks; the hardware says why.
TEST(PllModelRules, DcoOutOfRangeNeverLocks) {
  PllBench bench(19200);
  // The fraction is zero, so the DCO is 100 x 19,200, far below the lower limit of 7,998,000 kHz.
  bench.regs().Poke(kDpll0Cfgcr0, 100);  // 1,920,000 kHz
  // The dividers are valid, so the enable write is accepted even in strict mode and the bad DCO
  // shows up as a missing lock.
  bench.regs().Poke(kDpll0Cfgcr1, kValidCfgcr1);
  // Power is requested first and given 100 us to arrive, because an enable without power would
  // throw here.
  bench.regs().Write32(kDpll0Enable, 0x08000000);
  bench.Wait(100);
  bench.regs().Write32(kDpll0Enable, 0x88000000);
  bench.Wait(1000);
  EXPECT_FALSE(bench.Pll("DPLL0").Locked());
  EXPECT_EQ(bench.EventsOf("DPLL0").back(), "cannot lock: DCO 1920000 kHz outside 7998000..10000000 kHz");
}

}  // namespace
