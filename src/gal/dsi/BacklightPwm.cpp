#include "gal/dsi/BacklightPwm.h"

#include "base/DebugLog.h"
#include "gal/core/GalBase.h"
#include "gal/core/GfxMmio.h"

namespace {

constexpr UINT32 kMicrosecondsPerSecond = 1000000U;

// The generator is only used for panels whose backlight the VBT says is PWM
// controlled.
BOOLEAN IsPwmControlled(const LFP_PRIVATE_DATA* Lfp, const CHAR8* Function) {
  if (Lfp->BacklightControlMethod != BACKLIGHT_CONTROL_PWM) {
    DEBUG((DEBUG_WARN, "[WARN]:[%a()]:[Inverter Type is not PWM]\n", Function));
    return FALSE;
  }
  return TRUE;
}

// A VBT frequency of 0 gives no period: such a panel gets no PWM at all.
BOOLEAN HasPwmPeriod(const LFP_PRIVATE_DATA* Lfp, const CHAR8* Function) {
  if (Lfp->PwmFreq == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[PWM frequency of 0 Hz gives no PWM period]\n", Function));
    return FALSE;
  }
  return TRUE;
}

}  // namespace

VOID SetDisplayPwmDutyCycle(LFP_PRIVATE_DATA* LfpPrivateData) {
  if (!IsPwmControlled(LfpPrivateData, __func__)) {
    return;
  }
  if (LfpPrivateData->CurrentBacklightBrightnessValue > BACKLIGHT_BRIGHTNESS_MAX) {
    DEBUG((DEBUG_WARN, "[WARN]:[%a()]:[Backlight brighness value out of boundary condition]\n", __func__));
    LfpPrivateData->CurrentBacklightBrightnessValue = BACKLIGHT_BRIGHTNESS_MAX;
  }
  if (!HasPwmPeriod(LfpPrivateData, __func__)) {
    return;
  }
  UINT32 Period = RawClockFrequency * 1000U / LfpPrivateData->PwmFreq;
  // The product can exceed 32 bits for a low frequency (a period of millions
  // of raw clock cycles); the quotient never exceeds the period.
  UINT32 Duty = (UINT32)((UINT64)Period * LfpPrivateData->CurrentBacklightBrightnessValue / BACKLIGHT_BRIGHTNESS_MAX);
  GfxMmioWrite32(BLC_PWM_FREQ_REG, Period);
  GfxMmioWrite32(BLC_PWM_DUTY_REG, Duty);
}

VOID EnableDisplayPwm(LFP_PRIVATE_DATA* LfpPrivateData) {
  if (!IsPwmControlled(LfpPrivateData, __func__) || !HasPwmPeriod(LfpPrivateData, __func__)) {
    return;
  }
  UINT32 Bits = BLC_PWM_ENABLE_BIT;
  if (LfpPrivateData->BacklightInverterPolarity == BACKLIGHT_INVERTER_POLARITY_INVERTED) {
    Bits |= BLC_PWM_POLARITY_INVERTED_BIT;
  }
  GfxMmioAndThenOr32(BLC_PWM_CTL_REG, BLC_PWM_ENABLE_KEEP_MASK, Bits);
  MicroSecondDelay(kMicrosecondsPerSecond / LfpPrivateData->PwmFreq);
}

VOID DisableDisplayPwm(LFP_PRIVATE_DATA* LfpPrivateData) {
  if (!IsPwmControlled(LfpPrivateData, __func__)) {
    return;
  }
  if (!HasPwmPeriod(LfpPrivateData, __func__)) {
    // Nothing to drain without a period; the generator still goes off.
    GfxMmioAnd32(BLC_PWM_CTL_REG, BLC_PWM_DISABLE_KEEP_MASK);
    return;
  }
  UINT32 KeptBrightness = LfpPrivateData->CurrentBacklightBrightnessValue;
  LfpPrivateData->CurrentBacklightBrightnessValue = 0;
  SetDisplayPwmDutyCycle(LfpPrivateData);
  MicroSecondDelay(kMicrosecondsPerSecond / LfpPrivateData->PwmFreq);
  GfxMmioAnd32(BLC_PWM_CTL_REG, BLC_PWM_DISABLE_KEEP_MASK);
  LfpPrivateData->CurrentBacklightBrightnessValue = KeptBrightness;
}
