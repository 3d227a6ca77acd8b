/*
 * Serves the driver's pool calls from malloc, reaching the host object through one process-wide
 * pointer because the service entry points carry no object. Construction resets the driver's image
 * state before installing the tables; destruction resets it again and then frees whatever the
 * driver left allocated.
 */
#include "sim/tooling/DriverPoolHost.h"

#include <cstdlib>
#include <stdexcept>

#include "base/UefiLib.h"
#include "platform/host/HostImage.h"

namespace sim::vbt {
namespace {
DriverPoolHost* gActiveHost = nullptr;
}

DriverPoolHost::DriverPoolHost() {
  if (gActiveHost != nullptr) {
    throw std::logic_error("only one DriverPoolHost may be active");
  }
  gActiveHost = this;
  tavix::host::ResetDriverImageState();
  bootServices_.AllocatePool = AllocatePoolEntry;
  bootServices_.FreePool = FreePoolEntry;
  systemTable_.BootServices = &bootServices_;
  gST = &systemTable_;
  gBS = &bootServices_;
}

DriverPoolHost::~DriverPoolHost() {
  tavix::host::ResetDriverImageState();
  for (void* buffer : live_) {
    std::free(buffer);
  }
  gActiveHost = nullptr;
}

EFI_STATUS EFIAPI DriverPoolHost::AllocatePoolEntry(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  DriverPoolHost* host = gActiveHost;
  if (host == nullptr || buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A zero-size request still asks for one byte, because malloc(0) may return null and that would
  // read as out of resources.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  host->live_.insert(memory);
  *buffer = memory;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DriverPoolHost::FreePoolEntry(VOID* buffer) {
  DriverPoolHost* host = gActiveHost;
  // Erasing first turns away a null, foreign or already freed pointer before it reaches std::free.
  if (host == nullptr || host->live_.erase(buffer) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  std::free(buffer);
  return EFI_SUCCESS;
}

}  // namespace sim::vbt
