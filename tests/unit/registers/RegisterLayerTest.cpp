// The register layer against the simulated machine: what each operation puts
// on the bus (loads, stores, port cycles, stalls) and the bounded poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "gal/core/GfxMmio.h"
#include "sim/tooling/SimPlatform.h"

namespace {

constexpr uint32_t kScratchRegister = 0x7FFF0;  // no model declares it: plain storage in a lenient machine

class RegisterLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.PrepareDriver();
    ASSERT_FALSE(platform.machine().Registers().IsDeclared(kScratchRegister));
  }

  sim::Trace& trace() { return platform.machine().AccessTrace(); }
  bool Logged(const std::string& text) const { return !platform.LogLinesWith(text).empty(); }

  // The scratch register is plain storage only in a lenient machine.
  sim::SimPlatform platform{{.platform = sim::PlatformConfig{.strict = false}}};
};

TEST_F(RegisterLayerTest, ReadModifyWriteIsOneLoadAndOneStore) {
  platform.machine().Registers().Poke(kScratchRegister, 0xFFFF00FF);
  trace().Clear();
  GfxMmioAndThenOr32(kScratchRegister, 0x7FFFFFFF, 0x00001200);
  EXPECT_EQ(platform.machine().Registers().Peek(kScratchRegister), 0x7FFF12FFu);
  EXPECT_EQ(trace().ReadCount(kScratchRegister), 1u);
  EXPECT_EQ(trace().WriteCount(kScratchRegister), 1u);

  GfxMmioAnd32(kScratchRegister, 0x7FFFFFFF);
  GfxMmioOr32(kScratchRegister, 0x80000000);
  EXPECT_EQ(platform.machine().Registers().Peek(kScratchRegister), 0xFFFF12FFu);
}

TEST_F(RegisterLayerTest, PollThatNeverHoldsReadsBudgetOverIntervalTimesAndStallsAfterEachRead) {
  trace().Clear();
  EXPECT_EQ(GfxMmioPoll32(kScratchRegister, 0x1, 0x1, 20, 2, GfxPollSameInSimulation), EFI_TIMEOUT);
  EXPECT_EQ(trace().ReadCount(kScratchRegister), 10u);
  EXPECT_EQ(trace().StallCount(), 10u);
  EXPECT_EQ(trace().TotalStallUs(), 20u);
  ASSERT_FALSE(trace().Entries().empty());
  EXPECT_EQ(trace().Entries().back().kind, sim::AccessKind::Stall);  // time-out declared after the tenth stall
}

TEST_F(RegisterLayerTest, VirtualTimeOfAPollIsCountedAgainstItsRegisterWithOrWithoutTheStoredTrace) {
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "trace stored" : "trace off");
    trace().SetEnabled(stored);
    EXPECT_EQ(GfxMmioPoll32(kScratchRegister, 0x1, 0x1, 20, 2, GfxPollSameInSimulation), EFI_TIMEOUT);
    GfxMmioWrite32(kScratchRegister, 0);  // a fixed delay after a write is no poll
    MicroSecondDelay(7);
    const std::vector<sim::WaitTime>& waits = platform.WaitTimes();
    ASSERT_GE(waits.size(), 2u);
    const std::string poll = "poll 0x7FFF0";  // an undeclared register goes by its offset
    auto find = [&](const std::string& name) {
      return std::find_if(waits.begin(), waits.end(), [&](const sim::WaitTime& w) { return w.wait == name; });
    };
    ASSERT_NE(find(poll), waits.end()) << poll;
    ASSERT_NE(find("delay"), waits.end());
    EXPECT_EQ(find(poll)->microseconds, stored ? 20u : 40u);  // both rounds add up
    EXPECT_EQ(find("delay")->microseconds, stored ? 7u : 14u);
  }
}

TEST_F(RegisterLayerTest, PollThatHoldsAtOnceDoesNotStall) {
  platform.machine().Registers().Poke(kScratchRegister, 0x3);
  trace().Clear();
  EXPECT_EQ(GfxMmioPoll32(kScratchRegister, 0x2, 0x2, 20, 2, GfxPollSameInSimulation), EFI_SUCCESS);
  EXPECT_EQ(trace().ReadCount(kScratchRegister), 1u);
  EXPECT_EQ(trace().StallCount(), 0u);
}

TEST_F(RegisterLayerTest, SimulationBudgetReplacesTheCallersBudgetOnlyInSimulationMode) {
  trace().SetEnabled(false);
  SimulationMode = 1;
  uint64_t start = platform.NowUs();
  EXPECT_EQ(GfxMmioPoll32(kScratchRegister, 0x1, 0x1, 2000, 1000, GfxPollSimulationBudget), EFI_TIMEOUT);
  EXPECT_EQ(platform.NowUs() - start, 60000000u);  // 60 s of virtual time

  SimulationMode = 0;
  start = platform.NowUs();
  EXPECT_EQ(GfxMmioPoll32(kScratchRegister, 0x1, 0x1, 2000, 1000, GfxPollSimulationBudget), EFI_TIMEOUT);
  EXPECT_EQ(platform.NowUs() - start, 2000u);
}

TEST_F(RegisterLayerTest, ConfigurationCycleRestoresAddressPortAndInterruptState) {
  PlatformIoWrite32(0xCF8, 0x80001234);
  trace().Clear();
  EXPECT_EQ(PciRead8(PCI_LIB_ADDRESS(0, 2, 0, 0x0B)), 0x03);  // base class: display
  EXPECT_EQ(PciRead16(PCI_LIB_ADDRESS(0, 2, 0, 0x00)), uint16_t{TAVIX_GFX_VENDOR_ID});
  EXPECT_EQ(PlatformIoRead32(0xCF8), 0x80001234u);
  EXPECT_TRUE(platform.machine().InterruptsEnabled());

  std::vector<sim::TraceEntry> data = trace().PortAccesses(0xCFF);  // byte 3 of the data window
  ASSERT_EQ(data.size(), 1u);
  EXPECT_FALSE(data[0].interruptsEnabled);
  std::vector<sim::TraceEntry> address = trace().PortAccesses(0xCF8);
  ASSERT_FALSE(address.empty());
  EXPECT_EQ(address[1].value, 0x80001008u);  // 0:2.0, register 0x0B rounded down to its dword
}

// A function on a non-zero bus, device and function: every field of the
// 0xCF8 address is used, and each byte lane of the data window.
TEST_F(RegisterLayerTest, ConfigurationCyclesAddressBusDeviceFunctionAndRegister) {
  sim::PciFunction& far = platform.machine().AddFunction(0x5A, 0x1C, 6);
  far.Poke32(0x40, 0x44332211);
  far.SetWriteMask(0x48, 4, 0xFFFFFFFF);
  // Its neighbours in each field exist too, with other contents, so a field
  // shifted or masked wrongly reads the wrong function.
  platform.machine().AddFunction(0x5A, 0x1C, 7).Poke32(0x40, 0xBAD0BAD0);
  platform.machine().AddFunction(0x5A, 0x1D, 6).Poke32(0x40, 0xBAD1BAD1);
  platform.machine().AddFunction(0x5B, 0x1C, 6).Poke32(0x40, 0xBAD2BAD2);
  PlatformIoWrite32(0xCF8, 0);
  trace().Clear();
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0x5A, 0x1C, 6, 0x40)), 0x44332211u);
  EXPECT_EQ(PciRead16(PCI_LIB_ADDRESS(0x5A, 0x1C, 6, 0x42)), 0x4433u);
  for (UINT32 lane = 0; lane < 4; lane++) {
    SCOPED_TRACE(lane);
    EXPECT_EQ(PciRead8(PCI_LIB_ADDRESS(0x5A, 0x1C, 6, 0x40 + lane)), 0x11u * (lane + 1));
  }
  PciWrite32(PCI_LIB_ADDRESS(0x5A, 0x1C, 6, 0x48), 0xCAFEF00D);
  EXPECT_EQ(far.Peek32(0x48), 0xCAFEF00Du);
  // The address port got bus << 16 | device << 11 | function << 8 | the
  // register's dword, with the enable bit.
  std::vector<uint64_t> addresses;
  for (const sim::TraceEntry& e : trace().PortAccesses(0xCF8)) {
    if (e.kind == sim::AccessKind::Out && e.value != 0) {
      addresses.push_back(e.value);
    }
  }
  const uint64_t base = 0x80000000u | 0x5Au << 16 | 0x1Cu << 11 | 6u << 8;
  EXPECT_EQ(addresses, (std::vector<uint64_t>{base | 0x40, base | 0x40, base | 0x40, base | 0x40, base | 0x40,
                                              base | 0x40, base | 0x48}));
}

struct MmioBaseCase {
  const char* name;
  uint16_t command;
  uint64_t bar;
  EFI_STATUS status;
  const char* line;
};

TEST_F(RegisterLayerTest, InitializeGfxMmioBaseRefusesAnUnusableAperture) {
  const MmioBaseCase cases[] = {
      {"memory space off", 0x0004, 0xA000000004ull, EFI_NOT_READY,
       "Memory Space is not enabled in STSCMD register of GFX Device."},
      {"BAR reads all ones", 0x0006, ~0ull, EFI_NOT_READY, "GfxMmio Base is not initialized."},
      {"BAR never programmed", 0x0006, 0, EFI_NOT_READY, "GfxMmio Base is not initialized."},
      {"programmed BAR", 0x0006, 0xA000000004ull, EFI_SUCCESS, "GfxMmio Base address: 0xa000000000"},
  };
  sim::PciFunction& gfx = platform.machine().Gfx();
  for (const MmioBaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    gfx.Poke16(sim::pci::kCommand, c.command);
    gfx.Poke32(sim::pci::kBar0, static_cast<uint32_t>(c.bar));
    gfx.Poke32(sim::pci::kBar0 + 4, static_cast<uint32_t>(c.bar >> 32));
    platform.ClearLog();
    uint64_t barReads = gfx.ReadCount();
    EXPECT_EQ(InitializeGfxMmioBase(), c.status);
    EXPECT_TRUE(Logged(c.line));
    if (c.command & sim::pci::kCommandMemorySpace) {
      EXPECT_GT(gfx.ReadCount() - barReads, 1u);
    } else {
      EXPECT_EQ(gfx.ReadCount() - barReads, 1u);  // the command register only: BAR0 is never read
    }
  }
}

TEST(SimulationSetting, OnlyTheValueOneTurnsSimulationModeOn) {
  const struct {
    const char* setting;
    UINT8 mode;
  } cases[] = {{"1", 1},
               {"01", 1},
               {"  001", 1},
               {"0", 0},
               {"2", 0},
               {"11", 0},
               {"", 0},
               {"x1", 0},
               // 2^64 + 1 must not wrap around to 1
               {"18446744073709551617", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(SimulationModeFromSetting(c.setting), c.mode) << '"' << c.setting << '"';
  }
}

}  // namespace
