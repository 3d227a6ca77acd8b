// The driver model (ConnectController, DisconnectController) and images.
#include <algorithm>

#include "sim/firmware/Firmware.h"
#include "sim/firmware/FirmwareInternal.h"
#include "uefi/Protocol/DriverBinding.h"

namespace sim {
namespace {

// A driver-image list without its NULL terminator is cut here.
constexpr size_t kMaxDriverImageHandles = 256;
// Children of children of ...: deeper than any real device tree.
constexpr int kMaxConnectDepth = 32;

bool Contains(const std::vector<EFI_HANDLE>& handles, EFI_HANDLE handle) {
  return std::find(handles.begin(), handles.end(), handle) != handles.end();
}

}  // namespace

// Adds a record to the call log and returns its index, not a reference: the driver being called
// may itself connect or disconnect controllers, which appends more records and can move the
// vector's storage. The caller writes the real status through the index afterwards, so a record
// that still says EFI_NOT_READY belongs to a call that has not returned.
size_t Firmware::BeginCall(const char* operation, EFI_HANDLE driver, EFI_HANDLE controller) {
  driverModelCalls_.push_back({operation, driver, controller, EFI_NOT_READY, {}});
  return driverModelCalls_.size() - 1;
}

// Drivers named by the caller come first, in the caller's order; then every
// other driver, highest Version first (equal versions in install order).
std::vector<EFI_HANDLE> Firmware::SortedDriverBindings(EFI_HANDLE* driverImageHandles) const {
  std::vector<EFI_HANDLE> all = HandlesWith(gEfiDriverBindingProtocolGuid);
  auto binding = [this](EFI_HANDLE handle) {
    return static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(InterfaceOn(handle, gEfiDriverBindingProtocolGuid));
  };
  std::vector<EFI_HANDLE> sorted;
  // A null list skips this loop, leaving pure version order. The bound is tested before each read,
  // so at most 256 entries are looked at.
  for (size_t index = 0; driverImageHandles != nullptr && index < kMaxDriverImageHandles; index++) {
    EFI_HANDLE wanted = driverImageHandles[index];
    if (wanted == nullptr) {
      break;
    }
    for (EFI_HANDLE handle : all) {
      // A caller may name either the binding handle or the image that owns it. One image can own
      // several bindings, and all of them are taken; Contains keeps a driver that is named twice
      // from being listed twice.
      if ((handle == wanted || binding(handle)->ImageHandle == wanted) && !Contains(sorted, handle)) {
        sorted.push_back(handle);
      }
    }
  }
  // Sorting happens after the named drivers were picked, so it orders only the rest. With versions
  // 0x10, 0x20, 0x10 in install order the result is the second, first, third; a plain sort could
  // swap the two equal ones.
  std::stable_sort(all.begin(), all.end(),
                   [&binding](EFI_HANDLE a, EFI_HANDLE b) { return binding(a)->Version > binding(b)->Version; });
  for (EFI_HANDLE handle : all) {
    if (!Contains(sorted, handle)) {
      sorted.push_back(handle);
    }
  }
  return sorted;
}

// The handles that opened a protocol of controller BY_CHILD_CONTROLLER (for
// agent only, when given), each once, in record order.
std::vector<EFI_HANDLE> Firmware::ChildrenOf(EFI_HANDLE controller, EFI_HANDLE agent) const {
  std::vector<EFI_HANDLE> children;
  const HandleRecord* record = FindHandle(controller);
  if (record == nullptr) {
    return children;
  }
  for (const ProtocolEntry& protocol : record->protocols) {
    for (const OpenRecord& open : protocol.opens) {
      // In such a record open.controller is the child, not the controller the protocol sits on. A
      // driver can open several protocols for the same child, hence the duplicate check.
      if ((open.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 && (agent == nullptr || open.agent == agent) &&
          !Contains(children, open.controller)) {
        children.push_back(open.controller);
      }
    }
  }
  return children;
}

EFI_STATUS Firmware::ConnectController(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive) {
  return ConnectControllerWith(controller, nullptr, remaining, recursive);
}

// The TPL is checked once here, at the public entry. Recursion into children goes through
// ConnectInternal and does not repeat it.
EFI_STATUS Firmware::ConnectControllerWith(EFI_HANDLE controller, EFI_HANDLE* driverImageHandles,
                                           EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive) {
  CheckTplAtMost(TPL_CALLBACK, "ConnectController");
  return ConnectInternal(controller, driverImageHandles, remaining, recursive);
}

EFI_STATUS Firmware::ConnectInternal(EFI_HANDLE controller, EFI_HANDLE* driverImageHandles,
                                     EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive) {
  if (!IsValidHandle(controller)) {
    return EFI_INVALID_PARAMETER;
  }
  // connectDepth_ is a member, so it also counts a driver's Start that connects further
  // controllers, not just the recursion below. Depths 0 to 31 are allowed and the next level is
  // refused. The return comes before the increment, which keeps the counter balanced.
  if (connectDepth_ >= kMaxConnectDepth) {
    CallerError("ConnectController nested deeper than " + std::to_string(kMaxConnectDepth) + " at " +
                HandleName(controller) + " (a child that is its own ancestor?)");
    return EFI_ABORTED;
  }
  connectDepth_++;
  EFI_STATUS status = ConnectSingleController(controller, driverImageHandles, remaining);
  if (recursive) {
    // ChildrenOf is called after the drivers have started, because starting a bus driver is what
    // creates the children. It returns its own vector, so changes to the open records during the
    // loop do not disturb it.
    for (EFI_HANDLE child : ChildrenOf(controller, nullptr)) {
      // Connecting one child can remove a later one from the list. The driver list and remaining
      // path apply to the top controller only, and a child's failure does not change the status
      // returned for it.
      if (IsValidHandle(child)) {
        ConnectInternal(child, nullptr, nullptr, true);
      }
    }
  }
  connectDepth_--;
  return status;
}

// Offers the controller to the drivers in order; after every driver that
// accepts it (Supported succeeds, then Start is called) the offer starts over
// with the drivers not yet started, until none accepts.
EFI_STATUS Firmware::ConnectSingleController(EFI_HANDLE controller, EFI_HANDLE* driverImageHandles,
                                             EFI_DEVICE_PATH_PROTOCOL* remaining) {
  // The list is taken once, so a driver installed by another driver's Start is not offered the
  // controller during this call.
  std::vector<EFI_HANDLE> drivers = SortedDriverBindings(driverImageHandles);
  std::vector<bool> started(drivers.size(), false);
  bool oneStarted = false;
  bool driverFound;
  do {
    driverFound = false;
    // Leaving the loop at the first acceptance makes the next round begin again at the
    // highest-priority driver, which may now accept what it refused before. Each further round
    // needs one more driver marked as started, so the rounds come to an end. The handle is checked
    // each time because a Start may remove the controller.
    for (size_t index = 0; index < drivers.size() && !driverFound && IsValidHandle(controller); index++) {
      auto* binding =
          static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(InterfaceOn(drivers[index], gEfiDriverBindingProtocolGuid));
      // The binding is looked up again for each offer, since a driver called earlier may have
      // uninstalled it.
      if (started[index] || binding == nullptr) {
        continue;
      }
      size_t call = BeginCall("Supported", drivers[index], controller);
      EFI_STATUS status = binding->Supported(binding, controller, remaining);
      driverModelCalls_[call].status = status;
      if (EFI_ERROR(status)) {
        continue;
      }
      // Marked before Start is called, whatever Start returns. A driver that accepts and then
      // fails is not tried again, which would otherwise repeat forever.
      started[index] = true;
      driverFound = true;
      call = BeginCall("Start", drivers[index], controller);
      status = binding->Start(binding, controller, remaining);
      driverModelCalls_[call].status = status;
      oneStarted = oneStarted || !EFI_ERROR(status);
    }
  } while (driverFound);

  // One successful Start is enough for success, even if other drivers failed. A remaining path
  // that is just an end node asks for no child to be created, so it counts as success with no
  // driver started.
  if (oneStarted || (remaining != nullptr && IsDevicePathEndNode(remaining))) {
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Firmware::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  CheckTplAtMost(TPL_CALLBACK, "DisconnectController");
  return DisconnectInternal(controller, driver, child);
}

EFI_STATUS Firmware::DisconnectInternal(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  if (!IsValidHandle(controller) || (driver != nullptr && !IsValidHandle(driver)) ||
      (child != nullptr && !IsValidHandle(child))) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> drivers;
  if (driver != nullptr) {
    drivers.push_back(driver);
  } else {
    // Without a named driver, the managing ones are collected before any is stopped, because Stop
    // closes protocols and so changes the records being walked. A driver holding several protocols
    // is listed once.
    for (const ProtocolEntry& protocol : FindHandle(controller)->protocols) {
      for (const OpenRecord& open : protocol.opens) {
        if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && !Contains(drivers, open.agent)) {
          drivers.push_back(open.agent);
        }
      }
    }
  }
  size_t stopCount = 0;
  for (EFI_HANDLE managing : drivers) {
    // Stopping one driver can remove the controller itself, for example when its parent goes away;
    // the drivers left in the list then have nothing to stop.
    if (!IsValidHandle(controller)) {
      break;
    }
    bool stopped = false;
    EFI_STATUS status = StopDriver(managing, controller, child, &stopped);
    if (EFI_ERROR(status)) {
      return status;
    }
    stopCount += stopped ? 1 : 0;
  }
  // A named driver that does not manage the controller, or one whose Stop fails, is not counted,
  // so the call ends in EFI_NOT_FOUND if no other driver stopped.
  return stopCount > 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Stops one driver on the controller if it manages it (holds a BY_DRIVER
// open): first its children (all, or the one asked for), then, when no child
// of it is left, the controller itself.
EFI_STATUS Firmware::StopDriver(EFI_HANDLE driver, EFI_HANDLE controller, EFI_HANDLE child, bool* stopped) {
  auto* binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(InterfaceOn(driver, gEfiDriverBindingProtocolGuid));
  if (binding == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool manages = false;
  for (const ProtocolEntry& protocol : FindHandle(controller)->protocols) {
    for (const OpenRecord& open : protocol.opens) {
      manages = manages || (open.agent == driver && (open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0);
    }
  }
  std::vector<EFI_HANDLE> children = ChildrenOf(controller, driver);
  // Nothing to do is not an error: *stopped stays as the caller set it, and the disconnect goes on
  // with the next driver.
  if (!manages || (child != nullptr && !Contains(children, child))) {
    return EFI_SUCCESS;
  }

  EFI_STATUS status = EFI_SUCCESS;
  size_t childrenStopped = 0;
  if (!children.empty()) {
    // The handles are copied because Stop closes the child opens they came from.
    std::vector<EFI_HANDLE> toStop = child != nullptr ? std::vector<EFI_HANDLE>{child} : children;
    childrenStopped = toStop.size();
    size_t call = BeginCall("Stop", driver, controller);
    driverModelCalls_[call].children = toStop;
    status = binding->Stop(binding, controller, toStop.size(), toStop.data());
    driverModelCalls_[call].status = status;
  }
  // The controller is stopped only when no child stays behind. With children A and B and a request
  // for A, 2 differs from 1 and the driver keeps running; if A is the only child, 1 equals 1 and a
  // second Stop with no children follows.
  if (!EFI_ERROR(status) && (child == nullptr || children.size() == childrenStopped)) {
    size_t call = BeginCall("Stop", driver, controller);
    status = binding->Stop(binding, controller, 0, nullptr);
    driverModelCalls_[call].status = status;
  }
  *stopped = !EFI_ERROR(status);
  // A driver's refusal to stop is reported through *stopped alone, so the remaining drivers still
  // get their turn.
  return EFI_SUCCESS;
}

// ---- Images ---------------------------------------------------------------

LoadedImage Firmware::LoadImage(EFI_IMAGE_ENTRY_POINT entry, std::string name, std::function<void()> freshState) {
  CheckTplAtMost(TPL_CALLBACK, "LoadImage");
  if (entry == nullptr) {
    return {nullptr, EFI_INVALID_PARAMETER};
  }
  EFI_HANDLE image = CreateHandle(std::move(name));
  auto info = std::make_unique<EFI_LOADED_IMAGE_PROTOCOL>();
  info->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  info->ParentHandle = nullptr;
  info->SystemTable = &systemTable_;
  info->ImageBase = reinterpret_cast<VOID*>(entry);
  info->ImageCodeType = EfiBootServicesCode;
  info->ImageDataType = EfiBootServicesData;
  info->Unload = nullptr;
  // Installed before the entry point runs, so the driver can find its loaded-image protocol and
  // set Unload in it. Moving the unique_ptr into images_ afterwards does not move the object, so
  // the installed pointer stays valid.
  InstallInternal(&image, gEfiLoadedImageProtocolGuid, info.get());
  images_[image] = std::move(info);

  // Runs just before the entry point, so the driver starts from whatever state this callback sets
  // up.
  if (freshState) {
    freshState();
  }
  EFI_STATUS status = entry(image, &systemTable_);
  if (EFI_ERROR(status)) {
    // A driver whose entry point fails is unloaded with everything on its handle.
    RemoveHandleAndContents(image);
  }
  // After a failed entry point the handle returned here has already been removed; the status must
  // be checked before it is used.
  return {image, status};
}

EFI_LOADED_IMAGE_PROTOCOL* Firmware::LoadedImageOf(EFI_HANDLE image) {
  auto found = images_.find(image);
  return found == images_.end() ? nullptr : found->second.get();
}

EFI_STATUS Firmware::UnloadImage(EFI_HANDLE image) {
  CheckTplAtMost(TPL_CALLBACK, "UnloadImage");
  EFI_LOADED_IMAGE_PROTOCOL* info = LoadedImageOf(image);
  if (info == nullptr || !IsValidHandle(image)) {
    return EFI_INVALID_PARAMETER;
  }
  // The field starts out null, so an image can be unloaded only if its driver has filled it in.
  if (info->Unload == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS status = info->Unload(image);
  // A driver that refuses to unload keeps its handle and everything on it.
  if (EFI_ERROR(status)) {
    return status;
  }
  // Must come before the removal, since it reads the protocols and the name from the image's
  // handle.
  ReportLeftoversOf(image);
  RemoveHandleAndContents(image);
  return EFI_SUCCESS;
}

// After a successful unload nothing of the driver may remain: no protocol of
// its own on its handle, no controller or child still held by it.
void Firmware::ReportLeftoversOf(EFI_HANDLE image) {
  for (const EFI_GUID& guid : ProtocolsOn(image)) {
    // The loaded-image protocol is exempt because LoadImage installed it, not the driver.
    if (!detail::SameGuid(guid, gEfiLoadedImageProtocolGuid)) {
      CallerError(HandleName(image) + " unloaded with " + ProtocolName(guid) + " still installed on its handle");
    }
  }
  // Only these opens express ownership. One made just to get or test an interface carries none of
  // these bits and is not reported.
  constexpr uint32_t kHolding =
      EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER | EFI_OPEN_PROTOCOL_EXCLUSIVE;
  for (const auto& [id, record] : handles_) {
    for (const ProtocolEntry& protocol : record.protocols) {
      for (const OpenRecord& open : protocol.opens) {
        if (open.agent == image && (open.attributes & kHolding) != 0) {
          CallerError(HandleName(image) + " unloaded with " + ProtocolName(protocol.guid) + " on " + record.name +
                      " still open");
        }
      }
    }
  }
}

}  // namespace sim
