// Displays, EDIDs and a stand-in engine mode set for the mode manager's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "display/DisplayDevice.h"
#include "gal/core/GalModeSet.h"
#include "sim/edid/DetailedTimingPack.h"
#include "sim/edid/EdidBuilder.h"

inline bool operator==(const MODE_SET_CONFIG& a, const MODE_SET_CONFIG& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

namespace tavix::test {

// The engine's side of a mode set: records what it was asked and answers
// with `result`. Installed after the image is (re)loaded.
struct ModeSetRecorder {
  struct Call {
    GFX_CHILD_INFO* info;
    std::optional<MODE_SET_CONFIG> config;  // nullopt: switch everything off
  };
  static inline std::vector<Call> calls;
  static inline EFI_STATUS result = EFI_SUCCESS;
  static EFI_STATUS Record(GFX_CHILD_INFO* info, const MODE_SET_CONFIG* config) {
    calls.push_back({info, config != nullptr ? std::optional<MODE_SET_CONFIG>(*config) : std::nullopt});
    return result;
  }
  static void Install() {
    calls.clear();
    result = EFI_SUCCESS;
    mGalSetModeOperation = Record;
  }
};

// A descriptor packed by the simulator's own packer.
inline std::vector<uint8_t> Dtd(uint32_t pixelClockKhz, uint32_t hActive, uint32_t hBlank, uint32_t vActive,
                                uint32_t vBlank, uint8_t flags = 0x1E) {
  std::vector<uint8_t> dtd(18);
  sim::PackDetailedTiming({pixelClockKhz / 10, hActive, hBlank, vActive, vBlank, 48, 32, 3, 5, 0, 0, flags},
                          dtd.data());
  return dtd;
}

// An EDID base block whose descriptors, established timings (bytes 35-36,
// little-endian) and standard timings (up to 8 entries from byte 38) a test
// chooses; descriptors not given stay those of the builder (name, range
// limits, dummy: pixel clock 0).
inline std::vector<uint8_t> MakeEdid(const std::vector<std::vector<uint8_t>>& dtds = {}, uint16_t established = 0,
                                     const std::vector<std::pair<uint8_t, uint8_t>>& standard = {}) {
  sim::EdidDescription description;
  description.timing = {148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, 2, 2};
  std::vector<uint8_t> edid = sim::BuildEdid(description);
  for (size_t i = 0; i < dtds.size(); i++) {
    std::memcpy(&edid[54 + 18 * i], dtds[i].data(), 18);
  }
  edid[35] = static_cast<uint8_t>(established);
  edid[36] = static_cast<uint8_t>(established >> 8);
  for (size_t i = 0; i < 8; i++) {
    const auto entry = i < standard.size() ? standard[i] : std::pair<uint8_t, uint8_t>{0, 0};
    edid[38 + 2 * i] = entry.first;
    edid[39 + 2 * i] = entry.second;
  }
  return edid;
}

// One display record with its private data and EDID held by the test.
struct TestDisplay : DISPLAY_DEVICE {
  LFP_PRIVATE_DATA lfp{};
  EFP_PRIVATE_DATA efp{};
  std::vector<uint8_t> edid;
  std::vector<uint8_t> mipiConfig = std::vector<uint8_t>(122);

  TestDisplay(UINT32 displayType, UINT32 ddi, UINT64 efpIndex) : DISPLAY_DEVICE{} {
    Signature = DISPLAY_DEVICE_SIGNATURE;
    DisplayType = displayType;
    DdiType = ddi;
    EfpIndex = efpIndex;
    Attached = 1;
    const bool panel = displayType == DisplayTypeEdp || displayType == DisplayTypeMipi;
    DeviceClass = panel ? DeviceClassLfp : DeviceClassEfp;
    if (panel) {
      lfp.MipiConfig = mipiConfig.data();
      PrivateData = &lfp;
      PrivateDataSize = sizeof lfp;
    } else {
      PrivateData = &efp;
      PrivateDataSize = sizeof efp;
    }
  }
  TestDisplay(const TestDisplay&) = delete;

  TestDisplay& WithEdid(std::vector<uint8_t> bytes, UINT32 valid = 1) {
    edid = std::move(bytes);
    Edid = edid.data();
    EdidSize = static_cast<UINT32>(edid.size());
    EdidValid = valid;
    return *this;
  }
};

inline std::unique_ptr<TestDisplay> EdpPanel() { return std::make_unique<TestDisplay>(DisplayTypeEdp, DdiTypeA, 0); }
inline std::unique_ptr<TestDisplay> Hdmi(UINT64 efpIndex = 0, UINT8 maxDataRate = 0) {
  auto display = std::make_unique<TestDisplay>(DisplayTypeHdmi, DdiTypeB, efpIndex);
  display->efp.HdmiMaxDataRate = maxDataRate;
  return display;
}
inline std::unique_ptr<TestDisplay> Dvi(UINT64 efpIndex = 0) {
  return std::make_unique<TestDisplay>(DisplayTypeDvi, DdiTypeB, efpIndex);
}

// A standard-timing entry: HActive = byte 0 x 8 + 248, refresh = 60 + byte 1
// bits 0-5, aspect by bits 6-7 (0 16:10, 1 4:3, 2 5:4, 3 16:9).
inline std::pair<uint8_t, uint8_t> StandardTiming(uint32_t hActive, uint32_t aspect, uint32_t refresh) {
  return {static_cast<uint8_t>((hActive - 248) / 8), static_cast<uint8_t>((aspect << 6) | (refresh - 60))};
}

}  // namespace tavix::test
