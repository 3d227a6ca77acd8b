// EDID decoding: arbitrary bytes through the driver's checks, colour-depth
// rules and synthetic-EDID builder and the tool's decode, which must never
// read past the input or crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gal/edid/Edid.h"
#include "platform/host/HostHardware.h"
#include "sim/tooling/EdidDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix::host::SetDebugSink([](std::string_view) {});
  // Exactly the input, so any read past it is caught by the sanitizer.
  std::vector<uint8_t> bytes(data, data + size);
  for (uint32_t deviceClass : {3u, 4u, 7u}) {
    for (uint32_t type = 0; type <= 6; type++) {
      EDID_DEPTH_QUERY query{deviceClass, type, bytes.data(), static_cast<UINT32>(bytes.size()),
                             size > 0 ? data[0] : 0u};
      EdidColorDepthForDisplay("fuzz", &query);
      EdidSupportedBpcForDisplay("fuzz", &query);
    }
  }
  if (size >= EDID_DTD_SIZE) {
    UINT8 block[EDID_BLOCK_SIZE];
    EdidBuildFakeBlock(block, bytes.data(), size >= EDID_DTD_SIZE + EDID_ID_BLOCK_SIZE ? bytes.data() + 8 : nullptr,
                       data[0], nullptr, (data[1] & 1) != 0);
    if (VerifyEdidChecksum(block) != EFI_SUCCESS) {
      __builtin_trap();  // a synthetic EDID must always pass the driver's own check
    }
  }
  try {
    sim::EdidDecodeOptions options;
    options.fake = true;
    sim::FormatEdidReport(sim::DecodeEdid(bytes, options));
  } catch (const sim::EdidDecodeError&) {
  }
  return 0;
}
