// The HDMI / DVI connector between the machine and a monitor's receiver: the
// signal that leaves a DDI, as the scan-out decodes it from the registers
// (PLL, DDI, transcoder timings and DDI function control with its scrambling
// bits) and the video DIP model holds the AVI InfoFrame, handed to the
// monitor's HDMI sink; and the scrambled TMDS stream its SCDC descrambler
// looks for.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/machine/Machine.h"
#include "sim/sinks/HdmiSink.h"

namespace sim {

class Monitor;

// The signal at the connector of DDI ddi (0 = A .. 5 = F).
HdmiSignal ReadHdmiSignal(Machine& machine, unsigned ddi);
// While an enabled transcoder sends a scrambled HDMI signal out of the DDI's
// enabled buffer: the virtual time since when (the later of the buffer's and
// the transcoder's enable, from the machine's event log; the time now if the
// log no longer holds them). nullopt while no scrambled signal leaves the DDI.
std::optional<uint64_t> ScrambledSignalOnDdiSince(Machine& machine, unsigned ddi);
// Wires an HDMI or DVI monitor's sink and SCDC descrambler to the machine.
void ConnectHdmiMonitor(Machine& machine, Monitor& monitor);

}  // namespace sim
