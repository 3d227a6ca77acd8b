// The built-in panel's power: the PCH panel power sequencer (VDD, the
// panel's power-up and power-down sequence, the backlight enable pin) and
// the panel's hot-plug signal on DDI A, which an eDP panel raises once it is
// powered and ready for AUX traffic.
//
// The sequencer is programmed with the shortest delays it takes (one 100 us
// step) where the driver waits itself, in software, for the panel's own
// delays from the VBT: T3 (power-up to hot-plug), T8 (video to backlight),
// T9 (backlight to end of video). It keeps T10 (end of video to VDD off) and
// T12 (VDD off to VDD on again) in hardware.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// Sequencer registers.
#define PP_STATUS_REG 0xC7200U
#define PP_CONTROL_REG 0xC7204U
#define PP_ON_DELAYS_REG 0xC7208U
#define PP_OFF_DELAYS_REG 0xC720CU
// Status: panel on, sequence in progress (power up or down), power cycle
// delay running.
#define PP_STATUS_ON_BIT 0x80000000U
#define PP_STATUS_SEQUENCE_MASK 0x30000000U
#define PP_STATUS_CYCLE_DELAY_BIT 0x08000000U
// Power-on may start once no sequence and no power cycle delay runs;
// power-off is complete once the panel is off and no sequence runs.
#define PP_STATUS_POWER_ON_BUSY_MASK (PP_STATUS_SEQUENCE_MASK | PP_STATUS_CYCLE_DELAY_BIT)
#define PP_STATUS_POWER_OFF_BUSY_MASK (PP_STATUS_ON_BIT | PP_STATUS_SEQUENCE_MASK)
// Control.
#define PP_CONTROL_POWER_ON_BIT 0x1U
#define PP_CONTROL_RESET_BIT 0x2U
#define PP_CONTROL_BACKLIGHT_BIT 0x4U
#define PP_CONTROL_VDD_FORCE_BIT 0x8U
#define PP_CONTROL_CYCLE_DELAY_SHIFT 4U
#define PP_CONTROL_CYCLE_DELAY_KEEP_MASK 0xFFFFFE0FU
// On and off delays: two 13-bit delays in 100 us units, bits 28:16 and 12:0.
#define PP_DELAYS_KEEP_MASK 0xE000E000U
#define PP_DELAY_HIGH_SHIFT 16U
#define PP_DELAY_FIELD_MASK 0x1FFFU
// Power-up and power-on-to-backlight delays of one step each (the driver
// waits T3 and T8 itself); the off delays' low field likewise.
#define PP_ON_DELAYS_SHORTEST 0x00010001U
#define PP_OFF_DELAYS_BACKLIGHT_SHORTEST 0x1U
// Set together with the sequencer programming; nothing in this driver reads
// it back.
#define PP_ENABLE_REG 0xC2000U
#define PP_ENABLE_BIT 0x1U

// South display engine hot-plug: the live state of each port's hot-plug
// line, and the detect enables and status of DDI A and B. The status bits
// are cleared by writing 1.
#define SDE_ISR_REG 0xC4000U
#define SDE_ISR_DDI_A_LIVE_BIT 0x10000U
#define SHOTPLUG_CTL_DDI_REG 0xC4030U
#define SHOTPLUG_CTL_DDI_A_ENABLE_BIT 0x8U
#define SHOTPLUG_CTL_DDI_A_STATUS_MASK 0x3U
#define SHOTPLUG_CTL_DDI_B_STATUS_MASK 0x30U

// The sequencer's waits are bounded by the longest sequence it can run: a
// power-down delay (13 bits of 100 us) followed by a power cycle delay (31
// steps of 100 ms), under 4 s.
#define PP_WAIT_BUDGET_US 5000000U
#define PP_WAIT_INTERVAL_US 100U

// Hot-plug waits: 10 ms steps, 100 us once VDD was already forced on.
#define EDP_VDD_SETTLE_US 10000U
#define EDP_HPD_POLL_US 10000U
#define EDP_HPD_RECHECK_US 100U
#define EDP_DELAY_UNIT_US 100U

// Enables the hot-plug detect of the panel's DDI (DDI A only).
// EFI_UNSUPPORTED, with nothing written, for any other DDI.
EFI_STATUS EdpSetupHpdRegs(DISPLAY_DEVICE* DisplayDevice);
// Forces panel VDD on (unless it already is) and waits for the panel: T3, or
// with T3 optimisation until its hot-plug signal is live and it answers a
// DPCD read. VDD stays forced on afterwards. EFI_DEVICE_ERROR when the panel
// never came, or the AUX read's status.
EFI_STATUS EdpWaitForHpdSignal(DISPLAY_DEVICE* DisplayDevice);
// Programs the sequencer from the panel's VBT delays (T10, T12).
EFI_STATUS EdpProgramPanelPowerSequencer(const LFP_PRIVATE_DATA* Lfp);
// Waits until the sequencer may start a power-up (no sequence and no power
// cycle delay running; not waited for on a simulated engine), then starts it.
// EFI_TIMEOUT, with nothing started, when the sequencer stays busy.
EFI_STATUS EdpPanelPowerOn(VOID);
// Starts the power-down and (not on a simulated engine) waits until it is
// complete. EFI_TIMEOUT when it does not complete.
EFI_STATUS EdpPanelPowerOff(VOID);
// Releases the VDD force-on: the sequencer's power state alone drives VDD.
VOID EdpReleaseVddForce(VOID);
// The backlight enable pin.
VOID EdpBacklightOn(VOID);
VOID EdpBacklightOff(VOID);
