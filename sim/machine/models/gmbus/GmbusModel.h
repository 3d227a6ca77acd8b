// The GMBUS controller: the display engine's I2C master on the DDC wires.
// GMBUS0 (0xC5100) selects a pin pair (bits 4:0), GMBUS1 (0xC5104) takes a
// command, GMBUS2 (0xC5108) reports status, GMBUS3 (0xC510C) moves four data
// bytes at a time (first byte in bits 7:0). Each pin pair has its own I2C
// bus with whatever devices the monitor on it carries.
//
// Behaviour:
//   - GMBUS2 bit 15 (in use) is the ownership flag: a read that finds it
//     clear returns 0 and claims the controller (the bit then reads 1);
//     writing 1 releases it, whoever holds it. Releasing another agent's
//     claim, or selecting pins or starting a command without holding the
//     controller, is a sequence the hardware would refuse (a model rule).
//   - A GMBUS1 write with bit 30 (software ready) runs a cycle on the
//     selected bus: address (the 8-bit form in bits 7:0), an index byte
//     first when bit 26 is set, the byte count of bits 24:16, a stop when
//     bit 27 is set. While the cycle runs bit 9 (active) reads 1. Reads
//     raise bit 11 (hardware ready) whenever a data dword waits in GMBUS3:
//     the dword arrives some GMBUS2 reads after the command or after the
//     previous GMBUS3 read (which drops hardware ready), so a read of GMBUS3
//     without waiting for it is a model rule;
//     writes raise it when GMBUS3 may take the next dword and once the last
//     one is on the bus. An unacknowledged address or byte sets bit 10 (NAK)
//     and ends the cycle with a stop.
//   - A GMBUS1 write with bit 31 (software clear interrupt) drops the cycle
//     and clears NAK, stall time-out and hardware ready; the bus reads active
//     until GMBUS1 is written again with bit 31 clear.
//
// Fault scripting: NAK, slave stall time-out (bit 13 with hardware ready),
// hardware ready never raised (no NAK either), bus never idle, for `times`
// commands starting with the `onCommand`-th one after the rule was added;
// a switch that holds the in-use bit for another agent and one that keeps
// the bus active even through error recovery.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/sinks/I2c.h"

namespace sim {

enum class GmbusFaultKind { Nak, StallTimeout, NeverReady, NeverIdle };

struct GmbusFault {
  GmbusFaultKind kind = GmbusFaultKind::Nak;
  uint32_t onCommand = 1;  // 1 = the next command
  uint32_t times = 1;
};

// One command as the controller ran it.
struct GmbusCommand {
  uint8_t pinPair = 0;
  uint32_t command = 0;  // the GMBUS1 value
  uint8_t address7 = 0;
  bool read = false;
  std::vector<uint8_t> data;  // bytes moved on the bus
  bool nak = false;
  std::string fault;
};

class GmbusModel : public DeviceModel {
 public:
  static constexpr uint32_t kGmbus0 = 0xC5100;
  static constexpr uint32_t kGmbus1 = 0xC5104;
  static constexpr uint32_t kGmbus2 = 0xC5108;
  static constexpr uint32_t kGmbus3 = 0xC510C;

  static constexpr uint32_t kInUse = 0x8000;
  static constexpr uint32_t kStallTimeout = 0x2000;
  static constexpr uint32_t kHwReady = 0x0800;
  static constexpr uint32_t kNak = 0x0400;
  static constexpr uint32_t kActive = 0x0200;

  explicit GmbusModel(Machine& machine);
  const char* Name() const override { return "GMBUS"; }

  // The bus behind a pin-pair code (created on first use).
  I2cBus& Bus(uint8_t pinPair);

  void AddFault(GmbusFault fault);
  void ClearFaults() { faults_.clear(); }
  // Another agent holds the controller: the in-use bit reads 1 and cannot
  // be claimed until that agent (or a release written over its claim)
  // frees it.
  void SetInUseByOther(bool held) { inUseByOther_ = held; }
  bool InUseByOther() const { return inUseByOther_; }
  // GMBUS2 reads between a data dword being asked for and hardware ready
  // (default 2).
  void SetReadyDelayReads(uint32_t reads) { readyDelayReads_ = reads; }
  // The bus stays active whatever the driver does, error recovery included
  // (a wedged slave holding the clock).
  void SetStuckActive(bool stuck) { stuckActive_ = stuck; }

  const std::vector<GmbusCommand>& Commands() const { return commands_; }
  void ClearCommands() { commands_.clear(); }

 private:
  struct ScheduledFault {
    GmbusFault fault;
    uint64_t firstIndex;
  };
  const GmbusFault* ActiveFault() const;
  uint32_t ReadStatus(uint32_t stored);
  void RequireOwnership(uint32_t offset, const char* name, const char* what);
  void DataReadyLater();
  uint32_t WriteStatus(const RegisterWrite& write);
  uint32_t WriteCommand(const RegisterWrite& write);
  uint32_t ReadData(uint32_t stored);
  uint32_t WriteData(const RegisterWrite& write);
  void StartCycle(uint32_t command);
  bool BeginTransfer(I2cBus* bus, uint8_t address7, bool read, bool indexed, uint8_t index);
  void WriteFromData(uint32_t dword);
  void EndCycle(bool nak);
  void SetStatus(uint32_t set, uint32_t clear);

  RegisterFile& registers_;
  ModelEventLog& events_;
  FaultLog& machineFaults_;
  std::map<uint8_t, I2cBus> buses_;
  std::vector<ScheduledFault> faults_;
  uint64_t commandCount_ = 0;
  bool inUseByOther_ = false;
  bool claimed_ = false;  // the driver holds the controller
  uint32_t readyDelayReads_ = 2;
  uint32_t readsUntilReady_ = 0;  // GMBUS2 reads before the pending dword is ready
  bool stuckActive_ = false;
  bool neverIdle_ = false;
  bool clearHeld_ = false;  // GMBUS1 bit 31 written 1 and not yet 0

  // The running cycle.
  I2cBus* bus_ = nullptr;
  bool stopAtEnd_ = false;
  std::deque<uint8_t> readQueue_;
  uint32_t writeRemaining_ = 0;
  std::vector<GmbusCommand> commands_;
};

GmbusModel& InstallGmbusModel(Machine& machine);

const char* GmbusFaultKindName(GmbusFaultKind kind);

}  // namespace sim
