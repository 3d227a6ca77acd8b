// Device identities the engine library accepts. The values are build
// configuration (TAVIX_GPU_DEVICE_IDS, TAVIX_SIMULATION_GPU_DEVICE_IDS,
// TAVIX_PCH_DEVICE_ID_RANGES): a product build supplies the IDs of its chips.
#pragma once

#include "uefi/UefiBaseType.h"

#define GPU_DEVICE_ID_TABLE_SIZE 15
#define SIMULATION_GPU_DEVICE_ID_TABLE_SIZE 6
#define PCH_DEVICE_ID_RANGE_COUNT 4
#define PCH_DEVICE_ID_RANGE_LENGTH 32

// Graphics device IDs of real hardware, and the table used instead when the
// driver runs against a simulated engine.
extern const UINT16 mGpuDeviceIdTable[GPU_DEVICE_ID_TABLE_SIZE];
extern const UINT16 mSimulationGpuDeviceIdTable[SIMULATION_GPU_DEVICE_ID_TABLE_SIZE];

// Each range is PCH_DEVICE_ID_RANGE_LENGTH consecutive IDs starting at First;
// tried in the order MPR LP, MPR H, JPT LP, JPT H.
struct PCH_DEVICE_ID_RANGE {
  UINT16 First;
  UINT32 PchType;
};
extern const PCH_DEVICE_ID_RANGE mPchDeviceIdRanges[PCH_DEVICE_ID_RANGE_COUNT];
