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
    // Port PLLs: enable registers (bit 31 enable), read for the voltage level.
    {0x46010, "DPLL0_ENABLE"},
    {0x46014, "DPLL1_ENABLE"},
    {0x46020, "FLXPLL_ENABLE"},
    {0x46030, "TC1_PLL_ENABLE"},
    {0x46034, "TC2_PLL_ENABLE"},
    {0x46038, "TC3_PLL_ENABLE"},
    {0x4603C, "TC4_PLL_ENABLE"},
    // Port PLLs: combo PLL dividers and the DDI clock selection.
    {0x164000, "DPLL0_CFGCR0"},
    {0x164004, "DPLL0_CFGCR1"},
    {0x164080, "DPLL1_CFGCR0"},
    {0x164084, "DPLL1_CFGCR1"},
    {0x164280, "DPCLKA_CFGCR0"},
    // Port PLLs: Type-C DDI clock selection of ports C..F.
    {0x46108, "DDI_CLK_SEL_C"},
    {0x4610C, "DDI_CLK_SEL_D"},
    {0x46110, "DDI_CLK_SEL_E"},
    {0x46114, "DDI_CLK_SEL_F"},
    // Type-C PHY PLL of ports C..F: dividers and HS/DS clock control.
    {0x1688D4, "MG_CLKTOP2_HSCLKCTL_C"},
    {0x168A00, "MG_PLL_DIV0_C"},
    {0x168A04, "MG_PLL_DIV1_C"},
    {0x1698D4, "MG_CLKTOP2_HSCLKCTL_D"},
    {0x169A00, "MG_PLL_DIV0_D"},
    {0x169A04, "MG_PLL_DIV1_D"},
    {0x16A8D4, "MG_CLKTOP2_HSCLKCTL_E"},
    {0x16AA00, "MG_PLL_DIV0_E"},
    {0x16AA04, "MG_PLL_DIV1_E"},
    {0x16B8D4, "MG_CLKTOP2_HSCLKCTL_F"},
    {0x16BA00, "MG_PLL_DIV0_F"},
    {0x16BA04, "MG_PLL_DIV1_F"},
    // Transcoders: transcoder C configuration (bit 31 enable), read at hand-over.
    {0x72008, "TRANS_CONF_C"},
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
