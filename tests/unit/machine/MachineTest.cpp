// The machine as the driver sees it through the host glue: PCI configuration
// mechanism #1, BAR sizing, memory decode, the interrupt flag, the log sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Platform.h"
#include "gal/core/GfxMmio.h"
#include "host/HostHardware.h"
#include "host/HostImage.h"
#include "sim/machine/Machine.h"

namespace sim {
namespace {

// Works out to 0xFF000000: the address bits that stay writable in a 16 MiB BAR. The sizing test
// ORs in the type bits and so expects 0xFF000004 back from BAR0.
constexpr uint32_t kRegisterApertureMask = ~((16u << 20) - 1);

// The platform and PCI calls in the tests take no machine argument; they reach whichever machine
// is attached to the host glue. The fixture therefore attaches its own before each test and
// detaches it afterwards. The machine is a member, so it is built before SetUp and outlives
// TearDown, and the glue is never left pointing at a destroyed one.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavix::host::ResetDriverImageState();
    tavix::host::AttachMachine(&machine);
  }
  void TearDown() override {
    tavix::host::AttachMachine(nullptr);
    tavix::host::ResetDriverImageState();
  }
  // These tests count the faults of a lenient decode.
  Machine machine{PlatformConfig{.strict = false}};
};

// Builds the address dword for port 0xCF8, with bit 31 as the enable bit. Cf8(0, 2, 0, 0x3C) gives
// 0x8000103C. The low two register bits are dropped because the byte within the dword is chosen by
// the data port, 0xCFC to 0xCFF. Arguments are not range-checked: a device above 31 would spill
// into the bus field.
uint32_t Cf8(unsigned bus, unsigned dev, unsigned fn, unsigned reg) {
  return 0x80000000u | bus << 16 | dev << 11 | fn << 8 | (reg & 0xFC);
}

TEST_F(MachineTest, DriverReadsIdentityThroughMechanismOne) {
  const PlatformConfig& cfg = machine.Config();
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 2, 0, 0)), uint32_t{cfg.gfxDeviceId} << 16 | cfg.gfxVendorId);
  EXPECT_EQ(PciRead16(PCI_LIB_ADDRESS(0, 2, 0, 2)), cfg.gfxDeviceId);
  // The revision is the low byte and the class code the upper three, so the byte read at 0x0B
  // below is the base class, 0x03 for display.
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 2, 0, 8)), 0x03000000u | cfg.gfxRevision);
  EXPECT_EQ(PciRead8(PCI_LIB_ADDRESS(0, 2, 0, 0x0B)), 0x03);
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 2, 0, 0x2C)), uint32_t{cfg.gfxSubsystemId} << 16 | cfg.gfxSubsystemVendorId);
  EXPECT_EQ(PciRead16(PCI_LIB_ADDRESS(0, 2, 0, 0x50)), uint16_t(cfg.dsmSizeCode << 8 | cfg.gttSizeCode << 6));
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 2, 0, 0x5C)) & 0xFFF00000u, cfg.stolenBase);
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 31, 0, 0)), uint32_t{cfg.pchDeviceId} << 16 | cfg.pchVendorId);
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 31, 0, 8)) >> 8, 0x060100u);
  // No function at 0:3.0 or on bus 1.
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 3, 0, 0)), 0xFFFFFFFFu);
  // An absent function reads as all ones at the width of the access, hence 0xFF for a byte.
  EXPECT_EQ(PciRead8(PCI_LIB_ADDRESS(1, 2, 0, 0)), 0xFF);
}

TEST_F(MachineTest, ConfigCycleRunsWithInterruptsOffAndRestoresTheAddressPort) {
  PlatformIoWrite32(0xCF8, 0x12345678);  // some other firmware code's address
  // The later comparison uses what the port reads back, not the literal written, so it does not
  // depend on the port keeping every bit.
  uint32_t stored = PlatformIoRead32(0xCF8);
  machine.AccessTrace().Clear();
  EXPECT_EQ(PciRead16(PCI_LIB_ADDRESS(0, 2, 0, 0)), machine.Config().gfxVendorId);
  EXPECT_EQ(PlatformIoRead32(0xCF8), stored);
  EXPECT_TRUE(machine.InterruptsEnabled());
  // Drops the last entry, which is the test's own read of 0xCF8 just above. That read runs with
  // interrupts on and would fail the loop below.
  std::vector<TraceEntry> cycle(machine.AccessTrace().Entries().begin(), machine.AccessTrace().Entries().end() - 1);
  ASSERT_EQ(cycle.size(), 4u);  // save, address, data, restore
  EXPECT_EQ(cycle[1].kind, AccessKind::Out);
  EXPECT_EQ(cycle[1].value, Cf8(0, 2, 0, 0));
  EXPECT_EQ(cycle[2].kind, AccessKind::In);
  EXPECT_EQ(cycle[2].offset, 0xCFCu);
  EXPECT_EQ(cycle[2].width, 2);
  for (const TraceEntry& e : cycle) {
    EXPECT_FALSE(e.interruptsEnabled) << e.seq;
  }

  // With interrupts already off, the cycle leaves them off.
  PlatformSaveAndDisableInterrupts();
  PciRead32(PCI_LIB_ADDRESS(0, 2, 0, 0));
  EXPECT_FALSE(machine.InterruptsEnabled());
}

TEST_F(MachineTest, DataPortHonoursByteOffsetAndEnableBit) {
  PlatformIoWrite32(0xCF8, Cf8(0, 2, 0, 0x00));
  uint32_t ids = PlatformIoRead32(0xCFC);
  // 0xCFD is byte 1 of the selected dword, so it yields bits 15:8; the word at 0xCFE yields bits
  // 31:16.
  EXPECT_EQ(PlatformIoRead8(0xCFD), uint8_t(ids >> 8));
  EXPECT_EQ(PlatformIoRead16(0xCFE), uint16_t(ids >> 16));
  // Byte writes reach the addressed byte only: interrupt line at 0x3C.
  PlatformIoWrite32(0xCF8, Cf8(0, 2, 0, 0x3C));
  PlatformIoWrite8(0xCFC, 0x0B);
  EXPECT_EQ(machine.Gfx().Peek8(0x3C), 0x0B);
  EXPECT_EQ(machine.Gfx().Peek8(0x3D), 1);  // interrupt pin is read-only
  // Enable bit clear: no configuration cycle.
  PlatformIoWrite32(0xCF8, 0x00001000);
  // 0x00001000 names the same 0:2.0 register 0 that returned the IDs above; only bit 31 differs.
  EXPECT_EQ(PlatformIoRead32(0xCFC), 0xFFFFFFFFu);
  EXPECT_EQ(PlatformIoRead8(0xCF9), 0xFF);  // not the address register
}

// Writing all ones to a BAR leaves the address bits below its size at zero, which is how software
// learns the size. For example, a 256 MiB frame buffer would read back 0xF000000C: ~0x0FFFFFFF
// plus the 64-bit (0x4) and prefetchable (0x8) bits.
TEST_F(MachineTest, BarSizingByWritingAllOnes) {
  struct BarCase {
    uint16_t offset;
    uint32_t sized;
  };
  const uint32_t fbSize = static_cast<uint32_t>(machine.FrameBufferSize());
  const BarCase cases[] = {
      {0x10, kRegisterApertureMask | 0x4},  // 64-bit, not prefetchable
      {0x14, 0xFFFFFFFF},
      {0x18, ~(fbSize - 1) | 0xC},  // 64-bit prefetchable
      {0x1C, 0xFFFFFFFF},
      {0x20, 0},  // BAR4: not implemented
  };
  for (const BarCase& c : cases) {
    uint32_t original = PciRead32(PCI_LIB_ADDRESS(0, 2, 0, c.offset));
    PciWrite32(PCI_LIB_ADDRESS(0, 2, 0, c.offset), 0xFFFFFFFF);
    EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 2, 0, c.offset)), c.sized) << std::hex << c.offset;
    // The original value must go back before the next case, since the checks after the loop expect
    // both BARs at their configured addresses.
    PciWrite32(PCI_LIB_ADDRESS(0, 2, 0, c.offset), original);
    EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 2, 0, c.offset)), original);
  }
  EXPECT_EQ(machine.RegisterBase(), machine.Config().registerBar);
  EXPECT_EQ(machine.Gfx().BarAddress(2), reinterpret_cast<uintptr_t>(machine.FrameBuffer()));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(machine.FrameBuffer()) % machine.FrameBufferSize(), 0u);
}

TEST_F(MachineTest, RegisterDecodeFollowsMemorySpaceEnable) {
  machine.Registers().Declare({.offset = 0x45400, .name = "PWR_WELL_CTL2", .reset = 0x5});
  const uint64_t reg = machine.RegisterBase() + 0x45400;
  EXPECT_EQ(PlatformMmioRead32(reg), 0xFFFFFFFFu);
  PlatformMmioWrite32(reg, 0);
  EXPECT_EQ(machine.Registers().Peek(0x45400), 0x5u);
  // One fault for the refused read and one for the dropped write. Neither shows in the access
  // trace.
  EXPECT_EQ(machine.Faults().Count(FaultKind::DecodeDisabled), 2u);
  EXPECT_EQ(machine.AccessTrace().Size(), 0u);

  PciWrite32(PCI_LIB_ADDRESS(0, 2, 0, 4), pci::kCommandMemorySpace);
  EXPECT_EQ(PlatformMmioRead32(reg), 0x5u);
  // The 64-bit write covers two registers: the low dword, 0x2, lands at 0x45400 and the high
  // dword, 0x7, at 0x45404.
  PlatformMmioWrite64(reg, 0x0000000700000002ull);  // 0x45404 is undeclared RAM
  EXPECT_EQ(machine.Registers().Peek(0x45400), 0x2u);
  EXPECT_EQ(PlatformMmioRead64(reg), 0x0000000700000002ull);

  // Outside every window.
  EXPECT_EQ(PlatformMmioRead32(0x1000), 0xFFFFFFFFu);
  EXPECT_EQ(machine.Faults().All().back().kind, FaultKind::Unmapped);
  EXPECT_EQ(machine.Faults().All().back().address, 0x1000u);
}

// The decode follows every change of BAR0 and the command register, by the
// CPU or poked by a model, between two accesses.
TEST_F(MachineTest, RegisterWindowMovesWithBarZero) {
  machine.Registers().Declare({.offset = 0x45400, .name = "PWR_WELL_CTL2", .reset = 0x5});
  machine.Gfx().Poke16(pci::kCommand, pci::kCommandMemorySpace);
  const uint64_t oldBase = machine.RegisterBase();
  // Moving by exactly one aperture keeps the new base aligned and the two windows disjoint, so the
  // old address falls outside the new window.
  const uint64_t newBase = oldBase + Machine::kRegisterApertureSize;
  EXPECT_EQ(PlatformMmioRead32(oldBase + 0x45400), 0x5u);
  PciWrite32(PCI_LIB_ADDRESS(0, 2, 0, 0x10), static_cast<uint32_t>(newBase));
  PciWrite32(PCI_LIB_ADDRESS(0, 2, 0, 0x14), static_cast<uint32_t>(newBase >> 32));
  EXPECT_EQ(PlatformMmioRead32(newBase + 0x45400), 0x5u);
  EXPECT_EQ(PlatformMmioRead32(oldBase + 0x45400), 0xFFFFFFFFu);
  EXPECT_EQ(machine.Faults().All().back().kind, FaultKind::Unmapped);
  machine.Gfx().Poke16(pci::kCommand, 0);
  EXPECT_EQ(PlatformMmioRead32(newBase + 0x45400), 0xFFFFFFFFu);
  // The fault kind tells the two all-ones reads apart: no window at the address before, a window
  // with decoding switched off here.
  EXPECT_EQ(machine.Faults().All().back().kind, FaultKind::DecodeDisabled);
}

TEST_F(MachineTest, DriverFindsTheApertureAndReachesRegisters) {
  machine.Gfx().Poke16(pci::kCommand, pci::kCommandMemorySpace);
  machine.Registers().Declare({.offset = 0x4F060, .name = "SCRATCH", .reset = 0x3});
  // Has to precede the GfxMmio call below, which works relative to the base found here.
  ASSERT_EQ(InitializeGfxMmioBase(), EFI_SUCCESS);
  EXPECT_EQ(GfxMmioBase, machine.Config().registerBar);
  GfxMmioAndThenOr32(0x4F060, 0xFFFFFFFE, 0x80000000);
  // (0x3 & 0xFFFFFFFE) | 0x80000000 is 0x80000002, and the trace must show it as a single write,
  // with no intermediate value.
  EXPECT_EQ(machine.Registers().Peek(0x4F060), 0x80000002u);
  EXPECT_EQ(machine.AccessTrace().WrittenValues(0x4F060), std::vector<uint64_t>{0x80000002u});
}

TEST_F(MachineTest, FrameBufferIsHostMemoryAtTheBarAddress) {
  machine.Gfx().Poke16(pci::kCommand, pci::kCommandMemorySpace);
  uint8_t* fb = machine.FrameBuffer();
  reinterpret_cast<uint32_t*>(fb)[100] = 0x00FF8040;  // a plain store, as GOP Blt does
  // Element 100 of a uint32_t array is byte offset 400.
  EXPECT_EQ(PlatformMmioRead32(reinterpret_cast<uintptr_t>(fb) + 400), 0x00FF8040u);
  const uint64_t last = reinterpret_cast<uintptr_t>(fb) + machine.FrameBufferSize() - 8;
  PlatformMmioWrite64(last, 0x1122334455667788ull);
  // The last eight bytes of the window are written; little-endian order puts the top byte, 0x11,
  // at the highest address.
  EXPECT_EQ(fb[machine.FrameBufferSize() - 1], 0x11);
}

TEST(MachineConfig, AbsentAndUnprogrammedFunctions) {
  PlatformConfig cfg;
  cfg.gfxPresent = false;
  cfg.registerBar = 0;
  cfg.strict = false;  // counts the faults of a lenient decode
  Machine machine(cfg);
  tavix::host::AttachMachine(&machine);
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 2, 0, 0)), 0xFFFFFFFFu);
  EXPECT_NE(PciRead32(PCI_LIB_ADDRESS(0, 31, 0, 0)), 0xFFFFFFFFu);
  EXPECT_EQ(machine.RegisterBase(), 0u);
  EXPECT_EQ(PlatformMmioRead32(0x45400), 0xFFFFFFFFu);
  // Only the MMIO read counts here: the configuration read of the absent function adds no Unmapped
  // fault.
  EXPECT_EQ(machine.Faults().Count(FaultKind::Unmapped), 1u);
  tavix::host::AttachMachine(nullptr);
}

TEST(MachineConfig, StrictMachineFailsTheDriverAccessToAnUndeclaredRegister) {
  PlatformConfig cfg;
  cfg.strict = true;
  // Memory decode is on from the start, so the access below gets as far as the register check
  // instead of stopping at a disabled decode.
  cfg.gfxCommand = pci::kCommandMemorySpace;
  Machine machine(cfg);
  tavix::host::ResetDriverImageState();
  tavix::host::AttachMachine(&machine);
  ASSERT_EQ(InitializeGfxMmioBase(), EFI_SUCCESS);
  // The error travels out through the driver's own frames to the test.
  EXPECT_THROW(GfxMmioOr32(0x45400, 1), StrictAccessError);
  // The first access throws, so the rest of the read-modify-write never runs and just one fault is
  // recorded.
  EXPECT_EQ(machine.Faults().Count(FaultKind::UndeclaredRegister), 1u);
  tavix::host::AttachMachine(nullptr);
  tavix::host::ResetDriverImageState();
}

TEST(MachineConfig, ImpossiblePlatformsAreRejected) {
  PlatformConfig oddAperture;
  // 3 MiB is not a power of two, so no BAR could describe it.
  oddAperture.apertureSize = 3ull << 20;
  EXPECT_THROW(Machine{oddAperture}, std::invalid_argument);
  PlatformConfig misplacedRegisters;
  // This base is 1 MiB aligned, but a 16 MiB window needs its low 24 bits clear.
  misplacedRegisters.registerBar = 0xA000100000ull;
  EXPECT_THROW(Machine{misplacedRegisters}, std::invalid_argument);
}

TEST(HostHardware, AccessWithoutMachineAborts) {
  tavix::host::AttachMachine(nullptr);
  // The death test runs the call in a child process and matches the pattern against its stderr, so
  // the abort does not end the test run.
  EXPECT_DEATH(PlatformMmioRead32(0xA000045400ull), "PlatformMmioRead32.*no simulated machine attached");
  EXPECT_DEATH(PlatformIoWrite32(0xCF8, 0), "PlatformIoWrite32.*no simulated machine");
}

TEST(HostHardware, DebugLinesGoToTheSink) {
  std::vector<std::string> lines;
  tavix::host::SetDebugSink([&](std::string_view line) { lines.emplace_back(line); });
  const char text[] = "[INFO]:[Test()]:[hello]\nrest";
  // The 24 characters end at the newline. The text after it must not reach the sink, which shows
  // that the length governs and not the terminating null.
  PlatformDebugWrite(text, 24);
  // The sink captures the local vector by reference, so it is removed before that vector goes out
  // of scope.
  tavix::host::SetDebugSink(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"[INFO]:[Test()]:[hello]\n"});
}

}  // namespace
}  // namespace sim
