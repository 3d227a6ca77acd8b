// The EFIAPI entry points of the boot-services table. Each one forwards to the
// active Firmware; the members firmware offers but this emulator does not
// model return EFI_UNSUPPORTED.
#include "sim/firmware/Firmware.h"
#include "sim/firmware/FirmwareInternal.h"

namespace sim::detail {
namespace {

// Active is looked up again on each call, so the table stores no pointer to a Firmware and its
// entries serve whichever one is active at that moment. The two TPL entries use ActiveOrNull
// instead, because they test the pointer before trying their quick path.
Firmware& Fw() { return Firmware::Active(); }

// A caller that forgets the closing NULL would make us read the stack forever.
constexpr int kMaxProtocolPairs = 64;

// The quick paths run in the entry's own frame and call no System V code, so
// the entry saves none of the SIMD registers the firmware convention keeps;
// the full services are calls of their own.
__attribute__((noinline)) EFI_TPL EFIAPI RaiseTplService(EFI_TPL NewTpl) { return Fw().RaiseTpl(NewTpl); }
__attribute__((noinline)) VOID EFIAPI RestoreTplService(EFI_TPL OldTpl) { Fw().RestoreTpl(OldTpl); }
// Tries RaiseTplQuickly first and falls back to the full service when it returns false or no
// firmware is active. Exactly one of the two answers the call: oldTpl is returned only after a
// quick path that reported success, so its initial 0 never reaches the caller.
EFI_TPL EFIAPI RaiseTplEntry(EFI_TPL NewTpl) {
  Firmware* active = Firmware::ActiveOrNull();
  EFI_TPL oldTpl = 0;
  if (active != nullptr && active->RaiseTplQuickly(NewTpl, &oldTpl)) {
    return oldTpl;
  }
  return RaiseTplService(NewTpl);
}
// Mirrors RaiseTplEntry. The service has no status to return, so the bool from RestoreTplQuickly
// is the only sign that the work is done; false must lead to RestoreTplService, or the old level
// would not be restored.
VOID EFIAPI RestoreTplEntry(EFI_TPL OldTpl) {
  Firmware* active = Firmware::ActiveOrNull();
  if (active == nullptr || !active->RestoreTplQuickly(OldTpl)) {
    RestoreTplService(OldTpl);
  }
}

EFI_STATUS EFIAPI AllocatePagesEntry(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS* Memory) {
  return Fw().AllocatePages(Type, MemoryType, Pages, Memory);
}
EFI_STATUS EFIAPI FreePagesEntry(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) { return Fw().FreePages(Memory, Pages); }
// The parameters are unnamed because nothing is written through them. A caller that ignores the
// status is left with whatever its own size, key and descriptor variables held before.
EFI_STATUS EFIAPI GetMemoryMapEntry(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN*, UINT32*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AllocatePoolEntry(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
  return Fw().AllocatePool(PoolType, Size, Buffer);
}
EFI_STATUS EFIAPI FreePoolEntry(VOID* Buffer) { return Fw().FreePool(Buffer); }

// CreateEvent is CreateEventEx without a group: the null fifth argument is the event group. Both
// table members therefore end in the same Firmware method, and a change there affects both.
EFI_STATUS EFIAPI CreateEventEntry(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID* NotifyContext,
                                   EFI_EVENT* Event) {
  return Fw().CreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}
EFI_STATUS EFIAPI SetTimerEntry(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return Fw().SetTimer(Event, Type, TriggerTime);
}
EFI_STATUS EFIAPI WaitForEventEntry(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index) {
  return Fw().WaitForEvent(NumberOfEvents, Event, Index);
}
EFI_STATUS EFIAPI SignalEventEntry(EFI_EVENT Event) { return Fw().SignalEvent(Event); }
EFI_STATUS EFIAPI CloseEventEntry(EFI_EVENT Event) { return Fw().CloseEvent(Event); }
EFI_STATUS EFIAPI CheckEventEntry(EFI_EVENT Event) { return Fw().CheckEvent(Event); }

EFI_STATUS EFIAPI InstallProtocolInterfaceEntry(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID* Interface) {
  return Fw().InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
}
EFI_STATUS EFIAPI ReinstallProtocolInterfaceEntry(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* OldInterface,
                                                  VOID* NewInterface) {
  return Fw().ReinstallProtocolInterface(Handle, Protocol, OldInterface, NewInterface);
}
EFI_STATUS EFIAPI UninstallProtocolInterfaceEntry(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface) {
  return Fw().UninstallProtocolInterface(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI HandleProtocolEntry(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface) {
  return Fw().HandleProtocol(Handle, Protocol, Interface);
}
// No registration value is written, so a caller has nothing from here to pass to LocateProtocol as
// Registration or to LocateHandle as SearchKey.
EFI_STATUS EFIAPI RegisterProtocolNotifyEntry(const EFI_GUID*, EFI_EVENT, VOID**) { return EFI_UNSUPPORTED; }
// BufferSize is in bytes and the buffer belongs to the caller, whereas LocateHandleBuffer below
// reports a number of handles and hands back a buffer. Three handles of 8 bytes are 24 here and 3
// there.
EFI_STATUS EFIAPI LocateHandleEntry(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, VOID* SearchKey,
                                    UINTN* BufferSize, EFI_HANDLE* Buffer) {
  return Fw().LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
}
EFI_STATUS EFIAPI LocateDevicePathEntry(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                        EFI_HANDLE* Device) {
  return Fw().LocateDevicePath(Protocol, DevicePath, Device);
}
EFI_STATUS EFIAPI InstallConfigurationTableEntry(const EFI_GUID*, VOID*) { return EFI_UNSUPPORTED; }

// Images come from LoadImage(entry, ...) on the host side; there is no PE
// loader behind the table's LoadImage.
EFI_STATUS EFIAPI LoadImageEntry(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN, EFI_HANDLE*) {
  return EFI_UNSUPPORTED;
}
// There is no separate start step: Firmware::LoadImage already calls the entry point before it
// returns.
EFI_STATUS EFIAPI StartImageEntry(EFI_HANDLE, UINTN*, CHAR16**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ExitEntry(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) { return EFI_UNSUPPORTED; }
// Unlike its load and start neighbours this one is modelled. It takes the handle that
// Firmware::LoadImage gave the image and succeeds only if the driver has set an Unload function in
// its loaded-image protocol.
EFI_STATUS EFIAPI UnloadImageEntry(EFI_HANDLE ImageHandle) { return Fw().UnloadImage(ImageHandle); }
EFI_STATUS EFIAPI ExitBootServicesEntry(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetNextMonotonicCountEntry(UINT64* Count) { return Fw().GetNextMonotonicCount(Count); }
EFI_STATUS EFIAPI StallEntry(UINTN Microseconds) { return Fw().Stall(Microseconds); }
EFI_STATUS EFIAPI SetWatchdogTimerEntry(UINTN, UINT64, UINTN, CHAR16*) { return EFI_UNSUPPORTED; }

// Uses the variant that takes a driver list, since Firmware::ConnectController always passes a
// null one. BOOLEAN is a byte-sized integer in the firmware interface, so it is compared with 0
// and any nonzero value means recursive.
EFI_STATUS EFIAPI ConnectControllerEntry(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                         EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive) {
  return Fw().ConnectControllerWith(ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive != 0);
}
// A null driver means whichever drivers manage the controller, and a null child means all of a
// driver's children; both are passed on as they are and resolved in Firmware.
EFI_STATUS EFIAPI DisconnectControllerEntry(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                            EFI_HANDLE ChildHandle) {
  return Fw().DisconnectController(ControllerHandle, DriverImageHandle, ChildHandle);
}

// The agent, controller and attributes matter beyond this call. The driver model searches the open
// records for them: BY_DRIVER marks the agent as managing the handle, and BY_CHILD_CONTROLLER
// names ControllerHandle as a child.
EFI_STATUS EFIAPI OpenProtocolEntry(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface,
                                    EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  return Fw().OpenProtocol(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}
// Agent and controller have to be the ones used for the open, because together they identify which
// open is meant.
EFI_STATUS EFIAPI CloseProtocolEntry(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                                     EFI_HANDLE ControllerHandle) {
  return Fw().CloseProtocol(Handle, Protocol, AgentHandle, ControllerHandle);
}
EFI_STATUS EFIAPI OpenProtocolInformationEntry(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer, UINTN* EntryCount) {
  return Fw().OpenProtocolInformation(Handle, Protocol, EntryBuffer, EntryCount);
}

EFI_STATUS EFIAPI ProtocolsPerHandleEntry(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer, UINTN* ProtocolBufferCount) {
  return Fw().ProtocolsPerHandle(Handle, ProtocolBuffer, ProtocolBufferCount);
}
EFI_STATUS EFIAPI LocateHandleBufferEntry(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, VOID* SearchKey,
                                          UINTN* NoHandles, EFI_HANDLE** Buffer) {
  return Fw().LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
}
EFI_STATUS EFIAPI LocateProtocolEntry(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
  return Fw().LocateProtocol(Protocol, Registration, Interface);
}

// The variable part is read here, in the ms_abi frame that owns it.
// The GUID/interface pairs up to the NULL that ends them. A list without that
// NULL within 64 pairs is a caller error of `service`: false.
bool ReadProtocolPairs(__builtin_ms_va_list& args, const char* service, Firmware::ProtocolPairs& pairs) {
  // The loop has no bound of its own; it ends at the NULL or at the pair limit. On false, pairs
  // already holds the 64 that were read, so callers must not use it.
  for (int index = 0;; index++) {
    // The caller started the list (the analyzer does not follow ms_abi lists).
    const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*);  // NOLINT(clang-analyzer-valist.Uninitialized)
    // Only a null GUID ends the list, and it stands alone: no interface follows it, so none may be
    // read.
    if (guid == nullptr) {
      return true;
    }
    // Tested after the NULL check so that a full list is still accepted. With 64 pairs the NULL is
    // read at index 64 and returns true; a 65th GUID at that index is the error.
    if (index == kMaxProtocolPairs) {
      Fw().CallerError(std::string(service) + ": no NULL after 64 protocol pairs");
      return false;
    }
    // The interface has to be fetched right after its GUID, since each read advances the list by
    // one argument. A null interface is kept as an ordinary value and does not end the list.
    pairs.emplace_back(guid, __builtin_va_arg(args, VOID*));
  }
}

// Collects the whole list before anything is installed, so an unterminated list changes no handle.
// Only the argument reading happens here; installing the pairs as a group is left to Firmware.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesEntry(EFI_HANDLE* Handle, ...) {
  Firmware::ProtocolPairs pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  const bool terminated = ReadProtocolPairs(args, "InstallMultipleProtocolInterfaces", pairs);
  // The list is closed before the result is examined, so both the error return and the normal path
  // have ended it.
  __builtin_ms_va_end(args);
  if (!terminated) {
    return EFI_INVALID_PARAMETER;
  }
  return Fw().InstallMultipleProtocolInterfaces(Handle, pairs);
}

// Same reading scheme as the install entry, but the handle comes by value: uninstalling needs an
// existing handle and has none to give back.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesEntry(EFI_HANDLE Handle, ...) {
  Firmware::ProtocolPairs pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  const bool terminated = ReadProtocolPairs(args, "UninstallMultipleProtocolInterfaces", pairs);
  __builtin_ms_va_end(args);
  if (!terminated) {
    return EFI_INVALID_PARAMETER;
  }
  return Fw().UninstallMultipleProtocolInterfaces(Handle, pairs);
}

// Refuses a zero size as well as null pointers, and in those cases leaves the output untouched.
// Crc32 is therefore called only with at least one byte to read.
EFI_STATUS EFIAPI CalculateCrc32Entry(VOID* Data, UINTN DataSize, UINT32* Crc32Out) {
  if (Data == nullptr || DataSize == 0 || Crc32Out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

// Overlapping copies are allowed, as the service promises.
VOID EFIAPI CopyMemEntry(VOID* Destination, VOID* Source, UINTN Length) {
  __builtin_memmove(Destination, Source, Length);
}
// The service takes the size before the value and memset takes the value first, so the two
// arguments swap places here.
VOID EFIAPI SetMemEntry(VOID* Buffer, UINTN Size, UINT8 Value) { __builtin_memset(Buffer, Value, Size); }

// The context is const here and plain VOID* in CreateEvent, following the two table signatures.
// The group is passed on even when it is null, which makes the call equal to CreateEvent.
EFI_STATUS EFIAPI CreateEventExEntry(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     const VOID* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event) {
  return Fw().CreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

}  // namespace

// Points the table's services at the entries above. Services that are not modelled also get a
// function, so a driver calling one receives a status instead of jumping through a null pointer.
// The table header is not touched here and has to be filled by the caller.
void FillBootServices(EFI_BOOT_SERVICES* t) {
  t->RaiseTPL = RaiseTplEntry;
  t->RestoreTPL = RestoreTplEntry;
  t->AllocatePages = AllocatePagesEntry;
  t->FreePages = FreePagesEntry;
  t->GetMemoryMap = GetMemoryMapEntry;
  t->AllocatePool = AllocatePoolEntry;
  t->FreePool = FreePoolEntry;
  t->CreateEvent = CreateEventEntry;
  t->SetTimer = SetTimerEntry;
  t->WaitForEvent = WaitForEventEntry;
  t->SignalEvent = SignalEventEntry;
  t->CloseEvent = CloseEventEntry;
  t->CheckEvent = CheckEventEntry;
  t->InstallProtocolInterface = InstallProtocolInterfaceEntry;
  t->ReinstallProtocolInterface = ReinstallProtocolInterfaceEntry;
  t->UninstallProtocolInterface = UninstallProtocolInterfaceEntry;
  t->HandleProtocol = HandleProtocolEntry;
  // A data slot of the table layout, not a service, and the only member set to null here.
  t->Reserved = nullptr;
  t->RegisterProtocolNotify = RegisterProtocolNotifyEntry;
  t->LocateHandle = LocateHandleEntry;
  t->LocateDevicePath = LocateDevicePathEntry;
  t->InstallConfigurationTable = InstallConfigurationTableEntry;
  t->LoadImage = LoadImageEntry;
  t->StartImage = StartImageEntry;
  t->Exit = ExitEntry;
  t->UnloadImage = UnloadImageEntry;
  t->ExitBootServices = ExitBootServicesEntry;
  t->GetNextMonotonicCount = GetNextMonotonicCountEntry;
  t->Stall = StallEntry;
  t->SetWatchdogTimer = SetWatchdogTimerEntry;
  t->ConnectController = ConnectControllerEntry;
  t->DisconnectController = DisconnectControllerEntry;
  t->OpenProtocol = OpenProtocolEntry;
  t->CloseProtocol = CloseProtocolEntry;
  t->OpenProtocolInformation = OpenProtocolInformationEntry;
  t->ProtocolsPerHandle = ProtocolsPerHandleEntry;
  t->LocateHandleBuffer = LocateHandleBufferEntry;
  t->LocateProtocol = LocateProtocolEntry;
  // The two variadic members must point at EFIAPI functions, because their argument lists are read
  // with the ms_abi macros; a System V function would look for the arguments in the wrong places.
  t->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesEntry;
  t->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesEntry;
  t->CalculateCrc32 = CalculateCrc32Entry;
  t->CopyMem = CopyMemEntry;
  t->SetMem = SetMemEntry;
  t->CreateEventEx = CreateEventExEntry;
}

}  // namespace sim::detail
