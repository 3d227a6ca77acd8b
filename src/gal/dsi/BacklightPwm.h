// The display engine's backlight PWM generator: the square wave on the
// panel's backlight brightness input. It counts the raw clock
// (RawClockFrequency): the period register holds the raw clock cycles of one
// PWM period, the duty register the cycles of it the output is active.
//
// Built-in panels choose their brightness source in the VBT
// (LFP_PRIVATE_DATA PwmSourceSelection): PWM_SOURCE_DISPLAY is this
// generator; PWM_SOURCE_PANEL_DCS is the panel itself, told over DSI (MIPI
// only); PWM_SOURCE_PANEL_DRIVER a driver outside this firmware, for which
// nothing is done.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// Generator registers.
#define BLC_PWM_CTL_REG 0xC8250U
#define BLC_PWM_FREQ_REG 0xC8254U
#define BLC_PWM_DUTY_REG 0xC8258U
#define BLC_PWM_ENABLE_BIT 0x80000000U
#define BLC_PWM_POLARITY_INVERTED_BIT 0x20000000U
// Enable and polarity are written together; everything else is kept.
#define BLC_PWM_ENABLE_KEEP_MASK 0x5FFFFFFFU
#define BLC_PWM_DISABLE_KEEP_MASK 0x7FFFFFFFU

// LFP_PRIVATE_DATA values.
#define BACKLIGHT_CONTROL_PWM 2U
#define BACKLIGHT_INVERTER_POLARITY_INVERTED 4U
#define PWM_SOURCE_DISPLAY 2U
#define PWM_SOURCE_PANEL_DCS 3U
#define PWM_SOURCE_PANEL_DRIVER 4U
#define BACKLIGHT_BRIGHTNESS_MAX 255U

// Period and duty cycle from PwmFreq and CurrentBacklightBrightnessValue (0
// off .. 255 full; a larger value is corrected to 255 in the record). Writes
// the period, then the duty cycle.
VOID SetDisplayPwmDutyCycle(LFP_PRIVATE_DATA* LfpPrivateData);
// Switches the generator on with the panel's polarity and waits one PWM
// period, so the panel sees a whole first period before anything follows.
VOID EnableDisplayPwm(LFP_PRIVATE_DATA* LfpPrivateData);
// Drives the output inactive for one period (duty 0), then switches the
// generator off. The record's brightness is kept.
VOID DisableDisplayPwm(LFP_PRIVATE_DATA* LfpPrivateData);
