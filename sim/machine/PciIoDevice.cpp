/*
 * Puts a UEFI PCI I/O protocol in front of one PciFunction. A call enters through a free function
 * with the protocol's ABI, which recovers the PciIoDevice from the protocol pointer and forwards
 * to the member doing the work. Configuration and memory transfers share one path: decode the
 * width, check the whole range, then move the elements one at a time through callbacks into the
 * function or the machine. Attributes are not stored anywhere; they are translated to and from the
 * function's command register.
 */
#include "sim/machine/PciIoDevice.h"

#include <cstddef>
#include <cstring>

namespace sim {

namespace {

constexpr UINT32 kConfigSpaceSize = 256;
// Equals the length of PciFunction's BAR size table, whose lookup throws for a larger index.
constexpr unsigned kBarCount = 6;

// How one protocol width moves data: element size, and whether the device
// address and the buffer advance from element to element (FIFO keeps the
// device address, FILL keeps the buffer element).
struct Transfer {
  unsigned size;
  bool deviceAdvances;
  bool bufferAdvances;
};

// Relies on the protocol's enum order: four sizes (1, 2, 4, 8 bytes) for plain, then the same four
// for FIFO and for FILL. EfiPciIoWidthFifoUint32 is 6, so 6 / 4 = 1 selects FIFO and 1 << (6 & 3)
// gives 4 bytes. Returns false, leaving the output untouched, for values past the last width.
bool DecodeWidth(EFI_PCI_IO_PROTOCOL_WIDTH width, Transfer* transfer) {
  if (width >= EfiPciIoWidthMaximum) {
    return false;
  }
  unsigned kind = width / 4;  // 0 plain, 1 FIFO, 2 FILL
  *transfer = Transfer{1u << (width & 3), kind != 1, kind != 2};
  return true;
}

// The command register bit that enables each attribute's decoding.
struct DecodeBit {
  uint16_t command;
  uint64_t attribute;
};
// Read in both directions: CommandBits maps attributes to register bits and CurrentAttributes maps
// them back, so a new row takes effect in both.
constexpr DecodeBit kDecodeBits[] = {
    {pci::kCommandIoSpace, EFI_PCI_IO_ATTRIBUTE_IO},
    {pci::kCommandMemorySpace, EFI_PCI_IO_ATTRIBUTE_MEMORY},
    {pci::kCommandBusMaster, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER},
};

uint16_t CommandBits(uint64_t attributes) {
  uint16_t bits = 0;
  for (const DecodeBit& decode : kDecodeBits) {
    bits |= (attributes & decode.attribute) != 0 ? decode.command : 0;
  }
  return bits;
}

// Whether count elements starting at offset stay inside a window of `limit`
// bytes, with no arithmetic that can wrap.
bool FitsWindow(uint64_t offset, UINTN count, const Transfer& t, uint64_t limit) {
  // Offsets must be a multiple of the element size; together with the span check this keeps each
  // element inside the window.
  if (offset % t.size != 0) {
    return false;
  }
  // With FIFO the device address stands still, so the span is one element however large count is.
  uint64_t span = t.size;
  if (t.deviceAdvances) {
    // Bounding count by division first keeps the multiplication below from wrapping.
    if (count > limit / t.size) {
      return false;
    }
    span = uint64_t{count} * t.size;
  }
  // Subtracting from limit avoids computing offset + span, which could wrap. For 4-byte elements
  // and a limit of 256, offset 252 fits one element (252 <= 252) but not two (252 <= 248 fails).
  return span <= limit && offset <= limit - span;
}

// Moves count elements of t.size bytes between the buffer and the device
// address `start`, each side stepping as the width says: `read(address)`
// gives one element of the device, `write(address, value)` stores one.
template <typename Value, typename Read, typename Write>
void MoveElements(bool toDevice, const Transfer& t, uint64_t start, UINTN count, VOID* buffer, Read read, Write write) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    const uint64_t at = start + (t.deviceAdvances ? i * t.size : 0);
    uint8_t* element = bytes + (t.bufferAdvances ? i * t.size : 0);
    // Zeroed because memcpy fills only t.size bytes; for narrower elements the rest of the value
    // must be clear. The copy puts the element in the low-order bytes on a little-endian host, and
    // it lets the caller's buffer be unaligned.
    Value value = 0;
    if (toDevice) {
      std::memcpy(&value, element, t.size);
      write(at, value);
    } else {
      // With FILL each read lands on the same buffer element, so the last one read is what
      // remains.
      value = read(at);
      std::memcpy(element, &value, t.size);
    }
  }
}

// --- the ABI thunks ---

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID* Buffer) {
  // As in the other thunks below, a pointer that FromProtocol does not recognise becomes
  // EFI_INVALID_PARAMETER before any member is called.
  PciIoDevice* device = PciIoDevice::FromProtocol(This);
  return device ? device->ConfigAccess(false, Width, Offset, Count, Buffer) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                           VOID* Buffer) {
  PciIoDevice* device = PciIoDevice::FromProtocol(This);
  return device ? device->ConfigAccess(true, Width, Offset, Count, Buffer) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINTN Count, VOID* Buffer) {
  PciIoDevice* device = PciIoDevice::FromProtocol(This);
  return device ? device->MemAccess(false, Width, BarIndex, Offset, Count, Buffer) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                           UINTN Count, VOID* Buffer) {
  PciIoDevice* device = PciIoDevice::FromProtocol(This);
  return device ? device->MemAccess(true, Width, BarIndex, Offset, Count, Buffer) : EFI_INVALID_PARAMETER;
}

// Shares its name with the member it forwards to, which is why the constructor has to write
// sim::Attributes; the same holds for GetLocation.
EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                             UINT64 Attributes, UINT64* Result) {
  PciIoDevice* device = PciIoDevice::FromProtocol(This);
  return device ? device->Attributes(Operation, Attributes, Result) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device, UINTN* Function) {
  PciIoDevice* device = PciIoDevice::FromProtocol(This);
  return device ? device->GetLocation(Segment, Bus, Device, Function) : EFI_INVALID_PARAMETER;
}

// Members the simulated bus driver does not provide.
EFI_STATUS EFIAPI PollUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64,
                                  UINT64, UINT64*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CopyMemUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64,
                                     UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI MapUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_OPERATION, VOID*, UINTN*,
                                 EFI_PHYSICAL_ADDRESS*, VOID**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnmapUnsupported(EFI_PCI_IO_PROTOCOL*, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AllocateBufferUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID**,
                                            UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreeBufferUnsupported(EFI_PCI_IO_PROTOCOL*, UINTN, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI FlushUnsupported(EFI_PCI_IO_PROTOCOL*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetBarAttributesUnsupported(EFI_PCI_IO_PROTOCOL*, UINT8, UINT64*, VOID**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetBarAttributesUnsupported(EFI_PCI_IO_PROTOCOL*, UINT64, UINT8, UINT64*, UINT64*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// Fills the protocol table and stores this object's address in the binding. Thunks find their way
// back through that address, so the object must stay where it is while the protocol pointer is in
// use; the deleted copy operations keep it from being duplicated with a stale owner.
PciIoDevice::PciIoDevice(Machine& machine, PciFunction& function)
    : machine_(machine),
      function_(function),
      binding_{.protocol = {.PollMem = PollUnsupported,
                            .PollIo = PollUnsupported,
                            .Mem = {MemRead, MemWrite},
                            .Io = {IoUnsupported, IoUnsupported},
                            .Pci = {PciRead, PciWrite},
                            .CopyMem = CopyMemUnsupported,
                            .Map = MapUnsupported,
                            .Unmap = UnmapUnsupported,
                            .AllocateBuffer = AllocateBufferUnsupported,
                            .FreeBuffer = FreeBufferUnsupported,
                            .Flush = FlushUnsupported,
                            .GetLocation = sim::GetLocation,
                            .Attributes = sim::Attributes,
                            .GetBarAttributes = GetBarAttributesUnsupported,
                            .SetBarAttributes = SetBarAttributesUnsupported,
                            .RomSize = 0,
                            .RomImage = nullptr},
               .signature = kSignature,
               .owner = this} {}

PciIoDevice* PciIoDevice::FromProtocol(EFI_PCI_IO_PROTOCOL* protocol) {
  if (protocol == nullptr) {
    return nullptr;
  }
  // Steps back from the protocol member to the Binding around it. The signature is compared before
  // owner is used, so a mismatch yields nullptr.
  auto* binding = reinterpret_cast<Binding*>(reinterpret_cast<char*>(protocol) - offsetof(Binding, protocol));
  return binding->signature == kSignature ? binding->owner : nullptr;
}

EFI_STATUS PciIoDevice::ConfigAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                                     VOID* buffer) {
  Transfer t{};
  // 8-byte elements are refused here because PciFunction accepts only widths 1, 2 and 4 and throws
  // for others.
  if (buffer == nullptr || !DecodeWidth(width, &t) || t.size == 8) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked for the whole transfer up front, so a request that does not fit moves nothing and
  // PciFunction's own range check does not throw out through the protocol call. It also makes the
  // 16-bit casts below lossless.
  if (!FitsWindow(offset, count, t, kConfigSpaceSize)) {
    return EFI_UNSUPPORTED;
  }
  MoveElements<uint32_t>(
      write, t, offset, count, buffer, [&](uint64_t at) { return function_.Read(static_cast<uint16_t>(at), t.size); },
      [&](uint64_t at, uint32_t value) { function_.Write(static_cast<uint16_t>(at), t.size, value); });
  return EFI_SUCCESS;
}

EFI_STATUS PciIoDevice::MemAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 barIndex, UINT64 offset,
                                  UINTN count, VOID* buffer) {
  Transfer t{};
  if (buffer == nullptr || !DecodeWidth(width, &t)) {
    return EFI_INVALID_PARAMETER;
  }
  // The index test must come first, since BarSize throws for an index past its table. Size 0 marks
  // an index never declared as a BAR, such as the upper half of a 64-bit one.
  if (barIndex >= kBarCount || function_.BarSize(barIndex) == 0) {
    return EFI_UNSUPPORTED;
  }
  // Bounds the offset by the BAR's declared size; the base address is added only afterwards, and
  // the machine then receives absolute addresses.
  if (!FitsWindow(offset, count, t, function_.BarSize(barIndex))) {
    return EFI_UNSUPPORTED;
  }
  MoveElements<uint64_t>(
      write, t, function_.BarAddress(barIndex) + offset, count, buffer,
      [&](uint64_t at) { return machine_.MmioRead(at, t.size); },
      [&](uint64_t at, uint64_t value) { machine_.MmioWrite(at, t.size, value); });
  return EFI_SUCCESS;
}

uint64_t PciIoDevice::CurrentAttributes() const {
  // Command goes through the control face, so querying attributes does not raise the function's
  // CPU read count.
  uint16_t command = function_.Command();
  uint64_t attributes = 0;
  for (const DecodeBit& decode : kDecodeBits) {
    attributes |= (command & decode.command) != 0 ? decode.attribute : 0;
  }
  return attributes;
}

EFI_STATUS PciIoDevice::Attributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes,
                                   UINT64* result) {
  switch (operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      // Get and Supported need somewhere to put the answer and ignore the attributes argument; the
      // other operations do not use result.
      if (result == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      *result = operation == EfiPciIoAttributeOperationGet ? CurrentAttributes() : kSupportedAttributes;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable: break;
    default: return EFI_INVALID_PARAMETER;
  }
  if ((attributes & ~kSupportedAttributes) != 0) {
    return EFI_UNSUPPORTED;
  }
  // Tested after the attribute check, so an Enable with an unsupported attribute still reports
  // EFI_UNSUPPORTED while the fault is set.
  if (operation == EfiPciIoAttributeOperationEnable && EFI_ERROR(enableFault_)) {
    return enableFault_;
  }
  // Read, modify, write of the two command bytes only, which leaves the neighbouring status word
  // alone.
  uint16_t command = function_.Command();
  uint16_t bits = CommandBits(attributes);
  if (operation == EfiPciIoAttributeOperationSet) {
    // Set replaces all three decode bits and keeps the rest: 0x0107 with only the memory attribute
    // becomes 0x0102, and attributes of 0 turn all three off.
    command = static_cast<uint16_t>((command & ~CommandBits(kSupportedAttributes)) | bits);
  } else if (operation == EfiPciIoAttributeOperationEnable) {
    command = static_cast<uint16_t>(command | bits);
  } else {
    command = static_cast<uint16_t>(command & ~bits);
  }
  // Through the CPU face, so the write masks apply.
  function_.Write(pci::kCommand, 2, command);
  return EFI_SUCCESS;
}

EFI_STATUS PciIoDevice::GetLocation(UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) {
  // All four pointers are checked before the first store, so a failing call leaves the caller's
  // variables unchanged. The segment reported is always 0.
  if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *segment = 0;
  *bus = function_.Bus();
  *device = function_.Device();
  *function = function_.Function();
  return EFI_SUCCESS;
}

}  // namespace sim
