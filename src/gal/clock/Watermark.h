// Display watermarks: the memory latencies reported by the power controller.
#pragma once

#include "uefi/UefiBaseType.h"

// The two latency words; byte 0 of set 1 is the level-0 latency in µs.
extern UINT32 WmLatencySet1;
extern UINT32 WmLatencySet2;

// Reads both latency words through the GT driver mailbox; returns the result
// of the last request made.
BOOLEAN WatermarkInit(VOID);
