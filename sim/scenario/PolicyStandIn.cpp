#include "sim/scenario/PolicyStandIn.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace sim {
namespace {

PolicyStandIn* gActiveStandIn = nullptr;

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

PolicyStandIn::PolicyStandIn(PolicySettings settings, std::vector<uint8_t> vbt)
    : settings_(settings), vbtSize_(vbt.size()) {
  // The VBT lives in a buffer of exactly its size, so a read past its end is
  // caught by the address sanitizer.
  vbt_.reset(new uint8_t[vbt.empty() ? 1 : vbt.size()]);
  if (!vbt.empty()) {
    std::memcpy(vbt_.get(), vbt.data(), vbt.size());
  }

  const size_t size = ProtocolSize(settings_.revision);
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
  *vbtSize = self->settings_.reportedVbtSize.value_or(static_cast<uint32_t>(self->vbtSize_));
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
