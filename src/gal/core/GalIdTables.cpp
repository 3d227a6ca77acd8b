// The tables come from the build configuration; its defaults are placeholders
// that match the simulated platform, not the IDs of any product.
#include "gal/core/GalIdTables.h"

#include "TavixBuildConfig.h"
#include "gal/core/GalBase.h"

namespace {
// The build's lists as given, so that their lengths can be checked.
constexpr UINT16 kGpuIds[] = {TAVIX_GPU_DEVICE_IDS};
constexpr UINT16 kSimulationGpuIds[] = {TAVIX_SIMULATION_GPU_DEVICE_IDS};
constexpr UINT16 kPchRangeFirst[] = {TAVIX_PCH_DEVICE_ID_RANGES};
static_assert(sizeof(kGpuIds) / sizeof(kGpuIds[0]) == GPU_DEVICE_ID_TABLE_SIZE,
              "the build supplies exactly 15 graphics device IDs");
static_assert(sizeof(kSimulationGpuIds) / sizeof(kSimulationGpuIds[0]) == SIMULATION_GPU_DEVICE_ID_TABLE_SIZE,
              "the build supplies exactly 6 simulation graphics device IDs");
static_assert(sizeof(kPchRangeFirst) / sizeof(kPchRangeFirst[0]) == PCH_DEVICE_ID_RANGE_COUNT,
              "the build supplies exactly 4 PCH device-ID ranges");
}  // namespace

constinit const UINT16 mGpuDeviceIdTable[GPU_DEVICE_ID_TABLE_SIZE] = {TAVIX_GPU_DEVICE_IDS};
constinit const UINT16 mSimulationGpuDeviceIdTable[SIMULATION_GPU_DEVICE_ID_TABLE_SIZE] = {
    TAVIX_SIMULATION_GPU_DEVICE_IDS};
constinit const PCH_DEVICE_ID_RANGE mPchDeviceIdRanges[PCH_DEVICE_ID_RANGE_COUNT] = {
    {kPchRangeFirst[0], PCH_TYPE_MPR_LP},
    {kPchRangeFirst[1], PCH_TYPE_MPR_H},
    {kPchRangeFirst[2], PCH_TYPE_JPT_LP},
    {kPchRangeFirst[3], PCH_TYPE_JPT_H},
};
