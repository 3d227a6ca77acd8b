// Request/acknowledge bit pairs: the shape shared by the engine's power
// wells, IO power switches, display buffer slices and the DE PLL. The driver
// sets or clears a request bit; the hardware follows with the matching state
// (or lock) bit, which the driver cannot write.
//
// The state follows its request after some virtual time (ackUs, releaseUs),
// as the hardware takes time to power up or down, so the driver's waits are
// exercised. Each pair also has its own behaviour, which tests and scenarios
// switch:
//   - delayReads: reads of the register that still show the old state once
//     that time has passed (a slow acknowledge);
//   - fault: NeverAck (the state never comes on), NeverRelease (it never goes
//     off);
//   - a precondition (e.g. the power well below must be up) that holds the
//     acknowledge back until it is met.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine/ModelEvents.h"
#include "sim/machine/RegisterFile.h"

namespace sim::engine {

enum class AckFault { None, NeverAck, NeverRelease };

struct AckBehaviour {
  AckFault fault = AckFault::None;
  uint32_t delayReads = 0;
};

struct HandshakePair {
  std::string name;  // e.g. "power_well_2", "aux_c_flx"
  uint32_t requestBit = 0;
  uint32_t stateBit = 0;
  // The model name of the pair's entries in the machine's event log
  // ("power well 2", "AUX IO C FLX"); empty: not logged.
  std::string eventModel;
  // Virtual microseconds from a request change until the state may follow.
  uint32_t ackUs = 0;
  uint32_t releaseUs = 0;
  AckBehaviour behaviour;
  // Optional: the state may only come on while this holds; it gets the
  // register's value as settled so far.
  std::function<bool(uint32_t registerValue)> canAcknowledge;
  // Reads left before the state follows the request.
  uint32_t pendingReads = 0;
  // Virtual time of the last request change.
  uint64_t changedAtUs = 0;
};

HandshakePair MakePair(std::string name, uint32_t requestBit, uint32_t stateBit,
                       std::function<bool(uint32_t)> canAcknowledge = {});

// A register without behaviour: reset value and read-only bits.
RegisterDecl PlainRegister(uint32_t offset, std::string name, uint32_t reset = 0, uint32_t readOnlyMask = 0);

// One register holding any number of pairs. Bits that are not in a pair are
// plain read/write unless listed as read-only.
class HandshakeRegister {
 public:
  // Bits in reservedMask read as 0, and a write that sets one is a fault.
  HandshakeRegister(RegisterFile& registers, uint32_t offset, std::string name, std::vector<HandshakePair> pairs,
                    uint32_t reset = 0, uint32_t extraReadOnlyMask = 0, uint32_t reservedMask = 0);

  // The clock that times acknowledges and the log their changes go to;
  // without it every state follows at once and nothing is logged.
  void Attach(std::function<uint64_t()> nowUs, ModelEventLog* events);
  // Called on every CPU write before the pairs settle: the place for rules
  // the hardware enforces on the register (a model reports them with
  // FaultLog::ReportRule).
  void SetWriteCheck(std::function<void(const RegisterWrite&)> check) { writeCheck_ = std::move(check); }
  // The register as the hardware holds it now: pairs whose time has come
  // settle (without counting a read). For other models' rules.
  uint32_t Current();

  uint32_t Offset() const { return offset_; }
  std::vector<HandshakePair>& Pairs() { return pairs_; }
  HandshakePair* Find(const std::string& name);
  // The hardware state at hand-over: request and state bits both set.
  void SetOnAtHandOver(const std::string& name);
  bool StateOn(const std::string& name) const;

 private:
  uint32_t OnWrite(const RegisterWrite& write);
  uint32_t OnRead(const RegisterRead& read);
  // Applies every pair whose state may follow its request now.
  uint32_t Settle(uint32_t value, bool countRead);

  uint64_t Now() const { return nowUs_ ? nowUs_() : 0; }
  void Log(const HandshakePair& pair, const char* event);

  RegisterFile& registers_;
  uint32_t offset_;
  std::vector<HandshakePair> pairs_;
  std::function<uint64_t()> nowUs_;
  ModelEventLog* events_ = nullptr;
  std::function<void(const RegisterWrite&)> writeCheck_;
};

}  // namespace sim::engine
