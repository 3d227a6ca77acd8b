// The tables, the active instance, names for reports and the consistency
// checks.
#include "sim/firmware/Firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/firmware/FirmwareInternal.h"
#include "uefi/Protocol/ComponentName2.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Protocol/Edid.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/TavixDriverProtocols.h"
#include "uefi/Protocol/TavixSideProtocols.h"

namespace sim {
namespace {

char16_t kFirmwareVendor[] = u"Tavix host firmware emulator";
constexpr UINT32 kFirmwareRevision = 0x00010000;

// The 16 raw bytes of the GUID serve as a map key, which needs no ordering for EFI_GUID itself.
// The size is passed because the bytes may contain zeros.
std::string GuidKey(const EFI_GUID& guid) { return std::string(reinterpret_cast<const char*>(&guid), sizeof guid); }

// A static inside a function is built on first use, so names can be registered even from static
// initialisers. The table outlives each Firmware instance, and so do registered names.
std::map<std::string, std::string>& ProtocolNames() {
  static std::map<std::string, std::string> names = {
      {GuidKey(gEfiComponentName2ProtocolGuid), "EFI_COMPONENT_NAME2_PROTOCOL"},
      {GuidKey(gEfiDevicePathProtocolGuid), "EFI_DEVICE_PATH_PROTOCOL"},
      {GuidKey(gEfiDriverBindingProtocolGuid), "EFI_DRIVER_BINDING_PROTOCOL"},
      {GuidKey(gEfiEdidDiscoveredProtocolGuid), "EFI_EDID_DISCOVERED_PROTOCOL"},
      {GuidKey(gEfiEdidActiveProtocolGuid), "EFI_EDID_ACTIVE_PROTOCOL"},
      {GuidKey(gEfiGraphicsOutputProtocolGuid), "EFI_GRAPHICS_OUTPUT_PROTOCOL"},
      {GuidKey(gEfiLoadedImageProtocolGuid), "EFI_LOADED_IMAGE_PROTOCOL"},
      {GuidKey(gEfiPciIoProtocolGuid), "EFI_PCI_IO_PROTOCOL"},
      {GuidKey(gGopDriverRecordProtocolGuid), "GopDriverRecordProtocol"},
      {GuidKey(gComponentNameVersionProtocolGuid), "ComponentNameVersionProtocol"},
      // The graphics driver's child-device protocol on its child handles.
      {GuidKey(EFI_GUID{0x39487C79, 0x236D, 0x4666, {0x87, 0xE5, 0x09, 0x54, 0x7C, 0xAA, 0xE1, 0xBC}}),
       "GfxChildDeviceProtocol"},
      {GuidKey(gDisplayBrightnessProtocolGuid), "DisplayBrightnessProtocol"},
      {GuidKey(gDisplayBistProtocolGuid), "DisplayBistProtocol"},
      {GuidKey(gNativeAuxProtocolGuid), "NativeAuxProtocol"},
  };
  return names;
}

std::string AttributeText(uint32_t attributes) {
  static const std::pair<uint32_t, const char*> kNames[] = {
      {EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, "BY_HANDLE_PROTOCOL"},
      {EFI_OPEN_PROTOCOL_GET_PROTOCOL, "GET_PROTOCOL"},
      {EFI_OPEN_PROTOCOL_TEST_PROTOCOL, "TEST_PROTOCOL"},
      {EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, "BY_CHILD_CONTROLLER"},
      {EFI_OPEN_PROTOCOL_BY_DRIVER, "BY_DRIVER"},
      {EFI_OPEN_PROTOCOL_EXCLUSIVE, "EXCLUSIVE"},
  };
  std::string text;
  for (const auto& [bit, name] : kNames) {
    if ((attributes & bit) != 0) {
      // BY_DRIVER with EXCLUSIVE is 0x10 + 0x20 and prints as "BY_DRIVER|EXCLUSIVE". Bits without
      // a name are left out, so a value made only of those prints as 0.
      text += (text.empty() ? "" : "|");
      text += name;
    }
  }
  return text.empty() ? "0" : text;
}

}  // namespace

Firmware::Firmware() {
  // Table entries receive no instance pointer and find theirs through active_, so two instances
  // could not be told apart.
  if (active_ != nullptr) {
    std::fprintf(stderr, "sim::Firmware: a second instance was created while one is active\n");
    std::abort();
  }
  active_ = this;

  detail::FillBootServices(&bootServices_);
  // The fourth field, the CRC32, starts at 0 because the checksum is defined over the table with
  // that field zeroed. The entries must be filled before it is taken, and a later change to the
  // table makes it stale.
  bootServices_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_BOOT_SERVICES), 0, 0};
  bootServices_.Hdr.CRC32 = detail::Crc32(&bootServices_, sizeof bootServices_);

  runtimeServices_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_RUNTIME_SERVICES),
                          0, 0};
  runtimeServices_.Hdr.CRC32 = detail::Crc32(&runtimeServices_, sizeof runtimeServices_);

  systemTable_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  systemTable_.FirmwareVendor = kFirmwareVendor;
  systemTable_.FirmwareRevision = kFirmwareRevision;
  systemTable_.RuntimeServices = &runtimeServices_;
  systemTable_.BootServices = &bootServices_;
  systemTable_.Hdr.CRC32 = detail::Crc32(&systemTable_, sizeof systemTable_);
}

Firmware::~Firmware() {
  // Frees what the driver left allocated. Leaks therefore have to be read, through CheckInvariants
  // or OutstandingAllocations, while the instance still exists.
  for (auto& [pointer, allocation] : allocations_) {
    std::free(pointer);
  }
  active_ = nullptr;
}

Firmware& Firmware::Active() {
  if (active_ == nullptr) {
    std::fprintf(stderr, "sim::Firmware: a boot service was called with no firmware instance\n");
    std::abort();
  }
  return *active_;
}

void Firmware::CallerError(const std::string& message) {
  std::fprintf(stderr, "firmware emulator: caller error: %s\n", message.c_str());
  callerErrors_.push_back(message);
}

EFI_STATUS Firmware::GetNextMonotonicCount(UINT64* count) {
  if (count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *count = monotonicCount_++;
  return EFI_SUCCESS;
}

std::string Firmware::GuidText(const EFI_GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string Firmware::ProtocolName(const EFI_GUID& guid) {
  auto found = ProtocolNames().find(GuidKey(guid));
  return found != ProtocolNames().end() ? found->second : GuidText(guid);
}

void Firmware::RegisterProtocolName(const EFI_GUID& guid, std::string name) {
  ProtocolNames()[GuidKey(guid)] = std::move(name);
}

EFI_GUID* Firmware::InternGuid(const EFI_GUID& guid) {
  // operator[] makes an empty slot for a GUID not seen before. Each GUID is held by its own
  // unique_ptr, so the returned pointer stays the same as the map grows and is valid until the
  // instance is destroyed. The caller must not free it.
  std::unique_ptr<EFI_GUID>& slot = internedGuids_[GuidKey(guid)];
  if (!slot) {
    slot = std::make_unique<EFI_GUID>(guid);
  }
  return slot.get();
}

std::string Firmware::HandleName(EFI_HANDLE handle) const {
  if (handle == nullptr) {
    return "NULL";
  }
  const HandleRecord* record = FindHandle(handle);
  // Handles that are gone are printed by value, which lets CheckInvariants name the missing agent
  // or controller of an open record.
  if (record == nullptr) {
    std::ostringstream text;
    text << "<no handle " << handle << ">";
    return text.str();
  }
  return record->name;
}

std::string Firmware::DescribeHandles() const {
  std::ostringstream text;
  for (EFI_HANDLE handle : AllHandles()) {
    text << HandleName(handle) << "\n";
    for (const ProtocolEntry& protocol : FindHandle(handle)->protocols) {
      text << "  " << ProtocolName(protocol.guid) << " " << protocol.iface << "\n";
      for (const OpenRecord& open : protocol.opens) {
        text << "    opened " << AttributeText(open.attributes) << " by " << HandleName(open.agent) << " for "
             << HandleName(open.controller) << " (count " << open.openCount << ")\n";
      }
    }
  }
  return text.str();
}

std::vector<std::string> Firmware::CheckInvariants(bool expectNoPoolOrEvents) const {
  std::vector<std::string> problems;
  for (const auto& [id, record] : handles_) {
    for (const ProtocolEntry& protocol : record.protocols) {
      for (const OpenRecord& open : protocol.opens) {
        // A null agent or controller names no handle and is not counted as gone.
        bool agentGone = open.agent != nullptr && !IsValidHandle(open.agent);
        bool controllerGone = open.controller != nullptr && !IsValidHandle(open.controller);
        if (agentGone || controllerGone) {
          problems.push_back(ProtocolName(protocol.guid) + " on " + record.name + " is opened " +
                             AttributeText(open.attributes) + " by " + HandleName(open.agent) + " for " +
                             HandleName(open.controller) + ", a handle that no longer exists");
        }
      }
    }
  }
  if (tpl_ != TPL_APPLICATION) {
    problems.push_back("the TPL is still raised (" + std::to_string(tpl_) + ")");
  }
  // Off by default, since a driver that is still loaded may rightly hold pool and events.
  if (expectNoPoolOrEvents && !allocations_.empty()) {
    std::ostringstream text;
    text << allocations_.size() << " pool allocation(s) of " << OutstandingBytes() << " bytes still allocated:";
    for (const auto& [pointer, allocation] : allocations_) {
      text << " #" << allocation.number << " (" << allocation.bytes << " bytes)";
    }
    problems.push_back(text.str());
  }
  if (expectNoPoolOrEvents && !events_.empty()) {
    problems.push_back(std::to_string(events_.size()) + " event(s) still open");
  }
  return problems;
}

}  // namespace sim

namespace sim::detail {

// Plain bitwise CRC-32 with the reflected polynomial: it starts from all ones and complements the
// result. The text "123456789" gives 0xCBF43926.
uint32_t Crc32(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t index = 0; index < size; index++) {
    crc ^= bytes[index];
    for (int bit = 0; bit < 8; bit++) {
      // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
      // applied only for a set bit, without a branch.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// Looks at the type only, so the node that ends one instance of a multi-instance path counts as
// the end too.
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* node) { return node->Type == END_DEVICE_PATH_TYPE; }

const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  UINT16 length = DevicePathNodeLength(node);
  // A node shorter than its own header is malformed; a length of 0 would make a walk stay on the
  // same node for ever.
  if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const uint8_t*>(node) + length);
}

// Walks both paths in step and returns the part of path after prefix, or null when they differ.
// With a prefix of a 12-byte and a 6-byte node, matchedBytes becomes 18. Equal paths match and
// return path's end node; on a mismatch matchedBytes is left untouched.
const EFI_DEVICE_PATH_PROTOCOL* MatchPrefix(const EFI_DEVICE_PATH_PROTOCOL* prefix,
                                            const EFI_DEVICE_PATH_PROTOCOL* path, size_t* matchedBytes) {
  constexpr int kMaxNodes = 1024;
  size_t matched = 0;
  for (int count = 0; count < kMaxNodes; count++) {
    if (IsEndNode(prefix)) {
      *matchedBytes = matched;
      return path;
    }
    if (IsEndNode(path)) {
      return nullptr;
    }
    UINT16 length = DevicePathNodeLength(prefix);
    // Equal lengths are checked before memcmp, which would otherwise read past a shorter node of
    // path. The lower bound also means NextNode cannot return null below.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length != DevicePathNodeLength(path) ||
        std::memcmp(prefix, path, length) != 0) {
      return nullptr;
    }
    matched += length;
    prefix = NextNode(prefix);
    path = NextNode(path);
  }
  return nullptr;
}

}  // namespace sim::detail
