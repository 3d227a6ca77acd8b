/*
 * Defines the engine-wide platform facts as module state, zero or PCH_TYPE_UNKNOWN until they are
 * assigned.
 */
#include "gal/core/GalBase.h"

#include "base/ModuleState.h"

MODULE_STATE constinit UINT32 PchType = PCH_TYPE_UNKNOWN;
MODULE_STATE constinit UINT64 GfxFrameBufferBase = 0;
MODULE_STATE constinit UINT32 DsmSize = 0;
MODULE_STATE constinit UINT32 RawClockFrequency = 0;
MODULE_STATE constinit UINT16 GfxDeviceId = 0;
MODULE_STATE constinit UINT8 GfxSteppingId = 0;
MODULE_STATE constinit UINT16 PchDeviceId = 0;
MODULE_STATE constinit UINT8 PchStepping = 0;
