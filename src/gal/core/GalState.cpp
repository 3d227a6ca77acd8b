/*
 * Copies the engine library's globals into a caller's record, one by one and without touching
 * hardware, so the record is a snapshot that later engine changes do not reach.
 */
#include "gal/core/GalState.h"

#include "gal/clock/CdClock.h"
#include "gal/clock/Watermark.h"
#include "gal/core/GalBase.h"
#include "gal/core/GalInit.h"

VOID GalGetEngineState(GAL_ENGINE_STATE* State) {
  if (State == NULL) {
    return;
  }
  State->InitPath = mGalInitPath;
  State->DsmSize = DsmSize;
  State->GfxFrameBufferBase = GfxFrameBufferBase;
  State->CurrentCdClock = CurrentCdClock;
  State->MaxCdClock = MaxCdClock;
  State->PchType = PchType;
  State->RawClockFrequency = RawClockFrequency;
  State->GfxDeviceId = GfxDeviceId;
  State->GfxSteppingId = GfxSteppingId;
  State->PchDeviceId = PchDeviceId;
  State->PchStepping = PchStepping;
  // Wells are numbered from 1 in the engine's array, so well 1 lands in entry 0 of the record.
  for (UINT32 Well = 1; Well <= POWER_WELL_COUNT; Well++) {
    State->PowerWellRefCount[Well - 1] = PowerWellRefCount[Well];
  }
  for (UINT32 Index = 0; Index < AUX_CHANNEL_COUNT; Index++) {
    State->AuxIoRefCount[Index] = AuxIoRefCount[Index];
  }
  State->WmLatencySet1 = WmLatencySet1;
  State->WmLatencySet2 = WmLatencySet2;
}
