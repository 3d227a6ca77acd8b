// Engine state after start-up, as the engine library holds it, for reports of
// tools that run the driver. Reading it touches no register.
#pragma once

#include "gal/power/PowerWell.h"
#include "uefi/UefiBaseType.h"

struct GAL_ENGINE_STATE {
  UINT32 InitPath;  // GAL_INIT_PATH: 0 not run, 1 cold, 2 inherited
  UINT32 DsmSize;   // MB
  UINT64 GfxFrameBufferBase;
  UINT32 CurrentCdClock;  // MHz
  UINT32 MaxCdClock;      // MHz
  UINT32 PchType;
  UINT32 RawClockFrequency;  // kHz
  UINT16 GfxDeviceId;
  UINT8 GfxSteppingId;
  UINT16 PchDeviceId;
  UINT8 PchStepping;
  UINT16 PowerWellRefCount[POWER_WELL_COUNT];  // wells 1..4
  UINT16 AuxIoRefCount[AUX_CHANNEL_COUNT];     // AUX A..F
  UINT32 WmLatencySet1;
  UINT32 WmLatencySet2;
};

VOID GalGetEngineState(GAL_ENGINE_STATE* State);
