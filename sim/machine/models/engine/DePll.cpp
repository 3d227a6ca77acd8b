/*
 * Models the DE PLL's enable register with its delayed lock bit, and checks writes of the CD clock
 * control register against the PLL's state. Settle is the centre: given a register value, it works
 * out what the lock bit shows at the current virtual time, and reads, writes and Locked all go
 * through it. Enabling and disabling only set deadlines; the lock changes when one of these calls
 * finds a deadline passed. A CD clock write is then judged by Locked, the voltage level and the
 * output frequency.
 */
#include "sim/machine/models/engine/DePll.h"

#include <cstdio>
#include <string>

#include "sim/machine/Fault.h"

namespace sim::engine {

namespace {

constexpr uint32_t kRatioMask = 0xFF;
constexpr uint32_t kDecimalMask = 0x7FF;
constexpr int32_t kMaxVoltageLevel = 3;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

DePll::DePll(RegisterFile& registers, Environment environment)
    : registers_(registers), env_(std::move(environment)), pair_(MakePair("de_pll", kEnableBit, kLockBit)) {
  RegisterDecl enable = PlainRegister(kDePllEnable, "DE_PLL_ENABLE", 0, kLockBit);
  enable.onRead = [this](const RegisterRead& read) { return OnEnableRead(read); };
  enable.onWrite = [this](const RegisterWrite& write) { return OnEnableWrite(write); };
  registers_.Declare(enable);
  RegisterDecl cdClkCtl = PlainRegister(kCdClkCtl, "CDCLK_CTL");
  cdClkCtl.onWrite = [this](const RegisterWrite& write) { return OnCdClkCtlWrite(write); };
  registers_.Declare(cdClkCtl);
}

// An unknown reference, including the 0 used when no source is set, accepts no ratio, so the PLL
// then never reaches lock through Settle.
bool DePll::RatioValid(uint32_t ratio, uint32_t referenceKhz) {
  switch (referenceKhz) {
    case 19200: return ratio == 32 || ratio == 58 || ratio == 68;
    case 24000: return ratio == 26 || ratio == 46 || ratio == 54;
    case 38400: return ratio == 16 || ratio == 29 || ratio == 34;
    default: return false;
  }
}

// Both limits are inclusive: 312000 kHz is level 0, 556800 kHz is level 1 and anything above is
// level 2.
int32_t DePll::LevelFor(uint32_t cdClockKhz) {
  if (cdClockKhz <= 312000) {
    return 0;
  }
  return cdClockKhz <= 556800 ? 1 : 2;
}

// Marks the PLL as locked directly, so Settle keeps the lock without checking the ratio or
// waiting. A ratio of 0 leaves it off.
void DePll::SetRunningAtHandOver(uint32_t ratio) {
  registers_.Poke(kDePllEnable, ratio != 0 ? kEnableBit | kLockBit | (ratio & kRatioMask) : 0);
  lockedSinceEnable_ = ratio != 0;
  lockAtUs_ = 0;
  unlockAtUs_ = 0;
  pair_.pendingReads = 0;
}

void DePll::Log(const char* model, const std::string& event) {
  if (env_.events != nullptr) {
    env_.events->Record(model, event);
  }
}

// Returns the settled value without storing it. Callers must store it, or the "unlocked" event
// would be logged again on the next call. Only register reads pass countRead as true, so internal
// checks do not use up the scripted read delay.
uint32_t DePll::Settle(uint32_t value, bool countRead) {
  bool enabled = (value & kEnableBit) != 0;
  bool lockShown = (value & kLockBit) != 0;
  AckFault fault = pair_.behaviour.fault;
  if (!enabled) {
    if (lockShown && fault != AckFault::NeverRelease && Now() >= unlockAtUs_) {
      Log("DE PLL", "unlocked");
      return value & ~kLockBit;
    }
    return value;
  }
  // Once reached, the lock holds until a disable; a later change of reference or fault setting
  // does not drop it.
  if (lockedSinceEnable_) {
    return value | kLockBit;
  }
  uint32_t referenceKhz = env_.referenceKhz ? env_.referenceKhz() : 0;
  bool canLock = fault != AckFault::NeverAck && RatioValid(value & kRatioMask, referenceKhz) && Now() >= lockAtUs_;
  // Reads count only once the PLL could otherwise lock. With 2 pending, two such reads still show
  // it unlocked and the third shows the lock.
  if (canLock && pair_.pendingReads > 0) {
    canLock = false;
    if (countRead) {
      pair_.pendingReads--;
    }
  }
  if (canLock) {
    lockedSinceEnable_ = true;
    Log("DE PLL", "locked");
    return value | kLockBit;
  }
  // Re-enabled before the old lock dropped: that lock still shows until then.
  bool stale = lockShown && (fault == AckFault::NeverRelease || Now() < unlockAtUs_);
  return stale ? value : value & ~kLockBit;
}

uint32_t DePll::OnEnableWrite(const RegisterWrite& write) {
  // Brings the old value up to date first, so a lock or unlock that fell due before this write is
  // seen and logged before the deadlines change.
  uint32_t old = Settle(write.old, false);
  bool wasEnabled = (old & kEnableBit) != 0;
  bool enabled = (write.merged & kEnableBit) != 0;
  uint32_t ratio = write.merged & kRatioMask;
  if (wasEnabled && enabled && ((old ^ write.merged) & kRatioMask) != 0) {
    registers_.Faults().ReportRule(kDePllEnable, "DE_PLL_ENABLE",
                                   "ratio changed from " + std::to_string(old & kRatioMask) + " to " +
                                       std::to_string(ratio) + " while the DE PLL is enabled");
  }
  if (!wasEnabled && enabled) {
    int32_t level = env_.voltageLevel ? env_.voltageLevel() : kMaxVoltageLevel;
    if (level < kMaxVoltageLevel) {
      registers_.Faults().ReportRule(
          kDePllEnable, "DE_PLL_ENABLE",
          "enabled at voltage level " + std::to_string(level) + ", below the maximum level 3 a clock change needs");
    }
    // If the previous lock is still dropping, the new lock time starts when that ends: with unlock
    // due at 1000 us and a write at 900 us, it counts from 1000.
    uint64_t from = (old & kLockBit) != 0 && unlockAtUs_ > Now() ? unlockAtUs_ : Now();
    lockAtUs_ = from + kLockUs;
    lockedSinceEnable_ = false;
    pair_.pendingReads = pair_.behaviour.delayReads;
    Log("DE PLL", "enabled ratio " + std::to_string(ratio));
  } else if (wasEnabled && !enabled) {
    unlockAtUs_ = Now() + kUnlockUs;
    // Locked turns false at once, although the lock bit goes on showing until the unlock time.
    lockedSinceEnable_ = false;
    Log("DE PLL", "disabled");
  }
  // The lock bit is taken from the settled old value, whatever the CPU wrote there.
  return Settle((write.merged & ~kLockBit) | (old & kLockBit), false);
}

uint32_t DePll::OnEnableRead(const RegisterRead& read) {
  uint32_t value = Settle(read.stored, true);
  if (value != read.stored) {
    registers_.Poke(kDePllEnable, value);
  }
  return value;
}

bool DePll::Locked() {
  uint32_t stored = registers_.Peek(kDePllEnable);
  uint32_t value = Settle(stored, false);
  if (value != stored) {
    registers_.Poke(kDePllEnable, value);
  }
  // The register's lock bit is not enough, since after a quick re-enable it can still be the
  // previous lock.
  return (value & kEnableBit) != 0 && lockedSinceEnable_;
}

uint32_t DePll::OutputCdClockKhz() {
  if (!Locked()) {
    return 0;
  }
  uint32_t referenceKhz = env_.referenceKhz ? env_.referenceKhz() : 0;
  // Multiplies before halving because ratios can be odd: 38400 x 29 / 2 is 556800, while halving
  // 29 first would give 537600.
  return referenceKhz * (registers_.Peek(kDePllEnable) & kRatioMask) / 2;
}

uint32_t DePll::OnCdClkCtlWrite(const RegisterWrite& write) {
  uint32_t decimal = write.merged & kDecimalMask;
  FaultLog& faults = registers_.Faults();
  // The checks form a chain, so a write reports at most one broken rule, and the frequency is
  // compared only when the PLL is locked.
  if (!Locked()) {
    faults.ReportRule(kCdClkCtl, "CDCLK_CTL", "decimal " + Hex(decimal) + " written while the DE PLL is not locked");
  } else if (int32_t level = env_.voltageLevel ? env_.voltageLevel() : kMaxVoltageLevel; level < kMaxVoltageLevel) {
    faults.ReportRule(
        kCdClkCtl, "CDCLK_CTL",
        "written at voltage level " + std::to_string(level) + ", below the maximum level 3 a clock change needs");
  } else {
    uint32_t outputKhz = OutputCdClockKhz();
    // (frequency - 1) x 2, rounded to the nearest integer.
    uint32_t expected = (2 * (outputKhz - 1000) + 500) / 1000;
    if (decimal != expected) {
      faults.ReportRule(kCdClkCtl, "CDCLK_CTL",
                        "decimal " + Hex(decimal) + " does not match the DE PLL output of " +
                            std::to_string(outputKhz) + " kHz (decimal " + Hex(expected) + ")");
    }
  }
  Log("CDCLK_CTL", "decimal " + Hex(decimal));
  return write.merged;
}

}  // namespace sim::engine
