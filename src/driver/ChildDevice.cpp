/*
 * Publishes the display manager's child records as UEFI handles and moves the Graphics Output
 * Protocol between them. InstallAllChildHandles and InstallSingleChildHandle first give a child
 * its handle through InstallChildHandleWorker, then call InstallGop on the one child that is to
 * carry the GOP and record it in mActiveGopChild. UninstallChildHandle runs the other way: the GOP
 * and its companions go first, the device path and the child-device protocol last. A record's
 * Handle, DevicePath, ChildDeviceNameTable and PciIo are filled and cleared together with its
 * handle, so the same record can be installed again.
 */
#include "driver/ChildDevice.h"

#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "base/ModuleState.h"
#include "base/UefiLib.h"
#include "driver/DisplayManager.h"
#include "driver/GopBist.h"
#include "driver/GopDisplayBrightness.h"
#include "driver/ModeManager.h"
#include "driver/PlatformPolicy.h"
#include "driver/TavixGop.h"
#include "driver/TavixGopDriver.h"
#include "driver/VbtManager.h"
#include "gal/core/GalInit.h"
#include "gal/core/GalModeSet.h"
#include "gal/core/GfxMmio.h"
#include "uefi/Protocol/Edid.h"
#include "uefi/Protocol/PciIo.h"

// InstallGop and UninstallChildProtocols leave this pointer alone; their callers here set it after
// an installation succeeded and clear it after a removal succeeded. A new caller has to do the
// same.
MODULE_STATE constinit DXE_GFX_CHILD_DEVICE* mActiveGopChild = NULL;

namespace {

// The cast only satisfies the non-const field of the string table; the literal must never be
// written through it.
constexpr CHAR8* kChildNameLanguage = const_cast<CHAR8*>("en-US");

// Block 51: a fixed boot resolution.
constexpr UINT32 kBlock51Enabled = 3;
constexpr UINT32 kBlock51Width = 4;
constexpr UINT32 kBlock51Height = 8;

// The child's name table and its one name, in one pool block.
struct CHILD_NAME_TABLE {
  EFI_UNICODE_STRING_TABLE Table[2];  // "en-US" and the terminator
  // The longest name is two unknown monitors: 16 + 3 + 16 = 35 characters, which fits the 40
  // allowed plus the NUL.
  CHAR16 Name[CHILD_DEVICE_NAME_MAX_LENGTH + 1];
};
// FreeChildHandleParts hands the Table pointer to FreePool, which frees the whole block only while
// Table is at offset 0.
static_assert(offsetof(CHILD_NAME_TABLE, Table) == 0);

// Slots count from the front: a record with slot 0 empty has no displays even if slot 1 is filled.
// A result of 1 or 2 therefore lets callers index the slots below it without a NULL check.
UINT32 DisplayCountOf(const DXE_GFX_CHILD_DEVICE* Child) {
  const GFX_CHILD_INFO* Info = Child->GfxChildInfo;
  if (Info == NULL || Info->DisplayDevice[0] == NULL) {
    return 0;
  }
  return Info->DisplayDevice[1] != NULL ? 2 : 1;
}

const CHAR8* DisplayTypeName(UINT32 DisplayType) {
  switch (DisplayType) {
    case DisplayTypeEdp: return "EDP";
    case DisplayTypeHdmi: return "HDMI";
    case DisplayTypeDp: return "DP";
    case DisplayTypeDvi: return "DVI";
    case DisplayTypeMipi: return "MIPI";
    default: return "UNKNOWN MONITOR";
  }
}

// EFP 1-3 are named by their number; any other index by 0.
const CHAR8* EfpDigit(UINT64 EfpIndex) {
  switch (EfpIndex) {
    case 0: return "1";
    case 1: return "2";
    case 2: return "3";
    default: return "0";
  }
}

// Bytes of a device path up to its end node (excluded); FALSE for a path with
// a node shorter than its header, whose walk would never end.
BOOLEAN DevicePathSizeWithoutEnd(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN* Size) {
  *Size = 0;
  // No parent path counts as zero bytes, which makes the child's own node the start of the path.
  if (Path == NULL) {
    return TRUE;
  }
  while (!IsDevicePathEndNode(Path)) {
    const UINT16 Length = DevicePathNodeLength(Path);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    *Size += Length;
    Path = (const EFI_DEVICE_PATH_PROTOCOL*)((const UINT8*)Path + Length);
  }
  return TRUE;
}

// Parent path + node + end node, in pool.
EFI_STATUS AppendAdrNode(const EFI_DEVICE_PATH_PROTOCOL* Parent, const ACPI_ADR_NODE* Node,
                         EFI_DEVICE_PATH_PROTOCOL** Path) {
  UINTN ParentSize = 0;
  if (!DevicePathSizeWithoutEnd(Parent, &ParentSize)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT16 NodeLength = DevicePathNodeLength(&Node->Header);
  // For example, a parent of one 12-byte ACPI node and one 6-byte PCI node (18 bytes), a
  // single-display node of 8 and an end node of 4 take 30 bytes.
  UINT8* Bytes = (UINT8*)AllocateZeroPool(ParentSize + NodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (ParentSize > 0) {
    CopyMem(Bytes, Parent, ParentSize);
  }
  // Copying by the node's own length leaves the unused second _ADR of a single-display node out of
  // the path.
  CopyMem(Bytes + ParentSize, Node, NodeLength);
  EFI_DEVICE_PATH_PROTOCOL* End = (EFI_DEVICE_PATH_PROTOCOL*)(Bytes + ParentSize + NodeLength);
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End->Length[0] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End->Length[1] = 0;
  *Path = (EFI_DEVICE_PATH_PROTOCOL*)Bytes;
  return EFI_SUCCESS;
}

EFI_STATUS BuildChildDevicePath(EFI_HANDLE Controller, DXE_GFX_CHILD_DEVICE* Child) {
  EFI_DEVICE_PATH_PROTOCOL* Parent = NULL;
  // A controller without a device path is no error; the child's path then holds just its _ADR node
  // and the end node.
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID**)&Parent))) {
    Parent = NULL;
  }
  ACPI_ADR_NODE Node;
  EFI_STATUS Status = BuildAcpiAdrNode(Child, &Node);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return AppendAdrNode(Parent, &Node, &Child->DevicePath);
}

EFI_STATUS BuildChildNameTable(DXE_GFX_CHILD_DEVICE* Child) {
  if (Child->ChildDeviceNameTable != NULL) {
    return EFI_ALREADY_STARTED;
  }
  CHILD_NAME_TABLE* Names = (CHILD_NAME_TABLE*)AllocateZeroPool(sizeof(CHILD_NAME_TABLE));
  if (Names == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = BuildChildDeviceName(Child, Names->Name, CHILD_DEVICE_NAME_MAX_LENGTH + 1);
  if (EFI_ERROR(Status)) {
    FreePool(Names);
    return Status;
  }
  Names->Table[0] = {kChildNameLanguage, Names->Name};
  Names->Table[1] = {NULL, NULL};
  Child->ChildDeviceNameTable = Names->Table;
  return EFI_SUCCESS;
}

VOID FreeChildHandleParts(DXE_GFX_CHILD_DEVICE* Child) {
  if (Child->DevicePath != NULL) {
    FreePool(Child->DevicePath);
    Child->DevicePath = NULL;
  }
  if (Child->ChildDeviceNameTable != NULL) {
    FreePool(Child->ChildDeviceNameTable);
    // Cleared because BuildChildNameTable refuses a record that still has a table, which would
    // block a retry.
    Child->ChildDeviceNameTable = NULL;
  }
}

// The display of a single-display child whose EDID passed its checks, or NULL.
DISPLAY_DEVICE* SingleDisplayWithEdid(const DXE_GFX_CHILD_DEVICE* Child) {
  if (DisplayCountOf(Child) != 1) {
    return NULL;
  }
  DISPLAY_DEVICE* DisplayDevice = Child->GfxChildInfo->DisplayDevice[0];
  return DisplayDevice->EdidValid == 1 && DisplayDevice->Edid != NULL ? DisplayDevice : NULL;
}

// Takes back a partly created child handle.
VOID UndoChildHandle(EFI_HANDLE Controller, DXE_GFX_CHILD_DEVICE* Child, BOOLEAN PciIoOpened, BOOLEAN EdidInstalled) {
  if (EdidInstalled) {
    gBS->UninstallMultipleProtocolInterfaces(Child->Handle, &gEfiEdidDiscoveredProtocolGuid, &Child->EdidDiscovered,
                                             NULL);
  }
  // The open is looked up by the child handle too, so it is closed while that handle still exists;
  // the firmware frees a handle once its last protocol is uninstalled, which the next step can
  // bring about.
  if (PciIoOpened) {
    gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, gGopImageHandle, Child->Handle);
    Child->PciIo = NULL;
  }
  if (Child->Handle != NULL) {
    gBS->UninstallMultipleProtocolInterfaces(Child->Handle, &gEfiDevicePathProtocolGuid, Child->DevicePath,
                                             &gGfxChildDeviceProtocolGuid, Child, NULL);
    Child->Handle = NULL;
  }
  FreeChildHandleParts(Child);
}

BOOLEAN HandleHasProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol) {
  // The test attribute asks only whether the protocol is present and returns no interface, hence
  // the NULL.
  return (BOOLEAN)!EFI_ERROR(
      gBS->OpenProtocol(Handle, Protocol, NULL, gGopImageHandle, Handle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

DXE_GFX_CHILD_DEVICE* FirstChild(VOID) {
  if (IsListEmpty(&mDxeGfxChildDeviceList)) {
    return NULL;
  }
  return DXE_GFX_CHILD_DEVICE_FROM_LINK(GetFirstNode(&mDxeGfxChildDeviceList));
}

// A status in its eight-digit form: the error bit moved down to bit 31.
UINT32 StatusCode32(EFI_STATUS Status) { return (UINT32)((Status >> 32) | (Status & 0x7FFFFFFF)); }

// A handle alone is not enough: it must also hold this controller's PCI I/O open as a child, the
// link that InstallChildHandleWorker makes last but for the EDID.
BOOLEAN IsInstalledChild(EFI_HANDLE Controller, const DXE_GFX_CHILD_DEVICE* Child) {
  return (BOOLEAN)(Child->Handle != NULL && !EFI_ERROR(IsChildOfController(Controller, Child->Handle)));
}

}  // namespace

UINT32 AcpiAdrOfDisplay(const DISPLAY_DEVICE* DisplayDevice) {
  // Masking keeps an oversized value out of the neighbouring fields but drops its upper bits. With
  // type 2, class 1, DDI type 3 and EFP index 0 the result is 0x80000000 + 0x10000 + 0x2000 +
  // 0x100 + 0x30 = 0x80012130. The EFP index goes in as it is, zero-based, while the child's name
  // shows it plus one.
  return ACPI_ADR_SCHEME_ACPI | ACPI_ADR_DETECTABLE |
         ((DisplayDevice->DisplayType & ACPI_ADR_FIELD_MASK) << ACPI_ADR_DISPLAY_TYPE_SHIFT) |
         (((UINT32)DisplayDevice->DeviceClass & ACPI_ADR_FIELD_MASK) << ACPI_ADR_DEVICE_CLASS_SHIFT) |
         ((DisplayDevice->DdiType & ACPI_ADR_FIELD_MASK) << ACPI_ADR_DDI_TYPE_SHIFT) |
         ((UINT32)DisplayDevice->EfpIndex & ACPI_ADR_FIELD_MASK);
}

EFI_STATUS BuildAcpiAdrNode(const DXE_GFX_CHILD_DEVICE* Child, ACPI_ADR_NODE* Node) {
  if (Child == NULL || Node == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Displays = DisplayCountOf(Child);
  if (Displays == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT16 Length = (UINT16)(Displays == 2 ? ACPI_ADR_NODE_LENGTH_DUAL : ACPI_ADR_NODE_LENGTH_SINGLE);
  // Clearing the node first leaves the second _ADR zero for a single display. Header.Length, not
  // the size of the struct, tells how much of the node is meaningful.
  ZeroMem(Node, sizeof(*Node));
  Node->Header.Type = ACPI_DEVICE_PATH;
  Node->Header.SubType = ACPI_ADR_DP;
  // Device-path lengths are stored low byte first and include the header: 8 becomes 08 00 and 12
  // becomes 0C 00.
  Node->Header.Length[0] = (UINT8)Length;
  Node->Header.Length[1] = (UINT8)(Length >> 8);
  for (UINT32 Index = 0; Index < Displays; Index++) {
    Node->Adr[Index] = AcpiAdrOfDisplay(Child->GfxChildInfo->DisplayDevice[Index]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BuildChildDeviceName(const DXE_GFX_CHILD_DEVICE* Child, CHAR16* Name, UINTN NameLength) {
  if (Child == NULL || Name == NULL || NameLength == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The appends below need a terminated string to start from. A child without displays keeps this
  // empty name and still returns success.
  Name[0] = 0;
  const UINT32 Displays = DisplayCountOf(Child);
  EFI_STATUS Status = EFI_SUCCESS;
  // The first append that fails ends the loop, so after an error the buffer may hold part of a
  // name and must not be used.
  for (UINT32 Index = 0; Index < Displays && !EFI_ERROR(Status); Index++) {
    const DISPLAY_DEVICE* DisplayDevice = Child->GfxChildInfo->DisplayDevice[Index];
    if (Index > 0) {
      Status = StrCatAsciiS(Name, NameLength, " + ");
    }
    if (!EFI_ERROR(Status)) {
      Status = StrCatAsciiS(Name, NameLength, DisplayTypeName(DisplayDevice->DisplayType));
    }
    if (!EFI_ERROR(Status)) {
      Status = StrCatAsciiS(Name, NameLength, EfpDigit(DisplayDevice->EfpIndex));
    }
  }
  return Status;
}

EFI_STATUS IsChildOfController(EFI_HANDLE Controller, EFI_HANDLE ChildHandle) {
  if (ChildHandle == NULL) {
    return EFI_UNSUPPORTED;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &Entries, &Count))) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = EFI_UNSUPPORTED;
  for (UINTN Index = 0; Index < Count; Index++) {
    // For an open by a child, the entry's ControllerHandle is the child's handle, not that of the
    // PCI controller. The attribute test rules out entries where the same handle appears for
    // another kind of open.
    if (Entries[Index].ControllerHandle == ChildHandle &&
        (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      Status = EFI_SUCCESS;
      break;
    }
  }
  // The firmware allocates the entry array for the caller, so it is freed whether or not a match
  // was found.
  FreePool(Entries);
  return Status;
}

EFI_STATUS GetGfxChildDevice(EFI_HANDLE ChildHandle, DXE_GFX_CHILD_DEVICE** Child) {
  if (Child == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Child = NULL;
  DXE_GFX_CHILD_DEVICE* Record = NULL;
  // Takes no lasting hold on the protocol: the record stays owned by the child list, and the
  // pointer handed back must not be freed by the caller.
  EFI_STATUS Status = gBS->OpenProtocol(ChildHandle, &gGfxChildDeviceProtocolGuid, (VOID**)&Record, gGopImageHandle,
                                        ChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only a record of ours, on its own handle, is trusted.
  if (Record == NULL || Record->Signature != DXE_GFX_CHILD_DEVICE_SIGNATURE || Record->Handle != ChildHandle) {
    return EFI_UNSUPPORTED;
  }
  *Child = Record;
  return EFI_SUCCESS;
}

EFI_STATUS InstallChildHandleWorker(EFI_HANDLE Controller, DXE_GFX_CHILD_DEVICE* Child) {
  if (Child == NULL || Child->GfxChildInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // From here each step runs only if those before it succeeded, and a failure falls through to the
  // single cleanup at the end. An existing handle enters the chain as EFI_ALREADY_STARTED, which
  // skips every step and the cleanup as well.
  EFI_STATUS Status = Child->Handle != NULL ? EFI_ALREADY_STARTED : BuildChildDevicePath(Controller, Child);
  if (!EFI_ERROR(Status)) {
    Status = BuildChildNameTable(Child);
  }
  if (!EFI_ERROR(Status)) {
    // Child->Handle is NULL here, which makes the firmware create a new handle and store it in the
    // record. The open below needs that handle as its controller handle.
    Status = gBS->InstallMultipleProtocolInterfaces(&Child->Handle, &gEfiDevicePathProtocolGuid, Child->DevicePath,
                                                    &gGfxChildDeviceProtocolGuid, Child, NULL);
  }
  BOOLEAN PciIoOpened = FALSE;
  if (!EFI_ERROR(Status)) {
    // This open makes the handle a child of the controller, and IsChildOfController looks for
    // exactly this entry.
    Status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID**)&Child->PciIo, gGopImageHandle,
                               Child->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    PciIoOpened = (BOOLEAN)!EFI_ERROR(Status);
  }
  BOOLEAN EdidInstalled = FALSE;
  DISPLAY_DEVICE* WithEdid = SingleDisplayWithEdid(Child);
  if (!EFI_ERROR(Status) && WithEdid != NULL) {
    // Only the pointer is published, so the display's EDID buffer must stay allocated and in place
    // for as long as the protocol is installed.
    Child->EdidDiscovered.SizeOfEdid = WithEdid->EdidSize;
    Child->EdidDiscovered.Edid = WithEdid->Edid;
    Status = gBS->InstallMultipleProtocolInterfaces(&Child->Handle, &gEfiEdidDiscoveredProtocolGuid,
                                                    &Child->EdidDiscovered, NULL);
    EdidInstalled = (BOOLEAN)!EFI_ERROR(Status);
  }
  if (EFI_ERROR(Status)) {
    // The status is printed in 32 bits: EFI_UNSUPPORTED, 0x8000000000000003 on a 64-bit platform,
    // appears as 0x80000003.
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InstallChildHandleWorker failed. Error code: 0x%08x]\n", __func__,
           StatusCode32(Status)));
    // A handle found already installed is not ours to take back.
    if (Status != EFI_ALREADY_STARTED) {
      UndoChildHandle(Controller, Child, PciIoOpened, EdidInstalled);
    }
  }
  return Status;
}

VOID StoreActiveDisplaysConfiguration(GFX_CHILD_INFO* GfxChildInfo) {
  if (GfxChildInfo == NULL) {
    return;
  }
  // Empty slots are copied too, so a single-display child also clears what an earlier child left
  // in the second slot.
  for (UINT32 Slot = 0; Slot < GAL_DISPLAY_SLOT_COUNT; Slot++) {
    mCurrentActiveDisplays[Slot] = GfxChildInfo->DisplayDevice[Slot];
  }
  GalStoreAllocatedGfxResources(GfxChildInfo);

  VBT_BLOCK_PTR_TABLE* Vbt = GetVbtBlockPtrTable();
  // The active displays and their resources are already recorded at this point; without a VBT just
  // the current mode stays as it was.
  if (Vbt == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[GetVbtBlockPtrTable failed ]\n", __func__));
    return;
  }
  // Earlier firmware lit the displays at the VBT's boot resolution when it
  // gives one, else at the size this child's mode 0 has.
  mCurrentMode.BitsPerPixel = MODE_BITS_PER_PIXEL;
  // Only the value 1 selects the VBT's resolution. If it is not selected and the child has no
  // modes either, the width and height keep their former values.
  if (VbtBlockRead8(Vbt->pBlock51BootMode, kBlock51Enabled) == 1) {
    mCurrentMode.HActive = VbtBlockRead32(Vbt->pBlock51BootMode, kBlock51Width);
    mCurrentMode.VActive = VbtBlockRead32(Vbt->pBlock51BootMode, kBlock51Height);
  } else if (GfxChildInfo->SupportedModes != NULL && GfxChildInfo->NumberOfModes > 0) {
    mCurrentMode.HActive = GfxChildInfo->SupportedModes[0].HActive;
    mCurrentMode.VActive = GfxChildInfo->SupportedModes[0].VActive;
  }
}

EFI_STATUS InstallLfpSpecificProtocols(DXE_GFX_CHILD_DEVICE* Child) {
  if (Child == NULL || Child->GfxChildInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A child without a built-in panel has neither protocol.
  const DISPLAY_DEVICE* Panel = NULL;
  for (const DISPLAY_DEVICE* DisplayDevice : Child->GfxChildInfo->DisplayDevice) {
    if (DisplayDevice != NULL && DisplayDevice->DeviceClass == DeviceClassLfp) {
      Panel = DisplayDevice;
      break;
    }
  }
  if (Panel == NULL) {
    return EFI_SUCCESS;
  }
  // The self test is the eDP panel's; without it the panel is still usable.
  if (Panel->DisplayType == DisplayTypeEdp) {
    EFI_STATUS BistStatus = InstallDisplayBistProtocol(Child);
    if (EFI_ERROR(BistStatus)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Installation of DisplayBistProtocol failed. Status: %r]\n", __func__,
             BistStatus));
    }
  }
  // Unlike a failed self test, a failure here is returned, and InstallGop passes it on although
  // the GOP is already on the handle.
  EFI_STATUS Status = InstallDisplayBrightnessProtocol(Child);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Installation of DisplayBrightnessProtocol failed. Status: %r]\n", __func__,
           Status));
  }
  return Status;
}

EFI_STATUS InstallGop(DXE_GFX_CHILD_DEVICE* Child) {
  if (Child == NULL || Child->GfxChildInfo == NULL || Child->Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Child->Gop.QueryMode = TavixGopQueryMode;
  Child->Gop.SetMode = TavixGopSetMode;
  Child->Gop.Blt = TavixGopBlt;
  Child->Gop.Mode = NULL;

  // The mode table has to exist before the next two steps: adopting lit displays may take its size
  // from entry 0, and SetMode is asked for mode 0.
  EFI_STATUS Status = BuildSupportedModesTable(Child->GfxChildInfo);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[BuildSupportedModesTable() failed with Status = %r]\n", __func__, Status));
    return Status;
  }
  // Displays left lit by earlier firmware are adopted, so that mode 0 finds
  // them running at their size and leaves the picture alone.
  if ((GfxMmioRead32(DISPLAY_SCRATCH_PAD_REG) & DISPLAY_SCRATCH_PAD_PIPES_MASK) != 0) {
    StoreActiveDisplaysConfiguration(Child->GfxChildInfo);
  }
  Status = SetMode(Child->GfxChildInfo, &Child->Gop.Mode, 0);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[SetMode() failed with Status = %r]\n", __func__, Status));
    return Status;
  }
  // Published only after mode 0 is set, since consumers may be notified and start using the GOP
  // during this very call.
  Status = gBS->InstallMultipleProtocolInterfaces(&Child->Handle, &gGopProtocolGuid, &Child->Gop, NULL);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InstallMultipleProtocolInterfaces() failed with Status = %r]\n", __func__,
           Status));
    return Status;
  }
  Status = InstallLfpSpecificProtocols(Child);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InstallLfpSpecificProtocols() failed with Status = %r]\n", __func__, Status));
    return Status;
  }
  // EDID active mirrors EDID discovered, which the worker installs just for a single display with
  // a valid EDID. Both point to the same buffer. A failure here is logged but does not fail the
  // GOP.
  if (HandleHasProtocol(Child->Handle, &gEfiEdidDiscoveredProtocolGuid)) {
    Child->EdidActive.SizeOfEdid = Child->EdidDiscovered.SizeOfEdid;
    Child->EdidActive.Edid = Child->EdidDiscovered.Edid;
    EFI_STATUS EdidStatus =
        gBS->InstallMultipleProtocolInterfaces(&Child->Handle, &gEfiEdidActiveProtocolGuid, &Child->EdidActive, NULL);
    if (EFI_ERROR(EdidStatus)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InstallMultipleProtocolInterfaces() failed with Status = %r]\n", __func__,
             EdidStatus));
    }
  }
  return Status;
}

EFI_STATUS InstallSingleChildHandle(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  if (IsListEmpty(&mDxeGfxChildDeviceList)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[No child devices found]\n", __func__));
    return EFI_UNSUPPORTED;
  }
  if (RemainingDevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The child whose _ADR node is the first node of the path.
  const UINT16 WantedLength = DevicePathNodeLength(RemainingDevicePath);
  DXE_GFX_CHILD_DEVICE* Found = NULL;
  for (LIST_ENTRY* Link = GetFirstNode(&mDxeGfxChildDeviceList); !IsNull(&mDxeGfxChildDeviceList, Link);
       Link = GetNextNode(&mDxeGfxChildDeviceList, Link)) {
    DXE_GFX_CHILD_DEVICE* Child = DXE_GFX_CHILD_DEVICE_FROM_LINK(Link);
    ACPI_ADR_NODE Node;
    // Comparing the lengths first keeps CompareMem within the 12-byte node. It also means that a
    // path naming one display (8 bytes) does not select a two-display child (12 bytes) that
    // contains it.
    if (Child != NULL && !EFI_ERROR(BuildAcpiAdrNode(Child, &Node)) &&
        DevicePathNodeLength(&Node.Header) == WantedLength &&
        CompareMem(&Node, RemainingDevicePath, WantedLength) == 0) {
      Found = Child;
      break;
    }
  }
  if (Found == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Returning unsupported from install single child handle!!]\n", __func__));
    return EFI_UNSUPPORTED;
  }

  // Three cases follow: a child with handle and GOP is done, one without a handle gets it first,
  // and one with just a handle goes straight on to taking over the GOP.
  const BOOLEAN Installed = IsInstalledChild(Controller, Found);
  if (Installed && Found == mActiveGopChild) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Device is already installed]\n", __func__));
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (!Installed) {
    Status = InstallChildHandleWorker(Controller, Found);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InstallSingleChildHandle failed. Error code: %r]\n", __func__, Status));
      return Status;
    }
  }
  // Only one child carries the GOP: it moves here, unless the child that has
  // it cannot give it up (a console that will not let go of it).
  if (mActiveGopChild != NULL && mActiveGopChild != Found) {
    // The new child's handle already exists by now. If the old child keeps its GOP, that handle
    // stays installed without one and mActiveGopChild still names the old child.
    Status = UninstallChildProtocols(mActiveGopChild);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InstallSingleChildHandle failed. Error code: %r]\n", __func__, Status));
      return Status;
    }
    // Cleared before the new installation, so that if InstallGop fails no child is recorded as
    // active and a later InstallAllChildHandles tries the GOP again.
    mActiveGopChild = NULL;
  }
  Status = InstallGop(Found);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InstallSingleChildHandle failed. Error code: %r]\n", __func__, Status));
    return Status;
  }
  mActiveGopChild = Found;
  return EFI_SUCCESS;
}

EFI_STATUS InstallAllChildHandles(EFI_HANDLE Controller) {
  // No displays is a success here, whereas InstallSingleChildHandle, asked for one particular
  // child, reports it as unsupported.
  if (IsListEmpty(&mDxeGfxChildDeviceList)) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[No child devices found]\n", __func__));
    return EFI_SUCCESS;
  }
  for (LIST_ENTRY* Link = GetFirstNode(&mDxeGfxChildDeviceList); !IsNull(&mDxeGfxChildDeviceList, Link);
       Link = GetNextNode(&mDxeGfxChildDeviceList, Link)) {
    DXE_GFX_CHILD_DEVICE* Child = DXE_GFX_CHILD_DEVICE_FROM_LINK(Link);
    // A child that fails here is retried by the next Start or hot-plug.
    if (Child != NULL && !IsInstalledChild(Controller, Child)) {
      InstallChildHandleWorker(Controller, Child);
    }
  }
  DXE_GFX_CHILD_DEVICE* First = FirstChild();
  // The loop drops the worker's results, so the outcome is judged by the first child alone:
  // another child's failure does not reach the caller, but without the first child there is no
  // candidate for the GOP.
  EFI_STATUS Status =
      First != NULL && First->Handle != NULL ? IsChildOfController(Controller, First->Handle) : EFI_UNSUPPORTED;
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InstallAllChildHandles failed with error code: %r]\n", __func__, Status));
    return Status;
  }
  // A child that already has the GOP keeps it, even if it is not the first in the list.
  if (mActiveGopChild == NULL) {
    Status = InstallGop(First);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InstallAllChildHandles failed with error code: %r]\n", __func__, Status));
      return Status;
    }
    mActiveGopChild = First;
  }
  return EFI_SUCCESS;
}

EFI_STATUS UninstallChildProtocols(DXE_GFX_CHILD_DEVICE* Child) {
  if (Child == NULL || Child->GfxChildInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The displays go dark with the GOP; the child may not be shown again by
  // another child's mode set.
  SetMode(Child->GfxChildInfo, &Child->Gop.Mode, MODE_NUMBER_DISPLAYS_OFF);
  GFX_CHILD_INFO* Info = Child->GfxChildInfo;
  if (Info->SupportedModes != NULL) {
    FreePool(Info->SupportedModes);
    // Cleared because UninstallChildHandle frees any table it still finds and would otherwise free
    // this one twice.
    Info->SupportedModes = NULL;
  }
  Info->NumberOfModes = 0;

  // A GOP that stays (a console will not let go of it) keeps EDID active with
  // it, and the failure is what the caller hears.
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(Child->Handle, &gGopProtocolGuid, &Child->Gop, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (HandleHasProtocol(Child->Handle, &gEfiEdidActiveProtocolGuid)) {
    Status =
        gBS->UninstallMultipleProtocolInterfaces(Child->Handle, &gEfiEdidActiveProtocolGuid, &Child->EdidActive, NULL);
  }
  // The panel's protocols go with the GOP.
  EFI_STATUS PanelStatus = UninstallDisplayBistProtocol(Child);
  // Both panel protocols are removed even if an earlier step failed, and the latest error is the
  // one returned: a BIST error survives a successful brightness removal but is replaced by a
  // brightness error.
  Status = EFI_ERROR(PanelStatus) ? PanelStatus : Status;
  PanelStatus = UninstallDisplayBrightnessProtocol(Child);
  Status = EFI_ERROR(PanelStatus) ? PanelStatus : Status;
  return Status;
}

EFI_STATUS UninstallChildHandle(EFI_HANDLE Controller, EFI_HANDLE ChildHandle) {
  DXE_GFX_CHILD_DEVICE* Child = NULL;
  EFI_STATUS Status = GetGfxChildDevice(ChildHandle, &Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Closed while the child handle is sure to exist. Each failure further down leads to the reopen
  // near the end.
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, gGopImageHandle, ChildHandle);

  // The GOP first: while a console holds it the handle keeps everything else,
  // so the child stays whole and can be stopped later.
  EFI_STATUS Failure = EFI_SUCCESS;
  // The handle is asked rather than mActiveGopChild, because InstallGop can fail after the GOP was
  // installed, and then the pointer was never set.
  if (HandleHasProtocol(ChildHandle, &gGopProtocolGuid)) {
    Status = UninstallChildProtocols(Child);
    if (EFI_ERROR(Status)) {
      Failure = Status;
    } else if (mActiveGopChild == Child) {
      mActiveGopChild = NULL;
    }
  }
  // From here on the first failure stops the removal; the remaining steps are skipped and Failure
  // carries that status to the caller.
  if (!EFI_ERROR(Failure) && HandleHasProtocol(ChildHandle, &gEfiEdidDiscoveredProtocolGuid)) {
    Status = gBS->UninstallMultipleProtocolInterfaces(ChildHandle, &gEfiEdidDiscoveredProtocolGuid,
                                                      &Child->EdidDiscovered, NULL);
    Failure = EFI_ERROR(Status) ? Status : Failure;
  }
  // The panel's protocols left behind by a GOP installation that failed.
  if (!EFI_ERROR(Failure)) {
    Status = UninstallDisplayBistProtocol(Child);
    Failure = EFI_ERROR(Status) ? Status : Failure;
  }
  if (!EFI_ERROR(Failure)) {
    Status = UninstallDisplayBrightnessProtocol(Child);
    Failure = EFI_ERROR(Status) ? Status : Failure;
  }
  if (!EFI_ERROR(Failure)) {
    // The interface pointers must be the ones given at installation, so the device path may not be
    // rebuilt or freed before this call.
    Status = gBS->UninstallMultipleProtocolInterfaces(ChildHandle, &gEfiDevicePathProtocolGuid, Child->DevicePath,
                                                      &gGfxChildDeviceProtocolGuid, Child, NULL);
    Failure = EFI_ERROR(Status) ? Status : Failure;
  }
  if (EFI_ERROR(Failure)) {
    // Restores the parent link closed at the start, so that IsChildOfController still recognizes
    // the child and a later stop can find it.
    gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID**)&Child->PciIo, gGopImageHandle, ChildHandle,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Failure;
  }

  // The path and name may be freed only now that the handle no longer publishes the device path.
  FreeChildHandleParts(Child);
  // A table built for a GOP that never got installed goes with the handle.
  if (Child->GfxChildInfo->SupportedModes != NULL) {
    FreePool(Child->GfxChildInfo->SupportedModes);
    Child->GfxChildInfo->SupportedModes = NULL;
    Child->GfxChildInfo->NumberOfModes = 0;
  }
  Child->PciIo = NULL;
  // A NULL handle marks the record as not installed: the worker accepts it again and the firmware
  // then creates a fresh handle.
  Child->Handle = NULL;
  return EFI_SUCCESS;
}
