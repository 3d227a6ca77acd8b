// The platform power controller behind the GT driver mailbox (interface
// 0x138124 with the run/busy bit 31, Data0 0x138128, Data1 0x13812C).
//
// A request is the write of a command with bit 31 set; the controller answers
// by putting its reply into Data0/Data1 and clearing bit 31. Commands it
// knows: 7 sets the display voltage level given in Data0 (reply Data0 bit 0:
// the level is in place), 6 reads memory latency word Data0 (0 or 1). Every
// request is recorded, and logged as "power controller" events: "voltage
// request 0x3", then "voltage granted 0x3" or "voltage not ready 0x3".
// A voltage level below the one the running CD clock needs is refused as a
// rule fault: the engine would run its clock undervolted. So is a write of
// Data0 or Data1 while a request runs: the controller is still using them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine/ModelEvents.h"

#include "sim/machine/RegisterFile.h"
#include "sim/machine/models/engine/EngineConfig.h"

namespace sim::engine {

inline constexpr uint32_t kMailboxInterface = 0x138124;
inline constexpr uint32_t kMailboxData0 = 0x138128;
inline constexpr uint32_t kMailboxData1 = 0x13812C;
inline constexpr uint32_t kMailboxRunBusy = 0x80000000;
inline constexpr uint32_t kCommandReadMemoryLatency = 6;
inline constexpr uint32_t kCommandSetVoltageLevel = 7;

struct MailboxRequest {
  uint32_t command;
  uint32_t data0;
  uint32_t data1;
};

class PowerController {
 public:
  PowerController(RegisterFile& registers, const PowerControllerConfig& config);

  // A fresh controller with this configuration: no request recorded, none
  // pending, the run/busy bit set only in Busy mode.
  void Configure(const PowerControllerConfig& config);
  // The event log, and the level the running CD clock needs (-1: none).
  void Attach(ModelEventLog* events, std::function<int32_t()> requiredLevel);

  // Fault switch; takes effect from the next request (Busy at once).
  void SetMode(PowerControllerMode mode);

  // Every request, in order, with the data words it found.
  const std::vector<MailboxRequest>& Requests() const { return requests_; }
  // Levels of the voltage requests, in order.
  std::vector<uint32_t> VoltageRequests() const;
  // The level in force: the last voltage request the controller accepted.
  int32_t CurrentVoltageLevel() const { return currentLevel_; }

 private:
  uint32_t OnInterfaceWrite(const RegisterWrite& write);
  uint32_t OnInterfaceRead(const RegisterRead& read);
  void Answer();

  void Log(const std::string& event);

  RegisterFile& registers_;
  ModelEventLog* events_ = nullptr;
  std::function<int32_t()> requiredLevel_;
  PowerControllerConfig config_;
  std::vector<MailboxRequest> requests_;
  bool pending_ = false;
  uint32_t readsUntilAnswer_ = 0;
  int32_t currentLevel_ = -1;
};

}  // namespace sim::engine
