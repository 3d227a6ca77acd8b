/*
 * Stores configuration space as bytes and assembles wider values from them, lowest byte first.
 * Read and Write validate the access, count it and, for writes, merge byte by byte through the two
 * masks; Peek and Poke go to the bytes directly. DeclareBar64 builds on both sides: it pokes the
 * address and flags, then sets the write mask that makes BAR sizing work.
 */
#include "sim/machine/Pci.h"

#include <stdexcept>
#include <string>

namespace sim {

namespace {

void CheckAccess(uint16_t offset, unsigned width) {
  if (width != 1 && width != 2 && width != 4) {
    throw std::invalid_argument("configuration access width must be 1, 2 or 4");
  }
  // The sum is taken in 32 bits so that an offset near 0xFFFF cannot wrap to a small value and
  // pass.
  if (uint32_t{offset} + width > 256) {
    throw std::out_of_range("configuration access at " + std::to_string(offset) + " width " + std::to_string(width) +
                            " passes the 256-byte space");
  }
}

}  // namespace

PciFunction::PciFunction(uint8_t bus, uint8_t device, uint8_t function)
    : bus_(bus), device_(device), function_(function) {}

uint32_t PciFunction::Read(uint16_t offset, unsigned width) const {
  CheckAccess(offset, width);
  ++reads_;
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    value |= uint32_t{space_[offset + i]} << (8 * i);
  }
  return value;
}

void PciFunction::Write(uint16_t offset, unsigned width, uint32_t value) {
  CheckAccess(offset, width);
  ++writes_;
  // Counted even when the masks leave every byte as it was.
  ++changes_;
  for (unsigned i = 0; i < width; ++i) {
    uint8_t written = static_cast<uint8_t>(value >> (8 * i));
    uint8_t& stored = space_[offset + i];
    uint8_t writable = writeMask_[offset + i];
    uint8_t w1c = w1cMask_[offset + i];
    // Each bit comes from one of three sources. With stored 0xF1, writable 0x0F, w1c 0x30 and
    // written 0x1A, kept is 0xC0, the writable part gives 0x0A and survivingW1c is 0x20, so the
    // byte becomes 0xEA.
    uint8_t kept = stored & static_cast<uint8_t>(~writable & ~w1c);
    uint8_t survivingW1c = stored & w1c & static_cast<uint8_t>(~written);
    stored = kept | (written & writable) | survivingW1c;
  }
}

uint16_t PciFunction::Peek16(uint16_t offset) const {
  return static_cast<uint16_t>(space_.at(offset) | space_.at(offset + 1u) << 8);
}

uint32_t PciFunction::Peek32(uint16_t offset) const {
  return uint32_t{Peek16(offset)} | uint32_t{Peek16(static_cast<uint16_t>(offset + 2))} << 16;
}

void PciFunction::Poke16(uint16_t offset, uint16_t value) {
  space_.at(offset) = static_cast<uint8_t>(value);
  space_.at(offset + 1u) = static_cast<uint8_t>(value >> 8);
  ++changes_;
}

void PciFunction::Poke32(uint16_t offset, uint32_t value) {
  Poke16(offset, static_cast<uint16_t>(value));
  Poke16(static_cast<uint16_t>(offset + 2), static_cast<uint16_t>(value >> 16));
}

void PciFunction::SetWriteMask(uint16_t offset, unsigned width, uint32_t mask) {
  CheckAccess(offset, width);
  for (unsigned i = 0; i < width; ++i) {
    writeMask_[offset + i] = static_cast<uint8_t>(mask >> (8 * i));
  }
}

void PciFunction::SetW1cMask(uint16_t offset, unsigned width, uint32_t mask) {
  CheckAccess(offset, width);
  for (unsigned i = 0; i < width; ++i) {
    uint8_t bits = static_cast<uint8_t>(mask >> (8 * i));
    // The overlap is tested against the write mask as it stands now, so set the write mask first.
    if ((bits & writeMask_[offset + i]) != 0) {
      throw std::logic_error("configuration bits at " + std::to_string(offset + i) +
                             " cannot be both writable and write-1-to-clear");
    }
    w1cMask_[offset + i] = bits;
  }
}

void PciFunction::DeclareBar64(unsigned index, uint64_t address, uint64_t size, bool prefetchable) {
  if (index > 4) {
    throw std::logic_error("a 64-bit BAR needs two of the six BAR dwords; index " + std::to_string(index));
  }
  if (size < 16 || (size & (size - 1)) != 0 || (address & (size - 1)) != 0) {
    throw std::logic_error("BAR " + std::to_string(index) +
                           " size must be a power of two >= 16 and the address size-aligned");
  }
  uint16_t low = static_cast<uint16_t>(pci::kBar0 + 4 * index);
  // For a 16 MiB BAR the low dword's mask is 0xFF000000. Writing all ones to a non-prefetchable
  // one then reads back 0xFF000004, because the flag bits are outside the mask.
  uint64_t addressMask = ~(size - 1);
  uint32_t flags = 0x4u | (prefetchable ? 0x8u : 0u);
  Poke32(low, static_cast<uint32_t>(address) | flags);
  Poke32(static_cast<uint16_t>(low + 4), static_cast<uint32_t>(address >> 32));
  SetWriteMask(low, 4, static_cast<uint32_t>(addressMask) & ~0xFu);
  SetWriteMask(static_cast<uint16_t>(low + 4), 4, static_cast<uint32_t>(addressMask >> 32));
  // Only the low dword's index gets a size; this call leaves the entry of the upper half, index +
  // 1, alone.
  barSize_[index] = size;
}

uint64_t PciFunction::BarAddress(unsigned index) const {
  uint16_t low = static_cast<uint16_t>(pci::kBar0 + 4 * index);
  return (uint64_t{Peek32(static_cast<uint16_t>(low + 4))} << 32) | (Peek32(low) & ~0xFu);
}

uint64_t PciFunction::BarSize(unsigned index) const { return barSize_.at(index); }

}  // namespace sim
