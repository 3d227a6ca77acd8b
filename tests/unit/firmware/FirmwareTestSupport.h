// A small UEFI bus/device driver written against the boot-services table, and
// test protocols, for the firmware emulator's tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/firmware/Firmware.h"
#include "uefi/Protocol/DriverBinding.h"

namespace fwtest {

inline constexpr EFI_GUID kBusIoGuid = {0x1111AAAA, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kChildIoGuid = {0x2222BBBB, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kMarkerGuid = {0x3333CCCC, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// A driver that opens `consumes` on a controller BY_DRIVER, optionally creates
// children (each with kChildIoGuid, each opening the controller's protocol
// BY_CHILD_CONTROLLER) and undoes all of it in Stop, as a bus driver does.
struct FakeDriver {
  EFI_DRIVER_BINDING_PROTOCOL binding;  // first, so This leads back here
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_GUID consumes = kBusIoGuid;
  int childrenPerStart = 0;
  EFI_STATUS startStatus = EFI_SUCCESS;
  EFI_STATUS stopStatus = EFI_SUCCESS;
  bool closeOnStop = true;
  std::vector<EFI_HANDLE> children;
  int childInterface = 0;

  EFI_HANDLE Handle() const { return binding.DriverBindingHandle; }
};

inline FakeDriver* Self(EFI_DRIVER_BINDING_PROTOCOL* This) { return reinterpret_cast<FakeDriver*>(This); }

// Opens the consumed protocol on Controller BY_DRIVER, as Supported and Start
// both do.
inline EFI_STATUS OpenConsumed(FakeDriver* d, EFI_HANDLE Controller) {
  VOID* iface = nullptr;
  return d->bs->OpenProtocol(Controller, &d->consumes, &iface, d->Handle(), Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
}

inline EFI_STATUS EFIAPI FakeSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL*) {
  FakeDriver* d = Self(This);
  EFI_STATUS status = OpenConsumed(d, Controller);
  if (EFI_ERROR(status)) {
    return status;
  }
  d->bs->CloseProtocol(Controller, &d->consumes, d->Handle(), Controller);
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FakeStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL*) {
  FakeDriver* d = Self(This);
  EFI_STATUS status = OpenConsumed(d, Controller);
  if (EFI_ERROR(status)) {
    return status;
  }
  if (EFI_ERROR(d->startStatus)) {
    d->bs->CloseProtocol(Controller, &d->consumes, d->Handle(), Controller);
    return d->startStatus;
  }
  for (int index = 0; index < d->childrenPerStart; index++) {
    EFI_HANDLE child = nullptr;
    VOID* iface = nullptr;
    d->bs->InstallProtocolInterface(&child, &kChildIoGuid, EFI_NATIVE_INTERFACE, &d->childInterface);
    d->bs->OpenProtocol(Controller, &d->consumes, &iface, d->Handle(), child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    sim::Firmware& fw = sim::Firmware::Active();
    fw.SetHandleName(child, fw.HandleName(Controller) + ".child" + std::to_string(d->children.size()));
    d->children.push_back(child);
  }
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FakeStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                  EFI_HANDLE* ChildHandleBuffer) {
  FakeDriver* d = Self(This);
  if (EFI_ERROR(d->stopStatus)) {
    return d->stopStatus;
  }
  if (NumberOfChildren == 0) {
    if (d->closeOnStop) {
      d->bs->CloseProtocol(Controller, &d->consumes, d->Handle(), Controller);
    }
    return EFI_SUCCESS;
  }
  for (UINTN index = 0; index < NumberOfChildren; index++) {
    EFI_HANDLE child = ChildHandleBuffer[index];
    d->bs->CloseProtocol(Controller, &d->consumes, d->Handle(), child);
    d->bs->UninstallProtocolInterface(child, &kChildIoGuid, &d->childInterface);
    std::erase(d->children, child);
  }
  return EFI_SUCCESS;
}

// Installs the driver's binding on a new handle named `name`.
inline void InstallFakeDriver(sim::Firmware& fw, FakeDriver& d, const std::string& name, UINT32 version,
                              const EFI_GUID& consumes) {
  d.bs = fw.BootServices();
  d.consumes = consumes;
  EFI_HANDLE handle = fw.CreateHandle(name);
  d.binding = {FakeSupported, FakeStart, FakeStop, version, handle, handle};
  fw.InstallProtocol(&handle, gEfiDriverBindingProtocolGuid, &d.binding);
}

// A handle carrying one marker protocol, usable as agent or controller.
inline EFI_HANDLE MakeHandle(sim::Firmware& fw, const std::string& name, void* iface = nullptr) {
  EFI_HANDLE handle = fw.CreateHandle(name);
  fw.InstallProtocol(&handle, kMarkerGuid, iface);
  return handle;
}

// Names of the handles that exist now, to print calls after some are gone.
inline std::map<EFI_HANDLE, std::string> NamesNow(const sim::Firmware& fw) {
  std::map<EFI_HANDLE, std::string> names;
  for (EFI_HANDLE handle : fw.AllHandles()) {
    names[handle] = fw.HandleName(handle);
  }
  return names;
}

// The calls as "Operation Driver Controller [children]" for compact checks.
inline std::vector<std::string> CallText(const sim::Firmware& fw, std::map<EFI_HANDLE, std::string> names = {}) {
  auto name = [&](EFI_HANDLE handle) { return names.count(handle) != 0 ? names[handle] : fw.HandleName(handle); };
  std::vector<std::string> lines;
  for (const sim::DriverModelCall& call : fw.DriverModelCalls()) {
    std::string line = call.operation + " " + name(call.driver) + " " + name(call.controller);
    for (EFI_HANDLE child : call.children) {
      line += " " + name(child);
    }
    if (EFI_ERROR(call.status)) {
      line += " -> error";
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace fwtest
