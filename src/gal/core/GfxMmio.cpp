/*
 * Gives the engine its access to the graphics registers and to PCI configuration space. Register
 * offsets are added to one shared base, which InitializeGfxMmioBase reads from the device's BAR
 * through the configuration cycles here, so it has to succeed before a register is touched.
 * Register updates are a read followed by a write, with no locking of their own. The bounded poll
 * builds on the same reads and can run on a shorter or longer budget under simulation.
 */
#include "gal/core/GfxMmio.h"

#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "base/Platform.h"
#include "base/UefiLib.h"

MODULE_STATE constinit UINT64 GfxMmioBase = 0;
MODULE_STATE constinit UINT8 SimulationMode = 0;

UINT32 GfxMmioRead32(UINT32 Offset) { return PlatformMmioRead32(GfxMmioBase + Offset); }

VOID GfxMmioWrite32(UINT32 Offset, UINT32 Value) { PlatformMmioWrite32(GfxMmioBase + Offset, Value); }

VOID GfxMmioAnd32(UINT32 Offset, UINT32 Mask) { GfxMmioWrite32(Offset, GfxMmioRead32(Offset) & Mask); }

VOID GfxMmioOr32(UINT32 Offset, UINT32 Bits) { GfxMmioWrite32(Offset, GfxMmioRead32(Offset) | Bits); }

// Mask names the bits to keep. One read and one write do both steps, so the register never holds
// the cleared field in between.
VOID GfxMmioAndThenOr32(UINT32 Offset, UINT32 Mask, UINT32 Bits) {
  GfxMmioWrite32(Offset, (GfxMmioRead32(Offset) & Mask) | Bits);
}

UINT64 GfxMmioRead64(UINT32 Offset) { return PlatformMmioRead64(GfxMmioBase + Offset); }

VOID GfxMmioWrite64(UINT32 Offset, UINT64 Value) { PlatformMmioWrite64(GfxMmioBase + Offset, Value); }

VOID MicroSecondDelay(UINTN Microseconds) { gBS->Stall(Microseconds); }

// ---------------------------------------------------------------------------
// PCI configuration mechanism #1.
// ---------------------------------------------------------------------------

namespace {

constexpr UINT16 kPciConfigAddressPort = 0xCF8;
constexpr UINT16 kPciConfigDataPort = 0xCFC;
constexpr UINT32 kPciConfigEnable = 0x80000000U;

// Turns the packed library address into the value for the address port.
UINT32 PciConfigAddress(UINTN Address) {
  // Bus 0, device 2, function 0, register 0x10 arrives packed as 0x10010 and becomes 0x80001010.
  // The register loses its low two bits because the port selects whole dwords.
  UINT32 Bus = (UINT32)(Address >> 20) & 0xFF;
  UINT32 Device = (UINT32)(Address >> 15) & 0x1F;
  UINT32 Function = (UINT32)(Address >> 12) & 0x07;
  UINT32 Register = (UINT32)Address & 0xFC;
  return kPciConfigEnable | (Bus << 16) | (Device << 11) | (Function << 8) | Register;
}

// One configuration cycle: the address port is shared with other firmware
// code, so its content is put back afterwards, and interrupts stay off so no
// handler can move it in between.
struct PCI_CONFIG_CYCLE {
  BOOLEAN InterruptState;
  UINT32 SavedAddress;

  explicit PCI_CONFIG_CYCLE(UINTN Address) {
    // Interrupts go off before the port is saved, and the destructor undoes the steps in reverse.
    InterruptState = PlatformSaveAndDisableInterrupts();
    SavedAddress = PlatformIoRead32(kPciConfigAddressPort);
    PlatformIoWrite32(kPciConfigAddressPort, PciConfigAddress(Address));
  }
  ~PCI_CONFIG_CYCLE() {
    PlatformIoWrite32(kPciConfigAddressPort, SavedAddress);
    PlatformRestoreInterrupts(InterruptState);
  }
};

}  // namespace

UINT8 PciRead8(UINTN Address) {
  PCI_CONFIG_CYCLE Cycle(Address);
  // The low address bits pick the byte within the dword: register 0x0E selects dword 0x0C and
  // reads port 0xCFE. Cycle is destroyed only after the read.
  return PlatformIoRead8((UINT16)(kPciConfigDataPort + (Address & 3)));
}

UINT16 PciRead16(UINTN Address) {
  PCI_CONFIG_CYCLE Cycle(Address);
  // Bit 0 is dropped, so an odd address reads the word that contains it.
  return PlatformIoRead16((UINT16)(kPciConfigDataPort + (Address & 2)));
}

UINT32 PciRead32(UINTN Address) {
  PCI_CONFIG_CYCLE Cycle(Address);
  return PlatformIoRead32(kPciConfigDataPort);
}

VOID PciWrite32(UINTN Address, UINT32 Value) {
  PCI_CONFIG_CYCLE Cycle(Address);
  PlatformIoWrite32(kPciConfigDataPort, Value);
}

// ---------------------------------------------------------------------------
// Register aperture.
// ---------------------------------------------------------------------------

namespace {

constexpr UINT32 kPciCommandStatusRegister = 0x04;
constexpr UINT32 kPciCommandMemorySpaceEnable = 1U << 1;
constexpr UINT32 kPciBar0Low = 0x10;
constexpr UINT32 kPciBar0High = 0x14;
// The low four bits of a memory BAR are type and prefetch flags, not address bits.
constexpr UINT64 kBarFlagsMask = 0xFULL;
// A BAR that was never programmed reads back as all ones.
constexpr UINT64 kBarAllOnes = 0xFFFFFFFFFFFFFFF0ULL;

}  // namespace

EFI_STATUS InitializeGfxMmioBase(VOID) {
  UINT32 Command = PciRead32(PCI_LIB_ADDRESS(GFX_PCI_BUS, GFX_PCI_DEVICE, GFX_PCI_FUNCTION, kPciCommandStatusRegister));
  if ((Command & kPciCommandMemorySpaceEnable) == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Memory Space is not enabled in STSCMD register of GFX Device.]\n", __func__));
    return EFI_NOT_READY;
  }

  // Both halves are held in 64 bits so that shifting the high one by 32 keeps its bits.
  UINT64 Low = PciRead32(PCI_LIB_ADDRESS(GFX_PCI_BUS, GFX_PCI_DEVICE, GFX_PCI_FUNCTION, kPciBar0Low));
  UINT64 High = PciRead32(PCI_LIB_ADDRESS(GFX_PCI_BUS, GFX_PCI_DEVICE, GFX_PCI_FUNCTION, kPciBar0High));
  GfxMmioBase = ((High << 32) | Low) & ~kBarFlagsMask;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[GfxMmio Base address: 0x%lx]\n", __func__, GfxMmioBase));

  // The base is already stored here, so callers must go by the status, not by a non-zero base.
  if (GfxMmioBase == 0 || GfxMmioBase == kBarAllOnes) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GfxMmio Base is not initialized.]\n", __func__));
    return EFI_NOT_READY;
  }
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Bounded poll and run mode.
// ---------------------------------------------------------------------------

EFI_STATUS GfxMmioPoll32(UINT32 Offset, UINT32 Mask, UINT32 Expected, UINT32 BudgetUs, UINT32 IntervalUs,
                         GFX_POLL_SIMULATION Simulation) {
  UINT32 Budget =
      (Simulation == GfxPollSimulationBudget && SimulationMode != 0) ? GFX_POLL_SIMULATION_BUDGET_US : BudgetUs;
  if (IntervalUs == 0) {
    // A zero interval would never use up the budget; read once.
    return (GfxMmioRead32(Offset) & Mask) == Expected ? EFI_SUCCESS : EFI_TIMEOUT;
  }
  // Budget 25 with interval 10 reads at 0, 10 and 20 us and times out after 30. Comparing before
  // subtracting keeps the unsigned budget from wrapping.
  for (;;) {
    // Expected may only have bits that are in Mask, or the poll can never match.
    if ((GfxMmioRead32(Offset) & Mask) == Expected) {
      return EFI_SUCCESS;
    }
    MicroSecondDelay(IntervalUs);
    // Budgets are multiples of the interval; one that is not still ends.
    if (Budget <= IntervalUs) {
      return EFI_TIMEOUT;
    }
    Budget -= IntervalUs;
  }
}

// Any number other than 1, or text without leading digits, leaves simulation off.
UINT8 SimulationModeFromSetting(const CHAR8* Setting) { return AsciiStrDecimalToUintn(Setting) == 1 ? 1 : 0; }
