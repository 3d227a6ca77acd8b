/*
 * Simulates the power, enable and lock sequence of one PLL behind its enable register. Nothing
 * runs in the background: writes store the time of each request, and SettleValue works out from
 * those times which state changes have fallen due whenever the register is read, written or
 * queried. The settled power and lock bits are kept in the register itself, while the timestamps
 * and flags live in the object. Whether a lock is possible is asked of the output callback, which
 * decodes the configuration at that moment.
 */
#include "sim/machine/models/pll/PortPllModel.h"

#include <algorithm>
#include <sstream>

namespace sim::pll {

namespace {

constexpr uint32_t kUsedBits = kEnable | kLock | kPowerEnable | kPowerState;

std::string Hex(uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return out.str();
}

}  // namespace

PortPllModel::PortPllModel(Machine& machine, std::string name, PllKind kind, uint32_t enableOffset,
                           std::vector<uint32_t> configOffsets, std::function<PllOutput()> output)
    : machine_(machine),
      name_(std::move(name)),
      kind_(kind),
      enableOffset_(enableOffset),
      configOffsets_(std::move(configOffsets)),
      output_(std::move(output)) {
  // The hooks capture this, so the object must stay at its address and outlive the accesses to its
  // register.
  RegisterDecl decl;
  decl.offset = enableOffset_;
  decl.name = name_ + "_ENABLE";
  // Lock and power state belong to the model; software can only request them through the enable
  // bits.
  decl.readOnlyMask = kLock | kPowerState;
  decl.reservedMask = ~kUsedBits;
  decl.onRead = [this](const RegisterRead& read) { return OnRead(read); };
  decl.onWrite = [this](const RegisterWrite& write) { return OnWrite(write); };
  machine_.Registers().Declare(decl);
}

bool PortPllModel::OwnsConfig(uint32_t offset) const {
  return std::find(configOffsets_.begin(), configOffsets_.end(), offset) != configOffsets_.end();
}

uint64_t PortPllModel::Now() const { return machine_.AccessTrace().Now(); }

void PortPllModel::Record(const std::string& event) { machine_.Events().Record(name_, event); }

bool PortPllModel::Enabled() {
  Settle();
  return (machine_.Registers().Peek(enableOffset_) & kEnable) != 0;
}

bool PortPllModel::Powered() {
  Settle();
  return (machine_.Registers().Peek(enableOffset_) & kPowerState) != 0;
}

bool PortPllModel::Locked() {
  Settle();
  return (machine_.Registers().Peek(enableOffset_) & kLock) != 0;
}

// Must run before the state bits are looked at, as they may be out of date since the last access.
void PortPllModel::Settle() {
  RegisterFile& registers = machine_.Registers();
  uint32_t stored = registers.Peek(enableOffset_);
  uint32_t settled = SettleValue(stored);
  if (settled != stored) {
    registers.Poke(enableOffset_, settled);
  }
}

void PortPllModel::SetRunningAtHandOver() {
  // Sets both request bits and both state bits at once, so the PLL counts as locked without
  // waiting or a CanLock check. The timestamps start at now, which is also where a LockLost delay
  // begins.
  machine_.Registers().PokeBits(enableOffset_, kUsedBits, 0);
  uint64_t now = Now();
  powerRequestAt_ = poweredAt_ = enableAt_ = lockedAt_ = now;
  lockLost_ = false;
  cannotLockReported_ = false;
}

// The PLL can lock when its dividers are valid and the DCO is in range.
bool PortPllModel::CanLock() {
  PllOutput out = output_();
  std::string problem;
  if (!out.valid) {
    // Both limits are allowed. With limits of 7998000 and 10000000, a DCO of 7680000 kHz fails.
    problem = out.problem;
  } else if (out.dcoKhz < dcoMinKhz_ || out.dcoKhz > dcoMaxKhz_) {
    std::ostringstream text;
    text << "DCO " << static_cast<uint64_t>(out.dcoKhz) << " kHz outside " << static_cast<uint64_t>(dcoMinKhz_) << ".."
         << static_cast<uint64_t>(dcoMaxKhz_) << " kHz";
    problem = text.str();
  }
  if (problem.empty()) {
    return true;
  }
  // Software polls the register while waiting, so the reason is recorded once per enable rather
  // than at every read.
  if (!cannotLockReported_) {
    cannotLockReported_ = true;
    Record("cannot lock: " + problem);
  }
  return false;
}

// The order of the steps matters: power is settled before lock, so one late call can carry out
// both. With powerUpUs 10 and lockUs 50, power requested at 100 and enable at 105, power is due at
// 110 and lock at 160; a first read at 500 yields both.
uint32_t PortPllModel::SettleValue(uint32_t value) {
  uint64_t now = Now();
  bool powerRequested = (value & kPowerEnable) != 0;
  bool enabled = (value & kEnable) != 0;
  bool powered = (value & kPowerState) != 0;
  bool locked = (value & kLock) != 0;

  if (powerRequested && !powered && fault != PllFault::NeverPowers && now >= powerRequestAt_ + timing.powerUpUs) {
    powered = true;
    // Uses the due time, not the time of this call, so the lock time does not depend on how often
    // the register is read.
    poweredAt_ = powerRequestAt_ + timing.powerUpUs;
    Record("powered");
  }
  if (!powerRequested && powered && fault != PllFault::NeverPowersDown && now >= powerReleaseAt_ + timing.powerDownUs) {
    powered = false;
    Record("unpowered");
  }
  bool unlockDue = !enabled && fault != PllFault::NeverUnlocks && now >= disableAt_ + timing.unlockUs;
  // Loss of power drops the lock at once; a cleared enable bit drops it only after the unlock
  // delay.
  if (locked && (!powered || unlockDue)) {
    locked = false;
    Record("unlocked");
  }
  // After a lost lock, lockLost_ bars a new one until the enable bit rises again.
  if (!locked && enabled && powered && !lockLost_ && fault != PllFault::NeverLocks) {
    uint64_t lockAt = std::max(enableAt_, poweredAt_) + timing.lockUs;
    if (now >= lockAt && CanLock()) {
      locked = true;
      lockedAt_ = lockAt;
      Record("locked");
    }
  }
  if (locked && enabled && fault == PllFault::LockLost && now >= lockedAt_ + timing.lockLostAfterUs) {
    locked = false;
    lockLost_ = true;
    Record("lock lost");
  }
  // Only the two state bits are replaced; the request bits pass through unchanged.
  value &= ~(kPowerState | kLock);
  return value | (powered ? kPowerState : 0u) | (locked ? kLock : 0u);
}

uint32_t PortPllModel::OnRead(const RegisterRead& read) {
  uint32_t value = SettleValue(read.stored);
  if (value != read.stored) {
    // Stored so that the next access starts from the settled state and does not record the same
    // event again.
    machine_.Registers().Poke(enableOffset_, value);
  }
  return value;
}

uint32_t PortPllModel::OnWrite(const RegisterWrite& write) {
  FaultLog& faults = machine_.Faults();
  const std::string registerName = name_ + "_ENABLE";
  // Changes due before this write are settled with the old request bits and times, before the
  // edges below overwrite those times.
  uint32_t old = SettleValue(write.old);
  // The state bits come from the settled old value, whatever software wrote to them.
  uint32_t value = (write.merged & ~(kPowerState | kLock)) | (old & (kPowerState | kLock));
  uint32_t rising = ~old & value;
  uint32_t falling = old & ~value;
  uint64_t now = Now();

  if ((rising & kPowerEnable) != 0) {
    powerRequestAt_ = now;
    Record("power requested");
  }
  if ((rising & kEnable) != 0) {
    enableAt_ = now;
    lockLost_ = false;
    cannotLockReported_ = false;
    Record("enabled");
    // Looks at the value before the write, so setting power enable and enable together from off
    // also breaks the rule.
    if ((old & kPowerEnable) == 0) {
      faults.ReportRule(enableOffset_, registerName, name_ + " enabled without power (power enable bit 27 clear)");
    }
    PllOutput out = output_();
    if (!out.valid) {
      faults.ReportRule(enableOffset_, registerName, name_ + " enabled with invalid configuration: " + out.problem);
    }
  }
  if ((falling & kEnable) != 0) {
    disableAt_ = now;
    Record("disabled");
    // The callback may be unset, as it is assigned only after construction.
    if (clockedDdis) {
      for (const std::string& ddi : clockedDdis()) {
        faults.ReportRule(enableOffset_, registerName, name_ + " disabled while it clocks " + ddi);
      }
    }
  }
  if ((falling & kPowerEnable) != 0) {
    powerReleaseAt_ = now;
    Record("power released");
    if ((value & kEnable) != 0) {
      faults.ReportRule(enableOffset_, registerName, name_ + " power removed while the PLL is enabled");
    }
  }
  // Settles again with the new times, so a change with a delay of zero shows in the same write.
  return SettleValue(value);
}

void PortPllModel::CheckConfigWrite(uint32_t offset, const std::string& registerName) {
  // The stored value suffices without settling, because time changes only the state bits and not
  // the two request bits tested here.
  uint32_t enable = machine_.Registers().Peek(enableOffset_);
  if ((enable & kEnable) != 0) {
    machine_.Faults().ReportRule(
        offset, registerName, "configuration of " + name_ + " written while the PLL is enabled (" + Hex(enable) + ")");
  } else if ((enable & kPowerEnable) == 0) {
    machine_.Faults().ReportRule(offset, registerName,
                                 "configuration of " + name_ + " written while the PLL is not powered");
  }
}

}  // namespace sim::pll
