#include "host/HostImage.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "driver/BuildSettings.h"
#include "driver/ImageEntry.h"

// Bounds of the image-state section, provided by the linker.
extern "C" char __start_tavix_state[];
extern "C" char __stop_tavix_state[];

namespace tavix::host {
namespace {

// Load-time content of the section, as the program file holds it.
std::vector<char>& LoadTimeState() {
  static std::vector<char> snapshot(__start_tavix_state, __stop_tavix_state);
  return snapshot;
}

// The copy must be taken before any driver code has run, or a reset would
// bring back whatever the first run left. The first call of LoadTimeState()
// takes it; this constant's initialiser makes that call during the program's
// start-up, before main() and so before any test or tool can run the driver.
// (Its value means nothing; it exists for its initialiser. The driver core
// itself has no global constructors that could run first.)
[[maybe_unused]] const bool kSnapshotTaken = (LoadTimeState(), true);

}  // namespace

void ResetDriverImageState() {
  const std::vector<char>& snapshot = LoadTimeState();
  std::memcpy(__start_tavix_state, snapshot.data(), snapshot.size());
}

EFI_IMAGE_ENTRY_POINT DriverImageEntryPoint() { return TavixImageEntry; }

void SetSimulationSetting(const std::string& setting) {
  if (setting.size() + 1 > sizeof(mSimulationSetting)) {
    throw std::invalid_argument("simulation setting too long: " + setting);
  }
  std::memcpy(mSimulationSetting, setting.c_str(), setting.size() + 1);
}

}  // namespace tavix::host
