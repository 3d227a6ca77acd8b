#include "gal/dp/PanelPower.h"

#include "base/DebugLog.h"
#include "gal/core/GfxMmio.h"
#include "gal/dp/Aux.h"
#include "gal/dp/EdpDpcd.h"

namespace {

// Power cycle delay field: 100 ms steps, 5 bits.
constexpr UINT32 kCycleDelayStepUnits = 1000U;  // 100 ms in 100 us units
constexpr UINT32 kCycleDelayFieldMax = 31U;

const LFP_PRIVATE_DATA* PanelData(const DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL || DisplayDevice->DeviceClass != DeviceClassLfp || DisplayDevice->PrivateData == NULL ||
      DisplayDevice->PrivateDataSize < sizeof(LFP_PRIVATE_DATA)) {
    return NULL;
  }
  return (const LFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
}

BOOLEAN IsPanelLive(VOID) { return (BOOLEAN)((GfxMmioRead32(SDE_ISR_REG) & SDE_ISR_DDI_A_LIVE_BIT) != 0); }

EFI_STATUS ReadDpcdRevision(UINT8 AuxChannel) {
  UINT8 Revision = 0;
  return AuxRead(AuxChannel, DPCD_REV, AUX_NATIVE_READ, 1, TC_PORT_STATE_NONE, &Revision);
}

// VDD was already forced on (by an earlier detection): the panel only has to
// be seen live and answering.
EFI_STATUS RecheckPoweredPanel(UINT8 AuxChannel) {
  MicroSecondDelay(EDP_HPD_RECHECK_US);
  if (SimulationMode == 0 && !IsPanelLive()) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Edp live state not set]\n", "EdpWaitForHpdSignal"));
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = ReadDpcdRevision(AuxChannel);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxRead() failed for DPCD revision.]\n", "EdpWaitForHpdSignal"));
  }
  return Status;
}

// Polls the panel's hot-plug line in 10 ms steps for up to T3. A T3 below one
// step still gets one look at the panel.
EFI_STATUS PollForPanel(const LFP_PRIVATE_DATA* Lfp) {
  UINT32 Steps = Lfp->PowerUpDelay / (EDP_HPD_POLL_US / EDP_DELAY_UNIT_US);
  if (Steps == 0) {
    Steps = 1;
  }
  for (UINT32 Step = 0; Step < Steps; Step++) {
    if (SimulationMode != 0 || IsPanelLive()) {
      // Clears the panel's hot-plug status. DDI B's status shares the
      // register: it is written as 0 so that its pending event stays for the
      // hot-plug poll.
      GfxMmioWrite32(SHOTPLUG_CTL_DDI_REG, GfxMmioRead32(SHOTPLUG_CTL_DDI_REG) & ~SHOTPLUG_CTL_DDI_B_STATUS_MASK);
      if (!EFI_ERROR(ReadDpcdRevision(Lfp->AuxChannel))) {
        return EFI_SUCCESS;
      }
    }
    MicroSecondDelay(EDP_HPD_POLL_US);
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Edp live state not set after T3 wait time]\n", "EdpWaitForHpdSignal"));
  return EFI_DEVICE_ERROR;
}

}  // namespace

EFI_STATUS EdpSetupHpdRegs(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid parameter]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  if (DisplayDevice->DdiType != DdiTypeA) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[eDP is only supported on DDI-A on Brenlow-LP]\n", __func__));
    return EFI_UNSUPPORTED;
  }
  // The status bits are written as 0: a read-modify-write would clear the
  // pending events of both ports.
  GfxMmioAndThenOr32(SHOTPLUG_CTL_DDI_REG, ~(SHOTPLUG_CTL_DDI_A_STATUS_MASK | SHOTPLUG_CTL_DDI_B_STATUS_MASK),
                     SHOTPLUG_CTL_DDI_A_ENABLE_BIT);
  return EFI_SUCCESS;
}

EFI_STATUS EdpWaitForHpdSignal(DISPLAY_DEVICE* DisplayDevice) {
  const LFP_PRIVATE_DATA* Lfp = PanelData(DisplayDevice);
  if (Lfp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Panel data is missing]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  if ((GfxMmioRead32(PP_CONTROL_REG) & PP_CONTROL_VDD_FORCE_BIT) != 0) {
    return RecheckPoweredPanel(Lfp->AuxChannel);
  }
  // Forcing VDD bypasses the sequencer, and with it the power-cycle delay
  // (T12) it counts after the panel went off: a panel powered again too soon
  // may not reset. Wait for the sequencer to finish counting.
  if (EFI_ERROR(GfxMmioPoll32(PP_STATUS_REG, PP_STATUS_CYCLE_DELAY_BIT, 0, PP_WAIT_BUDGET_US, PP_WAIT_INTERVAL_US,
                              GfxPollSameInSimulation))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Panel power cycle delay did not end: 0x%08x]\n", __func__,
           GfxMmioRead32(PP_STATUS_REG)));
    return EFI_TIMEOUT;
  }
  GfxMmioOr32(PP_CONTROL_REG, PP_CONTROL_VDD_FORCE_BIT);
  MicroSecondDelay(EDP_VDD_SETTLE_US);
  if (Lfp->IsT3OptimizationEnabled == 0) {
    MicroSecondDelay(Lfp->PowerUpDelay * EDP_DELAY_UNIT_US);
    return EFI_SUCCESS;
  }
  return PollForPanel(Lfp);
}

EFI_STATUS EdpProgramPanelPowerSequencer(const LFP_PRIVATE_DATA* Lfp) {
  if (Lfp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Panel data is missing]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  // Delays longer than the fields hold are held at the longest the
  // sequencer can run, so they never spill into the neighbouring bits.
  UINT32 PowerDown = Lfp->PowerDownDelay > PP_DELAY_FIELD_MASK ? PP_DELAY_FIELD_MASK : Lfp->PowerDownDelay;
  UINT32 CycleDelay = (Lfp->PowerCycleDelay + kCycleDelayStepUnits - 1) / kCycleDelayStepUnits + 1;
  if (CycleDelay > kCycleDelayFieldMax) {
    CycleDelay = kCycleDelayFieldMax;
  }
  GfxMmioAndThenOr32(PP_ON_DELAYS_REG, PP_DELAYS_KEEP_MASK, PP_ON_DELAYS_SHORTEST);
  GfxMmioAndThenOr32(PP_OFF_DELAYS_REG, PP_DELAYS_KEEP_MASK,
                     (PowerDown << PP_DELAY_HIGH_SHIFT) | PP_OFF_DELAYS_BACKLIGHT_SHORTEST);
  GfxMmioAndThenOr32(PP_CONTROL_REG, PP_CONTROL_CYCLE_DELAY_KEEP_MASK, CycleDelay << PP_CONTROL_CYCLE_DELAY_SHIFT);
  GfxMmioOr32(PP_CONTROL_REG, PP_CONTROL_RESET_BIT);
  GfxMmioOr32(PP_ENABLE_REG, PP_ENABLE_BIT);
  return EFI_SUCCESS;
}

EFI_STATUS EdpPanelPowerOn(VOID) {
  if (SimulationMode == 0 && EFI_ERROR(GfxMmioPoll32(PP_STATUS_REG, PP_STATUS_POWER_ON_BUSY_MASK, 0, PP_WAIT_BUDGET_US,
                                                     PP_WAIT_INTERVAL_US, GfxPollSameInSimulation))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Panel power sequencer stayed busy: 0x%08x]\n", __func__,
           GfxMmioRead32(PP_STATUS_REG)));
    return EFI_TIMEOUT;
  }
  GfxMmioOr32(PP_CONTROL_REG, PP_CONTROL_POWER_ON_BIT);
  return EFI_SUCCESS;
}

EFI_STATUS EdpPanelPowerOff(VOID) {
  GfxMmioAnd32(PP_CONTROL_REG, ~PP_CONTROL_POWER_ON_BIT);
  if (SimulationMode == 0 && EFI_ERROR(GfxMmioPoll32(PP_STATUS_REG, PP_STATUS_POWER_OFF_BUSY_MASK, 0, PP_WAIT_BUDGET_US,
                                                     PP_WAIT_INTERVAL_US, GfxPollSameInSimulation))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Panel power off did not complete: 0x%08x]\n", __func__,
           GfxMmioRead32(PP_STATUS_REG)));
    return EFI_TIMEOUT;
  }
  return EFI_SUCCESS;
}

VOID EdpReleaseVddForce(VOID) { GfxMmioAnd32(PP_CONTROL_REG, ~PP_CONTROL_VDD_FORCE_BIT); }

VOID EdpBacklightOn(VOID) { GfxMmioOr32(PP_CONTROL_REG, PP_CONTROL_BACKLIGHT_BIT); }

VOID EdpBacklightOff(VOID) { GfxMmioAnd32(PP_CONTROL_REG, ~PP_CONTROL_BACKLIGHT_BIT); }
