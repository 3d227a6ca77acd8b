/*
 * Holds the shared bank selection, constant-initialised so it starts in range.
 */
#include "gal/pipeline/CurrentBank.h"

#include "base/ModuleState.h"

MODULE_STATE constinit UINT32 CurrentPipe = PIPE_A;
MODULE_STATE constinit UINT32 CurrentPlane = PLANE_1A;
MODULE_STATE constinit UINT32 CurrentTranscoder = TRANSCODER_A;
