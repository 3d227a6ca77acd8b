/*
 * Names fault kinds, stores each reported fault in the log and, in strict mode, turns it into an
 * exception. ReportRule builds its fault and hands it to Report, so both follow the same path.
 */
#include "sim/machine/Fault.h"

#include <algorithm>

#include "sim/common/Hex.h"

namespace sim {

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::UndeclaredRegister: return "UndeclaredRegister";
    case FaultKind::Misaligned: return "Misaligned";
    case FaultKind::Unmapped: return "Unmapped";
    case FaultKind::DecodeDisabled: return "DecodeDisabled";
    case FaultKind::BadWidth: return "BadWidth";
    case FaultKind::ReservedBits: return "ReservedBits";
    case FaultKind::SequenceRule: return "SequenceRule";
  }
  return "Unknown";
}

// The fault is stored before the throw, so whoever catches the exception still finds it in the
// log.
void FaultLog::Report(Fault fault) {
  faults_.push_back(fault);
  if (strict_) {
    throw StrictAccessError(faults_.back());
  }
}

void FaultLog::ReportRule(uint32_t offset, const std::string& registerName, const std::string& rule) {
  // Rule faults carry a fixed width of 4 and count as writes.
  Report(Fault{FaultKind::SequenceRule, offset, 4, true, registerName + " (" + Hex(offset) + "): " + rule});
}

size_t FaultLog::Count(FaultKind kind) const {
  return static_cast<size_t>(
      std::count_if(faults_.begin(), faults_.end(), [kind](const Fault& f) { return f.kind == kind; }));
}

}  // namespace sim
