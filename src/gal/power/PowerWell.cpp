/*
 * Switches the display power wells, the DDI IO and the AUX IO by setting a request bit and, when
 * enabling, polling the matching state bit. Enabling an upper well first walks down to well 1;
 * releasing goes the other way, each well before the one below it, so a lower well stays up while
 * one above it runs. AUX IO builds on this: the first user of a channel takes well 1 or well 3 and
 * the last one returns it. The two count arrays decide whether registers are touched at all. DDI
 * IO has no count, and nothing here takes a well for it.
 */
#include "gal/power/PowerWell.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "gal/core/GalBase.h"
#include "gal/core/GfxMmio.h"

// The counts, not the state bits, decide whether a well is treated as on. They start at zero, so
// the first enable runs the full request and poll sequence even if the hardware already reports
// the well as up.
MODULE_STATE constinit UINT16 PowerWellRefCount[POWER_WELL_COUNT + 1] = {};
MODULE_STATE constinit UINT16 AuxIoRefCount[AUX_CHANNEL_COUNT] = {};

namespace {

// Fuse distribution bit that follows the enabling of well n (n = 1..4).
constexpr UINT32 kWellFuseBit[POWER_WELL_COUNT + 1] = {
    FUSE_PG0_DIST_STATUS_BIT, FUSE_PG1_DIST_STATUS_BIT, FUSE_PG2_DIST_STATUS_BIT,
    FUSE_PG3_DIST_STATUS_BIT, FUSE_PG4_DIST_STATUS_BIT,
};

// Declared ahead because the helpers recurse: EnableUpperPowerWell reaches the well below through
// the public function of that well, which also makes each log line carry the name of the well that
// failed.
EFI_STATUS EnablePowerWellN(UINT32 Well);
EFI_STATUS DisablePowerWellN(UINT32 Well);

// Well 1 sits on power gate 0: its fuses must be distributed before the
// request, and its own fuses after the well came up.
EFI_STATUS EnableFirstPowerWell(const CHAR8* Function) {
  if (PowerWellRefCount[1] != 0) {
    PowerWellRefCount[1]++;
    return EFI_SUCCESS;
  }
  if (GfxMmioPoll32(FUSE_STATUS_REG, FUSE_PG0_DIST_STATUS_BIT, FUSE_PG0_DIST_STATUS_BIT, 5, 1,
                    GfxPollSimulationBudget) != EFI_SUCCESS) {
    DEBUG((DEBUG_ERROR,
           "[ERROR]:[%a()]:[Timeout occured during Fuse status register read for FUSE_PG0_DIST_STATUS_BIT.]\n",
           Function));
    return EFI_DEVICE_ERROR;
  }
  // 0x2 is PWR_WELL_REQUEST_BIT(1), that is 1 << (2 * 1 - 1); the poll that follows waits for
  // state bit 1 << 0. Well 4 would use 0x80 and 0x40.
  GfxMmioOr32(PWR_WELL_CTL_REG, 0x2);
  if (GfxMmioPoll32(PWR_WELL_CTL_REG, PWR_WELL_STATE_BIT(1), PWR_WELL_STATE_BIT(1), 10, 1, GfxPollSimulationBudget) !=
      EFI_SUCCESS) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Timeout occured while enabling power well 1.]\n", Function));
    return EFI_DEVICE_ERROR;
  }
  if (GfxMmioPoll32(FUSE_STATUS_REG, FUSE_PG1_DIST_STATUS_BIT, FUSE_PG1_DIST_STATUS_BIT, 5, 1,
                    GfxPollSimulationBudget) != EFI_SUCCESS) {
    DEBUG((DEBUG_ERROR,
           "[ERROR]:[%a()]:[Timeout occured during Fuse status register read for FUSE_PG1_DIST_STATUS_BIT.]\n",
           Function));
    return EFI_DEVICE_ERROR;
  }
  // Counted only after both polls passed. An earlier return leaves the count at 0, so the next
  // enable repeats the whole sequence instead of assuming a running well.
  PowerWellRefCount[1] = 1;
  return EFI_SUCCESS;
}

// Wells 2..4: every enable takes one use of the well below first, so a running
// well always holds one use of each lower well.
EFI_STATUS EnableUpperPowerWell(UINT32 Well, const CHAR8* Function) {
  // Runs even when this well is already on, which keeps the lower counts in step. From all zero,
  // two calls of EnablePowerWell3 give wells 1, 2 and 3 a count of 2 each; one EnablePowerWell2
  // after that makes it 3, 3, 2.
  EFI_STATUS Status = EnablePowerWellN(Well - 1);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Enable Power Well %d failed]\n", Function, Well - 1));
    return Status;
  }
  if (PowerWellRefCount[Well] != 0) {
    PowerWellRefCount[Well]++;
    return EFI_SUCCESS;
  }
  GfxMmioOr32(PWR_WELL_CTL_REG, PWR_WELL_REQUEST_BIT(Well));
  if (GfxMmioPoll32(PWR_WELL_CTL_REG, PWR_WELL_STATE_BIT(Well), PWR_WELL_STATE_BIT(Well), 20, 1,
                    GfxPollSimulationBudget) != EFI_SUCCESS) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Timeout occured while enabling power well %d.]\n", Function, Well));
    // Give back the use of the lower well taken above; the request stays set.
    DisablePowerWellN(Well - 1);
    return EFI_DEVICE_ERROR;
  }
  // The simulated engine does not distribute the fuses of wells 3 and 4.
  if (Well == 2 || SimulationMode == 0) {
    if (GfxMmioPoll32(FUSE_STATUS_REG, kWellFuseBit[Well], kWellFuseBit[Well], 5, 1, GfxPollSimulationBudget) !=
        EFI_SUCCESS) {
      DEBUG((DEBUG_ERROR,
             "[ERROR]:[%a()]:[Timeout occured during Fuse Status Register read for FUSE_PG%d_DIST_STATUS_BIT.]\n",
             Function, Well));
      // As after the state timeout, the use of the lower well is returned because this well was
      // never counted and no later disable would return it.
      DisablePowerWellN(Well - 1);
      return EFI_DEVICE_ERROR;
    }
  }
  PowerWellRefCount[Well] = 1;
  return EFI_SUCCESS;
}

// Drops one use of the well and then one use of the well below, mirroring what an enable took. The
// release must come through the same well number as the enable: DisablePowerWell3 undoes one
// EnablePowerWell3 on wells 3, 2 and 1 together.
EFI_STATUS DisablePowerWellCommon(UINT32 Well, const CHAR8* Function) {
  if (PowerWellRefCount[Well] == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Disabling PG%d when it is already disabled.]\n", Function, Well));
    return EFI_DEVICE_ERROR;
  }
  if (PowerWellRefCount[Well] > 1) {
    PowerWellRefCount[Well]--;
    // Well 1 has nothing below it. The test also keeps 0 away from DisablePowerWellN, whose
    // default case would select well 4.
    return Well > 1 ? DisablePowerWellN(Well - 1) : EFI_SUCCESS;
  }
  // The well must report off before the one below is released. If the poll times out, the count
  // stays at 1 and the lower wells keep their uses.
  GfxMmioAnd32(PWR_WELL_CTL_REG, ~PWR_WELL_REQUEST_BIT(Well));
  if (GfxMmioPoll32(PWR_WELL_CTL_REG, PWR_WELL_STATE_BIT(Well), 0, 20, 1, GfxPollSimulationBudget) != EFI_SUCCESS) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Timeout occured during polling for PG%d state bit to be disabled.]\n",
           Function, Well));
    return EFI_DEVICE_ERROR;
  }
  PowerWellRefCount[Well] = 0;
  return Well > 1 ? DisablePowerWellN(Well - 1) : EFI_SUCCESS;
}

EFI_STATUS EnablePowerWellN(UINT32 Well) {
  switch (Well) {
    case 1: return EnablePowerWell1();
    case 2: return EnablePowerWell2();
    case 3: return EnablePowerWell3();
    default: return EnablePowerWell4();
  }
}

EFI_STATUS DisablePowerWellN(UINT32 Well) {
  switch (Well) {
    case 1: return DisablePowerWell1();
    case 2: return DisablePowerWell2();
    case 3: return DisablePowerWell3();
    default: return DisablePowerWell4();
  }
}

// One AUX channel: its count index, the request/state bits chosen by the
// port state and the well it needs.
struct AUX_IO_ENTRY {
  UINT32 Index;
  UINT32 StateBit;
  UINT32 RequestBit;
  UINT32 PowerWell;
};

// Fills Entry and returns TRUE, or returns FALSE with Entry untouched for an unknown channel code.
// The codes are mapped to a dense index 0..5 first, since the counts and the bit positions both
// derive from it.
BOOLEAN LookupAuxChannel(UINT32 AuxChannel, UINT32 TypeCPortState, AUX_IO_ENTRY* Entry) {
  UINT32 Index;
  switch (AuxChannel) {
    case AUX_CHANNEL_A: Index = 0; break;
    case AUX_CHANNEL_B: Index = 1; break;
    case AUX_CHANNEL_C: Index = 2; break;
    case AUX_CHANNEL_D: Index = 3; break;
    case AUX_CHANNEL_E: Index = 4; break;
    case AUX_CHANNEL_F: Index = 5; break;
    default: return FALSE;
  }
  Entry->Index = Index;
  // Only the Type-C capable channels C..F have a separate FLX pair.
  if (Index >= 2 && TypeCPortState == TC_PORT_STATE_FLX) {
    Entry->StateBit = 1U << (16 + 2 * (Index - 2));
    Entry->RequestBit = 1U << (17 + 2 * (Index - 2));
  } else {
    // Channel C has index 2: normally state bit 4 and request bit 5, with FLX state bit 16 and
    // request bit 17. Channel F ends the FLX group at bits 22 and 23.
    Entry->StateBit = 1U << (2 * Index);
    Entry->RequestBit = 1U << (2 * Index + 1);
  }
  Entry->PowerWell = Index == 0 ? 1 : 3;
  return TRUE;
}

// Meant for index 0 and 1 only; any other index would yield the register of PHY B, so callers test
// Index <= 1 first.
UINT32 ComboPhyClDw12(UINT32 Index) { return Index == 0 ? COMBO_PHY_A_CL_DW12_REG : COMBO_PHY_B_CL_DW12_REG; }

// DDI IO request/state bits; MIPI A and MIPI C use the lanes of DDI A and B.
BOOLEAN LookupDdiIo(UINT32 DdiType, UINT32* StateBit, UINT32* RequestBit) {
  UINT32 Index;
  // Type 7 becomes index 1 and so gets state bit 0x4 and request bit 0x8, the same pair as type 1.
  // The outputs are written only when TRUE is returned.
  if (DdiType <= 5) {
    Index = DdiType;
  } else if (DdiType == 6) {
    Index = 0;
  } else if (DdiType == 7) {
    Index = 1;
  } else {
    return FALSE;
  }
  *StateBit = 1U << (2 * Index);
  *RequestBit = 1U << (2 * Index + 1);
  return TRUE;
}

}  // namespace

EFI_STATUS EnablePowerWell1(VOID) { return EnableFirstPowerWell(__func__); }
EFI_STATUS EnablePowerWell2(VOID) { return EnableUpperPowerWell(2, __func__); }
EFI_STATUS EnablePowerWell3(VOID) { return EnableUpperPowerWell(3, __func__); }
EFI_STATUS EnablePowerWell4(VOID) { return EnableUpperPowerWell(4, __func__); }
EFI_STATUS DisablePowerWell1(VOID) { return DisablePowerWellCommon(1, __func__); }
EFI_STATUS DisablePowerWell2(VOID) { return DisablePowerWellCommon(2, __func__); }
EFI_STATUS DisablePowerWell3(VOID) { return DisablePowerWellCommon(3, __func__); }
EFI_STATUS DisablePowerWell4(VOID) { return DisablePowerWellCommon(4, __func__); }

EFI_STATUS EnableDdiIOPower(UINT32 DdiType) {
  UINT32 StateBit;
  UINT32 RequestBit;
  if (!LookupDdiIo(DdiType, &StateBit, &RequestBit)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type.]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  GfxMmioOr32(PWR_WELL_CTL_DDI_REG, RequestBit);
  if (GfxMmioPoll32(PWR_WELL_CTL_DDI_REG, StateBit, StateBit, 20, 1, GfxPollSimulationBudget) != EFI_SUCCESS) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Timeout occured while checking DDI IO status bits]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Clears the request and returns without waiting for the state bit. As there is no count, one call
// ends the power for every user of the pair, for example for type 0 and type 6 alike.
VOID DisableDdiIOPower(UINT32 DdiType) {
  UINT32 StateBit;
  UINT32 RequestBit;
  if (!LookupDdiIo(DdiType, &StateBit, &RequestBit)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type.]\n", __func__));
    return;
  }
  GfxMmioAnd32(PWR_WELL_CTL_DDI_REG, ~RequestBit);
}

// Reads the state bit, not the request bit, so the answer is what the hardware reports and not
// what was last asked for.
BOOLEAN IsDdiIoPowerEnabled(UINT32 DdiType) {
  UINT32 StateBit;
  UINT32 RequestBit;
  if (!LookupDdiIo(DdiType, &StateBit, &RequestBit)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type.]\n", __func__));
    return FALSE;
  }
  return (GfxMmioRead32(PWR_WELL_CTL_DDI_REG) & StateBit) != 0 ? TRUE : FALSE;
}

// Only the first user of a channel takes a well and touches registers. The count is kept per
// channel, not per port state, so enable and disable need the same TypeCPortState for the disable
// to clear the request bit that was set.
EFI_STATUS EnableAuxIOPower(UINT32 AuxChannel, UINT32 TypeCPortState) {
  AUX_IO_ENTRY Aux;
  if (!LookupAuxChannel(AuxChannel, TypeCPortState, &Aux)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type.]\n", __func__));
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid power well request for input AUX channel.]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  if (AuxIoRefCount[Aux.Index] != 0) {
    AuxIoRefCount[Aux.Index]++;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Aux.PowerWell == 1 ? EnablePowerWell1() : EnablePowerWell3();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Powerwell enabling failed for required AUX IO]\n", __func__));
    return Status;
  }
  GfxMmioOr32(PWR_WELL_CTL_AUX_REG, Aux.RequestBit);
  // Set before the status poll: after a timeout the channel still holds one use and its well, and
  // DisableAuxIOPower is what clears the request and returns both.
  AuxIoRefCount[Aux.Index] = 1;
  // The combo PHY channels also need their AUX lane switched on in the PHY.
  if (Aux.Index <= 1) {
    GfxMmioAndThenOr32(ComboPhyClDw12(Aux.Index), ~CL_DW12_AUX_LANE_ENABLE_BIT, CL_DW12_AUX_LANE_ENABLE_BIT);
  }
  if (GfxMmioPoll32(PWR_WELL_CTL_AUX_REG, Aux.StateBit, Aux.StateBit, 20, 1, GfxPollSimulationBudget) != EFI_SUCCESS) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Timeout occured while checking AUX IO status bits]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  // Channel C writes 0x16881C and channel D 0x16981C, as the index is counted from C here.
  if (Aux.Index >= 2 && GfxSteppingId == 0) {
    GfxMmioAndThenOr32(TC_PHY_AUX_REG(Aux.Index - 2), ~TC_PHY_AUX_BIT, TC_PHY_AUX_BIT);
  }
  return EFI_SUCCESS;
}

EFI_STATUS DisableAuxIOPower(UINT32 AuxChannel, UINT32 TypeCPortState) {
  AUX_IO_ENTRY Aux;
  if (!LookupAuxChannel(AuxChannel, TypeCPortState, &Aux)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid AUX channel.]\n", __func__));
    return EFI_SUCCESS;
  }
  if (AuxIoRefCount[Aux.Index] == 0) {
    DEBUG((DEBUG_WARN, "[WARN]:[%a()]:[Requested Aux IO 0x%x is already disabled. Function call is incorrect]\n",
           __func__, AuxChannel));
    return EFI_SUCCESS;
  }
  if (AuxIoRefCount[Aux.Index] > 1) {
    AuxIoRefCount[Aux.Index]--;
    return EFI_SUCCESS;
  }
  // Takes the steps of the enable in reverse: PHY lane, AUX request, and last the well that both
  // depend on.
  if (Aux.Index <= 1) {
    GfxMmioAnd32(ComboPhyClDw12(Aux.Index), ~CL_DW12_AUX_LANE_ENABLE_BIT);
  }
  GfxMmioAnd32(PWR_WELL_CTL_AUX_REG, ~Aux.RequestBit);
  // The state bit is not polled: the channel is given a fixed time to settle.
  MicroSecondDelay(10);
  AuxIoRefCount[Aux.Index] = 0;
  EFI_STATUS Status = Aux.PowerWell == 1 ? DisablePowerWell1() : DisablePowerWell3();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Powerwell enabling failed for required AUX IO]\n", __func__));
    return Status;
  }
  return EFI_SUCCESS;
}
