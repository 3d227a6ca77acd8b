// Pool and page memory with accounting of what is still allocated and fault
// injection.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/firmware/Firmware.h"

namespace sim {
namespace {

constexpr size_t kPageSize = 4096;
// More than any boot-service driver asks for; larger requests fail as they
// would on a machine with that much free memory.
constexpr size_t kMaxAllocationBytes = size_t{1} << 30;
// Firmware does not clear pool: fresh memory holds this pattern so code that
// relies on zeroed pool shows up, and freed memory is overwritten with the
// second one before it goes back.
constexpr int kFreshPoolPattern = 0xAF;
constexpr int kFreedPoolPattern = 0xDF;

bool IsValidMemoryType(EFI_MEMORY_TYPE type) {
  constexpr uint32_t kOemReservedMin = 0x70000000;
  if (type >= EfiMaxMemoryType && type < kOemReservedMin) {
    return false;
  }
  return type != EfiConventionalMemory && type != EfiPersistentMemory && type != EfiUnacceptedMemoryType;
}

std::string PointerText(const void* pointer) {
  std::ostringstream text;
  text << pointer;
  return text.str();
}

}  // namespace

size_t Firmware::OutstandingBytes() const {
  size_t total = 0;
  for (const auto& [pointer, allocation] : allocations_) {
    total += allocation.bytes;
  }
  return total;
}

bool Firmware::TakeAllocationSlot() {
  allocationsMade_++;
  if (failCountdown_ == 0) {
    return true;
  }
  return --failCountdown_ != 0;
}

void* Firmware::AllocateTracked(size_t bytes, bool pages) {
  if (!TakeAllocationSlot() || bytes > kMaxAllocationBytes) {
    return nullptr;
  }
  void* memory = pages ? std::aligned_alloc(kPageSize, bytes) : std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) {
    return nullptr;
  }
  std::memset(memory, kFreshPoolPattern, bytes);
  allocations_[memory] = {bytes, pages, allocationsMade_};
  return memory;
}

EFI_STATUS Firmware::AllocatePool(EFI_MEMORY_TYPE poolType, UINTN size, VOID** buffer) {
  CheckTplAtMost(TPL_NOTIFY, "AllocatePool");
  if (buffer == nullptr || !IsValidMemoryType(poolType)) {
    return EFI_INVALID_PARAMETER;
  }
  void* memory = AllocateTracked(size, false);
  if (memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *buffer = memory;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::FreePool(VOID* buffer) {
  CheckTplAtMost(TPL_NOTIFY, "FreePool");
  if (buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto found = allocations_.find(buffer);
  if (found == allocations_.end() || found->second.pages) {
    CallerError("FreePool(" + PointerText(buffer) + "): not a pool buffer that is still allocated");
    return EFI_INVALID_PARAMETER;
  }
  std::memset(buffer, kFreedPoolPattern, found->second.bytes);
  std::free(buffer);
  allocations_.erase(found);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                   EFI_PHYSICAL_ADDRESS* memory) {
  CheckTplAtMost(TPL_NOTIFY, "AllocatePages");
  if (memory == nullptr || type >= MaxAllocateType || !IsValidMemoryType(memoryType) || pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (pages > kMaxAllocationBytes / kPageSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Host memory cannot be placed at an address the caller chooses.
  if (type == AllocateAddress) {
    return EFI_NOT_FOUND;
  }
  size_t bytes = pages * kPageSize;
  void* block = AllocateTracked(bytes, true);
  if (block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto address = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(block);
  if (type == AllocateMaxAddress && address + bytes - 1 > *memory) {
    allocations_.erase(block);
    std::free(block);
    return EFI_NOT_FOUND;
  }
  *memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  CheckTplAtMost(TPL_NOTIFY, "FreePages");
  auto* block = reinterpret_cast<void*>(memory);
  auto found = allocations_.find(block);
  if (found == allocations_.end() || !found->second.pages) {
    CallerError("FreePages(" + PointerText(block) + "): not pages that are still allocated");
    return EFI_NOT_FOUND;
  }
  if (pages == 0 || found->second.bytes != pages * kPageSize) {
    CallerError("FreePages(" + PointerText(block) + ", " + std::to_string(pages) + "): the allocation has " +
                std::to_string(found->second.bytes / kPageSize) + " pages");
    return EFI_INVALID_PARAMETER;
  }
  std::free(block);
  allocations_.erase(found);
  return EFI_SUCCESS;
}

}  // namespace sim
