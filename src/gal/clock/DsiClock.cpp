/*
 * Brings up and shuts down DPLL0 or DPLL1 as the clock of the MIPI DSI ports. Bring-up checks the
 * PLL and the ports, powers the PLL, turns the link bit rate into PLL dividers, routes the PLL to
 * the ports, sets the escape clock divider and only then enables the PLL. The one bit rate feeds
 * both the PLL dividers and the escape divider. Both directions request the maximum voltage before
 * switching the PLL and afterwards settle on the level the running clocks need.
 */
#include "gal/clock/DsiClock.h"

#include "base/DebugLog.h"
#include "gal/clock/Dvfs.h"
#include "gal/clock/PortPll.h"
#include "gal/core/GfxMmio.h"
#include "gal/dsi/MipiDsiBitRate.h"

namespace {

// Indexed by PllId - DPLL0, so a PLL other than DPLL0 or DPLL1 must be refused before these tables
// are used.
constexpr UINT32 kComboPllCfgCr0[] = {0x164000, 0x164080};
constexpr UINT32 kComboPllCfgCr1[] = {0x164004, 0x164084};
constexpr UINT32 kEscapeClockKhz = 20000;
// Limits of the divider, both inclusive; the upper one, 300, still fits the nine bits of the mask.
constexpr UINT32 kEscapeDividerMin = 17;
constexpr UINT32 kEscapeDividerMax = 300;
constexpr UINT32 kEscapeDividerMask = 0x1FF;

// The DSI ports a panel uses: the first (MIPI A, on the PHY of DDI A), the
// second (MIPI C, on the PHY of DDI B), or both in dual link.
struct DSI_PORTS {
  BOOLEAN First;
  BOOLEAN Second;
};

// The dual link flag overrides DdiType. Without it exactly one port is chosen, or FALSE is
// returned with both members cleared when DdiType is neither MIPI A nor MIPI C.
BOOLEAN DsiPortsOf(DISPLAY_DEVICE* DisplayDevice, LFP_PRIVATE_DATA* Lfp, DSI_PORTS* Ports) {
  if ((MipiDsiPortDesc(Lfp) & MIPI_PORT_DESC_DUAL_LINK_MASK) != 0) {
    *Ports = {TRUE, TRUE};
    return TRUE;
  }
  *Ports = {DisplayDevice->DdiType == DdiTypeMipiA, DisplayDevice->DdiType == DdiTypeMipiC};
  return Ports->First || Ports->Second;
}

// Clock source of the DSI ports, then their DDI clocks off: the DSI
// controllers take the PLL output directly.
VOID RouteDsiClock(UINT32 PllId, const DSI_PORTS& Ports) {
  UINT32 Select = PllId - DPLL0;
  // Two select bits per port: bits 1:0 for the first, 3:2 for the second. Dual link with a Select
  // of 1 gives mask 0xF and source 0x5; a port not in use stays out of the mask.
  UINT32 SourceMask = (Ports.First ? 0x3U : 0U) | (Ports.Second ? 0xCU : 0U);
  UINT32 Source = (Ports.First ? Select : 0U) | (Ports.Second ? Select << 2 : 0U);
  ProgramDPllRegister(DPCLKA_CFCR0_REG, SourceMask, Source);
  UINT32 ClockOff = (Ports.First ? 0x400U : 0U) | (Ports.Second ? 0x800U : 0U);
  ProgramDPllRegister(DPCLKA_CFCR0_REG, ClockOff, ClockOff);
}

VOID ProgramEscapeClockDivider(UINT32 Divider, const DSI_PORTS& Ports) {
  if (Ports.First) {
    ProgramDPllRegister(DSI_ESC_CLK_DIV_PORT_A_REG, kEscapeDividerMask, Divider);
  }
  if (Ports.Second) {
    ProgramDPllRegister(DSI_ESC_CLK_DIV_PORT_C_REG, kEscapeDividerMask, Divider);
  }
  if (Ports.First) {
    ProgramDPllRegister(DSI_ESC_CLK_DIV_PHY_A_REG, kEscapeDividerMask, Divider);
  }
  if (Ports.Second) {
    ProgramDPllRegister(DSI_ESC_CLK_DIV_PHY_B_REG, kEscapeDividerMask, Divider);
  }
  // The values are discarded: reading a register back makes sure the writes before it have reached
  // the device.
  if (Ports.First) {
    (VOID) GfxMmioRead32(DSI_ESC_CLK_DIV_PHY_A_REG);
  }
  if (Ports.Second) {
    (VOID) GfxMmioRead32(DSI_ESC_CLK_DIV_PHY_B_REG);
  }
}

// Dividers for the bit rate and the PLL registers; the failures are logged
// here with the dump, as the caller returns at once.
EFI_STATUS ProgramDsiPll(DISPLAY_DEVICE* DisplayDevice, LFP_PRIVATE_DATA* Lfp, UINT32 PllId, UINT32* BitRate) {
  // The messages carry the name of the public entry point, which __func__ would not give here.
  const CHAR8* Function = "DsiClockConfiguration";
  EFI_STATUS Status = MipiDsiGetBitRate(Lfp, BitRate);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[MipiDsiGetBitRate() failed.]\n", Function));
    DumpPortPllRegisters(DisplayDevice);
    return Status;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Mipi Port Bit Rate = %d ]\n", Function, *BitRate));
  PLL_DIVIDERS Dividers;
  Status = CalculatePllDivisors(DisplayDevice, *BitRate, &Dividers);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[CalculatePllDivisors() failed.]\n", Function));
    DumpPortPllRegisters(DisplayDevice);
    return Status;
  }
  // The DCO fraction starts at bit 10, above the integer part.
  ProgramDPllRegister(kComboPllCfgCr0[PllId - DPLL0], DPLL_CFGCR0_MASK,
                      (Dividers.DcoFraction << 10) | Dividers.DcoInteger);
  return ConfigureDividerValues(Dividers.P, Dividers.Q, Dividers.K, kComboPllCfgCr1[PllId - DPLL0]);
}

}  // namespace

EFI_STATUS DsiClockConfiguration(DISPLAY_DEVICE* DisplayDevice) {
  GFX_RESOURCES* Resources = PortPllResources(DisplayDevice);
  if (Resources == NULL || (Resources->Pll != DPLL0 && Resources->Pll != DPLL1)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid PLL.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  LFP_PRIVATE_DATA* Lfp = PortPllLfpData(DisplayDevice);
  DSI_PORTS Ports;
  if (Lfp == NULL || !DsiPortsOf(DisplayDevice, Lfp, &Ports)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid DSI port.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT32 PllId = Resources->Pll;
  PortPllPowerEnable(DisplayDevice);
  UINT32 BitRate = 0;
  EFI_STATUS Status = ProgramDsiPll(DisplayDevice, Lfp, PllId, &BitRate);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  RouteDsiClock(PllId, Ports);
  // Rounded up so that the escape clock never exceeds 20 MHz: 891000 kbit/s gives 45, where 44
  // would be too fast. The limits thus admit bit rates from 320001 to 6000000.
  UINT32 EscapeDivider = (BitRate + kEscapeClockKhz - 1) / kEscapeClockKhz;
  if (EscapeDivider < kEscapeDividerMin || EscapeDivider > kEscapeDividerMax) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Mipi TxEscapteClockDivider exceeded boundary limits]", __func__));
    DumpPortPllRegisters(DisplayDevice);
    return EFI_INVALID_PARAMETER;
  }
  ProgramEscapeClockDivider(EscapeDivider, Ports);
  Status = SetMaxVoltageLevel();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[SetMaxVoltageLevel() has failed.]\n", __func__));
    return Status;
  }
  PortPllEnable(DisplayDevice);
  // Must follow the enable, because the required level is worked out from the PLLs that are
  // running.
  SetRequiredVoltageLevel(GetReqVoltageLvlforCdClk());
  DumpPortPllRegisters(DisplayDevice);
  return EFI_SUCCESS;
}

VOID DsiClockDisable(DISPLAY_DEVICE* DisplayDevice) {
  GFX_RESOURCES* Resources = PortPllResources(DisplayDevice);
  if (Resources == NULL || (Resources->Pll != DPLL0 && Resources->Pll != DPLL1)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:Unknown Port PLL is selected \n", __func__));
    return;
  }
  UINT32 Register = PortPllEnableRegister(Resources->Pll);
  // The PLL goes off even when the voltage cannot be raised first.
  if (EFI_ERROR(SetMaxVoltageLevel())) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[SetMaxVoltageLevel() has failed.]\n", __func__));
  }
  GfxMmioAnd32(Register, ~PORT_PLL_ENABLE_BIT);
  if (SimulationMode == 0 && !PortPllWaitForUnlock(Register)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Port PLL not unlocked]\n", __func__));
  }
  // Asked for after the enable bit is cleared, so that this PLL's rate no longer holds the level
  // up. Power is removed last, and a timeout in either wait is only logged.
  SetRequiredVoltageLevel(GetReqVoltageLvlforCdClk());
  GfxMmioAnd32(Register, ~PORT_PLL_POWER_ENABLE_BIT);
  if (SimulationMode == 0 && !PortPllWaitForPowerState(Register, FALSE)) {
    DEBUG((DEBUG_WARN, "[WARNING]:[%a()] :[Timeout occured during check of PLL power status.]\n", __func__));
  }
}
