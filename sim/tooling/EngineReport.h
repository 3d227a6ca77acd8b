// The engine state after start-up, for the tool's report: what the driver's
// engine library holds (GalGetEngineState, which touches no register) and
// what the models saw (the voltage requests, the reference clock).
#pragma once

#include <nlohmann/json.hpp>

#include "gal/core/GalState.h"
#include "sim/machine/models/engine/EngineModels.h"

namespace sim {

// Keys: InitPath ("none", "cold", "inherited"), DsmSize (MB), CurrentCdClock,
// MaxCdClock (MHz), ReferenceFrequency (kHz, as DSSM reports it; 0 for an
// invalid code), RawClockFrequency (kHz), PchType, GfxDeviceId, PchDeviceId,
// VoltageRequests (levels in request order), VoltageLevel (the level in force,
// -1 if none accepted), PowerWellRefCount (wells 1..4), AuxIoRefCount (A..F),
// WmLatencySet1, WmLatencySet2.
// Usage: GAL_ENGINE_STATE state; GalGetEngineState(&state); EngineStateJson(models, state).
nlohmann::json EngineStateJson(const EngineModels& models, const GAL_ENGINE_STATE& state);

}  // namespace sim
