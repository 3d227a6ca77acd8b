// Pieces shared by the emulator's source files; not for users of Firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "uefi/Protocol/DevicePath.h"
#include "uefi/UefiTables.h"

namespace sim::detail {

// Handle and event tokens are spaced this far apart from their base.
inline constexpr uintptr_t kTokenStride = 0x10;

inline bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Fills every member of the table with the EFIAPI entry points.
void FillBootServices(EFI_BOOT_SERVICES* table);

// CRC-32 (IEEE 802.3), as CalculateCrc32 and the table headers use it.
uint32_t Crc32(const void* data, size_t size);

// Device-path walking with a bound, so a malformed path (a node shorter than
// its header) ends the walk instead of looping.
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* node);
// The next node, or nullptr when this one is malformed.
const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* node);
// When every node of prefix (up to its end node) equals the leading nodes of
// path, returns where path continues; nullptr otherwise.
const EFI_DEVICE_PATH_PROTOCOL* MatchPrefix(const EFI_DEVICE_PATH_PROTOCOL* prefix,
                                            const EFI_DEVICE_PATH_PROTOCOL* path, size_t* matchedBytes);

}  // namespace sim::detail
