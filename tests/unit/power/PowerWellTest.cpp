// Power wells, DDI IO and AUX IO power against the engine models.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "display/DisplayDevice.h"
#include "gal/core/GfxMmio.h"
#include "gal/power/PowerWell.h"
#include "unit/engine/EnginePlatform.h"

namespace {

using engine_test::EnginePlatform;

// In these three registers each unit owns a pair of neighbouring bits: the even bit is the state
// the hardware reports, and the odd bit above it is the request the driver writes. Well 1 is thus
// state 0x1 and request 0x2, and well 3 is state 0x10 and request 0x20.
constexpr uint32_t kWells = 0x45400;
constexpr uint32_t kAux = 0x45440;
constexpr uint32_t kDdi = 0x45450;

// Lists the reference counts of wells 1 to 4 in order. The array is indexed by well number, so
// entry 0 is left out.
std::vector<uint16_t> WellCounts() {
  return {PowerWellRefCount[1], PowerWellRefCount[2], PowerWellRefCount[3], PowerWellRefCount[4]};
}

// Yields the values in the order they were written, which lets a test check the sequence of
// requests and not just the final register.
std::vector<uint64_t> WellWrites(EnginePlatform& bench) { return bench.trace().WrittenValues(kWells); }

TEST(PowerWells, Well3FromZeroAndBack) {
  EnginePlatform bench;
  // Each request is a read-modify-write, so a written value contains the state bits that are
  // already up: 0x2, then 0x3 | 0x8 = 0xB, then 0xF | 0x20 = 0x2F.
  ASSERT_EQ(EnablePowerWell3(), EFI_SUCCESS);
  // Wells 1, 2, 3 are requested in that order, each after the one below is up.
  EXPECT_EQ(WellWrites(bench), (std::vector<uint64_t>{0x2, 0xB, 0x2F}));
  // The last write was 0x2F; the model itself added state bit 0x10 when well 3 came up.
  EXPECT_EQ(bench.Peek(kWells), 0x3Fu);
  EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{1, 1, 1, 0}));

  // A nested enable and disable moves the counts from 1 to 2 and back without touching the
  // register. The hardware is switched when a count leaves zero or returns to it.
  size_t writes = bench.trace().WriteCount(kWells);
  ASSERT_EQ(EnablePowerWell3(), EFI_SUCCESS);
  EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{2, 2, 2, 0}));
  ASSERT_EQ(DisablePowerWell3(), EFI_SUCCESS);
  EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{1, 1, 1, 0}));
  EXPECT_EQ(bench.trace().WriteCount(kWells), writes);

  ASSERT_EQ(DisablePowerWell3(), EFI_SUCCESS);
  EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{0, 0, 0, 0}));
  EXPECT_EQ(bench.Peek(kWells), 0u);
  // Request bits 5, 3 and 1 are cleared in that order; each after the state
  // of the well above read 0.
  std::vector<uint64_t> all = WellWrites(bench);
  // The nested pair wrote nothing, so the writes from this index on belong to the final disable:
  // 0x3F & ~0x20 = 0x1F, then 0x0F & ~0x8 = 0x07, then 0x03 & ~0x2 = 0x01.
  std::vector<uint64_t> releases(all.begin() + static_cast<long>(writes), all.end());
  EXPECT_EQ(releases, (std::vector<uint64_t>{0x1F, 0x07, 0x01}));
}

TEST(PowerWells, EachWellComesUpAfterTheOneBelowAndGoesOffBeforeIt) {
  EnginePlatform bench;
  ASSERT_EQ(EnablePowerWell3(), EFI_SUCCESS);
  ASSERT_EQ(DisablePowerWell3(), EFI_SUCCESS);
  const sim::ModelEventLog& events = bench.machine().Events();
  // Covers the pairs 1-2 and 2-3. On the way up the lower well must be acknowledged before the
  // upper one is requested; on the way down the upper one must be off before the lower one is
  // released.
  for (int well = 1; well < 3; well++) {
    std::string lower = "power well " + std::to_string(well);
    std::string upper = "power well " + std::to_string(well + 1);
    EXPECT_TRUE(events.Before({lower, "acknowledged"}, {upper, "requested"})) << events.Describe();
    EXPECT_LT(*events.Find({upper, "off"}), *events.Find({lower, "released"})) << events.Describe();
  }
}

// Sequences the power hardware refuses, each made by hand on top of correct
// calls; the strict machine stops at the offending access and names the rule.
TEST(PowerRules, SequencesTheHardwareRefuses) {
  // A sequence is run for the access it ends in, so the status of its setup calls is not looked
  // at. The rule is matched as a substring of the error text.
  struct Case {
    const char* name;
    std::function<void()> sequence;
    const char* rule;
  } cases[] = {
      {"well 1 under well 2",
       [] {
         EnablePowerWell2();
         // EnablePowerWell2 has also brought up well 1. Clearing request bit 0x2 by hand bypasses
         // the driver's reference counts.
         GfxMmioAnd32(kWells, ~0x2u);
       },
       "power well 1 switched off while power well 2"},
      {"well 2 before well 3 is off",
       [] {
         EnablePowerWell3();
         GfxMmioAnd32(kWells, ~0x20u);
         // The request of well 3 is gone, but nobody has waited for its state bit to fall, so
         // releasing well 2 straight away comes too early.
         GfxMmioAnd32(kWells, ~0x8u);
       },
       "power well 2 switched off while power well 3"},
      {"well 3 under AUX C",
       [] {
         // The first argument selects the AUX channel: 0x10 is B, 0x20 is C and 0x40 is A. The
         // call brings up the wells the channel depends on: well 1 for A, wells 1 to 3 for B and
         // C.
         EnableAuxIOPower(0x20, TC_PORT_STATE_NONE);
         GfxMmioAnd32(kWells, ~0x20u);
       },
       "power well 3 switched off while AUX IO C"},
      {"well 1 under AUX A",
       [] {
         EnableAuxIOPower(0x40, TC_PORT_STATE_NONE);
         GfxMmioAnd32(kWells, ~0x2u);
       },
       "power well 1 switched off while AUX IO A"},
      {"well 3 before AUX B settled",
       [] {
         EnableAuxIOPower(0x10, TC_PORT_STATE_NONE);
         // The lane has to go off first, otherwise the rule about releasing a channel with its
         // lane still enabled would end the sequence too soon. Releasing the well right after the
         // AUX request then leaves the channel no time to switch off.
         GfxMmioAnd32(0x6C030, ~0x1u);
         GfxMmioAnd32(kAux, ~0x8u);
         DisablePowerWell3();
       },
       "power well 3 switched off while AUX IO B"},
      {"well 1 under DDI IO A",
       [] {
         EnablePowerWell1();
         EnableDdiIOPower(DdiTypeA);
         GfxMmioAnd32(kWells, ~0x2u);
       },
       "power well 1 switched off while DDI IO A"},
      {"DBUF without well 1", [] { GfxMmioOr32(0x45008, 0x80000000); },
       "DBUF slice 1 requested while power well 1 is not up"},
      {"DDI IO C without well 3",
       [] {
         EnablePowerWell1();
         // Well 1 is enough for DDI IO A, as the case further up shows, but the Type-C port needs
         // well 3.
         EnableDdiIOPower(DdiTypeC);
       },
       "DDI IO C requested while power well 3 is not up"},
      {"AUX D without well 3",
       [] {
         EnablePowerWell2();
         // The request bit of AUX D is written directly, since EnableAuxIOPower switches on wells
         // by itself.
         GfxMmioOr32(kAux, 0x80);
       },
       "AUX IO D requested while power well 3 is not up"},
      {"AUX A released with its lane on",
       [] {
         EnableAuxIOPower(0x40, TC_PORT_STATE_NONE);
         // EnableAuxIOPower left the lane of channel A enabled, so dropping request bit 0x2 now
         // breaks the release order, which is lane first and channel second.
         GfxMmioAnd32(kAux, ~0x2u);
       },
       "AUX IO A released while its combo PHY AUX lane is still enabled"},
      {"AUX lane before its channel",
       [] {
         EnablePowerWell1();
         // The same dependency on the way up: bit 0 enables the lane, and that needs the AUX A
         // request first. Well 1 alone is not enough.
         GfxMmioOr32(0x162030, 0x1);
       },
       "AUX lane enabled while AUX IO A is not requested"},
  };
  for (const Case& c : cases) {
    // A refused sequence stops half way, with wells on and counts raised. Each case needs its own
    // platform, because a leftover count would make a later enable skip its register writes.
    EnginePlatform bench;
    try {
      c.sequence();
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const sim::StrictAccessError& error) {
      EXPECT_NE(std::string(error.what()).find(c.rule), std::string::npos) << c.name << ": " << error.what();
      EXPECT_EQ(error.fault().kind, sim::FaultKind::SequenceRule) << c.name;
    }
  }  // Bits outside the request/state pairs are reserved.
  // The tested bits lie directly above the low pairs: four wells fill bits 0 to 7, so 0x100 is the
  // next one, and six DDIs fill bits 0 to 11, so 0x1000 is. Besides being thrown, the fault must
  // be recorded exactly once.
  for (auto [offset, bit] : {std::pair{kWells, 0x100u}, std::pair{kAux, 0x1000u}, std::pair{kDdi, 0x1000u}}) {
    EnginePlatform bench;
    EXPECT_THROW(GfxMmioOr32(offset, bit), sim::StrictAccessError) << std::hex << offset;
    EXPECT_EQ(bench.machine().Faults().Count(sim::FaultKind::ReservedBits), 1u) << std::hex << offset;
  }
}

TEST(PowerWells, Well2StateTimeOutGivesWell1Back) {
  sim::EngineModelConfig config;
  // Well 2 takes its request but never raises its state bit, while well 1 behaves normally. The
  // failure therefore comes when well 1 is already up and has to be undone.
  config.pairFaults["power_well_2"] = {sim::engine::AckFault::NeverAck, 0};
  EnginePlatform bench(config);
  EXPECT_EQ(EnablePowerWell2(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[EnablePowerWell2()]:[Timeout occured while enabling power well 2.]"));
  EXPECT_NE(bench.Peek(kWells) & 0x8, 0u) << "the request of well 2 stays set";
  EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{0, 0, 0, 0}));
  EXPECT_EQ(bench.Peek(kWells) & 0x2, 0u) << "well 1 was released again";
  // Well 1 takes 2 µs to come up and 2 µs to go off around the 20 µs wait.
  EXPECT_EQ(bench.ElapsedUs(), 2u + 20u + 2u);
}

// Every wait of the power-well and IO power operations, made to time out.
// Each well, channel or switch that comes up before the failing wait, and
// each lower well given back after it, takes kAckUs to follow its request.
struct TimeOutCase {
  const char* name;
  // Applied to the configuration before the platform is built from it.
  std::function<void(sim::EngineModelConfig&)> fault;
  // Returns the status of the call under test. Setup calls made inside it still count towards the
  // elapsed time.
  std::function<EFI_STATUS()> operation;
  const char* line;
  // Length of the failing wait alone: 5 µs for a fuse, 10 µs for enabling well 1, and 20 µs for
  // the other waits in the table.
  uint64_t budgetUs;
  // Well3, for example, has 4: wells 1 and 2 come up, well 3 times out, and wells 2 and 1 are
  // given back, which makes 4 * 2 + 20 = 28 µs.
  uint64_t settles = 0;
};

constexpr uint64_t kAckUs = 2;

// The named pair leaves its request unanswered, so the driver's wait runs to its limit.
void NeverAck(sim::EngineModelConfig& config, const char* pair) {
  config.pairFaults[pair] = {sim::engine::AckFault::NeverAck, 0};
}

// Fuse 0 is waited for before well 1 is requested, so that case has no settles. Fuse 1 is waited
// for after well 1 is up, which gives one settle and 2 + 5 = 7 µs in total.
const TimeOutCase kTimeOuts[] = {
    {"Fuse0", [](auto& c) { c.undistributedFuses.push_back(0); }, EnablePowerWell1,
     "[ERROR]:[EnablePowerWell1()]:[Timeout occured during Fuse status register read for FUSE_PG0_DIST_STATUS_BIT.]",
     5},
    {"Well1", [](auto& c) { NeverAck(c, "power_well_1"); }, EnablePowerWell1,
     "[ERROR]:[EnablePowerWell1()]:[Timeout occured while enabling power well 1.]", 10},
    {"Fuse1", [](auto& c) { c.undistributedFuses.push_back(1); }, EnablePowerWell1,
     "[ERROR]:[EnablePowerWell1()]:[Timeout occured during Fuse status register read for FUSE_PG1_DIST_STATUS_BIT.]", 5,
     1},
    {"Fuse2", [](auto& c) { c.undistributedFuses.push_back(2); }, EnablePowerWell2,
     "[ERROR]:[EnablePowerWell2()]:[Timeout occured during Fuse Status Register read for FUSE_PG2_DIST_STATUS_BIT.]", 5,
     3},
    {"Well3", [](auto& c) { NeverAck(c, "power_well_3"); }, EnablePowerWell3,
     "[ERROR]:[EnablePowerWell3()]:[Timeout occured while enabling power well 3.]", 20, 4},
    {"Fuse3", [](auto& c) { c.undistributedFuses.push_back(3); }, EnablePowerWell3,
     "[ERROR]:[EnablePowerWell3()]:[Timeout occured during Fuse Status Register read for FUSE_PG3_DIST_STATUS_BIT.]", 5,
     5},
    {"Well4", [](auto& c) { NeverAck(c, "power_well_4"); }, EnablePowerWell4,
     "[ERROR]:[EnablePowerWell4()]:[Timeout occured while enabling power well 4.]", 20, 6},
    {"Fuse4", [](auto& c) { c.undistributedFuses.push_back(4); }, EnablePowerWell4,
     "[ERROR]:[EnablePowerWell4()]:[Timeout occured during Fuse Status Register read for FUSE_PG4_DIST_STATUS_BIT.]", 5,
     7},
    {"Release1",
     [](auto& c) {
       // Enabling still works with this fault; the state bit just stays set once the request is
       // dropped.
       c.pairFaults["power_well_1"] = {sim::engine::AckFault::NeverRelease, 0};
     },
     [] {
       EnablePowerWell1();
       return DisablePowerWell1();
     },
     "[ERROR]:[DisablePowerWell1()]:[Timeout occured during polling for PG1 state bit to be disabled.]", 20, 1},
    {"Release2",
     [](auto& c) {
       c.pairFaults["power_well_2"] = {sim::engine::AckFault::NeverRelease, 0};
     },
     [] {
       EnablePowerWell2();
       return DisablePowerWell2();
     },
     "[ERROR]:[DisablePowerWell2()]:[Timeout occured during polling for PG2 state bit to be disabled.]", 20, 2},
    {"Release3",
     [](auto& c) {
       c.pairFaults["power_well_3"] = {sim::engine::AckFault::NeverRelease, 0};
     },
     [] {
       EnablePowerWell3();
       return DisablePowerWell3();
     },
     "[ERROR]:[DisablePowerWell3()]:[Timeout occured during polling for PG3 state bit to be disabled.]", 20, 3},
    {"Release4",
     [](auto& c) {
       c.pairFaults["power_well_4"] = {sim::engine::AckFault::NeverRelease, 0};
     },
     [] {
       EnablePowerWell4();
       // The four settles are the four wells coming up. None follows the failing wait, so the
       // lower wells are not seen going off after a failed release.
       return DisablePowerWell4();
     },
     "[ERROR]:[DisablePowerWell4()]:[Timeout occured during polling for PG4 state bit to be disabled.]", 20, 4},
    {"DdiIo", [](auto& c) { NeverAck(c, "ddi_c"); },
     [] {
       EnablePowerWell3();  // DDI IO of the Type-C ports is fed by well 3
       return EnableDdiIOPower(DdiTypeC);
     },
     "[ERROR]:[EnableDdiIOPower()]:[Timeout occured while checking DDI IO status bits]", 20, 3},
    {"AuxIo", [](auto& c) { NeverAck(c, "aux_b"); }, [] { return EnableAuxIOPower(0x10, TC_PORT_STATE_NONE); },
     "[ERROR]:[EnableAuxIOPower()]:[Timeout occured while checking AUX IO status bits]", 20, 3},
};

// GoogleTest finds this overload through the argument type and prints the case name in its
// messages; without it the struct would appear as raw bytes.
void PrintTo(const TimeOutCase& c, std::ostream* os) { *os << c.name; }

class PowerTimeOut : public ::testing::TestWithParam<TimeOutCase> {};

TEST_P(PowerTimeOut, ReportsDeviceErrorAfterTheBudget) {
  sim::EngineModelConfig config;
  GetParam().fault(config);
  EnginePlatform bench(config);
  EXPECT_EQ(GetParam().operation(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged(GetParam().line)) << GetParam().line;
  // Equality bounds the wait from both sides: giving up early fails the test just as waiting too
  // long does.
  EXPECT_EQ(bench.ElapsedUs(), GetParam().settles * kAckUs + GetParam().budgetUs);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(EveryWait, PowerTimeOut, ::testing::ValuesIn(kTimeOuts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PowerWells, UpperFailureLogsTheLowerWell) {
  sim::EngineModelConfig config;
  // The fault sits two levels below the call. The failure travels up from well 2, each level logs
  // the well directly beneath it, and all counts end at zero.
  NeverAck(config, "power_well_2");
  EnginePlatform bench(config);
  EXPECT_EQ(EnablePowerWell4(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[EnablePowerWell3()]:[Enable Power Well 2 failed]"));
  EXPECT_TRUE(bench.Logged("[ERROR]:[EnablePowerWell4()]:[Enable Power Well 3 failed]"));
  EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{0, 0, 0, 0}));
}

TEST(PowerWells, SimulationSkipsOnlyTheFuseWaitsOfWells3And4) {
  auto fuseReads = [](uint8_t simulation) {
    // With no delay configured a fuse wait is satisfied by its first read, so the number of reads
    // equals the number of waits.
    EnginePlatform bench({}, simulation);
    EXPECT_EQ(EnablePowerWell4(), EFI_SUCCESS);
    return bench.trace().ReadCount(0x42000);
  };
  EXPECT_EQ(fuseReads(0), 5u);  // PG0, PG1, PG2, PG3, PG4
  EXPECT_EQ(fuseReads(1), 3u);  // PG0, PG1, PG2
}

// Every wait that simulation mode lengthens: an acknowledge that comes only
// after 1000 reads times out on hardware and is waited for in simulation.
struct SlowCase {
  const char* name;
  std::function<EFI_STATUS(const sim::EngineModels&)> run;
};

// Changes the models of a platform that already exists, unlike NeverAck, so a case can choose the
// moment at which the pair becomes slow.
void Slow(const sim::EngineModels& models, const char* pair) { models.Pair(pair).behaviour.delayReads = 1000; }

const SlowCase kSlowWaits[] = {
    {"Fuse0",
     [](const auto& m) {
       m.SetFuseDelayReads(0, 1000);
       return EnablePowerWell1();
     }},
    {"Well1",
     [](const auto& m) {
       Slow(m, "power_well_1");
       return EnablePowerWell1();
     }},
    {"Fuse1",
     [](const auto& m) {
       m.SetFuseDelayReads(1, 1000);
       return EnablePowerWell1();
     }},
    {"Well2",
     [](const auto& m) {
       Slow(m, "power_well_2");
       return EnablePowerWell2();
     }},
    {"Fuse2",
     [](const auto& m) {
       m.SetFuseDelayReads(2, 1000);
       return EnablePowerWell2();
     }},
    {"Well3",
     [](const auto& m) {
       Slow(m, "power_well_3");
       return EnablePowerWell3();
     }},
    {"Well4",
     [](const auto& m) {
       Slow(m, "power_well_4");
       return EnablePowerWell4();
     }},
    {"Release1",
     [](const auto& m) {
       EnablePowerWell1();
       // Slowed after the enable, which would otherwise time out first with simulation off and
       // hide the release.
       Slow(m, "power_well_1");
       return DisablePowerWell1();
     }},
    {"Release4",
     [](const auto& m) {
       EnablePowerWell4();
       Slow(m, "power_well_4");
       return DisablePowerWell4();
     }},
    {"DdiIo",
     [](const auto& m) {
       EnablePowerWell3();
       // Wells 1 to 3 have come up at normal speed by now, so the one slow wait is that of the DDI
       // IO switch.
       Slow(m, "ddi_d");
       return EnableDdiIOPower(DdiTypeD);
     }},
    {"AuxIo",
     [](const auto& m) {
       Slow(m, "aux_a");
       return EnableAuxIOPower(0x40, TC_PORT_STATE_NONE);
     }},
    {"AuxIoFlx",
     [](const auto& m) {
       // In the FLX state the channel uses a request and state pair of its own, so that pair has
       // to be the slow one.
       Slow(m, "aux_e_flx");
       return EnableAuxIOPower(0x50, TC_PORT_STATE_FLX);
     }},
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class PowerSlowAcknowledge : public ::testing::TestWithParam<SlowCase> {};

TEST_P(PowerSlowAcknowledge, SimulationWaitsLonger) {
  // The same delay must fail with simulation off and succeed with it on. The first run proves that
  // 1000 reads really exceed the hardware limit.
  for (uint8_t simulation : {0, 1}) {
    EnginePlatform bench({}, simulation);
    EXPECT_EQ(GetParam().run(bench.models()), simulation ? EFI_SUCCESS : EFI_DEVICE_ERROR) << int(simulation);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLongerWait, PowerSlowAcknowledge, ::testing::ValuesIn(kSlowWaits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PowerWells, ReleasingAnUnusedWellChangesNothing) {
  EnginePlatform bench;
  // With a count of zero the call reports an error and leaves the register alone. An unsigned
  // count must not be taken below zero, since it would wrap round to a large value.
  EXPECT_EQ(DisablePowerWell1(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[DisablePowerWell1()]:[Disabling PG1 when it is already disabled.]"));
  EXPECT_EQ(bench.trace().WriteCount(kWells), 0u);
}

TEST(AuxIoPower, FlxBitsAndOneCountPerChannel) {
  EnginePlatform bench;
  ASSERT_EQ(EnableAuxIOPower(0x20, TC_PORT_STATE_FLX), EFI_SUCCESS);
  // In the FLX state channel C uses bit 17 as request and bit 16 as state, and the low pairs stay
  // clear.
  EXPECT_EQ(bench.Peek(kAux), (1u << 17) | (1u << 16));
  EXPECT_EQ(AuxIoRefCount[2], 1);
  EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{1, 1, 1, 0}));
  // Stepping 0: the port's Type-C PHY gets bit 3.
  EXPECT_EQ(bench.Peek(0x16881C) & 0x8, 0x8u);

  size_t writes = bench.trace().WriteCount(kAux);
  // The count belongs to the channel, not to the port state: a second user with another state
  // raises it to 2, and the FLX pair stays in use with no new write.
  ASSERT_EQ(EnableAuxIOPower(0x20, TC_PORT_STATE_TYPEC), EFI_SUCCESS);
  EXPECT_EQ(AuxIoRefCount[2], 2);
  EXPECT_EQ(bench.trace().WriteCount(kAux), writes);
}

TEST(AuxIoPower, ComboChannelSwitchesItsPhyLaneAndReleasesItsWell) {
  EnginePlatform bench;
  // The pattern starts with bit 0 clear, so reading 0xA5A5A5A5 later shows that the lane was
  // enabled without disturbing the other 31 bits.
  bench.regs().Poke(0x162030, 0xA5A5A5A4);
  ASSERT_EQ(EnableAuxIOPower(0x40, TC_PORT_STATE_NONE), EFI_SUCCESS);
  EXPECT_EQ(bench.Peek(0x162030), 0xA5A5A5A5u);
  EXPECT_EQ(bench.Peek(kAux), 0x3u);
  EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{1, 0, 0, 0}));

  uint64_t before = bench.ElapsedUs();
  // The release may add a single read, the one needed to clear the request bit without changing
  // the rest.
  size_t auxReads = bench.trace().ReadCount(kAux);
  ASSERT_EQ(DisableAuxIOPower(0x40, TC_PORT_STATE_NONE), EFI_SUCCESS);
  EXPECT_EQ(bench.Peek(0x162030), 0xA5A5A5A4u);
  EXPECT_EQ(bench.Peek(kAux) & 0x2, 0u);
  EXPECT_EQ(AuxIoRefCount[0], 0);
  EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{0, 0, 0, 0}));
  EXPECT_EQ(bench.trace().ReadCount(kAux), auxReads + 1) << "the release does not poll the state";
  // Elapsed time stands in for polling. The well may go off only after the channel has settled, as
  // the AUX B case of the rules test shows.
  EXPECT_GE(bench.ElapsedUs() - before, 10u);
}

TEST(AuxIoPower, ReleaseWithoutUseAndInvalidChannels) {
  EnginePlatform bench;
  // Unlike DisablePowerWell1, releasing an idle channel is just a warning and returns success.
  EXPECT_EQ(DisableAuxIOPower(0x20, TC_PORT_STATE_NONE), EFI_SUCCESS);
  EXPECT_TRUE(bench.Logged(
      "[WARN]:[DisableAuxIOPower()]:[Requested Aux IO 0x20 is already disabled. Function call is incorrect]"));
  EXPECT_EQ(EnableAuxIOPower(0x70, TC_PORT_STATE_NONE), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[EnableAuxIOPower()]:[Invalid DDI type.]"));
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[EnableAuxIOPower()]:[Invalid power well request for input AUX channel.]"));
  // An invalid channel is an error when enabling, yet releasing it returns success after logging.
  EXPECT_EQ(DisableAuxIOPower(0x70, TC_PORT_STATE_NONE), EFI_SUCCESS);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[DisableAuxIOPower()]:[Invalid AUX channel.]"));
  EXPECT_EQ(bench.trace().WrittenOffsets().size(), 0u);
}

TEST(DdiIoPower, MipiPortsUseTheLanesOfDdiAAndB) {
  struct Case {
    UINT32 type;
    uint32_t bits;
  } cases[] = {{DdiTypeA, 0x3}, {DdiTypeMipiA, 0x3}, {DdiTypeB, 0xC}, {DdiTypeMipiC, 0xC}, {DdiTypeF, 0xC00}};
  for (const Case& c : cases) {
    EnginePlatform bench;
    ASSERT_EQ(EnablePowerWell3(), EFI_SUCCESS);  // the wells that feed the DDIs
    ASSERT_EQ(EnableDdiIOPower(c.type), EFI_SUCCESS);
    EXPECT_EQ(bench.Peek(kDdi), c.bits) << c.type;
    EXPECT_TRUE(IsDdiIoPowerEnabled(c.type));
    // Masking with 0x555 keeps the even state bits: 0xC for DDI B becomes 0x4, and 0xC00 for DDI F
    // becomes 0x400.
    DisableDdiIOPower(c.type);
    // The request goes at once; the switch follows without being waited for.
    EXPECT_EQ(bench.Peek(kDdi), c.bits & 0x555) << c.type;
  }
  EnginePlatform bench;
  // Type 8 is rejected before the register is written. The message count of 1 also shows that the
  // query after it does not log the same error again.
  EXPECT_EQ(EnableDdiIOPower(8), EFI_DEVICE_ERROR);
  EXPECT_FALSE(IsDdiIoPowerEnabled(8));
  EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[EnableDdiIOPower()]:[Invalid DDI type.]"), 1u);
  EXPECT_EQ(bench.trace().WriteCount(kDdi), 0u);
}

}  // namespace
