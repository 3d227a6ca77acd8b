#include "sim/tooling/DriverState.h"

#include "driver/DisplayManager.h"

namespace sim {

namespace {

std::vector<const DISPLAY_DEVICE*> Displays(LIST_ENTRY& list) {
  std::vector<const DISPLAY_DEVICE*> displays;
  for (LIST_ENTRY* node = list.ForwardLink; node != &list; node = node->ForwardLink) {
    const DISPLAY_DEVICE* display = DISPLAY_DEVICE_FROM_LINK(node);
    if (display == nullptr) {
      break;
    }
    displays.push_back(display);
  }
  return displays;
}

std::vector<const GFX_CHILD_INFO*> Children() {
  std::vector<const GFX_CHILD_INFO*> children;
  for (LIST_ENTRY* node = mDxeGfxChildDeviceList.ForwardLink; node != &mDxeGfxChildDeviceList;
       node = node->ForwardLink) {
    const DXE_GFX_CHILD_DEVICE* child = DXE_GFX_CHILD_DEVICE_FROM_LINK(node);
    if (child == nullptr || child->GfxChildInfo == nullptr) {
      break;
    }
    children.push_back(child->GfxChildInfo);
  }
  return children;
}

}  // namespace

DriverState QueryDriverState() {
  DriverState state;
  state.supportedDisplays = Displays(mSupportedDisplays);
  state.attachedDisplays = Displays(mAttachedDisplays);
  state.children = Children();
  GalGetEngineState(&state.engine);
  return state;
}

}  // namespace sim
