// The display engine's watermark and display buffer registers: the line time
// of pipes A..C, the level-0 watermark and the display buffer allocation of
// planes 1A..1C.
//
// Register behaviour (offsets from BAR0):
//   0x45270 + 4 p     pipe line time, bits 8:0 (1/8 µs); other bits reserved.
//   0x70240 + 0x1000 p  plane watermark level 0: bit 31 enable, bits 18:14
//                     lines, bits 10:0 blocks; other bits reserved.
//   0x7027C + 0x1000 p  plane display buffer configuration: bits 26:16 end
//                     block, bits 10:0 start block (inclusive); other bits
//                     reserved. A value of 0 means no allocation.
//
// Sequences refused (FaultLog::ReportRule; a scenario error in strict mode):
//   - an allocation that ends before it starts, or that overlaps another
//     plane's allocation;
//   - a watermark enabled with more blocks than the plane's allocation holds
//     (none at all without an allocation).
//
// Events (machine.Events()): "pipe A line time": "119"; "plane 1A display
// buffer": "blocks 0-681"; "plane 1A watermark": "enabled blocks 17 lines 1",
// "disabled".
#pragma once

#include "sim/machine/Machine.h"

namespace sim {

// Declares the registers on the machine's register file. Call once.
void InstallWatermarkModels(Machine& machine);

}  // namespace sim
