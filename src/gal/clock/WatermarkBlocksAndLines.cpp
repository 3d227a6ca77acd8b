/*
 * Holds the watermark blocks and lines of each plane, zero at the start, and copies the entry of
 * CurrentPlane out to the caller.
 */
#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "gal/clock/Watermark.h"
#include "gal/pipeline/CurrentBank.h"

MODULE_STATE constinit UINT32 WmPlaneBlocks[PLANE_COUNT] = {};
MODULE_STATE constinit UINT32 WmPlaneLines[PLANE_COUNT] = {};

VOID GetWatermarkBlocksAndLines(UINT32* Blocks, UINT32* Lines) {
  if (Blocks == NULL || Lines == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid parameter.]\n", __func__));
    return;
  }
  *Blocks = 0;
  *Lines = 0;
  // The outputs are already zero here, so a plane out of range yields 0, 0; a null pointer leaves
  // both untouched.
  if (CurrentPlane >= PLANE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid plane selected]\n", __func__));
    return;
  }
  *Blocks = WmPlaneBlocks[CurrentPlane];
  *Lines = WmPlaneLines[CurrentPlane];
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Returning blocks value %d]\n", __func__, *Blocks));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Returning lines value %d]\n", __func__, *Lines));
}
