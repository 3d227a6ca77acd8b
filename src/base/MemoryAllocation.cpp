/*
 * Wraps the boot services' pool calls, so gBS must be set first; a failed allocation comes back as
 * NULL, and the filling helpers then skip the fill.
 */
#include "base/MemoryAllocation.h"

#include "base/BaseLib.h"
#include "base/UefiLib.h"

VOID* AllocatePool(UINTN Size) {
  VOID* Buffer = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

VOID* AllocateZeroPool(UINTN Size) {
  VOID* Buffer = AllocatePool(Size);
  if (Buffer != NULL) {
    ZeroMem(Buffer, Size);
  }
  return Buffer;
}

VOID* AllocateCopyPool(UINTN Size, const VOID* Source) {
  VOID* Buffer = AllocatePool(Size);
  if (Buffer != NULL) {
    CopyMem(Buffer, Source, Size);
  }
  return Buffer;
}

VOID FreePool(VOID* Buffer) {
  if (Buffer != NULL) {
    gBS->FreePool(Buffer);
  }
}
