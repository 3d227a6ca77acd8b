// The DE PLL (0x46070) and CDCLK_CTL (0x46000): the display engine's core
// clock.
//
// DE_PLL_ENABLE: bit 31 enable, bit 30 lock (read only), bits 7:0 ratio. The
// PLL runs at reference x ratio and the CD clock is half of that. After the
// enable bit is set the PLL locks kLockUs of virtual time later, and only for
// a ratio that gives a CD clock of the table from this reference (19.2 MHz:
// 32, 58, 68; 24 MHz: 26, 46, 54; 38.4 MHz: 16, 29, 34); after it is cleared
// the lock bit still reads 1 for kUnlockUs. Rules (FaultLog::ReportRule):
//   - the ratio may not change while the PLL is enabled;
//   - the PLL is enabled only while the maximum voltage level is in force;
//   - CDCLK_CTL is written only while the PLL is locked since its last enable,
//     at the maximum voltage level, with a decimal (bits 10:0) that is the PLL
//     output: (CD clock in MHz - 1) x 2, rounded.
// Events: "DE PLL" enabled ratio N / locked / disabled / unlocked, and
// "CDCLK_CTL" decimal 0x...
//
// The fault switches are those of a request/state pair named "de_pll":
// NeverAck (never locks), NeverRelease (never unlocks), delayReads (the lock
// shows that many reads late).
#pragma once

#include <cstdint>
#include <functional>

#include "sim/machine/ModelEvents.h"
#include "sim/machine/RegisterFile.h"
#include "sim/machine/models/engine/Handshake.h"

namespace sim::engine {

inline constexpr uint32_t kDePllEnable = 0x46070;
inline constexpr uint32_t kCdClkCtl = 0x46000;

class DePll {
 public:
  static constexpr uint32_t kLockUs = 50;
  static constexpr uint32_t kUnlockUs = 20;
  static constexpr uint32_t kEnableBit = 1u << 31;
  static constexpr uint32_t kLockBit = 1u << 30;

  struct Environment {
    std::function<uint64_t()> nowUs;
    ModelEventLog* events = nullptr;
    // Reference frequency in kHz (0: unknown code).
    std::function<uint32_t()> referenceKhz;
    // The voltage level in force (-1 before the first grant).
    std::function<int32_t()> voltageLevel;
  };

  DePll(RegisterFile& registers, Environment environment);

  // Hand-over state: running and locked at this ratio (0: off).
  void SetRunningAtHandOver(uint32_t ratio);
  // The fault switches.
  HandshakePair& Pair() { return pair_; }
  // Locked since the last enable, now.
  bool Locked();
  // The CD clock the PLL makes now in kHz; 0 when it is not locked.
  uint32_t OutputCdClockKhz();
  // True for a ratio that makes a table CD clock from the reference.
  static bool RatioValid(uint32_t ratio, uint32_t referenceKhz);
  // The voltage level a CD clock (kHz) needs.
  static int32_t LevelFor(uint32_t cdClockKhz);

 private:
  uint32_t OnEnableWrite(const RegisterWrite& write);
  uint32_t OnEnableRead(const RegisterRead& read);
  uint32_t OnCdClkCtlWrite(const RegisterWrite& write);
  // The enable register with the lock bit as it reads now.
  uint32_t Settle(uint32_t value, bool countRead);
  void Log(const char* model, const std::string& event);
  uint64_t Now() const { return env_.nowUs ? env_.nowUs() : 0; }

  RegisterFile& registers_;
  Environment env_;
  HandshakePair pair_;
  uint64_t lockAtUs_ = 0;    // when an enabled PLL with a valid ratio locks
  uint64_t unlockAtUs_ = 0;  // when a disabled PLL's lock bit drops
  bool lockedSinceEnable_ = false;
};

}  // namespace sim::engine
