#include "sim/machine/models/engine/StandIns.h"

#include <cstdint>
#include <string>

#include "sim/machine/Machine.h"
#include "sim/machine/models/engine/Handshake.h"

namespace sim {

namespace {

struct StandIn {
  uint32_t offset;
  const char* name;
};

// One entry per register, grouped by the block whose model will own it.
constexpr StandIn kStandIns[] = {
    // Transcoders: transcoder C configuration (bit 31 enable), read at hand-over.
    {0x72008, "TRANS_CONF_C"},
    // Combo PHYs A and B: common-lane DW10, the lane power-down bits 7:4.
    {0x162028, "PORT_CL_DW10_A"},
    {0x6C028, "PORT_CL_DW10_B"},
};

}  // namespace

void InstallStandIns(Machine& machine) {
  RegisterFile& registers = machine.Registers();
  for (const StandIn& standIn : kStandIns) {
    if (!registers.IsDeclared(standIn.offset)) {
      // Keep what a scenario or a model already put there through the control face.
      uint32_t value = registers.Peek(standIn.offset);
      registers.Declare(engine::PlainRegister(standIn.offset, standIn.name, value));
    }
  }
}

}  // namespace sim
