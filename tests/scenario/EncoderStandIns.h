// Stand-ins for the display encoders this build does not have yet, so that a
// whole boot gets children with a working GOP: detection finds the
// scenario's plugged monitor of the display's kind on the display's DDI
// (with the monitor's EDID), and the engine's mode set succeeds without
// lighting anything (no pipe scans out). Installed after the image is
// loaded; a fresh image load restores the real operations.
#pragma once

#include "base/MemoryAllocation.h"
#include "display/DisplayDevice.h"
#include "gal/core/GalDetect.h"
#include "gal/core/GalModeSet.h"
#include "sim/tooling/SimPlatform.h"

namespace tavix::test {

class EncoderStandIns {
 public:
  static void Install(sim::SimPlatform& platform) {
    platform_ = &platform;
    mGalDetectOperations = {Detect, Detect, Detect, Detect};
    mGalSetModeOperation = [](GFX_CHILD_INFO*, const MODE_SET_CONFIG*) -> EFI_STATUS { return EFI_SUCCESS; };
  }

 private:
  static bool Matches(sim::MonitorKind kind, UINT32 displayType) {
    switch (kind) {
      case sim::MonitorKind::Edp: return displayType == DisplayTypeEdp;
      case sim::MonitorKind::Dp: return displayType == DisplayTypeDp;
      case sim::MonitorKind::Hdmi: return displayType == DisplayTypeHdmi;
      case sim::MonitorKind::Dvi: return displayType == DisplayTypeDvi;
    }
    return false;
  }

  static EFI_STATUS Detect(DISPLAY_DEVICE* display) {
    for (const auto& monitor : platform_->monitors().Monitors()) {
      const sim::MonitorConfig& config = monitor->Config();
      if (!monitor->Plugged() || config.port != 'A' + static_cast<char>(display->DdiType) ||
          !Matches(config.kind, display->DisplayType)) {
        continue;
      }
      display->Attached = 1;
      if (!config.edid.empty()) {
        display->Edid = static_cast<UINT8*>(AllocateCopyPool(config.edid.size(), config.edid.data()));
        display->EdidSize = static_cast<UINT32>(config.edid.size());
        display->EdidValid = 1;
      }
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }

  static inline sim::SimPlatform* platform_ = nullptr;
};

}  // namespace tavix::test
