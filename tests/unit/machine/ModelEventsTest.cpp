/*
 * Tests the simulator's two diagnostic logs: the event log, which stamps records from several
 * models with one shared time source and answers questions about their order, and the fault log,
 * which words a broken sequence rule and throws once it is strict.
 */
#include "sim/machine/ModelEvents.h"

#include <gtest/gtest.h>

#include "sim/machine/Machine.h"

namespace sim {
namespace {

TEST(ModelEvents, OrderAcrossModelsAndStamps) {
  Machine machine;
  uint64_t now = 5;
  machine.AccessTrace().SetTimeSource([&now] { return now; });
  machine.Events().Record("power controller", "voltage request 0x3");
  now = 9;
  machine.Events().Record("DE PLL", "locked");
  machine.Events().Record("power controller", "voltage request 0x1");

  const ModelEventLog& log = machine.Events();
  EXPECT_TRUE(log.Before({"power controller", "voltage request"}, {"DE PLL", "locked"}));
  EXPECT_FALSE(log.Before({"DE PLL", "locked"}, {"power controller", "voltage request"}));
  EXPECT_FALSE(log.Before({"DE PLL", "unlocked"}, {}));  // never happened
  // FindLast gives a position counted from 0: the voltage requests are entries 0 and 2, with the
  // PLL lock between them at 1.
  EXPECT_EQ(log.FindLast({"power controller", "voltage request"}), 2u);
  EXPECT_EQ(log.Count({"", "voltage request"}), 2u);
  EXPECT_EQ(log.All()[1].timeUs, 9u);
  EXPECT_NE(log.Describe().find("t=9us"), std::string::npos);
}

TEST(ModelEvents, RuleViolationNamesRegisterAndRule) {
  FaultLog faults;
  faults.ReportRule(0x164000, "DPLL0_CFGCR0", "dividers written while the PLL is enabled");
  ASSERT_EQ(faults.Count(FaultKind::SequenceRule), 1u);
  EXPECT_EQ(faults.All()[0].what, "DPLL0_CFGCR0 (0x164000): dividers written while the PLL is enabled");
  // Strictness applies to later reports; the first one was merely recorded.
  faults.SetStrict(true);
  EXPECT_THROW(faults.ReportRule(0x164000, "DPLL0_CFGCR0", "again"), StrictAccessError);
}

}  // namespace
}  // namespace sim
