/*
 * Ties the driver to the UEFI driver model. The entry point publishes the binding, name and record
 * protocols on the image handle; Supported then probes a controller and leaves it as it found it.
 * Start runs its worker at TPL_NOTIFY: the first call for a controller brings up the whole stack,
 * and a repeated call goes straight to installing children. Stop is called for the children first
 * and then with none, which tears the stack down in an order that ends polling before anything is
 * freed. Unload disconnects the driver from all handles, removes what a failed Stop left behind
 * and withdraws the protocols.
 */
#include "driver/TavixGopDriver.h"

#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "base/ModuleState.h"
#include "base/PrintLib.h"
#include "base/UefiLib.h"
#include "driver/BuildSettings.h"
#include "driver/ChildDevice.h"
#include "driver/ComponentName.h"
#include "driver/DisplayManager.h"
#include "driver/HotPlug.h"
#include "driver/ModeManager.h"
#include "driver/NativeAux.h"
#include "driver/PlatformPolicy.h"
#include "driver/VbtManager.h"
#include "gal/core/GalInit.h"
#include "gal/core/GfxMmio.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/PciIo.h"

// The agent handle under which Supported, Start and Stop open and close protocols. It is set at
// the end of the entry point and equals the image handle.
MODULE_STATE constinit EFI_HANDLE gGopImageHandle = NULL;
// Set anew by each Start that gets PCI I/O open or finds it already held, and cleared when Stop
// runs without children.
MODULE_STATE constinit BOOLEAN mDriverAlreadyStarted = FALSE;

// Not constant: the entry point fills in the version and both handles before the binding is
// installed.
MODULE_STATE constinit EFI_DRIVER_BINDING_PROTOCOL gTavixGopDriverBinding = {
    TavixGopDriverBindingSupported, TavixGopDriverBindingStart, TavixGopDriverBindingStop, 0, NULL, NULL};

namespace {

// PCI configuration header fields checked by Supported.
constexpr UINTN kPciHeaderDwords = 16;
constexpr UINT8 kPciClassDisplay = 0x03;
constexpr UINT8 kPciSubClassVga = 0x00;
constexpr UINT8 kPciProgIfVga = 0x00;
// I/O, memory and bus-master decoding.
constexpr UINT64 kGfxDeviceAttributes =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

// Packs the three decimal settings into one number that orders by major, then minor, then build.
// Major 3, minor 2 and build 300 give 0x0302012C. A part too large for its field loses its high
// bits, so a major of 256 would count as 0.
UINT32 DriverBindingVersion(VOID) {
  UINTN Major = AsciiStrDecimalToUintn(mVersionMajorSetting);
  UINTN Minor = AsciiStrDecimalToUintn(mVersionMinorSetting);
  UINTN Build = AsciiStrDecimalToUintn(mVersionBuildSetting);
  return (UINT32)(((Major & 0xFF) << 24) | ((Minor & 0xFF) << 16) | (Build & 0xFFFF));
}

// Both fields are needed: other ACPI nodes, such as a _HID node, share the type and differ only in
// the subtype.
BOOLEAN IsAcpiAdrNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return (BOOLEAN)(Node->Type == ACPI_DEVICE_PATH && Node->SubType == ACPI_ADR_DP);
}

BOOLEAN IsSupportedDeviceId(UINT16 DeviceId) {
  for (UINTN Index = 0; Index < mSupportedDeviceIdCount; Index++) {
    if (mSupportedDeviceIds[Index] == DeviceId) {
      return TRUE;
    }
  }
  return FALSE;
}

// Header must hold at least the first 12 bytes of configuration space. The IDs are little-endian,
// so bytes 0x34 0x12 read as 0x1234. The class code sits at 0x09 to 0x0B with the base class last,
// and a display controller whose subclass is not VGA is refused even if its device ID is listed.
BOOLEAN IsSupportedGraphicsDevice(const UINT8* Header) {
  UINT16 VendorId = (UINT16)(Header[0x00] | (Header[0x01] << 8));
  UINT16 DeviceId = (UINT16)(Header[0x02] | (Header[0x03] << 8));
  return (BOOLEAN)(VendorId == mGfxVendorId && Header[0x0B] == kPciClassDisplay && Header[0x0A] == kPciSubClassVga &&
                   Header[0x09] == kPciProgIfVga && IsSupportedDeviceId(DeviceId));
}

VOID PrintRemainingDevicePath(const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  if (RemainingDevicePath == NULL) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[RemainingDevicePath = NULL]\n", __func__));
    return;
  }
  // The whole node goes on one line.
  CHAR8 Line[DEBUG_MAX_LINE];
  // Length counts the characters without the terminator, so the next print starts on the
  // terminator and overwrites it.
  UINTN Length = AsciiSPrint(Line, sizeof(Line), "[INFO]:[%a()]:[RemainingDevicePath = ", __func__);
  const UINT8* Bytes = (const UINT8*)RemainingDevicePath;
  // The length comes from the node's own header, so only the first node of the path is dumped. An
  // end node shows as 7fff0400: type, subtype and the two-byte length 4.
  UINT16 NodeLength = DevicePathNodeLength(RemainingDevicePath);
  // The second condition keeps the remaining size from wrapping below zero; a node too long for
  // the line is cut off.
  for (UINTN Index = 0; Index < NodeLength && Length < sizeof(Line); Index++) {
    Length += AsciiSPrint(Line + Length, sizeof(Line) - Length, "%02x", Bytes[Index]);
  }
  DEBUG((DEBUG_INFO, "%a]\n", Line));
}

}  // namespace

EFI_STATUS TavixGopDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Tavix Gop Driver EntryPoint]\n", __func__));

  // Settled before the binding is published, because the Start worker decides by it whether a path
  // selects a single child.
  SimulationMode = SimulationModeFromSetting(mSimulationSetting);
  if (SimulationMode != 0) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Simulation mode is enabled.]\n", __func__));
  } else {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Simulation mode is disabled.]\n", __func__));
  }

  BuildDriverNameString();
  SetupComponentNameStrings();
  // The firmware compares binding versions when it chooses which driver to try first, so the
  // number has to be in place before the install below.
  gTavixGopDriverBinding.Version = DriverBindingVersion();

  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID**)&LoadedImage, ImageHandle,
                                        ImageHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LoadedImage->Unload = TavixGopDriverUnload;

  gTavixGopDriverBinding.ImageHandle = ImageHandle;
  // Starting from the image handle puts the protocols on that handle instead of a new one; unload
  // relies on this when it removes them from ImageHandle.
  gTavixGopDriverBinding.DriverBindingHandle = ImageHandle;
  gBS->InstallMultipleProtocolInterfaces(&gTavixGopDriverBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
                                         &gTavixGopDriverBinding, &gEfiComponentName2ProtocolGuid,
                                         &gTavixGopComponentName2, NULL);

  gBS->InstallMultipleProtocolInterfaces(&gTavixGopDriverBinding.DriverBindingHandle, &gGopDriverRecordProtocolGuid,
                                         &gTavixGopDriverRecord, NULL);
  Status =
      gBS->InstallMultipleProtocolInterfaces(&gTavixGopDriverBinding.DriverBindingHandle,
                                             &gComponentNameVersionProtocolGuid, &gTavixGopComponentNameVersion, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  gGopImageHandle = gTavixGopDriverBinding.DriverBindingHandle;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[TavixGopDriverEntryPoint() exited with %r]\n", __func__, Status));
  return Status;
}

EFI_STATUS EFIAPI TavixGopDriverBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                                 EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  // Accepted are no path, an end node, or an ACPI _ADR node naming a display. The test comes
  // before any protocol is opened, so a refusal has nothing to release.
  if (RemainingDevicePath != NULL && !IsDevicePathEndNode(RemainingDevicePath) && !IsAcpiAdrNode(RemainingDevicePath)) {
    return EFI_UNSUPPORTED;
  }

  EFI_DEVICE_PATH_PROTOCOL* DevicePath = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID**)&DevicePath, gGopImageHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // This status means that this driver already holds the device path on this controller. The probe
  // opened nothing new, so there is nothing to close, and the PCI checks were passed before the
  // first Start.
  if (Status == EFI_ALREADY_STARTED) {
    // Start is asked again so it can add a further child.
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Supported Already Started]\n", __func__));
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The open was only a probe for another driver's claim. It is released at once, since Supported
  // must not keep hold of a controller it merely examines.
  gBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, gGopImageHandle, Controller);

  EFI_PCI_IO_PROTOCOL* PciIo = NULL;
  Status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID**)&PciIo, gGopImageHandle, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT32 Header[kPciHeaderDwords];
  // Sixteen dwords are the 64 bytes of the standard header, which the check below then views as
  // bytes.
  Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, kPciHeaderDwords, Header);
  if (EFI_ERROR(Status)) {
    gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, gGopImageHandle, Controller);
    return Status;
  }

  Status = EFI_UNSUPPORTED;
  if (IsSupportedGraphicsDevice((const UINT8*)Header)) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Supported Device ID Found]\n", __func__));
    Status = EFI_SUCCESS;
  }
  // Reached for a match and a mismatch alike; the failed read above closes PCI I/O itself. Start
  // can therefore open it BY_DRIVER again.
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, gGopImageHandle, Controller);
  return Status;
}

EFI_STATUS EFIAPI TavixGopDriverBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[GOP Driver Start() called.]\n", __func__));
  // Nothing may interrupt the bring-up: the hot-plug poll runs at a lower level.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Raised the task privilege level to TPL_NOTIFY.]\n", __func__));

  // The worker returns from several places. Keeping the raise and restore out here means that none
  // of them can leave the level raised.
  EFI_STATUS Status = TavixGopDriverBindingStartWorker(This, Controller, RemainingDevicePath);

  gBS->RestoreTPL(OldTpl);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Restored the task privilege level to original level.]\n", __func__));
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[TavixGopDriverBindingStartWorker() has failed.]\n", __func__));
  } else {
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[TavixGopDriverBindingStartWorker() call completed successfully.]\n", __func__));
  }
  return Status;
}

namespace {

// The bring-up is a part of the Start worker and logs under its name.
constexpr CHAR8 kStartWorkerName[] = "TavixGopDriverBindingStartWorker";

// The first Start for a controller brings up the whole stack, in this order;
// the first failing step ends Start.
EFI_STATUS FirstStartBringUp(EFI_HANDLE Controller, EFI_PCI_IO_PROTOCOL* PciIo, BOOLEAN* DevicePathOpened) {
  // Decoding is switched on first because the later steps work with the device, which does not
  // answer register accesses while memory decoding is off.
  EFI_STATUS Status = PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, kGfxDeviceAttributes, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_DEVICE_PATH_PROTOCOL* DevicePath = NULL;
  Status = gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID**)&DevicePath, gGopImageHandle, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  // *DevicePathOpened is still FALSE here, so the worker's cleanup does not close a device path
  // that this call never obtained.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *DevicePathOpened = TRUE;

  Status = PlatformPolicyInit();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[PlatformPolicyInit() failed]\n", kStartWorkerName));
    return Status;
  }

  // Follows the policy lookup because the platform's policy protocol supplies the VBT location.
  Status = InitializeVbtManager();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InitializeVbtManager() failed]\n", kStartWorkerName));
    return Status;
  }

  // The lid and dock state only refine later choices; Start goes on without them.
  InitializePlatformParams();

  // The last step that can end Start. The hot-plug handler and native AUX come after it, so the
  // error path has no timer or published protocol to take back.
  Status = InitializeGal();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InitializeGal() failed]\n", kStartWorkerName));
    return Status;
  }

  InitializeDisplayManager();

  // Polling and native AUX are extras: Start goes on without them.
  InstallGfxHotPlugHandler(Controller);
  // Other software can call the AUX members as soon as they are published, so this waits until the
  // GAL is initialised.
  InstallNativeAuxProtocol(Controller);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS TavixGopDriverBindingStartWorker(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                            EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  PrintRemainingDevicePath(RemainingDevicePath);

  EFI_PCI_IO_PROTOCOL* PciIo = NULL;
  // Declared ahead of the first goto: C++ does not allow a jump to ErrorExit past an initialised
  // variable.
  BOOLEAN DevicePathOpened = FALSE;
  // The result of this open tells a first Start from a repeated one. EFI_SUCCESS means the driver
  // has just taken the controller; EFI_ALREADY_STARTED means it held it before, and the bring-up
  // is skipped.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID**)&PciIo, gGopImageHandle, Controller,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Status is not EFI_SUCCESS and already stared with %r]\n", __func__, Status));
    // With no usable PCI I/O, NULL makes the cleanup leave the decoding attributes alone.
    PciIo = NULL;
    goto ErrorExit;
  }
  if (Status == EFI_SUCCESS) {
    mDriverAlreadyStarted = FALSE;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Driver is starting for the first time]\n", __func__));
  } else {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Driver already started with %r status]\n", __func__, Status));
    mDriverAlreadyStarted = TRUE;
  }

  if (!mDriverAlreadyStarted) {
    Status = FirstStartBringUp(Controller, PciIo, &DevicePathOpened);
    if (EFI_ERROR(Status)) {
      goto ErrorExit;
    }
  }

  // An end node asks for the controller alone, without children.
  if (RemainingDevicePath != NULL && IsDevicePathEndNode(RemainingDevicePath)) {
    // The controller stays brought up, so a later Start finds it already started and only adds
    // children.
    return EFI_SUCCESS;
  }
  // On hardware a path names the one child to show; the simulated platform
  // always gets every child.
  if (SimulationMode == 0 && RemainingDevicePath != NULL) {
    return InstallSingleChildHandle(Controller, RemainingDevicePath);
  }
  return InstallAllChildHandles(Controller);

// Reached when PCI I/O could not be opened or the first bring-up failed. A repeated Start does not
// come here, so it cannot switch off a device that is already in use.
ErrorExit:
  if (PciIo != NULL) {
    PciIo->Attributes(PciIo, EfiPciIoAttributeOperationDisable, kGfxDeviceAttributes, NULL);
  }
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  // The device path is closed only if this call opened it.
  if (DevicePathOpened) {
    gBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);
  }
  return Status;
}

EFI_STATUS EFIAPI TavixGopDriverBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                            UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer) {
  // The firmware stops a bus driver's children first and calls again with a count of zero once
  // they are gone. This branch leaves the controller's own state untouched.
  if (NumberOfChildren > 0) {
    // Every child is tried; the last failure is reported.
    EFI_STATUS Result = EFI_SUCCESS;
    for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
      EFI_STATUS Status = UninstallChildHandle(Controller, ChildHandleBuffer[Index]);
      if (EFI_ERROR(Status)) {
        // If the second of three children fails, the third is still tried, and the second's status
        // is returned unless the third fails too.
        Result = Status;
      }
    }
    return Result;
  }

  mDriverAlreadyStarted = FALSE;

  // No poll may run on what is freed below.
  if (mHotplugHandlerInstalled) {
    UninstallGfxHotPlugHandler();
  }
  // The result is not needed: after a failure mNativeAuxInstalled stays TRUE and unload tries once
  // more.
  UninstallNativeAuxProtocol(Controller);

  // A later Start enumerates again from a freshly obtained VBT. The children
  // are gone by now; their records go with the lists.
  FreeAllDisplays();
  // The record it pointed to went with the display lists. The GOP members compare against this
  // pointer, and with NULL they refuse any instance.
  mActiveGopChild = NULL;
  FreeGopModeRecord();
  ResetVbtManager();

  EFI_PCI_IO_PROTOCOL* PciIo = NULL;
  // PCI I/O has been held BY_DRIVER since Start, so another such open would only report
  // EFI_ALREADY_STARTED. GET_PROTOCOL fetches the interface without adding a claim that has to be
  // closed.
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID**)&PciIo, gGopImageHandle, Controller,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    PciIo->Attributes(PciIo, EfiPciIoAttributeOperationDisable, kGfxDeviceAttributes, NULL);
  }
  // The claims are given up last, after the final use of PciIo, because another driver may take
  // the controller from here on.
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, gGopImageHandle, Controller);
  gBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, gGopImageHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TavixGopDriverUnload(EFI_HANDLE ImageHandle) {
  UINTN HandleCount = 0;
  EFI_HANDLE* Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    // Nothing has been changed yet, so the driver stays fully in place when the handles cannot be
    // listed.
    return Status;
  }
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    // The driver keeps no list of its controllers, so it asks for all handles. On a handle it does
    // not manage the call has no effect, which is why the results are not looked at.
    gBS->DisconnectController(Handles[Index], ImageHandle, NULL);
  }
  // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free.
  FreePool(Handles);
  // A controller that could not be stopped must not keep a timer or a
  // protocol that lead into this image once it is gone.
  if (mHotplugHandlerInstalled) {
    UninstallGfxHotPlugHandler();
  }
  // A completed Stop has cleared the flag, so this acts only on an instance left behind, using the
  // controller recorded at install.
  if (mNativeAuxInstalled) {
    UninstallNativeAuxProtocol(mNativeAuxController);
  }

  // Removes in one call what the entry point installed in three. The service is all or nothing: if
  // one interface cannot be removed, those already taken off are put back and the error keeps the
  // image loaded.
  return gBS->UninstallMultipleProtocolInterfaces(
      ImageHandle, &gEfiDriverBindingProtocolGuid, &gTavixGopDriverBinding, &gEfiComponentName2ProtocolGuid,
      &gTavixGopComponentName2, &gGopDriverRecordProtocolGuid, &gTavixGopDriverRecord,
      &gComponentNameVersionProtocolGuid, &gTavixGopComponentNameVersion, NULL);
}
