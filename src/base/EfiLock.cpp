/*
 * Guards against re-entry with a state flag, paired with a raise of the task priority level.
 */
#include "base/EfiLock.h"

#include "base/UefiLib.h"

VOID EfiInitializeLock(EFI_LOCK* Lock, EFI_TPL Tpl) {
  Lock->Tpl = Tpl;
  Lock->OwnerTpl = TPL_APPLICATION;
  Lock->Lock = EfiLockReleased;
}

EFI_STATUS EfiAcquireLockOrFail(EFI_LOCK* Lock) {
  if (Lock->Lock != EfiLockReleased) {
    return EFI_ACCESS_DENIED;
  }
  Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
  return EFI_SUCCESS;
}

VOID EfiReleaseLock(EFI_LOCK* Lock) {
  if (Lock->Lock != EfiLockAcquired) {
    return;
  }
  // Cleared before RestoreTPL, which can dispatch pending notifications that take this lock.
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL(Lock->OwnerTpl);
}
