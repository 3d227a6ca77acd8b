// Shared by the VBT, display and policy unit tests: the driver's VBT code run
// on a VBT built from a description, with pool memory and the log captured.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/VbtManager.h"
#include "gal/core/GalBase.h"
#include "host/HostHardware.h"
#include "sim/vbt/DriverPoolHost.h"
#include "sim/vbt/VbtBuilder.h"
#include "sim/vbt/VbtYaml.h"

namespace tavix::test {

inline sim::vbt::VbtDescription Fixture(const std::string& name) {
  return sim::vbt::LoadVbtDescriptionFile(std::string(TAVIX_SOURCE_DIR) + "/tests/fixtures/vbt/" + name + ".yaml");
}

// Every line the driver logs while the capture lives.
class LogCapture {
 public:
  LogCapture() {
    tavix::host::SetDebugSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~LogCapture() { tavix::host::SetDebugSink({}); }

  size_t Count(std::string_view text) const {
    size_t count = 0;
    for (const std::string& line : lines_) {
      count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }
  bool Contains(std::string_view text) const { return Count(text) != 0; }
  void Clear() { lines_.clear(); }
  std::string All() const {
    std::string all;
    for (const std::string& line : lines_) {
      all += line;
    }
    return all;
  }

 private:
  std::vector<std::string> lines_;
};

// A fresh driver image with pool memory, and the VBT it reads held in a
// buffer of exactly the size handed to the driver, so that any read beyond
// it is caught by the address sanitizer.
class DriverVbtBench {
 public:
  DriverVbtBench() { PchType = PCH_TYPE_JPT_LP; }

  EFI_STATUS Load(const std::vector<uint8_t>& bytes, std::optional<uint32_t> policySize = std::nullopt) {
    const size_t size = policySize.value_or(static_cast<uint32_t>(bytes.size()));
    vbt_.reset(new uint8_t[size == 0 ? 1 : size]);
    std::memcpy(vbt_.get(), bytes.data(), std::min(size, bytes.size()));
    size_ = size;
    return InitializeVbtFromAddress(Address(), static_cast<UINT32>(size));
  }
  EFI_STATUS Load(const sim::vbt::VbtDescription& description) { return Load(sim::vbt::BuildVbt(description)); }

  UINT64 Address() const { return reinterpret_cast<UINT64>(vbt_.get()); }
  const uint8_t* Bytes() const { return vbt_.get(); }
  // Offset of a pointer into the VBT.
  size_t OffsetOf(const void* pointer) const { return static_cast<const uint8_t*>(pointer) - vbt_.get(); }

  sim::vbt::DriverPoolHost pool;
  LogCapture log;

 private:
  std::unique_ptr<uint8_t[]> vbt_;
  size_t size_ = 0;
};

}  // namespace tavix::test
