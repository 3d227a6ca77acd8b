// PCI configuration space of the simulated functions: the graphics device
// 0:2.0 and the PCH LPC/eSPI bridge 0:31.0 (and any function a later model
// adds, e.g. the SoC I2C controllers).
//
// Each function has 256 bytes of configuration space with a per-bit write
// mask and a write-1-to-clear mask, so that hardware behaviour such as BAR
// sizing falls out of the masks: a BAR's low address bits below its size are
// not writable, so writing all ones and reading back gives the size mask.
//
// Two faces, as for the register file:
//   - Read/Write: what the CPU (mechanism #1) and the PCI I/O protocol do;
//     writes honour the masks.
//   - Peek/Poke: the control face for tests and models; no masks, no observers.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

// Standard header offsets and bits used by the machine and its tests.
namespace pci {
inline constexpr uint16_t kVendorId = 0x00;
inline constexpr uint16_t kDeviceId = 0x02;
inline constexpr uint16_t kCommand = 0x04;
inline constexpr uint16_t kStatus = 0x06;
inline constexpr uint16_t kRevisionId = 0x08;
inline constexpr uint16_t kClassCode = 0x09;  // prog-if 0x09, subclass 0x0A, base class 0x0B
inline constexpr uint16_t kHeaderType = 0x0E;
inline constexpr uint16_t kBar0 = 0x10;
inline constexpr uint16_t kSubsystemVendorId = 0x2C;
inline constexpr uint16_t kSubsystemId = 0x2E;
inline constexpr uint16_t kInterruptLine = 0x3C;
inline constexpr uint16_t kInterruptPin = 0x3D;
inline constexpr uint16_t kCommandIoSpace = 1u << 0;
inline constexpr uint16_t kCommandMemorySpace = 1u << 1;
inline constexpr uint16_t kCommandBusMaster = 1u << 2;
// Graphics device specific: graphics control word (GTT size bits 7:6, stolen
// memory size code bits 15:8) and the base of data stolen memory (BDSM,
// 64 bit, bits 19:0 hold flags).
inline constexpr uint16_t kGfxGgc = 0x50;
inline constexpr uint16_t kGfxBdsm = 0x5C;
}  // namespace pci

class PciFunction {
 public:
  // A function with all-zero, read-only configuration space.
  PciFunction(uint8_t bus, uint8_t device, uint8_t function);

  uint8_t Bus() const { return bus_; }
  uint8_t Device() const { return device_; }
  uint8_t Function() const { return function_; }

  // --- CPU face. width is 1, 2 or 4; offset + width must not pass 256 (the
  // PCI I/O protocol and mechanism #1 check before calling; violating it throws
  // std::out_of_range). Little-endian like the bus.
  uint32_t Read(uint16_t offset, unsigned width) const;
  void Write(uint16_t offset, unsigned width, uint32_t value);

  // --- control face ---
  uint8_t Peek8(uint16_t offset) const { return space_.at(offset); }
  uint16_t Peek16(uint16_t offset) const;
  uint32_t Peek32(uint16_t offset) const;
  void Poke8(uint16_t offset, uint8_t value) {
    space_.at(offset) = value;
    changes_++;
  }
  void Poke16(uint16_t offset, uint16_t value);
  void Poke32(uint16_t offset, uint32_t value);

  // Which bits a CPU write can change, and which are write-1-to-clear (those
  // must not also be in the write mask). Width 1, 2 or 4.
  void SetWriteMask(uint16_t offset, unsigned width, uint32_t mask);
  void SetW1cMask(uint16_t offset, unsigned width, uint32_t mask);

  // Declares a 64-bit memory BAR at 0x10 + 4 * index (and the next dword):
  // address (size-aligned), size (power of two, at least 16), prefetchable.
  // The low dword's bits 3:0 read 0b0100 (64-bit) | prefetchable << 3.
  void DeclareBar64(unsigned index, uint64_t address, uint64_t size, bool prefetchable);
  // The programmed 64-bit address of BAR index (flag bits cleared).
  uint64_t BarAddress(unsigned index) const;
  uint64_t BarSize(unsigned index) const;

  uint16_t Command() const { return Peek16(pci::kCommand); }
  bool MemorySpaceEnabled() const { return (Command() & pci::kCommandMemorySpace) != 0; }

  // Number of CPU reads/writes so far (any offset): a cheap check that a path
  // did or did not touch configuration space.
  uint64_t ReadCount() const { return reads_; }
  uint64_t WriteCount() const { return writes_; }
  // Changes of the configuration space so far (CPU writes and pokes): what
  // was derived from it holds while this stays the same.
  uint64_t ChangeCount() const { return changes_; }

 private:
  uint8_t bus_, device_, function_;
  std::array<uint8_t, 256> space_{};
  std::array<uint8_t, 256> writeMask_{};
  std::array<uint8_t, 256> w1cMask_{};
  std::array<uint64_t, 6> barSize_{};
  mutable uint64_t reads_ = 0;
  uint64_t writes_ = 0;
  uint64_t changes_ = 0;
};

}  // namespace sim
