/*
 * Models registers in which a state bit follows its request bit. A write notes the time and the
 * reads to wait for each changed pair, then Settle moves the states whose conditions hold; driver
 * reads and Current run the same step and store the result. No timer is involved, so the stored
 * value moves only on such an access. StateOn looks at the stored value without settling it first.
 */
#include "sim/machine/models/engine/Handshake.h"

#include <stdexcept>

namespace sim::engine {

HandshakePair MakePair(std::string name, uint32_t requestBit, uint32_t stateBit,
                       std::function<bool(uint32_t)> canAcknowledge) {
  HandshakePair pair;
  pair.name = std::move(name);
  pair.requestBit = requestBit;
  pair.stateBit = stateBit;
  pair.canAcknowledge = std::move(canAcknowledge);
  return pair;
}

RegisterDecl PlainRegister(uint32_t offset, std::string name, uint32_t reset, uint32_t readOnlyMask) {
  RegisterDecl decl;
  decl.offset = offset;
  decl.name = std::move(name);
  decl.reset = reset;
  decl.readOnlyMask = readOnlyMask;
  return decl;
}

HandshakeRegister::HandshakeRegister(RegisterFile& registers, uint32_t offset, std::string name,
                                     std::vector<HandshakePair> pairs, uint32_t reset, uint32_t extraReadOnlyMask,
                                     uint32_t reservedMask)
    : registers_(registers), offset_(offset), pairs_(std::move(pairs)) {
  uint32_t stateMask = 0;
  for (const HandshakePair& pair : pairs_) {
    stateMask |= pair.stateBit;
  }
  // State bits are read-only to the driver, so a write cannot fake an acknowledge.
  RegisterDecl decl = PlainRegister(offset, std::move(name), reset, stateMask | extraReadOnlyMask);
  decl.reservedMask = reservedMask;
  // The callbacks capture this object's address, so it must not move or die while the register
  // file can still call them.
  decl.onRead = [this](const RegisterRead& read) { return OnRead(read); };
  decl.onWrite = [this](const RegisterWrite& write) { return OnWrite(write); };
  registers_.Declare(decl);
}

HandshakePair* HandshakeRegister::Find(const std::string& name) {
  for (HandshakePair& pair : pairs_) {
    if (pair.name == name) {
      return &pair;
    }
  }
  return nullptr;
}

void HandshakeRegister::SetOnAtHandOver(const std::string& name) {
  HandshakePair* pair = Find(name);
  if (pair == nullptr) {
    throw std::invalid_argument("no request/state pair named " + name);
  }
  // With both bits set, Settle finds request and state in agreement, so the pair is on with no
  // wait and no log entry.
  registers_.PokeBits(offset_, pair->requestBit | pair->stateBit, 0);
}

bool HandshakeRegister::StateOn(const std::string& name) const {
  for (const HandshakePair& pair : pairs_) {
    if (pair.name == name) {
      return (registers_.Peek(offset_) & pair.stateBit) != 0;
    }
  }
  return false;
}

void HandshakeRegister::Attach(std::function<uint64_t()> nowUs, ModelEventLog* events) {
  nowUs_ = std::move(nowUs);
  events_ = events;
}

void HandshakeRegister::Log(const HandshakePair& pair, const char* event) {
  if (events_ != nullptr && !pair.eventModel.empty()) {
    events_->Record(pair.eventModel, event);
  }
}

uint32_t HandshakeRegister::OnWrite(const RegisterWrite& write) {
  if (writeCheck_) {
    writeCheck_(write);
  }
  for (HandshakePair& pair : pairs_) {
    // Only a flipped request bit restarts the wait; writing the same request again leaves a
    // running delay alone.
    if (((write.old ^ write.merged) & pair.requestBit) != 0) {
      pair.pendingReads = pair.behaviour.delayReads;
      pair.changedAtUs = Now();
      Log(pair, (write.merged & pair.requestBit) != 0 ? "requested" : "released");
    }
  }
  return Settle(write.merged, false);
}

uint32_t HandshakeRegister::OnRead(const RegisterRead& read) {
  uint32_t value = Settle(read.stored, true);
  if (value != read.stored) {
    registers_.Poke(offset_, value);
  }
  return value;
}

uint32_t HandshakeRegister::Current() {
  uint32_t stored = registers_.Peek(offset_);
  uint32_t value = Settle(stored, false);
  if (value != stored) {
    registers_.Poke(offset_, value);
  }
  return value;
}

uint32_t HandshakeRegister::Settle(uint32_t value, bool countRead) {
  for (HandshakePair& pair : pairs_) {
    bool requested = (value & pair.requestBit) != 0;
    bool on = (value & pair.stateBit) != 0;
    if (requested == on) {
      continue;
    }
    // With ackUs 10 and a request at time 100, an access at 109 still leaves the state off and one
    // at 110 may turn it on.
    if (Now() - pair.changedAtUs < (requested ? pair.ackUs : pair.releaseUs)) {
      continue;
    }
    // Once the time is up, delayReads 2 lets two driver reads show the old state and the third the
    // new one.
    if (pair.pendingReads > 0) {
      if (countRead) {
        pair.pendingReads--;
      }
      continue;
    }
    if (requested) {
      // The precondition sees pairs settled earlier in this loop, so a dependent pair can follow
      // in the same pass only if it is listed later. A refused pair is tried again at the next
      // access.
      bool allowed = pair.behaviour.fault != AckFault::NeverAck && (!pair.canAcknowledge || pair.canAcknowledge(value));
      if (allowed) {
        value |= pair.stateBit;
        Log(pair, "acknowledged");
      }
    } else if (pair.behaviour.fault != AckFault::NeverRelease) {
      value &= ~pair.stateBit;
      Log(pair, "off");
    }
  }
  return value;
}

}  // namespace sim::engine
