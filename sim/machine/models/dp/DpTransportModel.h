// The DisplayPort transport of DDI A..F: what the DDI sends on its main link
// (a training pattern, idle or the pixel stream), enhanced framing and
// forward error correction.
//
// Register behaviour (offsets from BAR0):
//   0x64040 + 0x100 i  DP_TP_CTL of DDI A..F: bit 31 enable, bit 30 FEC
//            enable, bit 28 FEC ready (read only), bit 18 enhanced framing,
//            bits 10:8 link pattern (0 training pattern 1, 1 pattern 2, 2
//            idle, 3 normal pixel output, 4 pattern 3, 5 pattern 4); the
//            other bits are reserved. FEC ready reads 1 fecReadyAfterUs of
//            virtual time after FEC was enabled, and 0 once it is disabled.
//
// Sequences refused (FaultLog::ReportRule; a scenario error in strict mode):
//   - a pattern select of 6 or 7 (no pattern);
//   - the transport enabled while its DDI's clock is off (DPCLKA_CFCR0
//     0x164280: DDI A..E bits 10..14, DDI F bit 21);
//   - FEC or enhanced framing switched while the transport is enabled.
//
// Events (machine.Events()), model "DDI A transport" .. "DDI F transport":
// "enabled", "disabled", "pattern 1", "pattern 2", "pattern 3", "pattern 4",
// "idle", "normal", "FEC enabled", "FEC disabled", "FEC ready".
#pragma once

#include <cstdint>

#include "sim/machine/Machine.h"

namespace sim {

enum class DpLinkPattern { Training1, Training2, Idle, Normal, Training3, Training4, Undefined };
const char* DpLinkPatternName(DpLinkPattern pattern);

// What a DDI's transport sends.
struct DpTransportState {
  bool enabled = false;
  DpLinkPattern pattern = DpLinkPattern::Training1;
  bool enhancedFraming = false;
  bool fecEnabled = false;
  bool fecReady = false;
};

struct DpTransportBehaviour {
  uint64_t fecReadyAfterUs = 2000;  // FEC ready this long after FEC enable
  bool fecNeverReady = false;       // fault: FEC ready never comes
};

class DpTransportModel;

// The installed transports, for tests, sinks and scenarios. Owned by the
// machine.
class DpTransports {
 public:
  explicit DpTransports(DpTransportModel& model) : model_(model) {}
  // Ddi 0..5 = DDI A..F.
  DpTransportState State(unsigned ddi) const;
  DpTransportBehaviour& Behaviour(unsigned ddi);

 private:
  DpTransportModel& model_;
};

// Declares the transport registers on the machine's register file. Call once.
DpTransports& InstallDpTransportModel(Machine& machine);
// The installed transports of a machine, or nullptr.
DpTransports* FindDpTransports(Machine& machine);

}  // namespace sim
