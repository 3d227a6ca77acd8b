// Runs the driver's own VBT code outside a simulated boot.
//
// Decoding a VBT the way the driver reads it needs nothing from the firmware
// but pool memory, so this host gives the driver a fresh image state and a
// boot-services table whose only services are AllocatePool and FreePool
// (with accounting). Only one host may be active at a
// time, and never while a simulated boot runs in the same process: it resets
// the driver's module state when it starts and when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "uefi/UefiTables.h"

namespace sim::vbt {

class DriverPoolHost {
 public:
  DriverPoolHost();
  ~DriverPoolHost();
  DriverPoolHost(const DriverPoolHost&) = delete;
  DriverPoolHost& operator=(const DriverPoolHost&) = delete;

  size_t OutstandingAllocations() const { return live_.size(); }

 private:
  static EFI_STATUS EFIAPI AllocatePoolEntry(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
  static EFI_STATUS EFIAPI FreePoolEntry(VOID* buffer);

  EFI_BOOT_SERVICES bootServices_{};
  EFI_SYSTEM_TABLE systemTable_{};
  std::set<void*> live_;
};

}  // namespace sim::vbt
