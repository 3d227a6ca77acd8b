// The CPU's I/O port space. Devices claim port ranges; an access goes to the
// device that claims its first port. Unclaimed ports read as all ones (for
// the access width) and ignore writes, like an ISA bus with nothing on it.
// Every access is traced as IN/OUT with the port as offset.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "sim/machine/Trace.h"

namespace sim {

struct PortDevice {
  // width is 1, 2 or 4; the result is masked to the width.
  std::function<uint32_t(uint16_t port, unsigned width)> in;
  std::function<void(uint16_t port, unsigned width, uint32_t value)> out;
};

class PortBus {
 public:
  explicit PortBus(Trace* trace = nullptr) : trace_(trace) {}

  // Claims ports [first, first + count). Overlapping an existing claim throws
  // std::logic_error.
  void Claim(uint16_t first, uint16_t count, PortDevice device);
  bool IsClaimed(uint16_t port) const;

  uint32_t In(uint16_t port, unsigned width);
  void Out(uint16_t port, unsigned width, uint32_t value);

  // False when the CPU's port accesses do not reach this machine: a device
  // served to another machine's CPU sees only its configuration space and
  // BARs, so the legacy VGA ports go elsewhere. Models whose rules rest on
  // port traffic the device would have seen skip those rules then.
  void SetPortsReachDevices(bool reach) { portsReachDevices_ = reach; }
  bool PortsReachDevices() const { return portsReachDevices_; }

 private:
  struct Claimed {
    uint16_t count;
    PortDevice device;
  };
  const Claimed* Find(uint16_t port) const;

  std::map<uint16_t, Claimed> claims_;  // by first port
  Trace* trace_;
  bool portsReachDevices_ = true;
};

}  // namespace sim
