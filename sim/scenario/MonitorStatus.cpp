// Monitor::Status: what reached a monitor over its wires, as the AUX and GMBUS
// models saw it, and the status its sink model keeps of itself.
//
// A sink model adds its own part by having a member
//   nlohmann::json Status() const;
// (what it received and its verdict: the signal, the link it trained, the
// InfoFrame it got, whether it shows a picture and why not). Its keys are
// merged into the monitor's status, and win over the generic ones below; a
// sink model the monitor holds in a new member gets one MergeOwnStatus line
// in Monitor::Status.
#include <string>

#include "sim/common/Hex.h"
#include "sim/scenario/MonitorModels.h"

namespace sim {
namespace {

// DPCD writes listed in the status; a training session writes a few dozen.
constexpr size_t kMaxListedDpcdWrites = 64;
constexpr size_t kMaxListedScdcWrites = 64;

nlohmann::json ByteList(const std::vector<uint8_t>& bytes) {
  nlohmann::json list = nlohmann::json::array();
  for (uint8_t byte : bytes) {
    list.push_back(Hex(byte));
  }
  return list;
}

// Merges the sink's own status into `status` when its model keeps one.
template <typename Sink>
void MergeOwnStatus(nlohmann::json& status, const Sink* sink) {
  if constexpr (requires { sink->Status(); }) {
    if (sink != nullptr) {
      for (auto& [key, value] : sink->Status().items()) {
        status[key] = value;
      }
    }
  }
}

struct EdidReads {
  uint64_t reads = 0;
  uint64_t bytes = 0;
};

nlohmann::json EdidJson(const EdidReads& edid) { return {{"reads", edid.reads}, {"bytesRead", edid.bytes}}; }

nlohmann::json AuxStatus(const std::vector<AuxTransaction>& transactions, char channel, EdidReads& edid) {
  uint64_t nativeReads = 0, nativeWrites = 0, i2c = 0, refused = 0, controllerErrors = 0;
  nlohmann::json dpcdWrites = nlohmann::json::array();
  for (const AuxTransaction& t : transactions) {
    if (t.reply.empty()) {
      controllerErrors++;
      continue;
    }
    // Native replies keep bits 5:4, I2C replies bits 7:6; ACK is 0 in both.
    const bool acked = (t.reply[0] & 0xF0) == kAuxReplyAck;
    refused += acked ? 0 : 1;
    if (!t.request.IsNative()) {
      i2c++;
      if (acked && t.request.IsRead() && t.request.address == kEdidI2cAddress && t.reply.size() > 1) {
        edid.reads++;
        edid.bytes += t.reply.size() - 1;
      }
    } else if (t.request.IsRead()) {
      nativeReads++;
    } else {
      nativeWrites++;
      if (dpcdWrites.size() < kMaxListedDpcdWrites) {
        dpcdWrites.push_back({{"address", Hex(t.request.address)},
                              {"data", ByteList(t.request.data)},
                              {"acked", acked},
                              {"atUs", t.sentAtUs}});
      }
    }
  }
  return {{"channel", std::string(1, channel)},
          {"transactions", transactions.size()},
          {"nativeReads", nativeReads},
          {"nativeWrites", nativeWrites},
          {"i2cOverAux", i2c},
          {"refused", refused},
          {"controllerErrors", controllerErrors},
          {"dpcdWrites", dpcdWrites}};
}

nlohmann::json GmbusStatus(const std::vector<GmbusCommand>& all, uint8_t pinPair, EdidReads& edid) {
  uint64_t commands = 0, naks = 0;
  for (const GmbusCommand& command : all) {
    if (command.pinPair != pinPair) {
      continue;
    }
    commands++;
    naks += command.nak ? 1 : 0;
    if (!command.nak && command.read && command.address7 == kEdidI2cAddress && !command.data.empty()) {
      edid.reads++;
      edid.bytes += command.data.size();
    }
  }
  return {{"pinPair", pinPair}, {"commands", commands}, {"naks", naks}};
}

nlohmann::json ScdcStatus(const ScdcDevice& scdc) {
  nlohmann::json writes = nlohmann::json::array();
  for (const auto& [offset, value] : scdc.Writes()) {
    if (writes.size() == kMaxListedScdcWrites) {
      break;
    }
    writes.push_back({{"offset", Hex(offset)}, {"value", Hex(value)}});
  }
  return {{"writes", writes}, {"writeCount", scdc.Writes().size()}};
}

}  // namespace

nlohmann::json Monitor::Status() const {
  nlohmann::json status = nlohmann::json::object();
  EdidReads edid;
  if (config_.UsesAux()) {
    status["aux"] = AuxStatus(aux_.Transactions(config_.auxChannel), config_.auxChannel, edid);
  } else {
    status["gmbus"] = GmbusStatus(gmbus_.Commands(), config_.gmbusPin, edid);
  }
  status["edid"] = EdidJson(edid);
  if (scdc_) {
    status["scdc"] = ScdcStatus(*scdc_);
  }
  // One line per sink model the monitor holds.
  MergeOwnStatus(status, sink_.get());
  return status;
}

}  // namespace sim
