// Pool helpers over the boot services. Memory handed out is zero-filled.
#pragma once

#include "uefi/UefiTables.h"

VOID* AllocatePool(UINTN Size);
VOID* AllocateZeroPool(UINTN Size);
VOID* AllocateCopyPool(UINTN Size, const VOID* Buffer);
VOID FreePool(VOID* Buffer);
