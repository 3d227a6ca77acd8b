// One port PLL of the display engine: its enable register and the
// configuration registers its output is computed from.
//
// Enable register: bit 31 enable, bit 30 lock (read only), bit 27 power
// enable, bit 26 power state (read only); the other bits are reserved.
// Everything happens in virtual time (the machine's trace clock):
//   - the power state comes on powerUpUs after the power request and goes
//     off powerDownUs after the request is withdrawn;
//   - the lock comes lockUs after the PLL is both enabled and powered, when
//     its configuration gives a DCO the PLL can reach; it goes lockUs after
//     the enable is cleared (unlockUs), and at once when the power goes.
// The state is brought up to date whenever a register of the PLL is accessed
// or another model asks (Settle), so a poll of the lock bit sees it come.
//
// With the default timing, against the driver's 50 us polls (hardware mode):
//
//   t (us)       0         50        100       150       200       250
//   bit 27       |‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾
//   bit 26 power ______________70‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾
//   poll                   x         ok
//   bit 31                           |‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾
//   bit 30 lock  ____________________________________________220‾‾‾‾‾‾‾‾‾‾‾
//   poll                                       x         x         ok
//
// Fault switches: NeverPowers (the power state never comes, so nor does the
// lock), NeverLocks, LockLost (the lock goes lockLostAfterUs after it came
// and stays away until the PLL is enabled again), NeverUnlocks (the lock
// stays after the enable is cleared), NeverPowersDown (the power state stays
// after the power request is withdrawn).
//
// Rules the hardware enforces, reported to the machine's fault log:
//   - enable set while the power request is clear;
//   - enable set with divider codes the PLL has no meaning for;
//   - power request cleared while the PLL is enabled;
//   - configuration written while the PLL is enabled, or while it is not
//     powered (power request clear);
//   - (through the DDI clock model) the enable cleared while a DDI's clock
//     still comes from this PLL.
// Events (machine.Events(), model = the PLL's name): "power requested",
// "powered", "enabled", "locked", "lock lost", "disabled", "unlocked",
// "power released", "unpowered", "cannot lock: ...".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"

namespace sim::pll {

enum class PllFault { None, NeverPowers, NeverLocks, LockLost, NeverUnlocks, NeverPowersDown };

struct PllTiming {
  uint64_t powerUpUs = 70;
  uint64_t powerDownUs = 70;
  uint64_t lockUs = 120;
  uint64_t unlockUs = 15;
  uint64_t lockLostAfterUs = 200;
};

enum class PllKind { Combo, Flx, TypeC };

// Enable register bits.
inline constexpr uint32_t kEnable = 1u << 31;
inline constexpr uint32_t kLock = 1u << 30;
inline constexpr uint32_t kPowerEnable = 1u << 27;
inline constexpr uint32_t kPowerState = 1u << 26;

// What a configuration makes of the PLL.
struct PllOutput {
  bool valid = false;   // divider codes all mean something
  std::string problem;  // why not, when not valid
  double dcoKhz = 0;
  double divider = 0;  // from the DCO to the PLL output (combo PHY: P x Q x K; Type-C: div1 x div2)
};

class PortPllModel {
 public:
  // The PLL's configuration registers are declared by its owner; the model
  // reads them through the register file when it computes its output.
  PortPllModel(Machine& machine, std::string name, PllKind kind, uint32_t enableOffset,
               std::vector<uint32_t> configOffsets, std::function<PllOutput()> output);

  const std::string& Name() const { return name_; }
  PllKind Kind() const { return kind_; }
  uint32_t EnableOffset() const { return enableOffset_; }
  bool OwnsConfig(uint32_t offset) const;

  // State now (after settling).
  bool Enabled();
  bool Powered();
  bool Locked();
  PllOutput Output() const { return output_(); }
  // The DCO range the PLL locks in.
  void SetDcoRange(double minKhz, double maxKhz) {
    dcoMinKhz_ = minKhz;
    dcoMaxKhz_ = maxKhz;
  }

  PllFault fault = PllFault::None;
  PllTiming timing;

  // Brings the state bits up to the current virtual time.
  void Settle();
  // Earlier firmware left the PLL powered, enabled and locked.
  void SetRunningAtHandOver();

  // Called by the configuration registers' write hook.
  void CheckConfigWrite(uint32_t offset, const std::string& registerName);
  // Set by the DDI clock model: which DDIs run from this PLL now (names for
  // the rule text), asked before the enable is cleared.
  std::function<std::vector<std::string>()> clockedDdis;

 private:
  uint32_t OnWrite(const RegisterWrite& write);
  uint32_t OnRead(const RegisterRead& read);
  uint32_t SettleValue(uint32_t value);
  bool CanLock();
  void Record(const std::string& event);
  uint64_t Now() const;

  Machine& machine_;
  std::string name_;
  PllKind kind_;
  uint32_t enableOffset_;
  std::vector<uint32_t> configOffsets_;
  std::function<PllOutput()> output_;
  double dcoMinKhz_ = 0;
  double dcoMaxKhz_ = 0;
  uint64_t powerRequestAt_ = 0;
  uint64_t powerReleaseAt_ = 0;
  uint64_t poweredAt_ = 0;
  uint64_t enableAt_ = 0;
  uint64_t disableAt_ = 0;
  uint64_t lockedAt_ = 0;
  bool lockLost_ = false;
  bool cannotLockReported_ = false;
};

}  // namespace sim::pll
