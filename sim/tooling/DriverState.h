// What the driver holds, read through one interface by the tools that run it
// (the run report, the VBT decoder), so that no report walks the driver's
// module lists itself or guesses its state from the log.
#pragma once

#include <vector>

#include "display/DisplayDevice.h"
#include "gal/core/GalModeSet.h"
#include "gal/core/GalState.h"
#include "uefi/Protocol/GraphicsOutput.h"

namespace sim {

struct DriverState {
  // The displays the VBT declares (mSupportedDisplays), in the driver's order.
  std::vector<const DISPLAY_DEVICE*> supportedDisplays;
  // The copies whose detection succeeded, or the fake DVI (mAttachedDisplays).
  std::vector<const DISPLAY_DEVICE*> attachedDisplays;
  // One entry per child the driver enumerated (mDxeGfxChildDeviceList).
  std::vector<const GFX_CHILD_INFO*> children;
  // The child records themselves, in the same order: handle (NULL while the
  // child is not installed), device path, GOP instance.
  std::vector<const DXE_GFX_CHILD_DEVICE*> childDevices;
  // The child that carries the GOP (mActiveGopChild), or null.
  const DXE_GFX_CHILD_DEVICE* activeGopChild = nullptr;
  // The GUID the GOP is installed under (the policy may override it).
  EFI_GUID gopGuid{};
  // The displays the engine drives now, by mode-set slot, and the size it
  // scans out (mCurrentActiveDisplays without the displays whose enable
  // failed, mCurrentMode).
  const DISPLAY_DEVICE* activeDisplays[GAL_DISPLAY_SLOT_COUNT] = {};
  GAL_CURRENT_MODE currentMode{};
  // The engine library's state after start-up (touches no register).
  GAL_ENGINE_STATE engine{};
};

// A snapshot of the driver's state now. The pointers lead into the driver's
// own records: they stay valid until the driver runs again. A record without
// its signature ends its list, as the driver's own walks treat it.
DriverState QueryDriverState();

}  // namespace sim
