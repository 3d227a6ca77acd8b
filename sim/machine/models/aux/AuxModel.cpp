/*
 * Registers two hooks on each channel's control register and runs the AUX transactions behind
 * them. A control write with the send bit unpacks the request, picks a fault rule and works out
 * the reply at once, but only parks the result in the channel. The first control read at or after
 * the due time moves it into the registers, so virtual time and a control read are both needed
 * before the data registers change. Fault rules, the transaction count and the pending reply are
 * kept per channel, and transaction numbers tie the rules to the sends.
 */
#include "sim/machine/models/aux/AuxModel.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint32_t kFirstControl = 0x64010;
constexpr uint32_t kChannelStride = 0x100;
constexpr int kDataRegisters = 5;
constexpr size_t kDataBytes = 4 * kDataRegisters;

}  // namespace

const char* AuxFaultKindName(AuxFaultKind kind) {
  switch (kind) {
    case AuxFaultKind::NativeDefer: return "NativeDefer";
    case AuxFaultKind::NativeNack: return "NativeNack";
    case AuxFaultKind::I2cDefer: return "I2cDefer";
    case AuxFaultKind::I2cNack: return "I2cNack";
    case AuxFaultKind::InvalidReply: return "InvalidReply";
    case AuxFaultKind::ShortReply: return "ShortReply";
    case AuxFaultKind::Reply: return "Reply";
    case AuxFaultKind::ReplyTimeout: return "ReplyTimeout";
    case AuxFaultKind::ReceiveError: return "ReceiveError";
    case AuxFaultKind::NoReply: return "NoReply";
  }
  return "?";
}

// The per-channel calls all reach the channel array or an offset through this check, so a bad
// letter throws before anything is touched. Lower-case letters are rejected too.
int AuxModel::Index(char channel) {
  if (channel < 'A' || channel >= 'A' + kChannels) {
    throw std::invalid_argument(std::string("AUX channel must be A to F, not ") + channel);
  }
  return channel - 'A';
}

// For channel C the index is 2, which gives 0x64010 + 0x200 = 0x64210.
uint32_t AuxModel::ControlOffset(char channel) { return kFirstControl + kChannelStride * Index(channel); }

AuxModel::AuxModel(Machine& machine)
    : registers_(machine.Registers()), faults_(machine.Faults()), clock_(machine.AccessTrace()) {
  for (int i = 0; i < kChannels; i++) {
    char letter = static_cast<char>('A' + i);
    uint32_t control = ControlOffset(letter);
    RegisterDecl decl;
    decl.offset = control;
    decl.name = std::string("DP_AUX_CH_CTL_") + letter;
    // OnControlWrite does no clearing of its own; it returns the merged value and relies on this
    // mask for the write-1-to-clear bits.
    decl.w1cMask = kDone | kTimeOutError | kReceiveError;
    decl.onWrite = [this, i](const RegisterWrite& write) { return OnControlWrite(i, write); };
    decl.onRead = [this, i](const RegisterRead& read) { return OnControlRead(i, read.stored); };
    registers_.Declare(decl);
    for (int d = 0; d < kDataRegisters; d++) {
      registers_.Declare(RegisterDecl{.offset = DataOffset(letter, d),
                                      .name = std::string("DP_AUX_CH_DATA_") + letter + std::to_string(d + 1)});
    }
  }
}

void AuxModel::Connect(char channel, std::shared_ptr<AuxSink> sink) {
  channels_[Index(channel)].sink = std::move(sink);
}
void AuxModel::Disconnect(char channel) { channels_[Index(channel)].sink.reset(); }
AuxSink* AuxModel::SinkOn(char channel) const { return channels_[Index(channel)].sink.get(); }

// Turns the relative start into an absolute transaction number. With 4 transactions done and
// onTransaction 1, the rule starts at number 5, which is what the next send gets. An onTransaction
// of 0 counts as 1.
void AuxModel::AddFault(char channel, AuxFault fault) {
  Channel& c = channels_[Index(channel)];
  uint64_t first = c.count + std::max<uint32_t>(fault.onTransaction, 1);
  c.faults.push_back({std::move(fault), first});
}

void AuxModel::ClearFaults(char channel) { channels_[Index(channel)].faults.clear(); }
void AuxModel::SetStuckBusy(char channel, bool stuck) { channels_[Index(channel)].stuckBusy = stuck; }
const std::vector<AuxTransaction>& AuxModel::Transactions(char channel) const {
  return channels_[Index(channel)].transactions;
}
void AuxModel::ClearTransactions(char channel) { channels_[Index(channel)].transactions.clear(); }
const std::vector<uint32_t>& AuxModel::ControlWrites(char channel) const {
  return channels_[Index(channel)].controlWrites;
}

// The rule added first wins when several cover the same transaction. A rule starting at 5 with
// times 2 covers 5 and 6, and times 0 matches nothing. Expired rules stay in the list. The pointer
// refers into channel.faults, so it must not be kept across a change to that list.
const AuxFault* AuxModel::ActiveFault(Channel& channel) const {
  for (const ScheduledFault& scheduled : channel.faults) {
    if (channel.count >= scheduled.firstIndex && channel.count < scheduled.firstIndex + scheduled.fault.times) {
      return &scheduled.fault;
    }
  }
  return nullptr;
}

AuxRequest AuxModel::UnpackRequest(int index, uint32_t size) const {
  char letter = static_cast<char>('A' + index);
  uint8_t bytes[kDataBytes];
  for (int d = 0; d < kDataRegisters; d++) {
    uint32_t word = registers_.Peek(DataOffset(letter, d));
    for (int b = 0; b < 4; b++) {
      bytes[4 * d + b] = static_cast<uint8_t>(word >> (24 - 8 * b));
    }
  }
  AuxRequest request;
  // The size field has five bits and can say up to 31, but the registers hold 20 bytes; the copy
  // of write data below would otherwise run past the array.
  size = std::min<uint32_t>(size, kDataBytes);
  // The header bytes 90 00 02 05 give command 9, address 0x00002 and, because the length byte
  // holds the count minus one, a length of 6.
  request.command = bytes[0] >> 4;
  request.address = (uint32_t{bytes[0] & 0x0Fu} << 16) | (uint32_t{bytes[1]} << 8) | bytes[2];
  request.addressOnly = size <= 3;
  if (!request.addressOnly) {
    request.length = uint32_t{bytes[3]} + 1;
    if (!request.IsRead()) {
      request.data.assign(bytes + 4, bytes + size);  // write data follows the header
    }
  }
  return request;
}

// Rewrites all five registers and fills with zeros after the reply, so no bytes of the request or
// an earlier reply remain. The reply 00 12 34 makes the first word 0x00123400.
void AuxModel::PackReply(int index, const std::vector<uint8_t>& reply) {
  char letter = static_cast<char>('A' + index);
  for (int d = 0; d < kDataRegisters; d++) {
    uint32_t word = 0;
    for (int b = 0; b < 4; b++) {
      size_t k = 4 * d + b;
      word |= uint32_t{k < reply.size() ? reply[k] : uint8_t{0}} << (24 - 8 * b);
    }
    registers_.Poke(DataOffset(letter, d), word);
  }
}

// Returns reply bytes with flags 0, or no bytes with the flags that end the transaction. No bytes
// and flags 0 means that busy drops and nothing else is raised. Apart from ShortReply, a fault
// rule answers without the sink seeing the request.
std::vector<uint8_t> AuxModel::Answer(Channel& channel, const AuxRequest& request, const AuxFault* fault,
                                      uint32_t* controllerFlags) {
  *controllerFlags = 0;
  // A transaction without a fault shares the ShortReply path; the null check there keeps its
  // length unshortened.
  AuxFaultKind kind = fault != nullptr ? fault->kind : AuxFaultKind::ShortReply;
  std::vector<uint8_t> reply;
  switch (kind) {
    case AuxFaultKind::ReplyTimeout: *controllerFlags = kDone | kTimeOutError; return {};
    case AuxFaultKind::ReceiveError: *controllerFlags = kDone | kReceiveError; return {};
    case AuxFaultKind::NoReply: return {};
    case AuxFaultKind::NativeDefer: reply = {kAuxReplyDefer}; break;
    case AuxFaultKind::NativeNack: reply = {kAuxReplyNack}; break;
    case AuxFaultKind::I2cDefer: reply = {kAuxReplyI2cDefer}; break;
    case AuxFaultKind::I2cNack: reply = {kAuxReplyI2cNack}; break;
    case AuxFaultKind::InvalidReply: reply = {0x30}; break;
    case AuxFaultKind::Reply: break;
    case AuxFaultKind::ShortReply: {
      // Nobody answers on a channel without a sink: the reply timer expires.
      if (channel.sink == nullptr) {
        *controllerFlags = kDone | kTimeOutError;
        return {};
      }
      // The length is cut in a copy, so the recorded transaction still shows what the driver asked
      // for.
      AuxRequest served = request;
      if (fault != nullptr && served.IsRead()) {
        served.length = std::min(served.length, fault->shortBytes);
      }
      reply = channel.sink->Transact(served);
      // A sink that does not answer (an unpowered panel) lets the reply
      // timer expire.
      if (reply.empty()) {
        *controllerFlags = kDone | kTimeOutError;
      }
      return reply;
    }
  }
  // The fault cannot be null here, because a null fault takes the ShortReply case, which returns.
  // For Reply the list is still empty at this point, so these bytes are the whole answer.
  reply.insert(reply.end(), fault->reply.begin(), fault->reply.end());
  return reply;
}

void AuxModel::DeliverReply(int index) {
  Channel& channel = channels_[index];
  channel.replyPending = false;
  uint32_t control = registers_.Peek(ControlOffset(static_cast<char>('A' + index))) & ~kSendBusy;
  // The size field is replaced only when there are bytes to report. Without clearing it first, a
  // 2-byte reply to a 4-byte message would read 4 | 2 = 6. After an error the field and the data
  // registers keep what the driver wrote.
  if (!channel.replyBytes.empty()) {
    PackReply(index, channel.replyBytes);
    control &= ~kSizeMask;
  }
  registers_.Poke(ControlOffset(static_cast<char>('A' + index)), control | channel.replyControl);
}

// Delivery happens here and nowhere else, so the data registers hold the reply only after a
// control read that found it due.
uint32_t AuxModel::OnControlRead(int index, uint32_t stored) {
  Channel& channel = channels_[index];
  if (channel.replyPending && clock_.Now() >= channel.replyAtUs) {
    DeliverReply(index);
    // The value passed in was taken before the delivery, so it has to be fetched again.
    stored = registers_.Peek(ControlOffset(static_cast<char>('A' + index)));
  }
  return channel.stuckBusy ? stored | kSendBusy : stored;
}

uint32_t AuxModel::OnControlWrite(int index, const RegisterWrite& write) {
  Channel& channel = channels_[index];
  channel.controlWrites.push_back(write.written);
  // While the channel is stuck busy a send is logged as a control write but starts no transaction
  // and uses up no transaction number.
  if ((write.written & kSendBusy) == 0 || channel.stuckBusy) {
    return write.merged;
  }
  const std::string name = std::string("DP_AUX_CH_CTL_") + static_cast<char>('A' + index);
  if (channel.replyPending) {
    faults_.ReportRule(write.offset, name, "message sent while the channel is busy");
  }
  // Looks at the value before this write, so clearing the flags in the same write as the send
  // still breaks the rule.
  if ((write.old & (kDone | kTimeOutError | kReceiveError)) != 0) {
    faults_.ReportRule(write.offset, name, "message sent with done or an error flag of an earlier transaction set");
  }
  // Counted before ActiveFault is asked, which the numbering in AddFault depends on.
  channel.count++;
  AuxTransaction record;
  record.sentAtUs = clock_.Now();
  record.messageSize = (write.written & kSizeMask) >> kSizeShift;
  record.request = UnpackRequest(index, record.messageSize);
  const AuxFault* fault = ActiveFault(channel);
  if (fault != nullptr) {
    record.fault = AuxFaultKindName(fault->kind);
  }

  uint32_t flags = 0;
  std::vector<uint8_t> reply = Answer(channel, record.request, fault, &flags);
  if (reply.size() > kDataBytes) {
    reply.resize(kDataBytes);
  }
  // Busy until the reply is in; then done (or the error flags) and the
  // reply length. NoReply only drops busy.
  channel.replyPending = true;
  channel.replyAtUs = record.sentAtUs + replyDelayUs_;
  channel.replyBytes = reply;
  // A 5-byte reply gives 0x00500000 | 0x40000000 = 0x40500000.
  channel.replyControl = reply.empty() ? flags : (static_cast<uint32_t>(reply.size()) << kSizeShift) | kDone;
  record.reply = std::move(reply);
  channel.transactions.push_back(std::move(record));
  return write.merged | kSendBusy;
}

AuxModel& InstallAuxModel(Machine& machine) { return machine.EmplaceModel<AuxModel>(); }

}  // namespace sim
