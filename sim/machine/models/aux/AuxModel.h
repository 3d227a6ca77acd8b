// The display engine's AUX controllers, channels A to F: one control
// register and five data registers per channel (control 0x64010 + 0x100 per
// channel, data at control + 4 ... + 0x14).
//
// Writing the control register with bit 31 (send) set runs one transaction:
// the model unpacks the request from the data registers (big-endian, size
// from bits 24:20) and hands it to the sink connected to the channel. The
// reply takes time on the wire: bit 31 (busy) stays set until the reply
// delay has passed in virtual time (250 us by default), then the model
// writes the reply back the way the hardware does: reply bytes packed into
// the data registers, the reply length in bits 24:20, bit 31 (busy) clear
// and bit 30 (done) set. Done and the two error flags (28 reply time-out,
// 25 receive error) are write-1-to-clear; every other bit keeps what was
// written. A channel without a sink, or whose sink gives no answer (an
// unpowered panel), times out (done with bit 28).
//
// Rules (sequences the controller refuses): a send while the channel is
// busy, and a send while done or an error flag of an earlier transaction is
// still set (the driver clears them after every attempt). Every control
// write is kept in order, so the clearing writes can be asserted.
//
// Fault scripting per channel: a rule replaces the sink's answer (DEFER,
// NACK, I2C DEFER/NACK, an invalid reply, a short reply, explicit reply
// bytes) or the controller's (reply time-out, receive error, no reply at
// all) for `times` transactions starting with the `onTransaction`-th one
// after the rule was added; a stuck-busy switch keeps bit 31 reading 1.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/sinks/DpSink.h"

namespace sim {

enum class AuxFaultKind {
  NativeDefer,   // reply DEFER
  NativeNack,    // reply NACK (with `reply` appended as data, e.g. M = 0)
  I2cDefer,      // native ACK, I2C DEFER
  I2cNack,       // native ACK, I2C NACK
  InvalidReply,  // native reply code 3
  ShortReply,    // the sink serves at most `shortBytes` data bytes of a read
  Reply,         // exactly the bytes in `reply` (command byte first)
  ReplyTimeout,  // controller: done with the reply time-out flag, no reply
  ReceiveError,  // controller: done with the receive-error flag
  NoReply,       // controller: busy clears but done never comes
};

struct AuxFault {
  AuxFaultKind kind = AuxFaultKind::NativeDefer;
  uint32_t onTransaction = 1;  // 1 = the next transaction on the channel
  uint32_t times = 1;          // consecutive transactions affected
  uint32_t shortBytes = 0;
  std::vector<uint8_t> reply = {};
};

// One transaction as the controller saw it.
struct AuxTransaction {
  uint64_t sentAtUs = 0;     // virtual time of the send
  uint32_t messageSize = 0;  // bits 24:20 as written with the send bit
  AuxRequest request;
  std::vector<uint8_t> reply;  // empty when the controller reported an error
  std::string fault;           // name of the fault rule that applied, or ""
};

class AuxModel : public DeviceModel {
 public:
  static constexpr int kChannels = 6;
  static constexpr uint32_t kSendBusy = 0x80000000u;
  static constexpr uint32_t kDone = 0x40000000u;
  static constexpr uint32_t kTimeOutError = 0x10000000u;
  static constexpr uint32_t kReceiveError = 0x02000000u;
  static constexpr uint32_t kSizeMask = 0x01F00000u;
  static constexpr int kSizeShift = 20;

  explicit AuxModel(Machine& machine);
  const char* Name() const override { return "AUX controllers"; }

  // Channel letters 'A' to 'F'.
  static uint32_t ControlOffset(char channel);
  static uint32_t DataOffset(char channel, int index) { return ControlOffset(channel) + 4 + 4 * index; }

  void Connect(char channel, std::shared_ptr<AuxSink> sink);
  void Disconnect(char channel);
  AuxSink* SinkOn(char channel) const;

  void AddFault(char channel, AuxFault fault);
  void ClearFaults(char channel);
  void SetStuckBusy(char channel, bool stuck);
  // Virtual time between a send and its reply (or its error flags).
  void SetReplyDelayUs(uint64_t microseconds) { replyDelayUs_ = microseconds; }

  // Every value the CPU wrote to the channel's control register, in order.
  const std::vector<uint32_t>& ControlWrites(char channel) const;

  const std::vector<AuxTransaction>& Transactions(char channel) const;
  void ClearTransactions(char channel);

 private:
  struct ScheduledFault {
    AuxFault fault;
    uint64_t firstIndex;  // transaction number it starts at
  };
  struct Channel {
    std::shared_ptr<AuxSink> sink;
    std::vector<ScheduledFault> faults;
    uint64_t count = 0;  // transactions so far
    bool stuckBusy = false;
    std::vector<AuxTransaction> transactions;
    std::vector<uint32_t> controlWrites;
    // The reply of the transaction on the wire: control bits to set (and
    // the reply bytes) once the virtual time reaches replyAtUs.
    bool replyPending = false;
    uint64_t replyAtUs = 0;
    uint32_t replyControl = 0;
    std::vector<uint8_t> replyBytes;
  };

  static int Index(char channel);
  uint32_t OnControlWrite(int index, const RegisterWrite& write);
  uint32_t OnControlRead(int index, uint32_t stored);
  void DeliverReply(int index);
  const AuxFault* ActiveFault(Channel& channel) const;
  // The reply bytes, or none with the controller's error flags set instead.
  std::vector<uint8_t> Answer(Channel& channel, const AuxRequest& request, const AuxFault* fault,
                              uint32_t* controllerFlags);
  AuxRequest UnpackRequest(int index, uint32_t size) const;
  void PackReply(int index, const std::vector<uint8_t>& reply);

  RegisterFile& registers_;
  FaultLog& faults_;
  Trace& clock_;
  uint64_t replyDelayUs_ = 250;
  std::array<Channel, kChannels> channels_;
};

// Declares the AUX registers on the machine and returns the model (owned
// by the machine).
AuxModel& InstallAuxModel(Machine& machine);

const char* AuxFaultKindName(AuxFaultKind kind);

}  // namespace sim
