// The handle database: handles, protocol interfaces, open-protocol records
// and the locate services.
#include <algorithm>

#include "sim/firmware/DevicePathText.h"
#include "sim/firmware/Firmware.h"
#include "sim/firmware/FirmwareInternal.h"

namespace sim {
namespace {

using detail::kTokenStride;
using detail::SameGuid;

// Tokens sit above this base at kTokenStride steps. The base value itself is refused by
// FindHandle, so id 0 could not be looked up.
constexpr uintptr_t kHandleTokenBase = 0x7E5A00000000ULL;

// True when at least one of the bits is set, so callers may pass a mask. A BY_DRIVER | EXCLUSIVE
// record answers to either bit.
bool HasAttribute(const OpenRecord& open, uint32_t bits) { return (open.attributes & bits) != 0; }

// The attribute values OpenProtocol accepts.
bool IsKnownAttributeSet(UINT32 attributes) {
  // The value is compared as a whole, not bit by bit: the only combination let through is
  // BY_DRIVER | EXCLUSIVE, and GET_PROTOCOL | TEST_PROTOCOL is refused.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE: return true;
    default: return false;
  }
}

// No protocol notifications are registered, so no ByRegisterNotify key is
// valid: the locate services search all handles or by protocol.
bool IsValidSearch(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol) {
  return searchType == ::AllHandles || (searchType == ByProtocol && protocol != nullptr);
}

}  // namespace

// The token is an encoded id, not an address to dereference. Id 3 becomes 0x7E5A00000000 + 3 *
// 0x10 = 0x7E5A00000030, and FindHandle undoes the same arithmetic.
EFI_HANDLE Firmware::HandleToken(uint64_t id) {
  return reinterpret_cast<EFI_HANDLE>(kHandleTokenBase + id * kTokenStride);
}

const Firmware::HandleRecord* Firmware::FindHandle(EFI_HANDLE handle) const {
  auto value = reinterpret_cast<uintptr_t>(handle);
  // Null and anything else up to the base is refused, and so is a value between two tokens: base +
  // 0x38 leaves a remainder of 8. This keeps the subtraction from wrapping and the division exact.
  if (value <= kHandleTokenBase || (value - kHandleTokenBase) % kTokenStride != 0) {
    return nullptr;
  }
  // A well-formed token whose handle has been erased ends up here and yields nullptr, so a stale
  // token is detected rather than followed.
  auto found = handles_.find((value - kHandleTokenBase) / kTokenStride);
  return found == handles_.end() ? nullptr : &found->second;
}

Firmware::HandleRecord* Firmware::FindHandle(EFI_HANDLE handle) {
  // Casting const away is legitimate because this overload is called on a non-const Firmware; the
  // lookup rules stay in one place.
  return const_cast<HandleRecord*>(static_cast<const Firmware*>(this)->FindHandle(handle));
}

// The result points into the handle's protocols vector, so installing or removing a protocol on
// that handle can invalidate it. Callers look the entry up again after running driver code. There
// is at most one match, since InstallInternal refuses a GUID the handle already has.
const Firmware::ProtocolEntry* Firmware::FindProtocol(EFI_HANDLE handle, const EFI_GUID& guid) const {
  const HandleRecord* record = FindHandle(handle);
  if (record == nullptr) {
    return nullptr;
  }
  for (const ProtocolEntry& protocol : record->protocols) {
    if (SameGuid(protocol.guid, guid)) {
      return &protocol;
    }
  }
  return nullptr;
}

Firmware::ProtocolEntry* Firmware::FindProtocol(EFI_HANDLE handle, const EFI_GUID& guid) {
  return const_cast<ProtocolEntry*>(static_cast<const Firmware*>(this)->FindProtocol(handle, guid));
}

// ---- Host-side view -------------------------------------------------------

EFI_HANDLE Firmware::CreateHandle(std::string name) {
  uint64_t id = nextHandleId_++;
  // Indexing creates the record. It has no protocols yet, so searches leave the handle out until
  // something is installed on it, although its token already resolves.
  handles_[id].name = std::move(name);
  return HandleToken(id);
}

void Firmware::SetHandleName(EFI_HANDLE handle, std::string name) {
  if (HandleRecord* record = FindHandle(handle)) {
    record->name = std::move(name);
  }
}

bool Firmware::HandleExists(EFI_HANDLE handle) const { return IsValidHandle(handle); }

// The global qualifier picks the UEFI search type; inside the class the plain name means this
// method.
std::vector<EFI_HANDLE> Firmware::AllHandles() const { return SearchHandles(::AllHandles, nullptr); }

std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID& guid) const { return SearchHandles(ByProtocol, &guid); }

std::vector<EFI_GUID> Firmware::ProtocolsOn(EFI_HANDLE handle) const {
  std::vector<EFI_GUID> guids;
  if (const HandleRecord* record = FindHandle(handle)) {
    for (const ProtocolEntry& protocol : record->protocols) {
      guids.push_back(protocol.guid);
    }
  }
  return guids;
}

void* Firmware::InterfaceOn(EFI_HANDLE handle, const EFI_GUID& guid) const {
  const ProtocolEntry* protocol = FindProtocol(handle, guid);
  // nullptr has two meanings here: the protocol is absent, or it was installed with a null
  // interface. FindProtocol tells them apart.
  return protocol == nullptr ? nullptr : protocol->iface;
}

// Returns a copy, so the caller may keep it while protocols are opened, closed or uninstalled. It
// is empty both for an unknown protocol and for one nobody has open.
std::vector<OpenRecord> Firmware::OpenRecords(EFI_HANDLE handle, const EFI_GUID& guid) const {
  const ProtocolEntry* protocol = FindProtocol(handle, guid);
  return protocol == nullptr ? std::vector<OpenRecord>{} : protocol->opens;
}

// Host code takes the same route as an emulated caller, with the same TPL check and the same
// errors. A null *handle asks for a new handle.
EFI_STATUS Firmware::InstallProtocol(EFI_HANDLE* handle, const EFI_GUID& guid, void* iface) {
  return InstallProtocolInterface(handle, &guid, EFI_NATIVE_INTERFACE, iface);
}

EFI_STATUS Firmware::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* iface) {
  return UninstallProtocolInterface(handle, &guid, iface);
}

// For a search by protocol the pointer is dereferenced unchecked, so callers must first pass
// IsValidSearch or hand in the address of a real GUID.
std::vector<EFI_HANDLE> Firmware::SearchHandles(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol) const {
  std::vector<EFI_HANDLE> found;
  if (searchType == ::AllHandles) {
    for (const auto& [id, record] : handles_) {
      // A handle can exist without protocols, either fresh from CreateHandle or held by
      // keepAlive_. Such handles are not reported.
      if (!record.protocols.empty()) {
        found.push_back(HandleToken(id));
      }
    }
    return found;
  }
  // By protocol: in the order the protocol was installed on the handles.
  std::vector<std::pair<uint64_t, EFI_HANDLE>> bySerial;
  for (const auto& [id, record] : handles_) {
    for (const ProtocolEntry& entry : record.protocols) {
      if (SameGuid(entry.guid, *protocol)) {
        bySerial.emplace_back(entry.installSerial, HandleToken(id));
      }
    }
  }
  // Serials are given out in rising order, so this yields installation order whatever the ids are.
  // With serials 4 and 7, reinstalling the first entry gives it a new, higher serial and moves it
  // behind the other. LocateProtocol depends on this order when it takes the front element.
  std::sort(bySerial.begin(), bySerial.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [serial, handle] : bySerial) {
    found.push_back(handle);
  }
  return found;
}

void Firmware::RemoveHandleIfEmpty(EFI_HANDLE handle) {
  // An install or uninstall in progress lists its handle here to keep the token valid. A handle
  // can be listed twice, when UninstallMultipleProtocolInterfaces calls UninstallInternal, and
  // stays protected until the last entry is popped.
  if (std::find(keepAlive_.begin(), keepAlive_.end(), handle) != keepAlive_.end()) {
    return;
  }
  const HandleRecord* record = FindHandle(handle);
  if (record != nullptr && record->protocols.empty()) {
    // The map key is recovered from the token as in FindHandle. Pointers to the record dangle from
    // here on, and the image entry under the same handle goes with it.
    handles_.erase((reinterpret_cast<uintptr_t>(handle) - kHandleTokenBase) / kTokenStride);
    images_.erase(handle);
  }
}

void Firmware::RemoveHandleAndContents(EFI_HANDLE handle) {
  // First the opens this handle holds as an agent on other handles are dropped, then its own
  // protocols. No driver is disconnected, unlike in UninstallInternal. If keepAlive_ lists the
  // handle, it remains as an empty record.
  CloseAllOpensBy(handle);
  if (HandleRecord* record = FindHandle(handle)) {
    record->protocols.clear();
  }
  RemoveHandleIfEmpty(handle);
}

void Firmware::CloseAllOpensBy(EFI_HANDLE agent) {
  for (auto& [id, record] : handles_) {
    for (ProtocolEntry& protocol : record.protocols) {
      // Only the agent is compared; a record that merely names this handle as its controller
      // stays.
      std::erase_if(protocol.opens, [agent](const OpenRecord& open) { return open.agent == agent; });
    }
  }
}

// ---- Install, uninstall, reinstall ----------------------------------------

EFI_STATUS Firmware::InstallInternal(EFI_HANDLE* handle, const EFI_GUID& guid, void* iface) {
  // A null *handle requests a new handle. The duplicate check below cannot fail on a handle just
  // created, so an error never leaves an empty one behind.
  if (*handle == nullptr) {
    // Read before CreateHandle advances the counter, so the number in the name equals the id in
    // the token: id 12 is called Handle12.
    uint64_t id = nextHandleId_;
    *handle = CreateHandle("Handle" + std::to_string(id));
    FindHandle(*handle)->autoNamed = true;
  }
  HandleRecord* record = FindHandle(*handle);
  // This rejects both an unknown handle and a second interface for the same GUID. The
  // one-entry-per-GUID rule that FindProtocol relies on is kept here.
  if (record == nullptr || FindProtocol(*handle, guid) != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  InternGuid(guid);
  // The new entry starts without opens and takes the next serial, which puts it last in searches
  // by protocol.
  record->protocols.push_back({guid, iface, ++installSerial_, {}});
  // A handle the emulator named is shown by its device path, as the shell does.
  if (record->autoNamed && iface != nullptr && SameGuid(guid, gEfiDevicePathProtocolGuid)) {
    std::string text = DevicePathToText(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(iface));
    // A path that yields no text leaves the generated name in place.
    if (!text.empty()) {
      record->name = std::move(text);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                              VOID* iface) {
  // The public services check the TPL and their pointers, then hand over to an internal function
  // that does neither. Code in this class that already runs inside a service calls the internal
  // one.
  CheckTplAtMost(TPL_NOTIFY, "InstallProtocolInterface");
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return InstallInternal(handle, *protocol, iface);
}

// Before an interface goes away or is replaced, the drivers using it are
// stopped, as firmware does. What is left afterwards (an application's
// EXCLUSIVE open, a driver that refused to stop, a child's record) keeps the
// interface in place: the drivers are connected again and the caller gets
// EFI_ACCESS_DENIED.
EFI_STATUS Firmware::DisconnectUsers(EFI_HANDLE handle, const EFI_GUID& guid) {
  EFI_STATUS status = EFI_SUCCESS;
  bool disconnectedAny = false;
  // Each pass stops one driver and searches afresh, because a Stop may change the list of opens.
  // The loop ends when a pass finds no driver or when one fails.
  for (bool stopped = true; stopped && !EFI_ERROR(status);) {
    status = StopFirstDriverUser(handle, guid, &stopped);
    // StopFirstDriverUser sets stopped before it tries the disconnect, so a failed attempt counts
    // too and leads to the reconnect below.
    disconnectedAny = disconnectedAny || stopped;
  }

  ProtocolEntry* protocol = FindProtocol(handle, guid);
  if (protocol != nullptr && !EFI_ERROR(status)) {
    // Opens made only to fetch or test the interface do not block its removal and are dropped.
    // That happens only after all drivers have stopped, but before the check for blocking records,
    // so they are gone even if that check then denies access.
    std::erase_if(protocol->opens, [](const OpenRecord& open) {
      return HasAttribute(open, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_GET_PROTOCOL |
                                    EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
    });
  }
  // A protocol that vanished during a Stop counts as success here, which is why both callers look
  // it up again afterwards.
  if (EFI_ERROR(status) || (protocol != nullptr && !protocol->opens.empty())) {
    // The handle is checked again because driver code has run since the caller validated it.
    if (disconnectedAny && IsValidHandle(handle)) {
      ConnectInternal(handle, nullptr, nullptr, true);
    }
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::UninstallInternal(EFI_HANDLE handle, const EFI_GUID& guid, void* iface) {
  if (!IsValidHandle(handle)) {
    return EFI_INVALID_PARAMETER;
  }
  const ProtocolEntry* protocol = FindProtocol(handle, guid);
  // The caller must name the interface pointer that is installed; the right GUID with another
  // pointer is treated as not found.
  if (protocol == nullptr || protocol->iface != iface) {
    return EFI_NOT_FOUND;
  }
  // A driver's Stop may uninstall the handle's other protocols. Without this entry the handle
  // could be erased in the middle of the operation.
  keepAlive_.push_back(handle);
  EFI_STATUS status = DisconnectUsers(handle, guid);
  keepAlive_.pop_back();
  if (!EFI_ERROR(status)) {
    // The earlier pointer may be stale after the drivers ran, and a Stop may have removed or
    // replaced the interface itself, so both conditions are tested again.
    protocol = FindProtocol(handle, guid);
    if (protocol == nullptr || protocol->iface != iface) {
      status = EFI_NOT_FOUND;
    } else {
      std::erase_if(FindHandle(handle)->protocols,
                    [&guid](const ProtocolEntry& entry) { return SameGuid(entry.guid, guid); });
    }
  }
  // This must follow the pop, or the handle would still count as protected. Removing the last
  // protocol thus deletes the handle, unless an outer call keeps it alive.
  RemoveHandleIfEmpty(handle);
  return status;
}

EFI_STATUS Firmware::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* iface) {
  CheckTplAtMost(TPL_NOTIFY, "UninstallProtocolInterface");
  if (protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return UninstallInternal(handle, *protocol, iface);
}

EFI_STATUS Firmware::ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* oldIface,
                                                VOID* newIface) {
  CheckTplAtMost(TPL_NOTIFY, "ReinstallProtocolInterface");
  if (protocol == nullptr || !IsValidHandle(handle)) {
    return EFI_INVALID_PARAMETER;
  }
  const ProtocolEntry* entry = FindProtocol(handle, *protocol);
  if (entry == nullptr || entry->iface != oldIface) {
    return EFI_NOT_FOUND;
  }
  // As in UninstallInternal, the handle has to outlive the Stop calls, and the entry is looked up
  // again after them.
  keepAlive_.push_back(handle);
  EFI_STATUS status = DisconnectUsers(handle, *protocol);
  keepAlive_.pop_back();
  if (EFI_ERROR(status)) {
    return status;
  }
  ProtocolEntry* replaced = FindProtocol(handle, *protocol);
  if (replaced == nullptr || replaced->iface != oldIface) {
    RemoveHandleIfEmpty(handle);
    return EFI_NOT_FOUND;
  }
  // The entry is changed in place, so the GUID never disappears from the handle. Its opens are
  // empty by now, because DisconnectUsers denies access otherwise. The new serial moves it to the
  // end of searches by protocol.
  replaced->iface = newIface;
  replaced->installSerial = ++installSerial_;
  // Drivers get the chance to bind to the new interface.
  ConnectInternal(handle, nullptr, nullptr, true);
  return EFI_SUCCESS;
}

// A path is a duplicate when the best match consumes it entirely. With A installed, a new A leaves
// only the end node and is a duplicate, while A/B leaves B and is not.
bool Firmware::IsDuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) {
    return false;
  }
  // LocateDevicePath advances the pointer it is given, so it works on a local copy and the
  // caller's path stays as it was.
  auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  EFI_HANDLE device = nullptr;
  EFI_STATUS status = LocateDevicePath(&gEfiDevicePathProtocolGuid, &remaining, &device);
  return !EFI_ERROR(status) && IsDevicePathEndNode(remaining);
}

// Installs the pairs in order on one handle. With a null *handle the first pair creates it and the
// rest join it. The GUID pointers in pairs must not be null, since they are dereferenced
// unchecked.
EFI_STATUS Firmware::InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, const ProtocolPairs& pairs) {
  CheckTplAtMost(TPL_NOTIFY, "InstallMultipleProtocolInterfaces");
  if (handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The level is only ever raised here. A caller already at TPL_NOTIFY keeps its level, and the
  // restore at the end then sets the same value.
  EFI_TPL oldTpl = tpl_ < TPL_NOTIFY ? RaiseTpl(TPL_NOTIFY) : tpl_;
  EFI_HANDLE oldHandle = *handle;
  EFI_STATUS status = EFI_SUCCESS;
  // Counts the pairs done, which is also the index of the one that failed. If the third of four
  // fails, it is 2 and the rollback undoes index 1, then 0.
  size_t installed = 0;
  for (const auto& [guid, iface] : pairs) {
    // Checked for each pair just before it is installed, so a path installed earlier in this same
    // call is also seen.
    if (SameGuid(*guid, gEfiDevicePathProtocolGuid) &&
        IsDuplicateDevicePath(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(iface))) {
      status = EFI_ALREADY_STARTED;
      break;
    }
    status = InstallInternal(handle, *guid, iface);
    if (EFI_ERROR(status)) {
      break;
    }
    installed++;
  }
  if (EFI_ERROR(status)) {
    // All or nothing: take back what this call installed.
    for (size_t index = installed; index-- > 0;) {
      // When this call created the handle, taking back its last protocol lets RemoveHandleIfEmpty
      // delete it, and the caller's variable then returns to null.
      UninstallInternal(*handle, *pairs[index].first, pairs[index].second);
    }
    *handle = oldHandle;
  }
  RestoreTpl(oldTpl);
  return status;
}

EFI_STATUS Firmware::UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, const ProtocolPairs& pairs) {
  CheckTplAtMost(TPL_NOTIFY, "UninstallMultipleProtocolInterfaces");
  EFI_TPL oldTpl = tpl_ < TPL_NOTIFY ? RaiseTpl(TPL_NOTIFY) : tpl_;
  // Held across the whole loop. Otherwise removing the final pair could erase the handle, and a
  // rollback would have no handle to put the protocols back on.
  keepAlive_.push_back(handle);
  EFI_STATUS status = EFI_SUCCESS;
  size_t removed = 0;
  for (const auto& [guid, iface] : pairs) {
    status = UninstallInternal(handle, *guid, iface);
    if (EFI_ERROR(status)) {
      break;
    }
    removed++;
  }
  if (EFI_ERROR(status)) {
    // All or nothing: put back what this call removed.
    for (size_t index = 0; index < removed; index++) {
      // InstallInternal takes a pointer to a handle, so it gets a copy. If the handle was invalid,
      // the first pair already failed and this loop has nothing to do.
      EFI_HANDLE target = handle;
      // Entries put back receive new serials, so they come later in searches by protocol than
      // before the call.
      InstallInternal(&target, *pairs[index].first, pairs[index].second);
    }
    // The caller sees this one code whatever went wrong, be it EFI_NOT_FOUND or EFI_ACCESS_DENIED
    // from a single pair.
    status = EFI_INVALID_PARAMETER;
  }
  keepAlive_.pop_back();
  // Deletion was held back during the loop, so it is made up for here, after the pop.
  RemoveHandleIfEmpty(handle);
  RestoreTpl(oldTpl);
  return status;
}

// ---- Open and close -------------------------------------------------------

EFI_STATUS Firmware::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** iface) {
  CheckTplAtMost(TPL_NOTIFY, "HandleProtocol");
  if (protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // With a null agent OpenChecked adds no record, so an interface fetched this way does not show
  // up in OpenProtocolInformation.
  return OpenChecked(handle, *protocol, iface, nullptr, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS Firmware::OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** iface, EFI_HANDLE agent,
                                  EFI_HANDLE controller, UINT32 attributes) {
  CheckTplAtMost(TPL_NOTIFY, "OpenProtocol");
  if (protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return OpenChecked(handle, *protocol, iface, agent, controller, attributes);
}

// Stops the first driver that holds guid on handle BY_DRIVER; *stopped tells
// whether there was one. EFI_ACCESS_DENIED when it could not be stopped or
// its Stop left the interface open.
EFI_STATUS Firmware::StopFirstDriverUser(EFI_HANDLE handle, const EFI_GUID& guid, bool* stopped) {
  // The bit test also matches drivers that opened with BY_DRIVER | EXCLUSIVE.
  auto byDriver = [](const OpenRecord& open) { return HasAttribute(open, EFI_OPEN_PROTOCOL_BY_DRIVER); };
  *stopped = false;
  const ProtocolEntry* protocol = FindProtocol(handle, guid);
  if (protocol == nullptr) {
    return EFI_SUCCESS;
  }
  auto user = std::find_if(protocol->opens.begin(), protocol->opens.end(), byDriver);
  if (user == protocol->opens.end()) {
    return EFI_SUCCESS;
  }
  *stopped = true;
  // Copied out because the disconnect can change the list of opens and invalidate the iterator.
  EFI_HANDLE agent = user->agent;
  if (EFI_ERROR(DisconnectInternal(handle, agent, nullptr))) {
    return EFI_ACCESS_DENIED;
  }
  const ProtocolEntry* after = FindProtocol(handle, guid);
  // If the protocol is gone the driver has let go of it. If the same agent still holds it
  // BY_DRIVER, this has to be an error: the callers loop for as long as a driver is found and
  // would meet this record forever.
  if (after != nullptr && std::any_of(after->opens.begin(), after->opens.end(),
                                      [&](const OpenRecord& open) { return open.agent == agent && byDriver(open); })) {
    CallerError("the Stop of " + HandleName(agent) + " succeeded but left " + ProtocolName(guid) + " on " +
                HandleName(handle) + " opened BY_DRIVER");
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

// An EXCLUSIVE open first asks every driver that holds the interface
// BY_DRIVER to stop.
EFI_STATUS Firmware::DisconnectDriversForExclusive(EFI_HANDLE handle, const EFI_GUID& guid) {
  for (bool stopped = true; stopped;) {
    EFI_STATUS status = StopFirstDriverUser(handle, guid, &stopped);
    if (EFI_ERROR(status)) {
      return status;
    }
  }
  // A driver's Stop may have uninstalled the protocol, and then there is nothing left to open.
  return FindProtocol(handle, guid) != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Validates the request, scans the existing opens for a repeat or a conflict, stops drivers if
// exclusivity demands it, and finally records the open.
EFI_STATUS Firmware::OpenChecked(EFI_HANDLE handle, const EFI_GUID& guid, VOID** iface, EFI_HANDLE agent,
                                 EFI_HANDLE controller, UINT32 attributes) {
  // TEST_PROTOCOL only asks whether the protocol exists, so it alone may come without an iface
  // pointer.
  if ((attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && iface == nullptr) || !IsValidHandle(handle) ||
      !IsKnownAttributeSet(attributes)) {
    return EFI_INVALID_PARAMETER;
  }
  bool needsAgent = (attributes & (EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER | EFI_OPEN_PROTOCOL_BY_DRIVER |
                                   EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0;
  // Plain EXCLUSIVE, as an application uses it, needs a valid agent but no controller. BY_DRIVER |
  // EXCLUSIVE needs both.
  bool needsController = needsAgent && attributes != EFI_OPEN_PROTOCOL_EXCLUSIVE;
  if ((needsAgent && !IsValidHandle(agent)) || (needsController && !IsValidHandle(controller)) ||
      (attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && handle == controller)) {
    return EFI_INVALID_PARAMETER;
  }

  // Sets *iface to suit the status: the interface on success and also on EFI_ALREADY_STARTED, null
  // on EFI_UNSUPPORTED, and untouched on any other error such as EFI_ACCESS_DENIED. The protocol
  // argument must be non-null in the first two cases.
  auto result = [&](EFI_STATUS status, const ProtocolEntry* protocol) {
    if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      if (!EFI_ERROR(status) || status == EFI_ALREADY_STARTED) {
        *iface = protocol->iface;
      } else if (status == EFI_UNSUPPORTED) {
        *iface = nullptr;
      }
    }
    return status;
  };

  ProtocolEntry* protocol = FindProtocol(handle, guid);
  if (protocol == nullptr) {
    return result(EFI_UNSUPPORTED, nullptr);
  }
  bool byDriver = false;
  bool exclusive = false;
  for (OpenRecord& open : protocol->opens) {
    bool sameAgent = open.agent == agent;
    // The same agent, attributes and controller: the same open again.
    const bool exactMatch = sameAgent && open.attributes == attributes && open.controller == controller;
    // A driver repeating its own open learns that it is already started; this covers BY_DRIVER |
    // EXCLUSIVE as well. Any other driver record is only noted for the conflict checks below.
    if (HasAttribute(open, EFI_OPEN_PROTOCOL_BY_DRIVER)) {
      byDriver = true;
      if (exactMatch) {
        return result(EFI_ALREADY_STARTED, protocol);
      }
    }
    // Repeating a plain EXCLUSIVE open is not counted as a repeat; it reaches the check below and
    // is denied.
    if (HasAttribute(open, EFI_OPEN_PROTOCOL_EXCLUSIVE)) {
      exclusive = true;
    } else if (exactMatch) {
      // A repeated open raises the count instead of adding a record. Three identical GET_PROTOCOL
      // opens by one agent leave one record with openCount 3.
      open.openCount++;
      return result(EFI_SUCCESS, protocol);
    }
  }

  // Only a plain BY_DRIVER open is refused here. GET_PROTOCOL, TEST_PROTOCOL and
  // BY_CHILD_CONTROLLER opens go through even while another agent holds the interface exclusively.
  if (attributes == EFI_OPEN_PROTOCOL_BY_DRIVER && (exclusive || byDriver)) {
    return result(EFI_ACCESS_DENIED, protocol);
  }
  // The bit test covers EXCLUSIVE with and without BY_DRIVER. An existing exclusive holder is
  // never asked to give way, but plain BY_DRIVER holders are stopped.
  if ((attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) {
    if (exclusive) {
      return result(EFI_ACCESS_DENIED, protocol);
    }
    if (byDriver) {
      EFI_STATUS status = DisconnectDriversForExclusive(handle, guid);
      if (EFI_ERROR(status)) {
        return result(status, protocol);
      }
      // The Stop calls may have moved or removed the entry, so the pointer from before them must
      // not be used.
      protocol = FindProtocol(handle, guid);
      if (protocol == nullptr) {
        return result(EFI_UNSUPPORTED, nullptr);
      }
    }
  }
  if (agent != nullptr) {
    protocol->opens.push_back({agent, controller, attributes, 1});
  }
  return result(EFI_SUCCESS, protocol);
}

EFI_STATUS Firmware::CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                   EFI_HANDLE controller) {
  CheckTplAtMost(TPL_NOTIFY, "CloseProtocol");
  if (protocol == nullptr || !IsValidHandle(handle) || !IsValidHandle(agent) ||
      (controller != nullptr && !IsValidHandle(controller))) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry* entry = FindProtocol(handle, *protocol);
  if (entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // One close removes every record for this agent and controller, whatever its attributes and
  // openCount: an interface opened three times needs a single close. A null controller matches
  // only records that were opened without one.
  size_t removed = std::erase_if(entry->opens, [agent, controller](const OpenRecord& open) {
    return open.agent == agent && open.controller == controller;
  });
  return removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS Firmware::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                             EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  CheckTplAtMost(TPL_NOTIFY, "OpenProtocolInformation");
  if (protocol == nullptr || entries == nullptr || count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const ProtocolEntry* entry = FindProtocol(handle, *protocol);
  if (entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t records = entry->opens.size();
  auto* buffer = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(
      AllocateTracked(std::max<size_t>(records, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), false));
  if (buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t index = 0; index < records; index++) {
    const OpenRecord& open = entry->opens[index];
    buffer[index] = {open.agent, open.controller, open.attributes, open.openCount};
  }
  *entries = buffer;
  *count = records;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols, UINTN* count) {
  CheckTplAtMost(TPL_NOTIFY, "ProtocolsPerHandle");
  const HandleRecord* record = FindHandle(handle);
  // A handle without protocols gives the same error as an unknown handle, so a successful call
  // reports at least one GUID.
  if (record == nullptr || protocols == nullptr || count == nullptr || record->protocols.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  size_t total = record->protocols.size();
  // An array of GUID pointers, as the caller frees it.
  auto* buffer =
      static_cast<EFI_GUID**>(AllocateTracked(total * sizeof(EFI_GUID*), false));  // NOLINT(bugprone-sizeof-expression)
  if (buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t index = 0; index < total; index++) {
    // Points at the interned GUID rather than the one inside the entry, because entries move or
    // vanish when the handle's protocol list changes.
    buffer[index] = InternGuid(record->protocols[index].guid);
  }
  *protocols = buffer;
  *count = total;
  return EFI_SUCCESS;
}

// ---- Locate ---------------------------------------------------------------

EFI_STATUS Firmware::LocateHandle(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol, VOID* searchKey,
                                  UINTN* bufferSize, EFI_HANDLE* buffer) {
  CheckTplAtMost(TPL_NOTIFY, "LocateHandle");
  // A null buffer is allowed when the size is 0, which is how a caller asks for the size needed.
  if (bufferSize == nullptr || (*bufferSize > 0 && buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsValidSearch(searchType, protocol)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> handles = SearchHandles(searchType, protocol);
  UINTN needed = handles.size() * sizeof(EFI_HANDLE);
  // Tested before the size, so a search without results reports EFI_NOT_FOUND rather than a buffer
  // that is too small. For three 8-byte handles a size of 0 returns EFI_BUFFER_TOO_SMALL and 24; a
  // second call with 24 copies them.
  if (handles.empty()) {
    *bufferSize = 0;
    return EFI_NOT_FOUND;
  }
  if (needed > *bufferSize) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(handles.begin(), handles.end(), buffer);
  *bufferSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol, VOID* searchKey,
                                        UINTN* count, EFI_HANDLE** buffer) {
  CheckTplAtMost(TPL_NOTIFY, "LocateHandleBuffer");
  if (count == nullptr || buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *count = 0;
  *buffer = nullptr;
  // The outputs are already cleared, so from here on every failure leaves a count of 0 and a null
  // buffer.
  if (!IsValidSearch(searchType, protocol)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> handles = SearchHandles(searchType, protocol);
  if (handles.empty()) {
    return EFI_NOT_FOUND;
  }
  auto* result = static_cast<EFI_HANDLE*>(AllocateTracked(handles.size() * sizeof(EFI_HANDLE), false));
  if (result == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::copy(handles.begin(), handles.end(), result);
  *buffer = result;
  *count = handles.size();
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** iface) {
  CheckTplAtMost(TPL_NOTIFY, "LocateProtocol");
  if (protocol == nullptr || iface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *iface = nullptr;
  std::vector<EFI_HANDLE> handles = HandlesWith(*protocol);
  // A registration key cannot match anything, as no notifications are registered.
  if (registration != nullptr || handles.empty()) {
    return EFI_NOT_FOUND;
  }
  *iface = InterfaceOn(handles.front(), *protocol);
  return EFI_SUCCESS;
}

// The handle whose device path is the longest whole-node prefix of
// *devicePath among the handles carrying protocol; *devicePath then points at
// the rest.
EFI_STATUS Firmware::LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath,
                                      EFI_HANDLE* device) {
  CheckTplAtMost(TPL_NOTIFY, "LocateDevicePath");
  if (protocol == nullptr || devicePath == nullptr || *devicePath == nullptr || device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE best = nullptr;
  size_t bestSize = 0;
  const EFI_DEVICE_PATH_PROTOCOL* bestRest = nullptr;
  for (EFI_HANDLE handle : HandlesWith(*protocol)) {
    // A handle may carry the protocol but no device path; it then gives nullptr and is passed
    // over.
    auto* path = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(InterfaceOn(handle, gEfiDevicePathProtocolGuid));
    size_t matched = 0;
    const EFI_DEVICE_PATH_PROTOCOL* rest = path == nullptr ? nullptr : detail::MatchPrefix(path, *devicePath, &matched);
    // The longest match wins: for A/B/C with handles at A and A/B, the second is chosen and the
    // rest starts at C. On a tie the earlier installed handle stays. The test for a null best lets
    // a match of 0 bytes count when there is no other.
    if (rest != nullptr && (best == nullptr || matched > bestSize)) {
      best = handle;
      bestSize = matched;
      bestRest = rest;
    }
  }
  // Neither output has been written yet, so a failed search leaves the caller's path pointer and
  // device as they were.
  if (best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *device = best;
  *devicePath = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(bestRest);
  return EFI_SUCCESS;
}

}  // namespace sim
