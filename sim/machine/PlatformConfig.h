// The identity and resources of the simulated platform. The defaults are the
// placeholder identity of the driver's build configuration: a fresh Machine
// with a default config is a platform the driver supports.
#pragma once

#include <cstdint>

#include "TavixBuildConfig.h"

namespace sim {

namespace detail {
inline constexpr uint16_t kSupportedDeviceIds[] = {TAVIX_SUPPORTED_DEVICE_IDS};
// First IDs of the PCH ranges MPR LP, MPR H, JPT LP, JPT H.
inline constexpr uint16_t kPchDeviceIdRanges[] = {TAVIX_PCH_DEVICE_ID_RANGES};
}  // namespace detail

struct PlatformConfig {
  // --- graphics device 0:2.0 ---
  bool gfxPresent = true;
  uint16_t gfxVendorId = TAVIX_GFX_VENDOR_ID;
  uint16_t gfxDeviceId = detail::kSupportedDeviceIds[0];
  uint8_t gfxRevision = 0;  // the driver's GfxSteppingId
  uint16_t gfxSubsystemVendorId = TAVIX_GFX_VENDOR_ID;
  uint16_t gfxSubsystemId = 0x0001;
  // Command register at reset. The PCI bus driver's Attributes Enable (or a
  // test) turns on memory space and bus master; 0 means nothing decodes.
  uint16_t gfxCommand = 0;
  // Register aperture (BAR0, 64 bit, 16 MiB). A fake physical address far
  // from host memory: the driver reaches it only through PlatformMmio*.
  // 0 leaves the BAR unprogrammed.
  uint64_t registerBar = 0xA000000000ull;
  // Frame-buffer aperture (BAR2, 64 bit, prefetchable). Backed by host memory
  // whose address *is* the BAR value, so the driver's plain pointer stores to
  // the GOP frame buffer land in it. Power of two.
  uint64_t apertureSize = 256ull << 20;
  // Graphics control word: stolen memory size code (bits 15:8; 0x02 = 64 MB)
  // and GTT size code (bits 7:6; 3 = 8 MB).
  uint8_t dsmSizeCode = 0x02;
  uint8_t gttSizeCode = 3;
  // Base of data stolen memory (physical, 1 MiB aligned).
  uint64_t stolenBase = 0x7C000000ull;

  // --- PCH LPC/eSPI bridge 0:31.0 ---
  bool pchPresent = true;
  uint16_t pchVendorId = TAVIX_GFX_VENDOR_ID;
  uint16_t pchDeviceId = detail::kPchDeviceIdRanges[2];  // first of the build's JPT LP range
  uint8_t pchRevision = 0;

  // Strict register decode from the start (see RegisterFile): an undeclared
  // offset, a write to reserved bits or a sequence a model refuses is an
  // error. Only tests of the lenient decode itself turn it off.
  bool strict = true;
};

}  // namespace sim
