// The only hardware seam of the driver core: register (MMIO) loads and stores,
// I/O port transfers, the interrupt flag, and the firmware's debug channel.
//
// The firmware image implements these with volatile accesses, in/out and the
// debug console port; the host build routes them to the simulated machine.
// Which one is linked decides the world the driver runs in.
#pragma once

#include "uefi/UefiBaseType.h"

UINT32 PlatformMmioRead32(UINT64 Address);
VOID PlatformMmioWrite32(UINT64 Address, UINT32 Value);
UINT64 PlatformMmioRead64(UINT64 Address);
VOID PlatformMmioWrite64(UINT64 Address, UINT64 Value);

UINT8 PlatformIoRead8(UINT16 Port);
UINT16 PlatformIoRead16(UINT16 Port);
UINT32 PlatformIoRead32(UINT16 Port);
VOID PlatformIoWrite8(UINT16 Port, UINT8 Value);
VOID PlatformIoWrite16(UINT16 Port, UINT16 Value);
VOID PlatformIoWrite32(UINT16 Port, UINT32 Value);

// Disables maskable interrupts and returns whether they were enabled before.
BOOLEAN PlatformSaveAndDisableInterrupts(VOID);
// Re-enables interrupts if InterruptState says they were enabled.
VOID PlatformRestoreInterrupts(BOOLEAN InterruptState);

// Writes one finished log line (Length bytes, no NUL) to the debug channel.
VOID PlatformDebugWrite(const CHAR8* Text, UINTN Length);
