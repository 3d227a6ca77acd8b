/*
 * Models a mailbox that takes voltage level and memory latency requests. The driver fills the data
 * words, then writes a command with the run bit to the interface register, which records the
 * request; Answer later replaces the data words with the reply and the run bit drops. The answer
 * comes within the starting write or from a later read of the interface register, so polling is
 * what moves a delayed request on. The pending_ flag keeps a second request from starting
 * meanwhile.
 */
#include "sim/machine/models/engine/PowerController.h"

#include <cstdio>
#include <string>

#include "sim/machine/models/engine/Handshake.h"

namespace sim::engine {

namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

void PowerController::Attach(ModelEventLog* events, std::function<int32_t()> requiredLevel) {
  events_ = events;
  requiredLevel_ = std::move(requiredLevel);
}

void PowerController::Log(const std::string& event) {
  if (events_ != nullptr) {
    events_->Record("power controller", event);
  }
}

PowerController::PowerController(RegisterFile& registers, const PowerControllerConfig& config)
    : registers_(registers), config_(config) {
  RegisterDecl interface = PlainRegister(kMailboxInterface, "GTDRIVER_MAILBOX_INTERFACE",
                                         config_.mode == PowerControllerMode::Busy ? kMailboxRunBusy : 0);
  interface.onRead = [this](const RegisterRead& read) { return OnInterfaceRead(read); };
  interface.onWrite = [this](const RegisterWrite& write) { return OnInterfaceWrite(write); };
  registers_.Declare(interface);
  struct DataWord {
    uint32_t offset;
    const char* name;
  };
  for (const DataWord word :
       {DataWord{kMailboxData0, "GTDRIVER_MAILBOX_DATA0"}, DataWord{kMailboxData1, "GTDRIVER_MAILBOX_DATA1"}}) {
    RegisterDecl data = PlainRegister(word.offset, word.name);
    data.onWrite = [this, word](const RegisterWrite& write) {
      // The breach is only reported: the new value is still stored, while the running request
      // keeps the data copied at its start.
      if (pending_) {
        registers_.Faults().ReportRule(word.offset, word.name, "written while a mailbox request runs");
      }
      return write.merged;
    };
    registers_.Declare(data);
  }
}

void PowerController::Configure(const PowerControllerConfig& config) {
  config_ = config;
  requests_.clear();
  pending_ = false;
  readsUntilAnswer_ = 0;
  currentLevel_ = -1;
  registers_.Poke(kMailboxInterface, config_.mode == PowerControllerMode::Busy ? kMailboxRunBusy : 0);
  registers_.Poke(kMailboxData0, 0);
  registers_.Poke(kMailboxData1, 0);
}

void PowerController::SetMode(PowerControllerMode mode) {
  config_.mode = mode;
  if (mode == PowerControllerMode::Busy) {
    registers_.PokeBits(kMailboxInterface, kMailboxRunBusy, 0);
  }
}

// Refused and repeated voltage requests are listed too, each with the level first asked for, since
// Answer overwrites only the register.
std::vector<uint32_t> PowerController::VoltageRequests() const {
  std::vector<uint32_t> levels;
  for (const MailboxRequest& request : requests_) {
    if (request.command == kCommandSetVoltageLevel) {
      levels.push_back(request.data0);
    }
  }
  return levels;
}

uint32_t PowerController::OnInterfaceWrite(const RegisterWrite& write) {
  // A write while a request runs, or without the run bit, starts nothing.
  if (pending_ || (write.old & kMailboxRunBusy) != 0 || (write.written & kMailboxRunBusy) == 0) {
    // The old run bit is carried over, so the driver cannot cancel a running request by clearing
    // it.
    return write.merged | (write.old & kMailboxRunBusy);
  }
  // Both data words are sampled here, so they must be written before the run bit is set.
  const MailboxRequest request{write.written & ~kMailboxRunBusy, registers_.Peek(kMailboxData0),
                               registers_.Peek(kMailboxData1)};
  requests_.push_back(request);
  if (request.command == kCommandSetVoltageLevel) {
    Log("voltage request " + Hex(request.data0));
    int32_t needed = requiredLevel_ ? requiredLevel_() : -1;
    // The comparison is made in 64 bits because -1 means no minimum; as an unsigned 32-bit value
    // it would exceed nearly every level and report a breach each time.
    if (static_cast<int64_t>(request.data0) < needed) {
      registers_.Faults().ReportRule(kMailboxInterface, "GTDRIVER_MAILBOX_INTERFACE",
                                     "voltage level " + std::to_string(request.data0) + " is below level " +
                                         std::to_string(needed) + " that the running CD clock needs");
    }
  }
  pending_ = true;
  readsUntilAnswer_ = config_.answerDelayReads;
  // Without a delay the request is answered inside this write, so the driver's first read already
  // finds the run bit clear.
  if (config_.mode == PowerControllerMode::Normal && readsUntilAnswer_ == 0) {
    Answer();
    return write.merged & ~kMailboxRunBusy;
  }
  return write.merged | kMailboxRunBusy;
}

uint32_t PowerController::OnInterfaceRead(const RegisterRead& read) {
  if (!pending_ || config_.mode != PowerControllerMode::Normal) {
    return read.stored;
  }
  // With answerDelayReads 2, two polls still show the run bit and the third gets the answer.
  if (readsUntilAnswer_ > 0) {
    readsUntilAnswer_--;
    return read.stored;
  }
  Answer();
  uint32_t value = read.stored & ~kMailboxRunBusy;
  registers_.Poke(kMailboxInterface, value);
  return value;
}

void PowerController::Answer() {
  // A pending request is always the last one recorded, because no other can be added until this
  // one is answered.
  const MailboxRequest& request = requests_.back();
  uint32_t data0 = 0;
  switch (request.command) {
    case kCommandSetVoltageLevel:
      // With voltageNotReady 2, the first two voltage requests get 0 and the third gets 1 and sets
      // the level; kAlways is not counted down, so refusal goes on.
      if (config_.voltageNotReady > 0) {
        if (config_.voltageNotReady != PowerControllerConfig::kAlways) {
          config_.voltageNotReady--;
        }
        Log("voltage not ready " + Hex(request.data0));
      } else {
        data0 = 1;
        currentLevel_ = static_cast<int32_t>(request.data0);
        Log("voltage granted " + Hex(request.data0));
      }
      break;
    case kCommandReadMemoryLatency: data0 = request.data0 < 2 ? config_.latency[request.data0] : 0; break;
    default: break;
  }
  // The reply overwrites the requested level, so a retry after a refusal must write DATA0 again.
  registers_.Poke(kMailboxData0, data0);
  registers_.Poke(kMailboxData1, 0);
  pending_ = false;
}

}  // namespace sim::engine
