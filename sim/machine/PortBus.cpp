/*
 * Keeps the claimed port ranges in a map keyed by first port and routes accesses through it.
 * Because Claim refuses overlaps, Find only has to look at the nearest range starting at or below
 * the port. In and Out check the width, mask the value and trace the access whether or not a
 * device answers.
 */
#include "sim/machine/PortBus.h"

#include <iterator>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// Width 4 is split off because shifting a 32-bit 1 by 32 is undefined; width 2 gives (1 << 16) - 1
// = 0xFFFF.
uint32_t WidthMask(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

void CheckWidth(unsigned width) {
  if (width != 1 && width != 2 && width != 4) {
    throw std::invalid_argument("port access width must be 1, 2 or 4, not " + std::to_string(width));
  }
}

}  // namespace

void PortBus::Claim(uint16_t first, uint16_t count, PortDevice device) {
  // Computed in 32 bits so that a range ending at 0x10000 does not wrap to 0.
  uint32_t end = uint32_t{first} + count;
  if (count == 0 || end > 0x10000) {
    throw std::logic_error("bad port range at " + std::to_string(first));
  }
  auto next = claims_.lower_bound(first);
  bool overlapsNext = next != claims_.end() && next->first < end;
  bool overlapsPrevious = next != claims_.begin() && [&] {
    auto prev = std::prev(next);
    return uint32_t{prev->first} + prev->second.count > first;
  }();
  if (overlapsNext || overlapsPrevious) {
    throw std::logic_error("port range at " + std::to_string(first) + " overlaps an existing claim");
  }
  claims_.emplace(first, Claimed{count, std::move(device)});
}

const PortBus::Claimed* PortBus::Find(uint16_t port) const {
  auto it = claims_.upper_bound(port);
  if (it == claims_.begin()) {
    return nullptr;
  }
  --it;
  return port < uint32_t{it->first} + it->second.count ? &it->second : nullptr;
}

bool PortBus::IsClaimed(uint16_t port) const { return Find(port) != nullptr; }

uint32_t PortBus::In(uint16_t port, unsigned width) {
  CheckWidth(width);
  const Claimed* claim = Find(port);
  uint32_t value = WidthMask(width);
  if (claim != nullptr && claim->device.in) {
    value = claim->device.in(port, width) & WidthMask(width);
  }
  if (trace_ != nullptr) {
    trace_->Record(AccessKind::In, port, static_cast<uint8_t>(width), value);
  }
  return value;
}

void PortBus::Out(uint16_t port, unsigned width, uint32_t value) {
  CheckWidth(width);
  value &= WidthMask(width);
  // Traced before the device runs, so whatever its handler records comes later in the trace.
  if (trace_ != nullptr) {
    trace_->Record(AccessKind::Out, port, static_cast<uint8_t>(width), value);
  }
  const Claimed* claim = Find(port);
  if (claim != nullptr && claim->device.out) {
    claim->device.out(port, width, value);
  }
}

}  // namespace sim
