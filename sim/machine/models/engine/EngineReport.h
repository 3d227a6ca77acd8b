// The engine state after start-up, for the tool's report: what the driver's
// engine library holds (read without touching a register) and what the models
// saw (the voltage requests, the reference clock).
#pragma once

#include <nlohmann/json.hpp>

#include "sim/machine/models/engine/EngineModels.h"

namespace sim {

// Keys: InitPath ("none", "cold", "inherited"), DsmSize (MB), CurrentCdClock,
// MaxCdClock (MHz), ReferenceFrequency (kHz, as DSSM reports it; 0 for an
// invalid code), RawClockFrequency (kHz), PchType, GfxDeviceId, PchDeviceId,
// VoltageRequests (levels in request order), VoltageLevel (the level in force,
// -1 if none accepted), PowerWellRefCount (wells 1..4), AuxIoRefCount (A..F),
// WmLatencySet1, WmLatencySet2.
nlohmann::json EngineStateJson(const EngineModels& models);

}  // namespace sim
