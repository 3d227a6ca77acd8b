/*
 * Builds one JSON object from the driver's engine state and from what the models recorded. The
 * clocks, device ids, reference counts and latencies come from the state structure, the reference
 * frequency is decoded from a model register, and the voltage entries come from the power
 * controller model.
 */
#include "sim/machine/models/engine/EngineReport.h"

#include "gal/core/GalInit.h"
#include "sim/machine/RegisterFile.h"

namespace sim {

namespace {

const char* InitPathName(uint32_t path) {
  switch (path) {
    case GalInitPathCold: return "cold";
    case GalInitPathInherited: return "inherited";
    default: return "none";
  }
}

// What the DSSM register reports (bits 31:29); 0 for an invalid code.
uint32_t ReferenceKhz(const EngineModels& models) {
  static constexpr uint32_t kByCode[] = {19200, 24000, 38400};
  if (models.registers == nullptr) {
    return 0;
  }
  // The shift leaves a three-bit code from 0 to 7: a stored 0x20000000 gives 1 and so 24000, while
  // codes 3 to 7 lie outside the table and give 0.
  uint32_t code = models.registers->Peek(0x51004) >> 29;
  return code < 3 ? kByCode[code] : 0;
}

}  // namespace

nlohmann::json EngineStateJson(const EngineModels& models, const GAL_ENGINE_STATE& state) {
  nlohmann::json json;
  json["InitPath"] = InitPathName(state.InitPath);
  json["DsmSize"] = state.DsmSize;
  json["CurrentCdClock"] = state.CurrentCdClock;
  json["MaxCdClock"] = state.MaxCdClock;
  json["ReferenceFrequency"] = ReferenceKhz(models);
  json["RawClockFrequency"] = state.RawClockFrequency;
  json["PchType"] = state.PchType;
  json["GfxDeviceId"] = state.GfxDeviceId;
  json["PchDeviceId"] = state.PchDeviceId;
  // Without a power controller both voltage keys are still present, as an empty list and level -1.
  json["VoltageRequests"] = models.powerController != nullptr ? models.powerController->VoltageRequests()
                                                              : std::vector<uint32_t>{};
  json["VoltageLevel"] = models.powerController != nullptr ? models.powerController->CurrentVoltageLevel() : -1;
  json["PowerWellRefCount"] = std::vector<uint16_t>(state.PowerWellRefCount, state.PowerWellRefCount + 4);
  json["AuxIoRefCount"] = std::vector<uint16_t>(state.AuxIoRefCount, state.AuxIoRefCount + 6);
  json["WmLatencySet1"] = state.WmLatencySet1;
  json["WmLatencySet2"] = state.WmLatencySet2;
  return json;
}

}  // namespace sim
