/*
 * Builds a snapshot of the driver by walking its linked lists and reading its globals. The result
 * mixes copied values with pointers into the driver's records, so it describes one moment only.
 */
#include "sim/tooling/DriverState.h"

#include "driver/ChildDevice.h"
#include "driver/DisplayManager.h"
#include "driver/PlatformPolicy.h"

namespace sim {

namespace {

std::vector<const DISPLAY_DEVICE*> Displays(LIST_ENTRY& list) {
  std::vector<const DISPLAY_DEVICE*> displays;
  // The list is circular and its head is the end marker, so an empty list stops at once and gives
  // an empty vector.
  for (LIST_ENTRY* node = list.ForwardLink; node != &list; node = node->ForwardLink) {
    const DISPLAY_DEVICE* display = DISPLAY_DEVICE_FROM_LINK(node);
    if (display == nullptr) {
      break;
    }
    displays.push_back(display);
  }
  return displays;
}

std::vector<const DXE_GFX_CHILD_DEVICE*> ChildDevices() {
  std::vector<const DXE_GFX_CHILD_DEVICE*> children;
  for (LIST_ENTRY* node = mDxeGfxChildDeviceList.ForwardLink; node != &mDxeGfxChildDeviceList;
       node = node->ForwardLink) {
    const DXE_GFX_CHILD_DEVICE* child = DXE_GFX_CHILD_DEVICE_FROM_LINK(node);
    // A record without child info also ends the walk, so QueryDriverState can take GfxChildInfo
    // from each one without meeting a null.
    if (child == nullptr || child->GfxChildInfo == nullptr) {
      break;
    }
    children.push_back(child);
  }
  return children;
}

}  // namespace

DriverState QueryDriverState() {
  DriverState state;
  state.supportedDisplays = Displays(mSupportedDisplays);
  state.attachedDisplays = Displays(mAttachedDisplays);
  state.childDevices = ChildDevices();
  // Derived from childDevices, which must be filled first; this keeps both vectors matched index
  // for index.
  for (const DXE_GFX_CHILD_DEVICE* child : state.childDevices) {
    state.children.push_back(child->GfxChildInfo);
  }
  state.activeGopChild = mActiveGopChild;
  state.gopGuid = gGopProtocolGuid;
  for (UINT32 slot = 0; slot < GAL_DISPLAY_SLOT_COUNT; slot++) {
    // A display whose enable failed is recorded only so that the next mode
    // set switches it off: the engine does not drive it.
    state.activeDisplays[slot] = mActiveDisplayFailed[slot] ? nullptr : mCurrentActiveDisplays[slot];
  }
  state.currentMode = mCurrentMode;
  GalGetEngineState(&state.engine);
  return state;
}

}  // namespace sim
