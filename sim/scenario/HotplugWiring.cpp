#include "sim/scenario/HotplugWiring.h"

#include <optional>

namespace sim {

namespace {

// VBT layout: the size at 0x18, the block list from 0x46 on, each block an
// ID byte and a 16-bit size of what follows its 3-byte frame; block 53 of
// version 3 and later carries a 32-bit size at offset 4 instead.
constexpr size_t kVbtSizeOffset = 0x18;
constexpr size_t kFirstBlock = 0x46;
constexpr uint8_t kChildDeviceBlock = 2;
constexpr uint8_t kMipiSequenceBlock = 53;
// Connector entries of block 2: eight of 38 bytes from offset 8.
constexpr size_t kFirstChild = 8;
constexpr size_t kChildSize = 38;
constexpr size_t kChildCount = 8;
constexpr size_t kChildDeviceType = 2;
constexpr size_t kChildPort = 16;
constexpr size_t kChildFlags = 33;
constexpr uint8_t kTypeCFlag = 0x01;
constexpr uint8_t kFlxFlag = 0x02;

uint32_t Le16(const std::vector<uint8_t>& bytes, size_t at) { return bytes[at] | (bytes[at + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) { return Le16(bytes, at) | (Le16(bytes, at + 2) << 16); }

// DDI index of a VBT port number.
std::optional<int> DdiOfPort(uint8_t port) {
  switch (port) {
    case 10: return 0;
    case 1:
    case 7: return 1;
    case 2:
    case 8: return 2;
    case 3:
    case 9: return 3;
    case 11:
    case 12: return 4;
    case 13:
    case 14: return 5;
    default: return std::nullopt;
  }
}

bool IsConnector(uint32_t deviceType) {
  switch (deviceType) {
    case 0x1806:
    case 0x60D2:
    case 0x60D6:
    case 0x68C6:
    case 0x68D2:
    case 0x68D6: return true;
    default: return false;
  }
}

// Offset and end of block 2 in the VBT, if it is there.
std::optional<std::pair<size_t, size_t>> ChildDeviceBlock(const std::vector<uint8_t>& vbt) {
  if (vbt.size() < kFirstBlock) {
    return std::nullopt;
  }
  const size_t end = std::min<size_t>(vbt.size(), Le16(vbt, kVbtSizeOffset));
  std::optional<std::pair<size_t, size_t>> found;
  for (size_t at = kFirstBlock; at + 3 <= end;) {
    const uint8_t id = vbt[at];
    size_t next = at + 3 + Le16(vbt, at + 1);
    if (id == kMipiSequenceBlock && at + 8 <= end && vbt[at + 3] >= 3) {
      next = at + 8 + Le32(vbt, at + 4);
    }
    if (id == kChildDeviceBlock) {
      found = std::make_pair(at, std::min(next, end));
    }
    at = next;
  }
  return found;
}

}  // namespace

std::array<HpdRoute, HotplugModel::kPorts> HotplugRoutesFromVbt(const std::vector<uint8_t>& vbt) {
  std::array<HpdRoute, HotplugModel::kPorts> routes = {HpdRoute::Combo,  HpdRoute::Combo,  HpdRoute::Legacy,
                                                       HpdRoute::Legacy, HpdRoute::Legacy, HpdRoute::Legacy};
  const auto block = ChildDeviceBlock(vbt);
  if (!block) {
    return routes;
  }
  for (size_t i = 0; i < kChildCount; i++) {
    const size_t child = block->first + kFirstChild + kChildSize * i;
    if (child + kChildSize > block->second || !IsConnector(Le16(vbt, child + kChildDeviceType))) {
      continue;
    }
    const std::optional<int> ddi = DdiOfPort(vbt[child + kChildPort]);
    if (!ddi || *ddi < 2) {
      continue;
    }
    const uint8_t flags = vbt[child + kChildFlags];
    routes[*ddi] = (flags & kFlxFlag) != 0     ? HpdRoute::Flx
                   : (flags & kTypeCFlag) != 0 ? HpdRoute::TypeC
                                               : HpdRoute::Legacy;
  }
  return routes;
}

void WireHotplug(HotplugModel& hotplug, MonitorModels& monitors, const std::vector<uint8_t>& vbt) {
  const auto routes = HotplugRoutesFromVbt(vbt);
  for (int ddi = 0; ddi < HotplugModel::kPorts; ddi++) {
    hotplug.SetRoute(ddi, routes[ddi]);
  }
  // An eDP panel drives its own line once it has power (the panel power model).
  for (const auto& monitor : monitors.Monitors()) {
    if (monitor->Panel() == nullptr) {
      monitor->RouteDpHotplug();
      hotplug.SetConnectedAtPowerOn(monitor->Config().port - 'A', monitor->Plugged());
    }
  }
  monitors.SetHotplugListener([&hotplug](char port, bool plugged) {
    if (plugged) {
      hotplug.Connect(port - 'A');
    } else {
      hotplug.Disconnect(port - 'A');
    }
  });
}

}  // namespace sim
