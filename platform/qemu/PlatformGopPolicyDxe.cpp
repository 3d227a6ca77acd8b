// The GOP policy of the QEMU test board: what a platform's own firmware
// publishes for the display driver. It hands over the board's VBT (built into
// this image from the board's description), reports the lid open (the board
// has no lid switch) and the system undocked, and asks for no other GOP GUID.
//
// Loaded before the display driver (a Driver#### option, or `load` in the
// shell), it stays resident: the driver reads the policy at its first Start
// and again on every hot-plug poll (lid), so the protocol must outlive the
// command that loaded it.
//
// It also does what a board's boot manager does for its display: it puts the
// GOP of the graphics function into ConOut, so the firmware's console shows
// on it. The boot manager composes ConOut before it runs the Driver####
// options; the display then has no GOP yet and only the PCI function's path
// goes in, while the console takes a GOP only when the GOP's own device path
// is a ConOut instance. So the board watches for a GOP on a child of the
// graphics function and adds that child's path to ConOut.
#include "uefi/Protocol/DevicePath.h"
#include "uefi/Protocol/GraphicsOutput.h"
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

EFI_BOOT_SERVICES* mBootServices = NULL;
EFI_RUNTIME_SERVICES* mRuntimeServices = NULL;
VOID* mGopRegistration = NULL;

// The graphics function of the board: PCI device 2, function 0 of root bridge 0.
constexpr UINT8 kGraphicsDevice = 2;
constexpr UINT8 kGraphicsFunction = 0;
constexpr UINT32 kPciRootHid = 0x0A0341D0;  // EISA ID of PNP0A03
constexpr UINTN kMaxConsoleVariableSize = 4096;
const CHAR16 kConOut[] = u"ConOut";

UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return (UINTN)Node->Length[0] | ((UINTN)Node->Length[1] << 8);
}

// Size of one device-path instance, its end node included, read within
// Limit bytes; 0 when the nodes do not end within them.
UINTN InstanceSize(const UINT8* Path, UINTN Limit) {
  UINTN Offset = 0;
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Limit) {
    const auto* Node = (const EFI_DEVICE_PATH_PROTOCOL*)(Path + Offset);
    UINTN Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Offset) {
      return 0;
    }
    Offset += Length;
    if (Node->Type == END_DEVICE_PATH_TYPE) {
      return Offset;
    }
  }
  return 0;
}

BOOLEAN SameBytes(const UINT8* A, const UINT8* B, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// A display output of the graphics function: root bridge, the function, then
// the output's ACPI _ADR node.
BOOLEAN IsGraphicsOutputPath(const UINT8* Path, UINTN Size) {
  constexpr UINTN kPrefix = sizeof(ACPI_HID_DEVICE_PATH) + sizeof(PCI_DEVICE_PATH);
  if (Size < kPrefix + sizeof(EFI_DEVICE_PATH_PROTOCOL) * 2) {
    return FALSE;
  }
  const auto* Root = (const ACPI_HID_DEVICE_PATH*)Path;
  const auto* Pci = (const PCI_DEVICE_PATH*)(Path + sizeof(ACPI_HID_DEVICE_PATH));
  const auto* Output = (const EFI_DEVICE_PATH_PROTOCOL*)(Path + kPrefix);
  return Root->Header.Type == ACPI_DEVICE_PATH && Root->Header.SubType == ACPI_DP && Root->HID == kPciRootHid &&
         Pci->Header.Type == HARDWARE_DEVICE_PATH && Pci->Header.SubType == HW_PCI_DP &&
         Pci->Device == kGraphicsDevice && Pci->Function == kGraphicsFunction && Output->Type == ACPI_DEVICE_PATH &&
         Output->SubType == ACPI_ADR_DP;
}

// Appends the output's path to ConOut unless it is an instance already.
VOID AddToConOut(const UINT8* Output, UINTN OutputSize) {
  UINT8* Buffer = NULL;
  if (EFI_ERROR(mBootServices->AllocatePool(EfiBootServicesData, kMaxConsoleVariableSize, (VOID**)&Buffer))) {
    return;
  }
  UINT32 Attributes = 0;
  UINTN Size = kMaxConsoleVariableSize - OutputSize;
  EFI_STATUS Status = mRuntimeServices->GetVariable(kConOut, &gEfiGlobalVariableGuid, &Attributes, &Size, Buffer);
  if (Status == EFI_NOT_FOUND) {
    Size = 0;
  } else if (EFI_ERROR(Status)) {  // too long to extend here: leave the consoles as they are
    mBootServices->FreePool(Buffer);
    return;
  }
  BOOLEAN KeepAsIs = FALSE;
  UINTN Last = 0;  // offset of the last instance's end node
  for (UINTN Offset = 0; Offset < Size && !KeepAsIs;) {
    UINTN Instance = InstanceSize(Buffer + Offset, Size - Offset);
    if (Instance == 0) {  // not a device path: not ours to rewrite
      KeepAsIs = TRUE;
      break;
    }
    KeepAsIs = KeepAsIs || (Instance == OutputSize && SameBytes(Buffer + Offset, Output, OutputSize));
    Last = Offset + Instance - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    Offset += Instance;
  }
  if (!KeepAsIs) {
    UINTN Start = Size;
    if (Size != 0) {
      Buffer[Last + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
    for (UINTN Index = 0; Index < OutputSize; Index++) {
      Buffer[Start + Index] = Output[Index];
    }
    mRuntimeServices->SetVariable(
        kConOut, &gEfiGlobalVariableGuid,
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Start + OutputSize,
        Buffer);
  }
  mBootServices->FreePool(Buffer);
}

VOID EFIAPI OnGraphicsOutput(EFI_EVENT Event, VOID* Context) {
  for (;;) {
    EFI_HANDLE Handle = NULL;
    UINTN Size = sizeof Handle;
    if (EFI_ERROR(mBootServices->LocateHandle(ByRegisterNotify, NULL, mGopRegistration, &Size, &Handle))) {
      return;
    }
    EFI_DEVICE_PATH_PROTOCOL* Path = NULL;
    if (EFI_ERROR(mBootServices->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, (VOID**)&Path))) {
      continue;
    }
    UINTN PathSize = InstanceSize((const UINT8*)Path, kMaxConsoleVariableSize / 2);
    if (PathSize != 0 && IsGraphicsOutputPath((const UINT8*)Path, PathSize)) {
      AddToConOut((const UINT8*)Path, PathSize);
    }
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI TavixBoardPolicyEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
  EFI_EVENT GopEvent = NULL;
  if (!EFI_ERROR(mBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGraphicsOutput, NULL, &GopEvent))) {
    mBootServices->RegisterProtocolNotify(&gEfiGraphicsOutputProtocolGuid, GopEvent, &mGopRegistration);
  }
  return mBootServices->InstallMultipleProtocolInterfaces(&mPolicyHandle, &gPlatformGopPolicyProtocolGuid, &mPolicy,
                                                          (VOID*)NULL);
}
