// The DP transport model: what each DDI sends, the FEC ready delay, and the
// sequences the hardware refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/machine/models/dp/DpTransportModel.h"

namespace {

using sim::DpLinkPattern;

// Drives DDI B's transport control register through simulated writes and checks the state, events
// and faults the model derives from them. Bench joins a machine, the transport model and a clock
// that moves only when a test advances it. The first test walks one long accepted sequence, so
// each step depends on the register value left by the step before. The second gives each refused
// write its own Bench, then shows that the same bits are accepted in the right order.
constexpr uint32_t kTpCtlB = 0x64140;
constexpr uint32_t kCfcr0 = 0x164280;
// A set bit stops the clock, which is why Bench pokes 0 to have them all running.
constexpr uint32_t kDdiBClockOff = 1u << 11;

// The machine must be declared before transports, because members are initialised in declaration
// order and the model is installed into it. The time lambdas capture this, so a Bench has to stay
// where it was built.
struct Bench {
  Bench() : transports(sim::InstallDpTransportModel(machine)) {
    // The lambda reads now at each call, so adding to b.now is enough to move the model's time.
    machine.AccessTrace().SetTimeSource([this] { return now; });
    machine.Events().SetStamps([this] { return now; }, [] { return 0; });
    machine.Registers().Poke(kCfcr0, 0);  // every DDI clock on
  }
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    for (const sim::ModelEvent& e : machine.Events().All()) {
      events.push_back(e.model + ": " + e.event);
    }
    return events;
  }
  std::vector<std::string> Rules() {
    std::vector<std::string> rules;
    for (const sim::Fault& fault : machine.Faults().All()) {
      rules.push_back(fault.what);
    }
    return rules;
  }

  sim::Machine machine;
  sim::DpTransports& transports;
  uint64_t now = 0;
};

TEST(TransportModel, PatternsEnableAndFecReadyAfterItsDelay) {
  Bench b;
  sim::RegisterFile& regs = b.machine.Registers();
  // Framing is chosen while the transport is still off; switching it after the enable bit is set
  // is refused, as RefusedSequences shows.
  regs.Write32(kTpCtlB, 0x00040000);  // enhanced framing, pattern 1
  regs.Write32(kTpCtlB, 0x80040000);  // enabled
  EXPECT_TRUE(b.transports.State(1).enabled);
  EXPECT_TRUE(b.transports.State(1).enhancedFraming);
  // The select field does not follow the pattern numbers: 0x100 is pattern 2, but 0x400 is pattern
  // 3. Pattern 1 comes last because it is already active, so every step is a real change and logs
  // one event.
  for (const auto& [select, pattern] :
       std::vector<std::pair<uint32_t, DpLinkPattern>>{{0x100, DpLinkPattern::Training2},
                                                       {0x400, DpLinkPattern::Training3},
                                                       {0x500, DpLinkPattern::Training4},
                                                       {0x200, DpLinkPattern::Idle},
                                                       {0x300, DpLinkPattern::Normal},
                                                       {0x000, DpLinkPattern::Training1}}) {
    regs.Write32(kTpCtlB, 0x80040000 | select);
    EXPECT_EQ(b.transports.State(1).pattern, pattern) << std::hex << select;
  }
  // Index 0 is another DDI, which must not react to DDI B's register.
  EXPECT_EQ(b.transports.State(0).pattern, DpLinkPattern::Training1);
  EXPECT_FALSE(b.transports.State(0).enabled);

  // FEC is switched with the transport off; ready follows 2 ms later, and
  // the bit cannot be written.
  regs.Write32(kTpCtlB, 0x00000000);
  // Writes FEC enable (0x40000000) together with the ready bit (0x10000000); only the enable bit
  // reads back.
  regs.Write32(kTpCtlB, 0x50000000);
  EXPECT_EQ(regs.Read32(kTpCtlB), 0x40000000u);
  // Time counts in microseconds: 1999 is one short of the 2 ms delay, and the next step reaches
  // exactly 2000.
  b.now += 1999;
  EXPECT_EQ(regs.Read32(kTpCtlB) & 0x10000000u, 0u);
  b.now += 1;
  EXPECT_EQ(regs.Read32(kTpCtlB), 0x50000000u);
  EXPECT_TRUE(b.transports.State(1).fecReady);
  regs.Write32(kTpCtlB, 0x00000000);
  EXPECT_EQ(regs.Read32(kTpCtlB), 0u);
  EXPECT_TRUE(b.Rules().empty());
  // The list is exact, so a repeated or extra event fails too. Switching enhanced framing leaves
  // no event of its own.
  EXPECT_EQ(b.Events(), (std::vector<std::string>{
                            "DDI B transport: enabled", "DDI B transport: pattern 2", "DDI B transport: pattern 3",
                            "DDI B transport: pattern 4", "DDI B transport: idle", "DDI B transport: normal",
                            "DDI B transport: pattern 1", "DDI B transport: disabled", "DDI B transport: FEC enabled",
                            "DDI B transport: FEC ready", "DDI B transport: FEC disabled"}));

  // A transport whose FEC never gets ready.
  b.transports.Behaviour(1).fecNeverReady = true;
  regs.Write32(kTpCtlB, 0x40000000);
  // Fifty times the normal delay of 2000.
  b.now += 100000;
  EXPECT_FALSE(b.transports.State(1).fecReady);
  EXPECT_THROW(b.transports.State(6), std::out_of_range);
}

TEST(TransportModel, RefusedSequences) {
  // setUp pokes the starting state without raising a fault, access makes the one write under test,
  // and rule is a fragment of the expected message.
  struct Case {
    const char* name;
    std::function<void(sim::RegisterFile&)> setUp, access;
    const char* rule;
  } cases[] = {
      {"pattern 6", [](sim::RegisterFile&) {}, [](sim::RegisterFile& r) { r.Write32(kTpCtlB, 0x600); },
       "pattern select 6 names no link pattern"},
      {"enabled without a clock", [](sim::RegisterFile& r) { r.Poke(kCfcr0, kDdiBClockOff); },
       [](sim::RegisterFile& r) { r.Write32(kTpCtlB, 0x80000000); }, "transport enabled while the DDI's clock is off"},
      {"enhanced framing while enabled", [](sim::RegisterFile& r) { r.Poke(kTpCtlB, 0x80000000); },
       [](sim::RegisterFile& r) { r.Write32(kTpCtlB, 0x80040000); },
       "FEC or enhanced framing switched while the transport is enabled"},
      {"FEC while enabled", [](sim::RegisterFile& r) { r.Poke(kTpCtlB, 0x80040000); },
       [](sim::RegisterFile& r) { r.Write32(kTpCtlB, 0xC0040000); },
       "FEC or enhanced framing switched while the transport is enabled"},
      {"reserved bit", [](sim::RegisterFile&) {}, [](sim::RegisterFile& r) { r.Write32(kTpCtlB, 0x00000001); },
       "reserved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Bench per case keeps the fault count below at exactly one.
    Bench b;
    c.setUp(b.machine.Registers());
    // Strict mode: the refused access throws.
    std::string what;
    // If nothing is thrown, what stays empty and the search for the rule fails the case.
    try {
      c.access(b.machine.Registers());
    } catch (const sim::StrictAccessError& error) {
      what = error.what();
    }
    EXPECT_NE(what.find(c.rule), std::string::npos) << what;
    // The fault is recorded as well as thrown.
    EXPECT_EQ(b.Rules().size(), 1u);
  }
  // With its clock on and the transport off, both may change.
  Bench b;
  // The first write sets FEC and framing with the transport off. The second adds only bit 31, so
  // neither setting changes at the moment of enabling.
  b.machine.Registers().Write32(kTpCtlB, 0x40040000);
  b.machine.Registers().Write32(kTpCtlB, 0xC0040000);
  EXPECT_TRUE(b.Rules().empty());
}

}  // namespace
