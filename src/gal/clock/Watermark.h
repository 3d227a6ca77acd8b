// Display watermarks: the memory latencies the power controller reports, the
// line time of each pipe and the level-0 watermark (blocks and lines) of each
// plane, computed on every mode set for the display's pipe and plane.
#pragma once

#include "display/DisplayTiming.h"
#include "gal/pipeline/CurrentBank.h"
#include "uefi/UefiBaseType.h"

// Pipe line time registers (pipe A, B, C); bits 8:0 hold the time one line
// takes, in 1/8 µs.
#define WM_LINETIME_REG(Pipe) (0x45270U + 4U * (Pipe))
#define WM_LINETIME_MASK 0x1FFU

// The two latency words; byte 0 of set 1 is the level-0 latency in µs.
extern UINT32 WmLatencySet1;
extern UINT32 WmLatencySet2;

// What the last calculation for each pipe and plane left: the line time of
// pipe A..C (1/8 µs) and the level-0 blocks and lines of plane 1A..1C.
extern UINT32 WmPipeLineTime[PIPE_COUNT];
extern UINT32 WmPlaneBlocks[PLANE_COUNT];
extern UINT32 WmPlaneLines[PLANE_COUNT];

// Zeroes the watermark state and reads both latency words through the GT
// driver mailbox; returns the result of the last request made.
BOOLEAN WatermarkInit(VOID);

// Computes the line time of CurrentPipe and the level-0 blocks and lines of
// CurrentPlane for a display driven with Timing showing Mode.
VOID CalculateWatermarkValues(const DISPLAY_TIMING* Timing, const MODE_SET_CONFIG* Mode);

// The line time of CurrentPipe (0 for a pipe outside A..C).
UINT32 GetWatermarkLineTime(VOID);

// Writes the line time of CurrentPipe into its line time register.
VOID PipeProgramWatermarkValues(VOID);

// The level-0 blocks and lines of CurrentPlane (0, 0 for a plane outside
// 1A..1C), for the plane's watermark register.
VOID GetWatermarkBlocksAndLines(UINT32* Blocks, UINT32* Lines);
