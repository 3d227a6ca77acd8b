// Choice of the CD clock for a display: the lowest table frequency that
// carries its pixel rate, or the maximum.
#include "base/DebugLog.h"
#include "gal/clock/CdClock.h"
#include "gal/core/GfxMmio.h"
#include "gal/power/PowerWell.h"

namespace {

// The first table frequency made from the reference (kHz) that carries
// PixelClock (kHz): one CD clock cycle carries two pixels, one with a single
// DSC slice, with a 1% margin. 0 when no row qualifies.
UINT32 FirstSufficientCdClock(UINT32 PixelClock, UINT32 DscSliceCount, UINT32 ReferenceKhz) {
  UINT32 KhzPerMhz = DscSliceCount == 1 ? 990 : 1980;
  for (const CD_CLOCK_ENTRY& Entry : mCdClockTable) {
    if (CdClockRatio(&Entry, ReferenceKhz) != 0 && PixelClock < Entry.FrequencyMhz * KhzPerMhz) {
      return Entry.FrequencyMhz;
    }
  }
  return 0;
}

}  // namespace

UINT32 CalculateOptimalCdClock(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    return 0;
  }
  BOOLEAN HasAux = DisplayDevice->DisplayType == DisplayTypeEdp || DisplayDevice->DisplayType == DisplayTypeDp;
  if (HasAux && DisplayDevice->PrivateData == NULL) {
    return 0;
  }
  UINT32 PixelClock = DisplayDevice->Timing.PixelClock;
  if (DisplayDevice->DisplayType == DisplayTypeMipi) {
    // Burst mode sends the pixels faster than the panel shows them. Until the
    // DSI transport reports its burst ratio the panel counts as non-burst.
    UINT32 BurstModeRatio = 100;
    UINT32 BurstPixelClock = (UINT32)((UINT64)PixelClock * BurstModeRatio / 100);
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Original Pixel Clock: %d and Burst Mode Pixel Clock: %d]\n", __func__,
           PixelClock, BurstPixelClock));
    PixelClock = BurstPixelClock;
  }

  // The sink's compression capabilities are read over AUX, which needs its
  // IO power for the query.
  BOOLEAN NeedsAux = HasAux && SimulationMode == 0;
  UINT32 AuxChannel = 0;
  UINT32 TypeCPortState = TC_PORT_STATE_NONE;
  if (DisplayDevice->DisplayType == DisplayTypeEdp) {
    AuxChannel = ((LFP_PRIVATE_DATA*)DisplayDevice->PrivateData)->AuxChannel;
  } else if (DisplayDevice->DisplayType == DisplayTypeDp) {
    EFP_PRIVATE_DATA* Efp = (EFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
    AuxChannel = Efp->AuxChannel;
    TypeCPortState = Efp->TypeCPortState;
  }
  if (NeedsAux && EFI_ERROR(EnableAuxIOPower(AuxChannel, TypeCPortState))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnableAuxIoPower() failed.]\n", __func__));
    return 0;
  }
  // Slice count of a compressing sink; 0 while the sink does not compress.
  // The DSC capability query joins here with compression support.
  UINT32 SliceCount = 0;
  if (NeedsAux) {
    DisableAuxIOPower(AuxChannel, TypeCPortState);
  }
  UINT32 Optimal = FirstSufficientCdClock(PixelClock, SliceCount, GetDssmReferenceFrequency());
  if (Optimal == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]: [%a()]:[Unsupported CD Clock Frequency] \n", __func__));
    return 0;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Optimal CD Clock is: %dMHz]\n", __func__, Optimal));
  return Optimal;
}

EFI_STATUS SetOptimizedCdClock(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Optimal = CalculateOptimalCdClock(DisplayDevice);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[OptimizedCdClock = %d]\n", __func__, Optimal));
  // No frequency could be chosen: keep the clock that runs.
  if (Optimal == 0) {
    return EFI_DEVICE_ERROR;
  }
  if (Optimal == CurrentCdClock) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(ChangeCdClockFrequency(Optimal))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[ChangeCdClockFrequency() failed]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS OptimizeCdClock(BOOLEAN Optimize, DISPLAY_DEVICE* DisplayDevice) {
  EFI_STATUS Status;
  if (Optimize) {
    Status = SetOptimizedCdClock(DisplayDevice);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]: [%a()]:[SetOptimizedCdClock() failed.]\n", __func__));
    }
  } else {
    Status = SetDefaultCdClock();
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]: [%a()]:[SetDefaultCdClock() failed.]\n", __func__));
    }
  }
  return Status;
}
