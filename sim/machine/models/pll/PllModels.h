// Device models of the port PLLs and of the clock routing to the DDIs.
//
// Registers (offsets from BAR0):
//   0x46010 DPLL0, 0x46014 DPLL1, 0x46020 FLXPLL, 0x46030 + 4 (n - 1)
//            TCn_CLOCK_PLL (n = 1..4, DDI C..F): PLL enable, see PortPllModel.h.
//   0x164000 / 0x164004, 0x164080 / 0x164084, 0x164100 / 0x164104: CFGCR0 /
//            CFGCR1 of DPLL0, DPLL1, FLXPLL. CFGCR0: DCO integer 9:0, DCO
//            fraction 24:10 (1/32768 of the reference), SSC 25. CFGCR1: P code
//            5:2 (1, 2, 4, 8 = P 2, 3, 5, 7), K code 8:6 (1, 2, 4 = K 1, 2, 3),
//            Q enable 9, Q ratio 17:10. The PLL runs from the display
//            reference (DSSM), halved when that is 38.4 MHz, and locks with a
//            DCO from 7,998,000 to 10,000,000 kHz.
//   0x168000 + 0x1000 (n - 1) + 0x92C, 0x8D4, 0x8D8, 0xA00 .. 0xA18: the
//            Type-C PHY PLL of port n. DCO = M1 (DIV1 3:0) x reference x (M2
//            integer DIV0 7:0 + M2 fraction DIV0 29:8 / 2^22 when DIV0 bit 30
//            is set); the output divides it by the HS divider (HSCLKCTL 13:12:
//            2, 3, 5, 7) and the DS divider (11:8). Locks with a DCO from
//            7,992,000 to 10,000,000 kHz.
//   0x164280 DPCLKA_CFCR0: clock source of DDI A (1:0) and B (3:2), 0 DPLL0,
//            1 DPLL1; clock-off bits DDI A..E 10..14, DDI F 21. Reset: all
//            DDI clocks off. Other bits reserved.
//   0x46108 + 4 i DDI_CLK_SEL of DDI C..F: bits 31:28, 8 = the port's Type-C
//            PHY PLL, 0xC / 0xD / 0xE / 0xF = the FLX PLL at 162000 / 270000 /
//            540000 / 810000 kHz. Other bits reserved.
//   0x6B090, 0x6B890, 0x162190, 0x6C190: DSI escape clock dividers (8:0) of
//            the two DSI controllers and their combo PHYs.
//
// Rules of the clock routing, reported to the machine's fault log:
//   - a DDI's clock turned on (clock-off bit cleared) while the PLL it selects
//     is not locked, or without a PLL selected;
//   - a DDI's clock source (DDI A/B field, Type-C clock select) switched while
//     that DDI's clock is on;
//   - a DDI's clock changed in any way while DDI_BUF_CTL (0x64000 + 0x100 i)
//     bit 31 says the DDI is enabled;
//   - a PLL disabled while a DDI's clock still comes from it.
// Events (machine.Events()): the PLLs' (see PortPllModel.h) and, with model
// "DDI A clock" .. "DDI F clock": "on from <PLL>", "off", "source <PLL>".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/machine/models/pll/PortPllModel.h"

namespace sim {

// The clock a DDI gets.
struct DdiClock {
  bool on = false;      // clock-off bit clear
  std::string pll;      // the PLL it selects ("" for none)
  bool locked = false;  // that PLL is locked
  // Bit rate per lane in kbit/s the DDI is clocked for (0 without a locked PLL).
  uint64_t bitRateKbps = 0;
};

class PllModels : public DeviceModel {
 public:
  explicit PllModels(Machine& machine);
  const char* Name() const override { return "port PLLs"; }

  // "DPLL0", "DPLL1", "FLXPLL", "TC1_CLOCK_PLL" .. "TC4_CLOCK_PLL"; throws
  // std::invalid_argument for another name.
  pll::PortPllModel& Pll(const std::string& name);
  const std::vector<std::unique_ptr<pll::PortPllModel>>& Plls() const { return plls_; }

  // Hand-over state: earlier firmware left the PLL running with whatever its
  // configuration registers hold (set them first), or a DDI clocked from a
  // PLL (ddi 0..5 = A..F; the Type-C clock select is set for DDI C..F, with
  // the FLX code of flxClockKhz for the FLX PLL).
  void SetRunningAtHandOver(const std::string& pll);
  void MapAtHandOver(unsigned ddi, const std::string& pll, uint32_t flxClockKhz = 0);

  // What a DDI (0..5 = A..F) is clocked with now.
  DdiClock ClockOf(unsigned ddi);
  // Bit rate per lane of a DSI port (0 first, 1 second) from its combo PHY PLL
  // (0 when the PLL is not locked).
  uint64_t DsiBitRateKbps(unsigned port);

  // The installed models of a machine, or nullptr.
  static PllModels* Find(Machine& machine);

 private:
  void DeclareComboPll(const std::string& name, pll::PllKind kind, uint32_t enable, uint32_t cfgcr0);
  void DeclareTypeCPll(unsigned port);
  void DeclareClockRouting();
  uint32_t OnCfcr0Write(const RegisterWrite& write);
  uint32_t OnClockSelectWrite(unsigned ddi, const RegisterWrite& write);
  // The PLL a DDI selects in the given routing state, or nullptr.
  pll::PortPllModel* SourceOf(unsigned ddi, uint32_t cfcr0, uint32_t clockSelect);
  bool DdiEnabled(unsigned ddi) const;
  std::vector<std::string> DdisClockedBy(const pll::PortPllModel& pll);
  uint32_t ReferenceKhz() const;
  pll::PllOutput ComboOutput(uint32_t cfgcr0) const;
  pll::PllOutput TypeCOutput(unsigned port) const;

  Machine& machine_;
  std::vector<std::unique_ptr<pll::PortPllModel>> plls_;
};

// Declares the models' registers on the machine and adds them to it.
PllModels& InstallPllModels(Machine& machine);

}  // namespace sim
