// Shared by the VBT, display and policy unit tests: the driver's platform
// configuration code run on the simulated platform (sim::SimPlatform with
// PrepareDriver), on a VBT built from a description, with the firmware
// emulator's pool and the driver's log.
//
// The platform publishes no GOP policy of its own: a test that needs one
// installs a sim::PolicyStandIn through the emulator's boot services.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "driver/PlatformPolicy.h"
#include "driver/VbtManager.h"
#include "gal/core/GalBase.h"
#include "sim/scenario/PolicyStandIn.h"
#include "sim/tooling/SimPlatform.h"
#include "sim/vbt/VbtBuilder.h"
#include "sim/vbt/VbtYaml.h"

namespace tavix::test {

inline sim::vbt::VbtDescription Fixture(const std::string& name) {
  return sim::vbt::LoadVbtDescriptionFile(std::string(TAVIX_SOURCE_DIR) + "/tests/fixtures/vbt/" + name + ".yaml");
}

// A platform with the default identity and engine, nothing plugged in and no
// GOP policy.
inline std::string PlatformWithoutPolicy() {
  static const std::string path = [] {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tavix-unit-no-policy-" + std::to_string(::getpid()) + ".yaml");
    std::ofstream(file) << "description: no GOP policy, nothing plugged in\npolicy: none\n";
    static const std::string removeAtExit = file.string();
    std::atexit([] { std::filesystem::remove(removeAtExit); });
    return file.string();
  }();
  return path;
}

// The lines the driver logs from the capture's start (or its last Clear).
class LogCapture {
 public:
  explicit LogCapture(const sim::SimPlatform& platform) : platform_(platform), start_(platform.LogLines().size()) {}

  size_t Count(std::string_view text) const {
    size_t count = 0;
    const auto& lines = platform_.LogLines();
    for (size_t i = start_; i < lines.size(); i++) {
      count += lines[i].find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }
  bool Contains(std::string_view text) const { return Count(text) != 0; }
  void Clear() { start_ = platform_.LogLines().size(); }
  std::string All() const {
    std::string all;
    const auto& lines = platform_.LogLines();
    for (size_t i = start_; i < lines.size(); i++) {
      all += lines[i];
    }
    return all;
  }

 private:
  const sim::SimPlatform& platform_;
  size_t start_;
};

// A fresh driver image on a fresh simulated platform, and the VBT it reads
// held in a buffer of exactly the size handed to the driver, so that any
// read beyond it is caught by the address sanitizer.
class DriverVbtBench {
 public:
  DriverVbtBench()
      : platform_(std::make_unique<sim::SimPlatform>(sim::SimPlatform::Options{
            .scenarioFile = PlatformWithoutPolicy(), .monitors = std::vector<sim::MonitorConfig>{}})),
        log(*platform_) {
    platform_->PrepareDriver();
    PchType = PCH_TYPE_JPT_LP;
    allocationsAtStart_ = Firmware().OutstandingAllocations();
    requestsAtStart_ = Firmware().AllocationsMade();
  }

  EFI_STATUS Load(const std::vector<uint8_t>& bytes, std::optional<uint32_t> policySize = std::nullopt) {
    const size_t size = policySize.value_or(static_cast<uint32_t>(bytes.size()));
    vbt_.reset(new uint8_t[size == 0 ? 1 : size]);
    std::memcpy(vbt_.get(), bytes.data(), std::min(size, bytes.size()));
    return InitializeVbtFromAddress(Address(), static_cast<UINT32>(size));
  }
  EFI_STATUS Load(const sim::vbt::VbtDescription& description) { return Load(sim::vbt::BuildVbt(description)); }

  UINT64 Address() const { return reinterpret_cast<UINT64>(vbt_.get()); }
  // Offset of a pointer into the VBT.
  size_t OffsetOf(const void* pointer) const { return static_cast<const uint8_t*>(pointer) - vbt_.get(); }

  // Publishes a GOP policy through the emulator's boot services, as platform
  // firmware does before the driver starts.
  sim::PolicyStandIn& InstallPolicy(const sim::PolicySettings& settings,
                                    std::vector<uint8_t> vbt = {'$', 'V', 'B', 'T'}) {
    policies_.push_back(std::make_unique<sim::PolicyStandIn>(settings, std::move(vbt)));
    EXPECT_EQ(policies_.back()->Install(Firmware().BootServices()), EFI_SUCCESS);
    return *policies_.back();
  }
  // Publishes a GOP policy and runs the driver's first-Start policy steps on
  // it (PlatformPolicyInit, then InitializePlatformParams).
  sim::PolicyStandIn& StartPolicy(const sim::PolicySettings& settings) {
    sim::PolicyStandIn& policy = InstallPolicy(settings);
    EXPECT_EQ(PlatformPolicyInit(), EFI_SUCCESS);
    InitializePlatformParams();
    return policy;
  }

  sim::SimPlatform& Platform() { return *platform_; }
  sim::Firmware& Firmware() { return platform_->firmware(); }

  // Pool buffers the driver holds now; allocation requests it made so far.
  size_t OutstandingAllocations() const { return platform_->firmware().OutstandingAllocations() - allocationsAtStart_; }
  uint64_t AllocationCount() const { return platform_->firmware().AllocationsMade() - requestsAtStart_; }
  // The k-th allocation request from now fails.
  void FailAllocationNumber(uint64_t k) { platform_->firmware().FailAllocationNumber(k); }

 private:
  std::unique_ptr<sim::SimPlatform> platform_;
  std::vector<std::unique_ptr<sim::PolicyStandIn>> policies_;
  std::unique_ptr<uint8_t[]> vbt_;
  size_t allocationsAtStart_ = 0;
  uint64_t requestsAtStart_ = 0;

 public:
  LogCapture log;
};

}  // namespace tavix::test
