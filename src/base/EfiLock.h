// A lock of the firmware's kind: no spinning on the single firmware thread,
// only a guard against re-entry by a notification of the same code. Acquiring
// raises the task priority level to the lock's level; releasing restores the
// level the owner had.
#pragma once

#include "uefi/UefiBaseType.h"

enum EFI_LOCK_STATE : UINT32 {
  EfiLockUninitialized = 0,
  EfiLockReleased = 1,
  EfiLockAcquired = 2,
};

struct EFI_LOCK {
  EFI_TPL Tpl;       // raised to while held
  EFI_TPL OwnerTpl;  // the level before acquiring
  EFI_LOCK_STATE Lock;
};

// Released, raising to Tpl when acquired.
VOID EfiInitializeLock(EFI_LOCK* Lock, EFI_TPL Tpl);
// EFI_SUCCESS with the level raised; EFI_ACCESS_DENIED, changing nothing, when
// the lock is held already (or was never initialised).
EFI_STATUS EfiAcquireLockOrFail(EFI_LOCK* Lock);
// Releases a held lock and restores the owner's level; a lock not held is
// left as it is.
VOID EfiReleaseLock(EFI_LOCK* Lock);
