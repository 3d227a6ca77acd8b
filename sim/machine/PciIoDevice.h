// EFI_PCI_IO_PROTOCOL for one simulated PCI function, as the platform's PCI
// bus driver would install it on the function's controller handle.
//
// Implemented: Pci.Read/Write (configuration space, straight to the
// function), Mem.Read/Write (through a memory BAR, decoded by the machine like
// any CPU access), Attributes (I/O, memory and bus-master decoding, i.e.
// command register bits 0, 1 and 2) and GetLocation. Every other member
// returns EFI_UNSUPPORTED.
#pragma once

#include <cstdint>

#include "sim/machine/Machine.h"
#include "uefi/Protocol/PciIo.h"

namespace sim {

class PciIoDevice {
 public:
  // The attributes this function can enable: EFI_PCI_IO_ATTRIBUTE_IO,
  // _MEMORY and _BUS_MASTER.
  static constexpr uint64_t kSupportedAttributes =
      EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

  PciIoDevice(Machine& machine, PciFunction& function);
  PciIoDevice(const PciIoDevice&) = delete;
  PciIoDevice& operator=(const PciIoDevice&) = delete;

  EFI_PCI_IO_PROTOCOL* Protocol() { return &binding_.protocol; }
  PciFunction& Function() { return function_; }

  // The device behind a protocol pointer, nullptr if it is not one of ours.
  static PciIoDevice* FromProtocol(EFI_PCI_IO_PROTOCOL* protocol);

  // The members, without the ABI. Same arguments and results as the protocol.
  EFI_STATUS ConfigAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, VOID* buffer);
  EFI_STATUS MemAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 barIndex, UINT64 offset, UINTN count,
                       VOID* buffer);
  EFI_STATUS Attributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes, UINT64* result);
  EFI_STATUS GetLocation(UINTN* segment, UINTN* bus, UINTN* device, UINTN* function);

  // Fault switch: every Attributes Enable fails with `status` (the command
  // register untouched) until cleared with EFI_SUCCESS.
  void SetEnableFault(EFI_STATUS status) { enableFault_ = status; }

 private:
  static constexpr uint64_t kSignature = 0x4F4943504D495354ull;  // "TSIMPCIO"
  // The protocol is the first member, so `This` is the binding's address.
  struct Binding {
    EFI_PCI_IO_PROTOCOL protocol;
    uint64_t signature;
    PciIoDevice* owner;
  };

  uint64_t CurrentAttributes() const;

  Machine& machine_;
  PciFunction& function_;
  Binding binding_;
  EFI_STATUS enableFault_ = EFI_SUCCESS;
};

}  // namespace sim
