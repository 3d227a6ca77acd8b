// The simulated platform for the mode set's tests: a strict machine with every
// engine, PLL, pipeline and port model, the driver prepared for direct calls
// in hardware mode (every wait is polled), the engine started by the
// driver's own start-up, and the encoders replaced by stand-ins that light
// displays with the driver's block operations. Displays are the mode tests'
// records: a 1920 x 1080 eDP panel on DDI A and HDMI monitors on DDI B.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gal/core/AuxChannelCodes.h"
#include "gal/core/GalBase.h"
#include "gal/core/GalInit.h"
#include "gal/core/GalModeSet.h"
#include "sim/machine/Machine.h"
#include "sim/tooling/SimPlatform.h"
#include "unit/modes/ModesTestSupport.h"
#include "unit/modeset/StandInEncoders.h"

namespace modeset_test {

using tavix::test::TestDisplay;

// Offsets as the hardware documents them, written here independently of the
// driver's constants.
constexpr uint32_t kScratchPad = 0x4F060;
constexpr uint32_t kPowerWells = 0x45400;
inline uint32_t PipeSrc(unsigned p) { return 0x6001C + 0x1000 * p; }
inline uint32_t ScalerWindowSize(unsigned p) { return 0x68174 + 0x800 * p; }
inline uint32_t ScalerControl(unsigned p) { return 0x68180 + 0x800 * p; }
inline uint32_t PlaneControl(unsigned q) { return 0x70180 + 0x1000 * q; }
inline uint32_t PlaneStride(unsigned q) { return 0x70188 + 0x1000 * q; }
inline uint32_t PlaneSize(unsigned q) { return 0x70190 + 0x1000 * q; }
inline uint32_t LineTime(unsigned p) { return 0x45270 + 4 * p; }

// CEA 1920 x 1080 at 60 Hz.
inline DISPLAY_TIMING Timing1080p() {
  return {148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, DISPLAY_SYNC_POLARITY_POSITIVE, DISPLAY_SYNC_POLARITY_POSITIVE};
}

inline std::vector<uint8_t> Edid1080p() {
  return tavix::test::MakeEdid({tavix::test::Dtd(148500, 1920, 280, 1080, 45)});
}

// The panel: eDP on DDI A with an EDID and its 1920 x 1080 timing.
inline std::unique_ptr<TestDisplay> Panel() {
  auto panel = tavix::test::EdpPanel();
  panel->WithEdid(Edid1080p());
  panel->Timing = Timing1080p();
  panel->lfp.AuxChannel = AUX_CHANNEL_A;
  return panel;
}

// An HDMI monitor on DDI B, EFP index efpIndex, with an EDID.
inline std::unique_ptr<TestDisplay> HdmiMonitor(UINT64 efpIndex = 0) {
  auto hdmi = tavix::test::Hdmi(efpIndex, 0);
  hdmi->WithEdid(Edid1080p());
  hdmi->Timing = Timing1080p();
  return hdmi;
}

inline MODE_SET_CONFIG Mode(UINT32 width, UINT32 height) { return {width, height, 60, 4}; }

struct ModeSetBench {
  // startEngine false leaves the engine's start-up to the test.
  explicit ModeSetBench(const sim::EngineModelConfig& engine = {}, bool startEngine = true)
      : platform({.simulationSetting = std::string("0"),
                  .platform = sim::PlatformConfig{},
                  .engine = engine,
                  .monitors = std::vector<sim::MonitorConfig>{}}) {
    platform.PrepareDriver();
    if (startEngine) {
      EXPECT_EQ(InitializeGal(), EFI_SUCCESS);
    }
    StandInEncoders::Install();
    Restart();
  }

  GFX_CHILD_INFO& Child(DISPLAY_DEVICE* first, DISPLAY_DEVICE* second = nullptr) {
    children.push_back(std::make_unique<GFX_CHILD_INFO>());
    GFX_CHILD_INFO& info = *children.back();
    info.IsDualDisplay = second != nullptr ? 1 : 0;
    info.DisplayDevice[0] = first;
    info.DisplayDevice[1] = second;
    return info;
  }

  // Forgets the trace, the log, the model events and the encoder calls.
  void Restart() {
    machine().AccessTrace().Clear();
    platform.ClearLog();
    machine().Events().Clear();
    StandInEncoders::calls.clear();
  }

  sim::Machine& machine() { return platform.machine(); }
  sim::RegisterFile& regs() { return machine().Registers(); }
  sim::Trace& trace() { return machine().AccessTrace(); }
  sim::ModelEventLog& events() { return machine().Events(); }
  uint32_t Peek(uint32_t offset) { return regs().Peek(offset); }
  uint8_t* FrameBuffer() { return machine().FrameBuffer(); }

  size_t WriteCount() {
    return static_cast<size_t>(std::count_if(trace().Entries().begin(), trace().Entries().end(),
                                             [](const sim::TraceEntry& e) { return e.IsWrite(); }));
  }
  // Index in the trace of the first write to offset, or nullopt.
  std::optional<size_t> FirstWriteTo(uint32_t offset) {
    const auto& entries = trace().Entries();
    for (size_t i = 0; i < entries.size(); i++) {
      if (entries[i].IsWrite() && entries[i].offset == offset) {
        return i;
      }
    }
    return std::nullopt;
  }

  bool Logged(const std::string& text) const { return CountLogged(text) != 0; }
  size_t CountLogged(const std::string& text) const { return platform.LogLinesWith(text).size(); }
  std::string Log() const {
    std::string all;
    for (const std::string& line : platform.LogLines()) {
      all += line;
    }
    return all;
  }

  // Every pattern occurs in the model event log, in this order.
  ::testing::AssertionResult InOrder(const std::vector<std::pair<std::string, std::string>>& order) {
    size_t from = 0;
    for (const auto& [model, event] : order) {
      std::optional<size_t> at = events().Find({model, event}, from);
      if (!at) {
        return ::testing::AssertionFailure() << model << ": " << event << " missing or out of order in\n"
                                             << events().Describe();
      }
      from = *at + 1;
    }
    return ::testing::AssertionSuccess();
  }
  bool HasEvent(const std::string& model, const std::string& event) {
    return events().Find({model, event}).has_value();
  }

  sim::SimPlatform platform;
  std::vector<std::unique_ptr<GFX_CHILD_INFO>> children;
};

}  // namespace modeset_test
