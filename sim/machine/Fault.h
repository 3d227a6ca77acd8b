// Faults of the simulated machine: accesses that real hardware would not
// decode or that a correct driver never makes (an offset no device model
// declares, a misaligned register access, an address outside every decoded
// window). Every fault is recorded; in strict mode the machine also raises
// StrictAccessError so that the test that caused it fails loudly at the access.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

enum class FaultKind : uint8_t {
  UndeclaredRegister,  // register-file offset that no model declares
  Misaligned,          // 32-bit access not on 4 bytes, 64-bit not on 8
  Unmapped,            // physical address outside every decoded MMIO window
  DecodeDisabled,      // inside BAR0 but the command register's memory-space bit is off
  BadWidth,            // access width the target does not support
  ReservedBits,        // a write that sets bits the register reserves
  SequenceRule,        // an access the hardware would refuse in this state (order, precondition)
};

const char* FaultKindName(FaultKind kind);

struct Fault {
  FaultKind kind;
  uint64_t address;  // physical address (MMIO) or register offset / port, as the kind says
  uint32_t width;    // bytes
  bool write;
  std::string what;  // human-readable description, also the exception text
};

class StrictAccessError : public std::runtime_error {
 public:
  explicit StrictAccessError(const Fault& fault) : std::runtime_error(fault.what), fault_(fault) {}
  const Fault& fault() const { return fault_; }

 private:
  Fault fault_;
};

// The machine-wide fault list and the strict switch. Shared by the register
// file, the port bus and the MMIO decoder of one machine.
class FaultLog {
 public:
  // Records the fault; throws StrictAccessError when strict mode is on.
  void Report(Fault fault);
  // A model's report of a sequence its hardware would refuse: the register
  // (offset and name) the offending access went to, and the rule it broke,
  // e.g. ReportRule(0x164000, "DPLL0_CFGCR0", "dividers written while the PLL
  // is enabled"). Recorded, and thrown in strict mode, like any fault.
  void ReportRule(uint32_t offset, const std::string& registerName, const std::string& rule);

  void SetStrict(bool strict) { strict_ = strict; }
  bool Strict() const { return strict_; }

  const std::vector<Fault>& All() const { return faults_; }
  bool Empty() const { return faults_.empty(); }
  size_t Count(FaultKind kind) const;
  void Clear() { faults_.clear(); }

 private:
  std::vector<Fault> faults_;
  bool strict_ = false;
};

}  // namespace sim
