// Stands in for the platform firmware's GOP policy protocol: hands the driver
// the scenario's VBT and answers lid and dock queries from the scenario.
//
// The protocol's members take no instance pointer, so one stand-in is active
// at a time (the last one installed); its structure is allocated with exactly
// the size of its revision, so a driver that reads a member its revision does
// not have is caught by the address sanitizer. Likewise the VBT sits in a
// buffer of exactly the size the platform reports: the VBT's bytes, then
// zeros when the platform reports more than the VBT holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "uefi/Protocol/PlatformGopPolicy.h"
#include "uefi/UefiTables.h"

namespace sim {

// What the platform reports. A status left empty is not reported: the member
// returns EFI_UNSUPPORTED.
struct PolicySettings {
  uint32_t revision = PLATFORM_GOP_POLICY_PROTOCOL_REVISION_3;
  std::optional<uint32_t> lidStatus = LID_STATUS_OPEN;
  std::optional<uint32_t> dockStatus = 1;  // undocked: the driver reads 0 as docked
  // Revision 3: the GUID GOP is to be published under (all zero: none).
  EFI_GUID overrideGuid{};
  // The VBT size the platform reports; the VBT's byte count when empty.
  std::optional<uint32_t> reportedVbtSize;
  // GetVbtData fails with this status (the platform has no VBT).
  std::optional<EFI_STATUS> vbtError;
};

class PolicyStandIn {
 public:
  // The largest VBT size a stand-in reports (and backs with memory).
  static constexpr uint32_t kMaxReportedVbtSize = 16u << 20;

  PolicyStandIn(PolicySettings settings, std::vector<uint8_t> vbt);
  ~PolicyStandIn();
  PolicyStandIn(const PolicyStandIn&) = delete;
  PolicyStandIn& operator=(const PolicyStandIn&) = delete;

  // Installs the protocol on a new handle through the given boot services;
  // makes this the active stand-in.
  EFI_STATUS Install(EFI_BOOT_SERVICES* bootServices);
  EFI_HANDLE Handle() const { return handle_; }
  const PLATFORM_GOP_POLICY_PROTOCOL* Protocol() const { return protocol_; }

  // The platform's state changes while the driver runs.
  void SetLidStatus(std::optional<uint32_t> status) { settings_.lidStatus = status; }
  void SetDockStatus(std::optional<uint32_t> status) { settings_.dockStatus = status; }

  const uint8_t* VbtBytes() const { return vbt_.get(); }
  // The size GetVbtData reports, and the bytes behind its address.
  size_t VbtByteCount() const { return vbtSize_; }
  unsigned LidQueries() const { return lidQueries_; }
  unsigned DockQueries() const { return dockQueries_; }
  unsigned VbtQueries() const { return vbtQueries_; }

 private:
  static EFI_STATUS EFIAPI GetPlatformLidStatus(UINT32* lidStatus);
  static EFI_STATUS EFIAPI GetVbtData(EFI_PHYSICAL_ADDRESS* vbtAddress, UINT32* vbtSize);
  static EFI_STATUS EFIAPI GetPlatformDockStatus(UINT32* dockStatus);

  PolicySettings settings_;
  std::unique_ptr<uint8_t[]> vbt_;
  size_t vbtSize_ = 0;
  PLATFORM_GOP_POLICY_PROTOCOL* protocol_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  unsigned lidQueries_ = 0, dockQueries_ = 0, vbtQueries_ = 0;
};

}  // namespace sim
