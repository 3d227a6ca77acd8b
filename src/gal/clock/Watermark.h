// Display watermarks: the memory latencies reported by the power controller.
#pragma once

#include "gal/pipeline/CurrentBank.h"
#include "uefi/UefiBaseType.h"

// The two latency words; byte 0 of set 1 is the level-0 latency in µs.
extern UINT32 WmLatencySet1;
extern UINT32 WmLatencySet2;

// Reads both latency words through the GT driver mailbox; returns the result
// of the last request made.
BOOLEAN WatermarkInit(VOID);

// Level-0 watermark of each plane (1A, 1B, 1C): the display-buffer blocks and
// lines that must be filled before the memory latency could starve the pipe,
// as the last calculation for that plane left them.
extern UINT32 WmPlaneBlocks[PLANE_COUNT];
extern UINT32 WmPlaneLines[PLANE_COUNT];

// Blocks and lines of CurrentPlane; 0, 0 for a plane outside the range.
VOID GetWatermarkBlocksAndLines(UINT32* Blocks, UINT32* Lines);
