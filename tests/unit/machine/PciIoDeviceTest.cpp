// The PCI I/O protocol of a simulated function, called through its table as
// the driver calls it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "sim/machine/PciIoDevice.h"

namespace sim {
namespace {

class PciIoTest : public ::testing::Test {
 protected:
  // The tests count the faults of a lenient decode.
  Machine machine{PlatformConfig{.strict = false}};
  // Members are initialised in declaration order, so the machine must stay above the device that
  // refers to it, and the device above the table pointer taken from it.
  PciIoDevice device{machine, machine.Gfx()};
  EFI_PCI_IO_PROTOCOL* io = device.Protocol();
};

TEST_F(PciIoTest, ConfigReadWidthsAndCounts) {
  const PlatformConfig& cfg = machine.Config();
  uint32_t ids = 0;
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0, 1, &ids), EFI_SUCCESS);
  // The device ID fills the upper half of the dword and the vendor ID the lower. It is widened
  // before the shift so that an ID with bit 15 set does not shift into the sign bit of an int.
  EXPECT_EQ(ids, uint32_t{cfg.gfxDeviceId} << 16 | cfg.gfxVendorId);

  std::array<uint16_t, 2> words{};
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint16, 0, 2, words.data()), EFI_SUCCESS);
  EXPECT_EQ(words[0], cfg.gfxVendorId);
  EXPECT_EQ(words[1], cfg.gfxDeviceId);

  // FIFO: the same register each time; FILL: one value to successive registers.
  std::array<uint8_t, 3> fifo{};
  // Offset 2 holds the low byte of the device ID. A plain byte read of three would have gone on to
  // offsets 3 and 4; the FIFO width returns offset 2 three times.
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthFifoUint8, 2, 3, fifo.data()), EFI_SUCCESS);
  EXPECT_EQ(fifo,
            (std::array<uint8_t, 3>{uint8_t(cfg.gfxDeviceId), uint8_t(cfg.gfxDeviceId), uint8_t(cfg.gfxDeviceId)}));
  uint8_t fill = 0xFF;
  // One source byte goes to 0x3C and 0x3D. The call reports success although the second register
  // drops the value.
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthFillUint8, 0x3C, 2, &fill), EFI_SUCCESS);
  EXPECT_EQ(machine.Gfx().Peek8(0x3C), 0xFF);  // interrupt line: writable
  EXPECT_EQ(machine.Gfx().Peek8(0x3D), 0x01);  // interrupt pin: read-only
}

TEST_F(PciIoTest, ConfigAccessNeverPassesTheEndOfTheSpace) {
  struct Case {
    EFI_PCI_IO_PROTOCOL_WIDTH width;
    UINT32 offset;
    UINTN count;
    EFI_STATUS expected;
  };
  // The space ends at 0x100: a dword at 0xFC takes bytes 0xFC to 0xFF and fits, a second one would
  // start at 0x100. Two cases aim at overflow in the bounds check itself: 0xFFFFFFFF + 1 is 0 in
  // 32 bits, and with a 64-bit UINTN a count of 2^63 times 2 bytes is 0 as well.
  const Case cases[] = {
      {EfiPciIoWidthUint32, 0xFC, 1, EFI_SUCCESS},
      {EfiPciIoWidthUint32, 0xFC, 2, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint32, 0x100, 1, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint8, 0xFF, 1, EFI_SUCCESS},
      {EfiPciIoWidthUint8, 0xFFFFFFFF, 1, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint16, 0x00, ~UINTN{0} / 2 + 1, EFI_UNSUPPORTED},  // count * 2 wraps
      {EfiPciIoWidthUint16, 0x01, 1, EFI_UNSUPPORTED},                  // misaligned
      {EfiPciIoWidthFifoUint32, 0xFC, 8, EFI_SUCCESS},                  // FIFO stays at 0xFC
      {EfiPciIoWidthFillUint32, 0xFC, 2, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint64, 0, 1, EFI_INVALID_PARAMETER},
      {EfiPciIoWidthMaximum, 0, 1, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " offset " << c.offset << " count " << c.count);
    // A guard word after the buffer catches any write beyond what was asked for.
    std::array<uint32_t, 9> buffer{};
    // The largest transfer that succeeds is the FIFO read of 8 dwords, which fills elements 0 to 7
    // and leaves element 8 as the guard.
    buffer.fill(0xA5A5A5A5);
    EXPECT_EQ(io->Pci.Read(io, c.width, c.offset, c.count, buffer.data()), c.expected);
    EXPECT_EQ(buffer[8], 0xA5A5A5A5u);
    // Writes back what the read delivered, or the fill pattern if it was refused; both directions
    // must give the same verdict.
    EXPECT_EQ(io->Pci.Write(io, c.width, c.offset, c.count, buffer.data()), c.expected);
  }
  uint32_t value = 0;
  EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Pci.Read(nullptr, EfiPciIoWidthUint32, 0, 1, &value), EFI_INVALID_PARAMETER);
}

TEST_F(PciIoTest, AttributesDriveTheCommandRegister) {
  UINT64 result = 0;
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationSupported, 0, &result), EFI_SUCCESS);
  // 0x700 is I/O (0x100), memory (0x200) and bus master (0x400), which drive command register bits
  // 0, 1 and 2.
  EXPECT_EQ(result, 0x700u);
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &result), EFI_SUCCESS);
  EXPECT_EQ(result, 0u);

  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, 0x700, nullptr), EFI_SUCCESS);
  EXPECT_EQ(machine.Gfx().Command() & 0x7, 0x7);
  // Disable clears just the named bits: 0x7 without the I/O bit leaves 0x6.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_IO, nullptr), EFI_SUCCESS);
  EXPECT_EQ(machine.Gfx().Command() & 0x7, 0x6);
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &result), EFI_SUCCESS);
  EXPECT_EQ(result, EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
  // Set replaces the whole selection instead of adding to it, so memory and bus master go off
  // while I/O comes on: 0x6 becomes 0x1.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationSet, EFI_PCI_IO_ATTRIBUTE_IO, nullptr), EFI_SUCCESS);
  EXPECT_EQ(machine.Gfx().Command() & 0x7, 0x1);
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationDisable, 0x700, nullptr), EFI_SUCCESS);
  EXPECT_EQ(machine.Gfx().Command() & 0x7, 0x0);

  // 0x800 lies outside the supported 0x700. The refused calls must leave the command register as
  // it was, which the last check confirms.
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, 0x800, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationMaximum, 0, &result), EFI_INVALID_PARAMETER);
  EXPECT_EQ(machine.Gfx().Command() & 0x7, 0x0);
}

TEST_F(PciIoTest, MemAccessGoesThroughTheBarDecode) {
  // The reset value 0x5 differs from the all-ones of an access that reaches nothing, so the reads
  // below show whether the decode worked.
  machine.Registers().Declare({.offset = 0x45400, .name = "PWR_WELL_CTL2", .reset = 0x5});
  uint32_t value = 0;
  // Memory decoding still off: the access reaches nothing.
  ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 0, 0x45400, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  // The call itself reports success, as a bus read would; the fault count is what tells that
  // nothing answered.
  EXPECT_EQ(machine.Faults().Count(FaultKind::DecodeDisabled), 1u);

  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr), EFI_SUCCESS);
  ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 0, 0x45400, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x5u);
  value = 0x7;
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint32, 0, 0x45400, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(machine.Registers().Peek(0x45400), 0x7u);

  // BAR index 2 is the frame buffer, so offset 16 in it is byte 16 of the machine's aperture.
  const uint8_t pixels[4] = {1, 2, 3, 4};
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, 2, 16, 4, const_cast<uint8_t*>(pixels)), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(machine.FrameBuffer() + 16, pixels, 4), 0);

  EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 1, 0, 1, &value), EFI_UNSUPPORTED);  // BAR0's upper half
  EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 6, 0, 1, &value), EFI_UNSUPPORTED);
  // BAR 0 is 16 MB long. One dword at 16 MB - 4 would fit, the second would start at the end. The
  // next check fails on alignment, since 2 is no multiple of 4.
  EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 0, (16u << 20) - 4, 2, &value), EFI_UNSUPPORTED);
  EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 0, 2, 1, &value), EFI_UNSUPPORTED);
  EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 0, 0, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PciIoTest, LocationAndUnsupportedMembers) {
  // Starting from 9 proves that the zeros below were written by the call.
  UINTN segment = 9, bus = 9, dev = 9, fn = 9;
  ASSERT_EQ(io->GetLocation(io, &segment, &bus, &dev, &fn), EFI_SUCCESS);
  EXPECT_EQ(segment, 0u);
  EXPECT_EQ(bus, 0u);
  EXPECT_EQ(dev, 2u);
  EXPECT_EQ(fn, 0u);
  EXPECT_EQ(io->GetLocation(io, &segment, nullptr, &dev, &fn), EFI_INVALID_PARAMETER);

  // A second function of the same machine shows that the location comes from the function and is
  // not a constant of the protocol.
  PciIoDevice pch(machine, machine.Pch());
  ASSERT_EQ(pch.Protocol()->GetLocation(pch.Protocol(), &segment, &bus, &dev, &fn), EFI_SUCCESS);
  EXPECT_EQ(dev, 31u);

  UINT64 result = 0;
  EXPECT_EQ(io->PollMem(io, EfiPciIoWidthUint32, 0, 0, 0, 0, 0, &result), EFI_UNSUPPORTED);
  EXPECT_EQ(io->Io.Read(io, EfiPciIoWidthUint32, 0, 0, 1, &result), EFI_UNSUPPORTED);
  EXPECT_EQ(io->Flush(io), EFI_UNSUPPORTED);
  EXPECT_EQ(io->Map(io, EfiPciIoOperationBusMasterRead, nullptr, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);

  // A protocol table that is not one of ours is refused, not followed.
  struct {
    // The copy holds the same function pointers, so the table's contents cannot give it away. The
    // zeroed words behind it keep a short look past the table inside this object.
    EFI_PCI_IO_PROTOCOL protocol;
    uint64_t after[2];
  } foreign{*io, {}};
  uint32_t value = 0;
  EXPECT_EQ(io->Pci.Read(&foreign.protocol, EfiPciIoWidthUint32, 0, 1, &value), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace sim
