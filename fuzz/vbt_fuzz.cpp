// Fuzzes the VBT as the driver meets it: the signature check, the block walk
// and every reader of display enumeration (supported displays, private data,
// detection, children from block 253, clean-up), then the decoder on the same
// bytes. The VBT sits in a buffer of exactly its size, so any read beyond it
// is caught by the address sanitizer; a leaked pool allocation aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/DisplayManager.h"
#include "driver/VbtManager.h"
#include "gal/core/GalBase.h"
#include "gal/core/GalDetect.h"
#include "host/HostHardware.h"
#include "sim/tooling/DriverPoolHost.h"
#include "sim/tooling/VbtDecoder.h"

namespace {

// Every display is present, so every attached-display and child path runs.
EFI_STATUS DetectPresent(DISPLAY_DEVICE* display) {
  display->Attached = 1;
  return EFI_SUCCESS;
}

void RunDriver(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> vbt(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) {
    std::memcpy(vbt.get(), data, size);
  }
  // Most inputs should pass the signature test so the walk is reached.
  if (size >= 4) {
    std::memcpy(vbt.get(), "$VBT", 4);
  }
  sim::vbt::DriverPoolHost host;
  PchType = size > 4 ? (data[4] % 5) : PCH_TYPE_JPT_LP;
  mGalDetectOperations = {DetectPresent, DetectPresent, DetectPresent, DetectPresent};
  if (InitializeVbtFromAddress(reinterpret_cast<UINT64>(vbt.get()), static_cast<UINT32>(size)) == EFI_SUCCESS) {
    InitializeDisplayManager();
    GetAttachedDisplaysVector();
    FreeAllDisplays();
  }
  if (host.OutstandingAllocations() != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) {
    return 0;
  }
  // The decoder below takes the log over and hands it back unset.
  tavix::host::SetDebugSink([](std::string_view) {});
  RunDriver(data, size);
  try {
    sim::vbt::DecodeVbt(std::vector<uint8_t>(data, data + size));
  } catch (const sim::vbt::VbtError&) {
  }
  return 0;
}
