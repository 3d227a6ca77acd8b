// DDI buffer enable and disable, and the debug port's claims.
#include "gal/pipeline/Port.h"

#include "base/DebugLog.h"
#include "gal/core/GfxMmio.h"

namespace {

// The buffer leaves its idle state shortly after the enable: checks 10 µs
// apart (10 s on a simulated engine), up to 50 that count.
constexpr UINT32 kIdleCheckDelayUs = 10;
constexpr UINT32 kIdleCheckDelaySimulationUs = 10000000;
constexpr UINT32 kIdleChecks = 50;
// After the disable the buffer goes idle within microseconds.
constexpr UINT32 kIdleWaitStalls = 10;

// Debug port claim bit of each DDI type; 0 for a DDI it cannot claim.
constexpr UINT32 kDebugPortClaimBit[DDI_TYPE_COUNT] = {
    0x02,  // DDI A
    0x08,  // DDI B
    0x20,  // DDI C
    0x80,  // DDI D
    0x02,  // DDI E shares the claim bit of DDI A
    0,     // DDI F
    0,     // MIPI A
    0,     // MIPI C
};

}  // namespace

EFI_STATUS PortEnable(UINT32 Ddi) {
  if (Ddi >= DDI_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI index %d.]\n", __func__, Ddi));
    return EFI_INVALID_PARAMETER;
  }
  UINT32 BufCtl = DDI_BUF_CTL(Ddi);
  GfxMmioOr32(BufCtl, DDI_BUF_CTL_ENABLE);

  UINT32 DelayUs = SimulationMode != 0 ? kIdleCheckDelaySimulationUs : kIdleCheckDelayUs;
  for (UINT32 Check = 0; Check < kIdleChecks; Check++) {
    MicroSecondDelay(DelayUs);
    if ((GfxMmioRead32(BufCtl) & DDI_BUF_CTL_IDLE_STATUS) == 0) {
      return EFI_SUCCESS;
    }
  }
  // One more look that no longer counts, then the buffer is given up on.
  MicroSecondDelay(DelayUs);
  (VOID) GfxMmioRead32(BufCtl);
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Wait for DDI_BUF_CTL DDI Idle Status = 0 failed]\n", __func__));
  return EFI_TIMEOUT;
}

VOID PortDisable(UINT32 Ddi) {
  if (Ddi >= DDI_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI index %d.]\n", __func__, Ddi));
    return;
  }
  GfxMmioAnd32(DDI_BUF_CTL(Ddi), ~DDI_BUF_CTL_ENABLE);
}

EFI_STATUS PortWaitForIdle(UINT32 Ddi) {
  if (Ddi >= DDI_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI index %d.]\n", __func__, Ddi));
    return EFI_INVALID_PARAMETER;
  }
  if (SimulationMode != 0) {
    return EFI_SUCCESS;
  }
  UINT32 BufCtl = DDI_BUF_CTL(Ddi);
  if ((GfxMmioRead32(BufCtl) & DDI_BUF_CTL_IDLE_STATUS) != 0) {
    return EFI_SUCCESS;
  }
  for (UINT32 Stall = 1; Stall < kIdleWaitStalls; Stall++) {
    MicroSecondDelay(1);
    if ((GfxMmioRead32(BufCtl) & DDI_BUF_CTL_IDLE_STATUS) != 0) {
      return EFI_SUCCESS;
    }
  }
  // The tenth stall and its read come too late to count.
  MicroSecondDelay(1);
  (VOID) GfxMmioRead32(BufCtl);
  return EFI_TIMEOUT;
}

UINT32 IsPortEnabled(UINT32 Ddi) {
  if (Ddi >= DDI_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI index %d.]\n", __func__, Ddi));
    return 0;
  }
  return (GfxMmioRead32(DDI_BUF_CTL(Ddi)) & DDI_BUF_CTL_ENABLE) != 0 ? 1 : 0;
}

BOOLEAN IsHDPortEnabled(UINT32 DdiType) {
  if (DdiType >= DDI_TYPE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type.]\n", __func__));
    return FALSE;
  }
  UINT32 DebugPort = GfxMmioRead32(DEBUG_PORT_CTL_REG);
  if ((DebugPort & DEBUG_PORT_ENABLE) == 0) {
    return FALSE;
  }
  return (DebugPort & kDebugPortClaimBit[DdiType]) != 0 ? TRUE : FALSE;
}
