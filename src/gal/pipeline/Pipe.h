// Pipes A, B and C: source size, dithering, the vertical-blank interrupt and
// the wait for it, and the MBUS credits. Every operation acts on CurrentPipe
// and writes nothing when it names no pipe.
#pragma once

#include "uefi/UefiBaseType.h"

// Per-pipe registers; pipes B and C follow pipe A at the stride given.
#define PIPE_SRC_SIZE_REG(Pipe) (0x6001CU + 0x1000U * (Pipe))
#define PIPE_MISC_REG(Pipe) (0x70030U + 0x1000U * (Pipe))
#define PIPE_MBUS_DBOX_CTL_REG(Pipe) (0x7003CU + 0x1000U * (Pipe))
#define PIPE_INTERRUPT_MASK_REG(Pipe) (0x44404U + 0x10U * (Pipe))
#define PIPE_INTERRUPT_IDENTITY_REG(Pipe) (0x44408U + 0x10U * (Pipe))

// Pipe miscellaneous: dither bpc in bits 7:5, dither enable bit 4, dither type
// in bits 3:2.
#define PIPE_MISC_DITHER_BPC_SHIFT 5U
#define PIPE_MISC_DITHER_BPC_KEEP_MASK 0xFFFFFF1FU
#define PIPE_MISC_DITHER_TYPE_KEEP_MASK 0xFFFFFFF3U
#define PIPE_MISC_DITHER_ENABLE_BIT 0x10U

// Vertical blank in the pipe's interrupt mask and identity registers; the
// identity bit is cleared by writing 1.
#define PIPE_VBLANK_INTERRUPT_BIT 0x1U
// The wait for a vertical blank: 500 reads, each after a 1000 us stall.
#define PIPE_VBLANK_WAIT_BUDGET_US 500000U
#define PIPE_VBLANK_WAIT_INTERVAL_US 1000U

// Pipe source size: (Width - 1) << 16 | (Height - 1). Callers pass the mode's
// active size.
VOID PipeProgramSourceImageSize(UINT32 Width, UINT32 Height);
// Dithering for a supported-bpc code (EDID_BPC_6 .. EDID_BPC_12); the first
// argument is not used (callers pass 0).
VOID PipeEnableDithering(UINT64 Unused, UINT32 BpcCode);
VOID UnmaskPipeVblankInterrupt(VOID);
// Clears a pending vertical-blank status and waits for the next one.
// EFI_TIMEOUT (with a warning) when none came within 500 ms; EFI_SUCCESS at
// once in simulation mode. Callers go on in either case.
EFI_STATUS WaitForPipeVblank(VOID);
VOID PipeProgramMbusDboxCredits(VOID);
