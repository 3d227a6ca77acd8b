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
  uint32_t w1cMask = 0;  // status bits a write of 1 clears
};

// One entry per register, grouped by the block whose model will own it.
constexpr StandIn kStandIns[] = {
    // Hot-plug of the DisplayPort ports: the PCH (south) live state,
    // interrupt mask and enable and the hot-plug enables of DDI B and the
    // Type-C ports; the Type-C and FLX (north) live state, interrupt mask and
    // enable and hot-plug enables.
    {0xC4000, "SDE_ISR"},
    {0xC4004, "SDE_IMR"},
    {0xC400C, "SDE_IER"},
    {0xC4030, "SHOTPLUG_CTL_DDI", 0x33},
    {0xC4034, "SHOTPLUG_CTL_TC", 0x3333},
    {0x44030, "FLX_HOTPLUG_CTL"},
    {0x44038, "TC_HOTPLUG_CTL"},
    {0x44470, "DE_HPD_ISR"},
    {0x44474, "DE_HPD_IMR"},
    {0x4447C, "DE_HPD_IER"},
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
      RegisterDecl decl = engine::PlainRegister(standIn.offset, standIn.name, value);
      decl.w1cMask = standIn.w1cMask;
      registers.Declare(decl);
    }
  }
}

}  // namespace sim
