/*
 * Combines the engine library's state with what the simulated models recorded in one JSON object.
 * The state must have been filled by the caller beforehand, since nothing here queries the driver.
 */
#include "sim/tooling/EngineReport.h"

#include "gal/core/GalInit.h"

namespace sim {

namespace {

const char* InitPathName(uint32_t path) {
  switch (path) {
    case GalInitPathCold: return "cold";
    case GalInitPathInherited: return "inherited";
    // Any value other than the two named paths reads as "none".
    default: return "none";
  }
}

}  // namespace

nlohmann::json EngineStateJson(const EngineModels& models, const GAL_ENGINE_STATE& state) {
  nlohmann::json json;
  json["InitPath"] = InitPathName(state.InitPath);
  json["DsmSize"] = state.DsmSize;
  json["CurrentCdClock"] = state.CurrentCdClock;
  json["MaxCdClock"] = state.MaxCdClock;
  json["ReferenceFrequency"] = models.ReferenceKhz();
  json["RawClockFrequency"] = state.RawClockFrequency;
  json["PchType"] = state.PchType;
  json["GfxDeviceId"] = state.GfxDeviceId;
  json["PchDeviceId"] = state.PchDeviceId;
  // Without a power controller model the report keeps both voltage keys, with an empty list and a
  // level of -1, so its shape does not change.
  json["VoltageRequests"] =
      models.powerController != nullptr ? models.powerController->VoltageRequests() : std::vector<uint32_t>{};
  json["VoltageLevel"] = models.powerController != nullptr ? models.powerController->CurrentVoltageLevel() : -1;
  // The range ends are written by hand and must stay within the arrays: 4 wells here, 6 ports
  // below.
  json["PowerWellRefCount"] = std::vector<uint16_t>(state.PowerWellRefCount, state.PowerWellRefCount + 4);
  json["AuxIoRefCount"] = std::vector<uint16_t>(state.AuxIoRefCount, state.AuxIoRefCount + 6);
  json["WmLatencySet1"] = state.WmLatencySet1;
  json["WmLatencySet2"] = state.WmLatencySet2;
  return json;
}

}  // namespace sim
