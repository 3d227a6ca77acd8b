/*
 * Builds the policy protocol structure and the VBT buffer from the settings, and answers the calls
 * made through that structure. The constructor allocates and fills both; Install then publishes
 * the structure and records the object in a file-level pointer, through which the static callbacks
 * find their settings and counters. A callback counts a query once its arguments pass, before the
 * settings decide the answer, so refused queries count too. The destructor frees both allocations,
 * so the object must outlive their use.
 */
#include "sim/scenario/PolicyStandIn.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

// Null until Install runs; the callbacks then return EFI_INVALID_PARAMETER.
PolicyStandIn* gActiveStandIn = nullptr;

// Revisions above 3 get the revision 3 size, and those below 2, zero included, the revision 1
// size.
size_t ProtocolSize(uint32_t revision) {
  if (revision >= PLATFORM_GOP_POLICY_PROTOCOL_REVISION_3) {
    return PLATFORM_GOP_POLICY_SIZE_REVISION_3;
  }
  if (revision == PLATFORM_GOP_POLICY_PROTOCOL_REVISION_2) {
    return PLATFORM_GOP_POLICY_SIZE_REVISION_2;
  }
  return PLATFORM_GOP_POLICY_SIZE_REVISION_1;
}

}  // namespace

PolicyStandIn::PolicyStandIn(PolicySettings settings, std::vector<uint8_t> vbt) : settings_(settings) {
  if (settings_.reportedVbtSize && *settings_.reportedVbtSize > kMaxReportedVbtSize) {
    throw std::invalid_argument("a reported VBT size of " + std::to_string(*settings_.reportedVbtSize) +
                                " bytes is above the " + std::to_string(kMaxReportedVbtSize) + " a stand-in backs");
  }
  // The VBT lives in a buffer of exactly the size reported, so the driver can
  // read every byte the platform reports (zeros past the VBT's own) and a
  // read past them is caught by the address sanitizer.
  vbtSize_ = settings_.reportedVbtSize.value_or(static_cast<uint32_t>(vbt.size()));
  vbt_.reset(new uint8_t[vbtSize_ == 0 ? 1 : vbtSize_]());
  if (!vbt.empty() && vbtSize_ != 0) {
    // The smaller size wins: 6000 VBT bytes reported as 8192 leave 2192 zeros behind them, while
    // reported as 4096 they are cut to the first 4096.
    std::memcpy(vbt_.get(), vbt.data(), std::min(vbt.size(), vbtSize_));
  }

  const size_t size = ProtocolSize(settings_.revision);
  // Raw storage, because an older revision needs fewer bytes than the full structure; the
  // destructor pairs it with the plain operator delete. Members past the allocated size must not
  // be written, hence the size checks below.
  protocol_ = static_cast<PLATFORM_GOP_POLICY_PROTOCOL*>(::operator new(size));
  std::memset(static_cast<void*>(protocol_), 0, size);
  protocol_->Revision = settings_.revision;
  protocol_->GetPlatformLidStatus = GetPlatformLidStatus;
  protocol_->GetVbtData = GetVbtData;
  if (size >= PLATFORM_GOP_POLICY_SIZE_REVISION_2) {
    protocol_->GetPlatformDockStatus = GetPlatformDockStatus;
  }
  if (size >= PLATFORM_GOP_POLICY_SIZE_REVISION_3) {
    protocol_->GopOverrideGuid = settings_.overrideGuid;
  }
}

PolicyStandIn::~PolicyStandIn() {
  if (gActiveStandIn == this) {
    gActiveStandIn = nullptr;
  }
  ::operator delete(protocol_);
}

EFI_STATUS PolicyStandIn::Install(EFI_BOOT_SERVICES* bootServices) {
  gActiveStandIn = this;
  // A null handle makes InstallProtocolInterface create a new one.
  handle_ = nullptr;
  return bootServices->InstallProtocolInterface(&handle_, &gPlatformGopPolicyProtocolGuid, EFI_NATIVE_INTERFACE,
                                                protocol_);
}

EFI_STATUS EFIAPI PolicyStandIn::GetPlatformLidStatus(UINT32* lidStatus) {
  PolicyStandIn* self = gActiveStandIn;
  if (self == nullptr || lidStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  self->lidQueries_++;
  if (!self->settings_.lidStatus) {
    return EFI_UNSUPPORTED;
  }
  *lidStatus = *self->settings_.lidStatus;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PolicyStandIn::GetVbtData(EFI_PHYSICAL_ADDRESS* vbtAddress, UINT32* vbtSize) {
  PolicyStandIn* self = gActiveStandIn;
  if (self == nullptr || vbtAddress == nullptr || vbtSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  self->vbtQueries_++;
  if (self->settings_.vbtError) {
    return *self->settings_.vbtError;
  }
  *vbtAddress = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(self->vbt_.get());
  *vbtSize = static_cast<uint32_t>(self->vbtSize_);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PolicyStandIn::GetPlatformDockStatus(UINT32* dockStatus) {
  PolicyStandIn* self = gActiveStandIn;
  if (self == nullptr || dockStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  self->dockQueries_++;
  if (!self->settings_.dockStatus) {
    return EFI_UNSUPPORTED;
  }
  *dockStatus = *self->settings_.dockStatus;
  return EFI_SUCCESS;
}

}  // namespace sim
