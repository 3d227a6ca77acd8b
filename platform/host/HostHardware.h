// The host build's side of the driver's hardware seam (base/Platform.h):
// register and port accesses and the interrupt flag go to the attached
// simulated machine, log lines to the debug sink.
#pragma once

#include <functional>
#include <string_view>

namespace sim {
class Machine;
}

namespace tavix::host {

// The machine the driver's accesses reach; nullptr detaches. With no machine
// attached an access aborts the program with a message naming it.
void AttachMachine(sim::Machine* machine);
sim::Machine* AttachedMachine();

// Receives every finished log line (without a trailing NUL). An empty
// function restores the default sink, which writes to stderr.
void SetDebugSink(std::function<void(std::string_view)> sink);
// The same, returning the sink that was in force (to put it back later).
std::function<void(std::string_view)> ExchangeDebugSink(std::function<void(std::string_view)> sink);

}  // namespace tavix::host
