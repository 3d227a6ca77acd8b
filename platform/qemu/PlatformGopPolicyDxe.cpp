// The GOP policy of the QEMU test board: what a platform's own firmware
// publishes for the display driver. It hands over the board's VBT (built into
// this image from the board's description), reports the lid open (the board
// has no lid switch) and the system undocked, and asks for no other GOP GUID.
//
// Loaded from the UEFI shell before the display driver, it stays resident:
// the driver reads the policy at its first Start and again on every hot-plug
// poll (lid), so the protocol must outlive the shell command that loaded it.
#include "uefi/Protocol/PlatformGopPolicy.h"
#include "uefi/UefiTables.h"

// The VBT bytes, generated at build time.
extern "C" const UINT8 TavixBoardVbt[];
extern "C" const UINT32 TavixBoardVbtSize;

namespace {

EFI_STATUS EFIAPI GetPlatformLidStatus(UINT32* LidStatus) {
  if (LidStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *LidStatus = LID_STATUS_OPEN;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVbtData(EFI_PHYSICAL_ADDRESS* VbtAddress, UINT32* VbtSize) {
  if (VbtAddress == NULL || VbtSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *VbtAddress = (EFI_PHYSICAL_ADDRESS)(UINTN)TavixBoardVbt;
  *VbtSize = TavixBoardVbtSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPlatformDockStatus(UINT32* DockStatus) {
  if (DockStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *DockStatus = 1;  // undocked (the driver reads 0 as docked)
  return EFI_SUCCESS;
}

// GopOverrideGuid zero: GOP is published under its own GUID.
PLATFORM_GOP_POLICY_PROTOCOL mPolicy = {PLATFORM_GOP_POLICY_PROTOCOL_REVISION_3, GetPlatformLidStatus, GetVbtData,
                                        GetPlatformDockStatus, EFI_GUID{}};
EFI_HANDLE mPolicyHandle = NULL;

}  // namespace

extern "C" EFI_STATUS EFIAPI TavixBoardPolicyEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return SystemTable->BootServices->InstallMultipleProtocolInterfaces(&mPolicyHandle, &gPlatformGopPolicyProtocolGuid,
                                                                      &mPolicy, (VOID*)NULL);
}
