// The boot-services firmware the host build runs the driver against.
//
// A real EFI_BOOT_SERVICES table and EFI_SYSTEM_TABLE whose members are
// EFIAPI (ms_abi) entry points forwarding to the one active Firmware. Behind
// them: the handle database with open-protocol records, the driver model
// (ConnectController / DisconnectController), events, timers and task
// priority levels on a virtual clock, the pool with leak accounting and fault
// injection, and image load/unload.
//
// Not modelled (the entries return EFI_UNSUPPORTED): GetMemoryMap,
// RegisterProtocolNotify, InstallConfigurationTable, the table's LoadImage,
// StartImage and Exit (images are loaded from host code with LoadImage below),
// ExitBootServices and SetWatchdogTimer.
//
// Time is virtual: it moves only through Stall, AdvanceUs and WaitForEvent.
// Timers are checked at every timer tick (10 ms by default, like a PC timer
// interrupt) and when SetTimer arms a timer for "now"; a due timer is
// signalled and its notification runs as soon as the current TPL is below the
// notification's TPL.
//
// Caller faults that real firmware answers with an ASSERT or undefined
// behaviour (raising to a lower TPL, freeing an unknown pointer, calling a
// service above its TPL limit, ...) are recorded in CallerErrors() and printed
// to stderr; the call then behaves as stated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/Protocol/DevicePath.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/UefiTables.h"

namespace sim {

// One Supported, Start or Stop call made by ConnectController or
// DisconnectController (directly or on behalf of another service).
struct DriverModelCall {
  std::string operation;        // "Supported", "Start", "Stop"
  EFI_HANDLE driver = nullptr;  // the handle carrying the driver binding
  EFI_HANDLE controller = nullptr;
  EFI_STATUS status = EFI_SUCCESS;   // EFI_NOT_READY while the call is still running
  std::vector<EFI_HANDLE> children;  // Stop: the child handles passed (empty: stop the controller)
};

struct LoadedImage {
  EFI_HANDLE image = nullptr;  // no longer a valid handle when the entry point failed
  EFI_STATUS entryStatus = EFI_SUCCESS;
};

// One open-protocol record, as OpenProtocolInformation reports it.
struct OpenRecord {
  EFI_HANDLE agent = nullptr;
  EFI_HANDLE controller = nullptr;
  uint32_t attributes = 0;
  uint32_t openCount = 0;
};

class Firmware {
 public:
  // The new instance becomes the active one; only one may exist at a time.
  Firmware();
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // The instance the table entries forward to (aborts when there is none).
  static Firmware& Active();

  EFI_SYSTEM_TABLE* SystemTable() { return &systemTable_; }
  EFI_BOOT_SERVICES* BootServices() { return &bootServices_; }

  // ---- Handle database -------------------------------------------------
  // Reserves a named handle; it joins the database with its first protocol.
  EFI_HANDLE CreateHandle(std::string name);
  void SetHandleName(EFI_HANDLE handle, std::string name);
  // InstallProtocolInterface / UninstallProtocolInterface for host code.
  EFI_STATUS InstallProtocol(EFI_HANDLE* handle, const EFI_GUID& guid, void* iface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* iface);

  std::string HandleName(EFI_HANDLE handle) const;
  bool HandleExists(EFI_HANDLE handle) const;
  // Handles carrying at least one protocol, in creation order.
  std::vector<EFI_HANDLE> AllHandles() const;
  // Handles carrying guid, in the order the protocol was installed on them.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& guid) const;
  // Protocols on the handle in install order.
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE handle) const;
  // The interface of guid on handle, or nullptr.
  void* InterfaceOn(EFI_HANDLE handle, const EFI_GUID& guid) const;
  std::vector<OpenRecord> OpenRecords(EFI_HANDLE handle, const EFI_GUID& guid) const;

  // A readable name for a GUID: the protocol's name when known, else the GUID
  // in registry format.
  static std::string ProtocolName(const EFI_GUID& guid);
  static void RegisterProtocolName(const EFI_GUID& guid, std::string name);
  static std::string GuidText(const EFI_GUID& guid);

  // The whole database (handles, protocols, open records) for reports.
  std::string DescribeHandles() const;
  // Consistency problems a correct driver never leaves behind: open records
  // naming handles that no longer exist, a TPL still raised, and with
  // expectNoPoolOrEvents outstanding pool and open events. Empty when all is
  // well.
  std::vector<std::string> CheckInvariants(bool expectNoPoolOrEvents = false) const;

  // ---- Images -------------------------------------------------------------
  // Installs EFI_LOADED_IMAGE_PROTOCOL on a new image handle, calls freshState
  // (fresh .data/.bss) and then the entry point. A failing entry removes the
  // image handle and everything on it. UnloadImage calls the image's Unload
  // (EFI_UNSUPPORTED while it is null) and on success removes the handle;
  // anything of the image still installed or held open is reported.
  LoadedImage LoadImage(EFI_IMAGE_ENTRY_POINT entry, std::string name, std::function<void()> freshState);
  EFI_STATUS UnloadImage(EFI_HANDLE image);
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImageOf(EFI_HANDLE image);

  // ---- Driver model -------------------------------------------------------
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining = nullptr,
                               bool recursive = false);
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver = nullptr, EFI_HANDLE child = nullptr);
  const std::vector<DriverModelCall>& DriverModelCalls() const { return driverModelCalls_; }
  void ClearDriverModelCalls() { driverModelCalls_.clear(); }

  // ---- Time, TPL and events -----------------------------------------------
  uint64_t NowUs() const { return now_ / 10; }
  // Time passing outside the driver (the boot manager idling): timers fire,
  // stall observers are not called.
  void AdvanceUs(uint64_t microseconds);
  // Called with the length of every Stall, before the clock moves. An
  // observer must not add observers.
  void AddStallObserver(std::function<void(uint64_t)> observer);
  // Called with the new level whenever the TPL changes.
  void AddTplObserver(std::function<void(EFI_TPL)> observer);
  // The timer interrupt period in 100 ns units (default 100000 = 10 ms).
  void SetTimerTick(uint64_t hundredNs);
  EFI_TPL CurrentTpl() const { return tpl_; }
  size_t OpenEvents() const { return events_.size(); }

  // ---- Pool ---------------------------------------------------------------
  size_t OutstandingAllocations() const { return allocations_.size(); }
  size_t OutstandingBytes() const;
  // Allocation requests made so far (pool, pages and the buffers services
  // return to the caller), failed ones included.
  uint64_t AllocationsMade() const { return allocationsMade_; }
  // The k-th allocation request from now (1 = the next) fails with
  // EFI_OUT_OF_RESOURCES; 0 cancels.
  void FailAllocationNumber(uint64_t k) { failCountdown_ = k; }

  // ---- Caller faults ------------------------------------------------------
  const std::vector<std::string>& CallerErrors() const { return callerErrors_; }
  void ClearCallerErrors() { callerErrors_.clear(); }

  // ---- The services behind the table entries ------------------------------
  // RaiseTPL and RestoreTPL without their bookkeeping while nothing depends on
  // it: no event exists (so none can be pending) and nobody observes the
  // level. They then cost what firmware's cost, so that short work bracketed
  // by them (a Blt) can be measured. False: the full service must run.
  bool RaiseTplQuickly(EFI_TPL newTpl, EFI_TPL* oldTpl) {
    if (!events_.empty() || !tplObservers_.empty() || newTpl < tpl_ || newTpl > TPL_HIGH_LEVEL) {
      return false;
    }
    *oldTpl = tpl_;
    tpl_ = newTpl;
    return true;
  }
  bool RestoreTplQuickly(EFI_TPL oldTpl) {
    if (!events_.empty() || !tplObservers_.empty() || oldTpl > tpl_) {
      return false;
    }
    tpl_ = oldTpl;
    return true;
  }
  // The active instance, or null; inline for the table's quick paths.
  static Firmware* ActiveOrNull() { return active_; }
  EFI_TPL RaiseTpl(EFI_TPL newTpl);
  void RestoreTpl(EFI_TPL oldTpl);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                           EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE poolType, UINTN size, VOID** buffer);
  EFI_STATUS FreePool(VOID* buffer);
  EFI_STATUS CreateEventEx(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction, const VOID* context,
                           const EFI_GUID* eventGroup, EFI_EVENT* event);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);
  EFI_STATUS WaitForEvent(UINTN numberOfEvents, EFI_EVENT* events, UINTN* index);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS CheckEvent(EFI_EVENT event);
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                      VOID* iface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* oldIface, VOID* newIface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* iface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** iface);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol, VOID* searchKey,
                          UINTN* bufferSize, EFI_HANDLE* buffer);
  EFI_STATUS LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath, EFI_HANDLE* device);
  EFI_STATUS Stall(UINTN microseconds);
  EFI_STATUS ConnectControllerWith(EFI_HANDLE controller, EFI_HANDLE* driverImageHandles,
                                   EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** iface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols, UINTN* count);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol, VOID* searchKey,
                                UINTN* count, EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** iface);
  // (handle, [GUID*, interface]..., NULL) already split into pairs.
  using ProtocolPairs = std::vector<std::pair<const EFI_GUID*, VOID*>>;
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, const ProtocolPairs& pairs);
  EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, const ProtocolPairs& pairs);
  EFI_STATUS GetNextMonotonicCount(UINT64* count);

  // Records a caller fault (see the file comment).
  void CallerError(const std::string& message);

 private:
  struct ProtocolEntry {
    EFI_GUID guid;
    void* iface;
    uint64_t installSerial;
    std::vector<OpenRecord> opens;
  };
  struct HandleRecord {
    std::string name;
    std::vector<ProtocolEntry> protocols;
    // Named by the emulator; a device path installed on it names it instead.
    bool autoNamed = false;
  };
  struct Event {
    uint32_t type = 0;
    EFI_TPL notifyTpl = 0;
    EFI_EVENT_NOTIFY notify = nullptr;
    void* context = nullptr;
    bool inGroup = false;
    EFI_GUID group{};
    uint32_t signalCount = 0;
    bool queued = false;
    bool timerArmed = false;
    uint64_t due = 0;     // 100 ns units of virtual time
    uint64_t period = 0;  // 0: one-shot
    uint64_t armSerial = 0;
  };
  struct Allocation {
    size_t bytes;
    bool pages;
    uint64_t number;  // which allocation request it was
  };
  using HandleMap = std::map<uint64_t, HandleRecord>;

  // Handle and event values are opaque tokens that are never reused, so a
  // stale handle is recognised as invalid instead of naming a newer object.
  static EFI_HANDLE HandleToken(uint64_t id);
  static EFI_EVENT EventToken(uint64_t id);
  HandleRecord* FindHandle(EFI_HANDLE handle);
  const HandleRecord* FindHandle(EFI_HANDLE handle) const;
  ProtocolEntry* FindProtocol(EFI_HANDLE handle, const EFI_GUID& guid);
  const ProtocolEntry* FindProtocol(EFI_HANDLE handle, const EFI_GUID& guid) const;
  uint64_t EventIdOf(EFI_EVENT event) const;
  bool IsValidHandle(EFI_HANDLE handle) const { return FindHandle(handle) != nullptr; }
  EFI_GUID* InternGuid(const EFI_GUID& guid);
  std::vector<EFI_HANDLE> SearchHandles(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol) const;
  void RemoveHandleIfEmpty(EFI_HANDLE handle);
  void RemoveHandleAndContents(EFI_HANDLE handle);
  void CloseAllOpensBy(EFI_HANDLE agent);

  EFI_STATUS InstallInternal(EFI_HANDLE* handle, const EFI_GUID& guid, void* iface);
  EFI_STATUS UninstallInternal(EFI_HANDLE handle, const EFI_GUID& guid, void* iface);
  EFI_STATUS DisconnectUsers(EFI_HANDLE handle, const EFI_GUID& guid);
  EFI_STATUS StopFirstDriverUser(EFI_HANDLE handle, const EFI_GUID& guid, bool* stopped);
  EFI_STATUS OpenChecked(EFI_HANDLE handle, const EFI_GUID& guid, VOID** iface, EFI_HANDLE agent, EFI_HANDLE controller,
                         UINT32 attributes);
  EFI_STATUS DisconnectDriversForExclusive(EFI_HANDLE handle, const EFI_GUID& guid);
  bool IsDuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path);

  EFI_STATUS ConnectInternal(EFI_HANDLE controller, EFI_HANDLE* driverImageHandles, EFI_DEVICE_PATH_PROTOCOL* remaining,
                             bool recursive);
  EFI_STATUS ConnectSingleController(EFI_HANDLE controller, EFI_HANDLE* driverImageHandles,
                                     EFI_DEVICE_PATH_PROTOCOL* remaining);
  std::vector<EFI_HANDLE> SortedDriverBindings(EFI_HANDLE* driverImageHandles) const;
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE controller, EFI_HANDLE agent) const;
  EFI_STATUS DisconnectInternal(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);
  EFI_STATUS StopDriver(EFI_HANDLE driver, EFI_HANDLE controller, EFI_HANDLE child, bool* stopped);
  void ReportLeftoversOf(EFI_HANDLE image);
  size_t BeginCall(const char* operation, EFI_HANDLE driver, EFI_HANDLE controller);

  void NotifyTplObservers();
  void SetTpl(EFI_TPL tpl);
  void CheckTplAtMost(EFI_TPL limit, const char* service);
  void QueueNotify(uint64_t eventId);
  void SignalEventInternal(uint64_t eventId);
  void DispatchAbove(EFI_TPL level);
  bool HasPendingAbove(EFI_TPL level, EFI_TPL* highest) const;
  void AdvanceTo(uint64_t target);
  bool NextTimerFire(uint64_t limit, uint64_t* eventId, uint64_t* fireTime) const;
  void FireTimer(uint64_t eventId);
  void DeliverDueTimers();

  bool TakeAllocationSlot();
  void* AllocateTracked(size_t bytes, bool pages);

  inline static Firmware* active_ = nullptr;

  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};

  HandleMap handles_;
  uint64_t nextHandleId_ = 1;
  uint64_t installSerial_ = 0;
  // Handles that must survive becoming empty while an operation on them runs.
  std::vector<EFI_HANDLE> keepAlive_;
  std::map<std::string, std::unique_ptr<EFI_GUID>> internedGuids_;
  std::map<EFI_HANDLE, std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL>> images_;
  std::vector<DriverModelCall> driverModelCalls_;
  int connectDepth_ = 0;

  EFI_TPL tpl_ = TPL_APPLICATION;
  uint64_t now_ = 0;  // 100 ns units
  uint64_t timerTick_ = 100000;
  // No armed timer fires before timerHorizon_ (valid while timerHorizonKnown_;
  // every change of a timer forgets it).
  uint64_t timerHorizon_ = 0;
  bool timerHorizonKnown_ = false;
  uint64_t monotonicCount_ = 0;
  std::map<uint64_t, Event> events_;
  uint64_t nextEventId_ = 1;
  uint64_t armSerial_ = 0;
  std::map<EFI_TPL, std::deque<uint64_t>> notifyQueues_;
  std::vector<std::function<void(uint64_t)>> stallObservers_;
  std::vector<std::function<void(EFI_TPL)>> tplObservers_;

  std::map<void*, Allocation> allocations_;
  uint64_t allocationsMade_ = 0;
  uint64_t failCountdown_ = 0;

  std::vector<std::string> callerErrors_;
};

}  // namespace sim
