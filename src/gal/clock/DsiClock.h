// The clock of the DSI ports: DPLL0 or DPLL1 set to the DSI link bit rate,
// routed to the DSI ports with their DDI clocks off, and the escape clock
// divider of the DSI controllers and PHYs.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// DSI escape clock divider registers (bits 8:0): the controllers of the
// first and second DSI port and their combo PHYs.
#define DSI_ESC_CLK_DIV_PORT_A_REG 0x6B090U
#define DSI_ESC_CLK_DIV_PORT_C_REG 0x6B890U
#define DSI_ESC_CLK_DIV_PHY_A_REG 0x162190U
#define DSI_ESC_CLK_DIV_PHY_B_REG 0x6C190U

// Sets up and enables the panel's PLL (GFX_RESOURCES Pll, DPLL0 or DPLL1)
// for its DSI bit rate.
EFI_STATUS DsiClockConfiguration(DISPLAY_DEVICE* DisplayDevice);
// Switches the panel's PLL off; the DDI clock-off bits stay as they are.
VOID DsiClockDisable(DISPLAY_DEVICE* DisplayDevice);
