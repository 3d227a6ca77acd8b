// Stand-ins for the encoders' detection while those are not part of the
// build: a display is there when a monitor of its kind is plugged into its
// port of the simulated platform, with that monitor's EDID. Like the
// encoders' detection, it first sets up the port's hot-plug detection (the
// detect enable of its control register, the interrupt unmasked when the VBT
// enables hot-plug), so the hot-plug model latches the port's pulses.
#pragma once

#include <cstring>

#include "base/MemoryAllocation.h"
#include "display/DisplayDevice.h"
#include "gal/core/GalDetect.h"
#include "gal/core/GalModeSet.h"
#include "gal/core/GfxMmio.h"
#include "sim/scenario/MonitorModels.h"
#include "sim/tooling/SimPlatform.h"
#include "unit/modes/ModesTestSupport.h"

namespace tavix::test {

struct MonitorDetection {
  static inline sim::SimPlatform* platform = nullptr;
  static inline unsigned detections = 0;

  // The register writes of the encoders' hot-plug set-up of an external port.
  static void SetupHotplug(const DISPLAY_DEVICE* display) {
    if (display->DeviceClass != DeviceClassEfp || display->PrivateData == nullptr) {
      return;
    }
    const auto* efp = static_cast<const EFP_PRIVATE_DATA*>(display->PrivateData);
    if (display->DdiType == DdiTypeB) {
      GfxMmioOr32(0xC4030, 0x80);
      if (efp->HpdInterruptEnable) {
        GfxMmioAnd32(0xC4004, ~0x20000U);
        GfxMmioOr32(0xC400C, 0x20000);
      }
      return;
    }
    if (display->DdiType < DdiTypeC || display->DdiType > DdiTypeF) {
      return;
    }
    const UINT32 n = display->DdiType - DdiTypeC;
    GfxMmioOr32(0xC4034, 0x8U << (4 * n));
    if (efp->TypeCPort) {
      GfxMmioOr32(0x44038, 0x8U << (4 * n));
    }
    if (efp->FlxPort) {
      GfxMmioOr32(0x44030, 0x8U << (4 * n));
    }
    if (efp->HpdInterruptEnable) {
      GfxMmioAnd32(0xC4004, ~(1U << (24 + n)));
      GfxMmioOr32(0xC400C, 1U << (24 + n));
      if (efp->TypeCPort) {
        GfxMmioAnd32(0x44474, ~(1U << (16 + n)));
        GfxMmioOr32(0x4447C, 1U << (16 + n));
      }
      if (efp->FlxPort) {
        GfxMmioAnd32(0x44474, ~(1U << n));
        GfxMmioOr32(0x4447C, 1U << n);
      }
    }
  }

  static bool KindFits(UINT32 displayType, sim::MonitorKind kind) {
    switch (displayType) {
      case DisplayTypeEdp: return kind == sim::MonitorKind::Edp;
      case DisplayTypeDp: return kind == sim::MonitorKind::Dp;
      case DisplayTypeHdmi: return kind == sim::MonitorKind::Hdmi;
      case DisplayTypeDvi: return kind == sim::MonitorKind::Dvi;
      default: return false;
    }
  }

  static EFI_STATUS Detect(DISPLAY_DEVICE* display) {
    detections++;
    SetupHotplug(display);
    if (display->DdiType > DdiTypeF) {
      return EFI_NOT_FOUND;
    }
    sim::Monitor* monitor = platform->monitors().OnPort(static_cast<char>('A' + display->DdiType));
    if (monitor == nullptr || !monitor->Plugged() || !KindFits(display->DisplayType, monitor->Config().kind)) {
      return EFI_NOT_FOUND;
    }
    display->Attached = 1;
    const std::vector<uint8_t>& edid = monitor->Config().edid;
    if (!edid.empty()) {
      display->Edid = static_cast<UINT8*>(AllocateCopyPool(edid.size(), edid.data()));
      display->EdidSize = static_cast<UINT32>(edid.size());
      display->EdidValid = 1;
    }
    return EFI_SUCCESS;
  }

  // After the image was loaded (a load restores the real operations).
  static void Install(sim::SimPlatform& on) {
    platform = &on;
    detections = 0;
    mGalDetectOperations = {Detect, Detect, Detect, Detect};
  }
};

// The mode set through its seam: every mode set succeeds without touching
// the engine (the hot-plug runs are about children, not the scan-out).
struct ModeSetStandIn {
  static EFI_STATUS Succeed(GFX_CHILD_INFO*, const MODE_SET_CONFIG*) { return EFI_SUCCESS; }
  // The encoders' stand-ins too: their links put no limit on the modes.
  static void Install() {
    EncoderRecorder::Install();
    mGalSetModeOperation = Succeed;
  }
};

}  // namespace tavix::test
