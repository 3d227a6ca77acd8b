// Plain stand-in declarations for registers of blocks that have no model yet,
// so that a strictly decoding machine accepts the driver's accesses to them.
// Installed after every model; an offset a model declares is skipped, so a
// block's stand-ins can be deleted as its model lands.
#pragma once

namespace sim {

class Machine;

void InstallStandIns(Machine& machine);

}  // namespace sim
