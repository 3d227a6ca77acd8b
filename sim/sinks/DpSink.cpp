#include "sim/sinks/DpSink.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint32_t kDpcdAddressMask = 0xFFFFF;
}

DpSink::DpSink(std::vector<uint8_t> edid) : eeprom_(EdidEeprom::AttachTo(i2c_, std::move(edid))) {
  SetDpcd(0x000, {0x14, 0x1E, 0x84, 0x01});
}

void DpSink::SetDpcd(uint32_t address, std::vector<uint8_t> bytes) {
  for (uint8_t value : bytes) {
    dpcd_[address++ & kDpcdAddressMask] = value;
  }
}

uint8_t DpSink::Dpcd(uint32_t address) const {
  auto it = dpcd_.find(address & kDpcdAddressMask);
  return it == dpcd_.end() ? 0 : it->second;
}

std::vector<uint8_t> DpSink::Transact(const AuxRequest& request) {
  if (request.IsNative()) {
    // Only read and write are native commands; anything else is refused.
    if (request.command == kAuxNativeRead) {
      return NativeRead(request);
    }
    if (request.command == kAuxNativeWrite) {
      return NativeWrite(request);
    }
    return {kAuxReplyNack};
  }
  return I2cTransaction(request);
}

std::vector<uint8_t> DpSink::NativeRead(const AuxRequest& request) {
  if (request.addressOnly) {
    return {kAuxReplyNack};
  }
  // A receiver returns at most 16 bytes; more is a short (partial) reply.
  uint32_t count = std::min(request.length, kAuxMaxDataBytes);
  // The lane status registers say what the receiver sees at the moment of the read.
  constexpr uint32_t kStatusFirst = 0x202;
  constexpr uint32_t kStatusEnd = 0x208;
  if (request.address < kStatusEnd && request.address + count > kStatusFirst) {
    OnStatusRead(request.address <= kStatusFirst && request.address + count > kStatusFirst);
  }
  std::vector<uint8_t> reply{kAuxReplyAck};
  for (uint32_t i = 0; i < count; i++) {
    reply.push_back(Dpcd(request.address + i));
  }
  return reply;
}

std::vector<uint8_t> DpSink::NativeWrite(const AuxRequest& request) {
  // LEN + 1 must match the data bytes that came with the request; a sink
  // writes nothing of a request that disagrees with itself.
  if (request.addressOnly || request.data.empty() || request.data.size() != request.length) {
    return {kAuxReplyNack, 0};
  }
  for (size_t i = 0; i < request.data.size(); i++) {
    uint32_t address = (request.address + static_cast<uint32_t>(i)) & kDpcdAddressMask;
    if (unsupported_.count(address) != 0) {
      return {kAuxReplyNack, static_cast<uint8_t>(i)};
    }
    dpcd_[address] = request.data[i];
  }
  OnDpcdWritten(request.address, static_cast<uint32_t>(request.data.size()));
  return {kAuxReplyAck};
}

// I2C over AUX: a request to a new address or direction issues a (repeated)
// start; MOT = 0 ends the transaction with a stop after the request.
std::vector<uint8_t> DpSink::I2cTransaction(const AuxRequest& request) {
  uint8_t address7 = static_cast<uint8_t>(request.address & 0x7F);
  bool read = request.IsRead();
  bool needStart = !i2c_.InTransfer() || i2c_.CurrentAddress() != address7 || i2c_.CurrentIsRead() != read;
  if (needStart && !i2c_.Start(address7, read)) {
    return {kAuxReplyI2cNack};
  }

  std::vector<uint8_t> reply{kAuxReplyAck};
  if (!request.addressOnly && read) {
    uint32_t count = std::min(request.length, kAuxMaxDataBytes);
    for (uint32_t i = 0; i < count; i++) {
      reply.push_back(i2c_.Read());
    }
  } else if (!request.addressOnly) {
    for (size_t i = 0; i < request.data.size(); i++) {
      if (!i2c_.Write(request.data[i])) {
        i2c_.Stop();
        // NACK with M, the bytes the device took before refusing.
        return i == 0 ? std::vector<uint8_t>{kAuxReplyI2cNack}
                      : std::vector<uint8_t>{kAuxReplyI2cNack, static_cast<uint8_t>(i)};
      }
    }
  }
  if (!request.Mot()) {
    if (read && !request.addressOnly) {
      i2cReadsWithoutMot_++;
    }
    i2cStops_++;
    i2c_.Stop();
  }
  return reply;
}

}  // namespace sim
