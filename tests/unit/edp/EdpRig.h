// The simulated laptop for the eDP encoder tests: the default laptop's
// scenario with the panel, its VBT entry and the monitors edited per test,
// booted strictly through Start in hardware mode (every wait is a real wait
// against the panel power and panel models), with a mode set that lights the
// panel the way the engine's mode set does: pipe, plane and EDP transcoder A,
// the port PLL, plane set-up and watermarks, then the encoder.
#pragma once

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gal/clock/PortPll.h"
#include "gal/clock/Watermark.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GalModeSet.h"
#include "gal/pipeline/CurrentBank.h"
#include "gal/pipeline/Plane.h"
#include "sim/machine/Fault.h"
#include "sim/machine/models/panel/PanelModels.h"
#include "sim/tooling/SimPlatform.h"

namespace edp_test {

// Offsets as the hardware documents them, independent of the driver's.
constexpr uint32_t kPpStatus = 0xC7200;
constexpr uint32_t kPpControl = 0xC7204;
constexpr uint32_t kPpOnDelays = 0xC7208;
constexpr uint32_t kPpOffDelays = 0xC720C;
constexpr uint32_t kPpMisc = 0xC2000;
constexpr uint32_t kPwmCtl = 0xC8250;
constexpr uint32_t kPwmFreq = 0xC8254;
constexpr uint32_t kPwmDuty = 0xC8258;
constexpr uint32_t kSdeIsr = 0xC4000;
constexpr uint32_t kHotplugCtl = 0xC4030;
constexpr uint32_t kDdiBufCtlA = 0x64000;
constexpr uint32_t kDpTpCtlA = 0x64040;
constexpr uint32_t kMsoCtl = 0x67400;
constexpr uint32_t kEdpTranscoderConf = 0x7F008;
constexpr uint32_t kScalerCtlA = 0x68180;
constexpr uint32_t kDdiIoPower = 0x45450;

// The display the stand-in mode set lit (or tried to), and what it returned.
inline DISPLAY_DEVICE* gLitDisplay = nullptr;
inline EFI_STATUS gEnableStatus = EFI_NOT_STARTED;
// The source size a test wants instead of the mode's.
inline std::optional<std::pair<uint32_t, uint32_t>> gSourceSize;

inline EFI_STATUS LightPanelOnly(GFX_CHILD_INFO* Info, const MODE_SET_CONFIG* Config) {
  if (Config == nullptr) {
    return EFI_SUCCESS;
  }
  DISPLAY_DEVICE* Display = Info->DisplayDevice[0];
  if (Display->DisplayType != DisplayTypeEdp) {
    return EFI_UNSUPPORTED;
  }
  auto* Resources = static_cast<GFX_RESOURCES*>(Display->PrivateData);
  Resources->Pipe = PIPE_A;
  Resources->Plane = PLANE_1A;
  Resources->Transcoder = TranscoderEdp;
  Resources->Pll = PortPllSelect(Display);
  CurrentPipe = PIPE_A;
  CurrentPlane = PLANE_1A;
  CurrentTranscoder = TranscoderEdp;
  PlaneSetDisplayMemStride(Display, Config);
  PlaneSetPixelFormat(Display, Config);
  CalculateWatermarkValues(&Display->Timing, Config);
  UINT32 Size[2] = {Config->HActive, Config->VActive};
  if (gSourceSize) {
    Size[0] = gSourceSize->first;
    Size[1] = gSourceSize->second;
  }
  gLitDisplay = Display;
  gEnableStatus = EdpEnableDisplayDevice(Display, Size, &Display->Timing);
  return gEnableStatus;
}

// The default laptop's scenario, edited: `edit` gets the document.
inline std::string LaptopScenario(const std::string& name, const std::function<void(YAML::Node&)>& edit) {
  YAML::Node document = YAML::LoadFile(std::string(TAVIX_SOURCE_DIR) + "/scenarios/default-laptop.yaml");
  if (edit) {
    edit(document);
  }
  std::string path = testing::TempDir() + "/edp-" + name + ".yaml";
  std::ofstream(path) << document;
  return path;
}

// The panel's VBT entry and its monitor entry of a scenario document.
inline YAML::Node VbtPanel(YAML::Node& document) { return document["vbt"]["panels"][0]; }
inline YAML::Node PanelMonitor(YAML::Node& document) { return document["monitors"][0]; }

struct Laptop {
  explicit Laptop(const std::string& scenario, const std::string& simulationSetting = "0")
      : platform({.scenarioFile = scenario, .simulationSetting = simulationSetting}) {
    gLitDisplay = nullptr;
    gEnableStatus = EFI_NOT_STARTED;
    gSourceSize.reset();
  }

  // Loads the driver and starts it; returns Start's status. A scenario error
  // (a rule a model or the panel enforces) is kept in strictError.
  EFI_STATUS Boot() {
    EXPECT_EQ(platform.LoadDriver(), EFI_SUCCESS);
    mGalSetModeOperation = LightPanelOnly;
    try {
      return platform.ConnectGraphics();
    } catch (const sim::StrictAccessError& error) {
      strictError = error.what();
      return EFI_ABORTED;
    }
  }

  sim::Machine& machine() { return platform.machine(); }
  sim::RegisterFile& regs() { return machine().Registers(); }
  sim::EdpPanel& panel() { return *platform.monitors().OnPort('A')->Panel(); }
  sim::PanelModels& power() { return *sim::FindPanelModels(machine()); }
  bool Logged(const std::string& text) const { return !platform.LogLinesWith(text).empty(); }
  size_t CountLogged(const std::string& text) const { return platform.LogLinesWith(text).size(); }
  // Virtual time of the first (or last) model event that matches.
  std::optional<uint64_t> At(const std::string& model, const std::string& event, bool last = false) {
    std::optional<size_t> index =
        last ? machine().Events().FindLast({model, event}) : machine().Events().Find({model, event});
    if (!index) {
      return std::nullopt;
    }
    return machine().Events().All()[*index].timeUs;
  }
  // Values written to a register, in order.
  std::vector<uint32_t> WritesTo(uint32_t offset) {
    std::vector<uint32_t> values;
    for (const sim::TraceEntry& entry : machine().AccessTrace().Entries()) {
      if (entry.kind == sim::AccessKind::Write && entry.offset == offset) {
        values.push_back(static_cast<uint32_t>(entry.value));
      }
    }
    return values;
  }
  std::string Violations() {
    std::string all;
    for (const std::string& v : panel().Violations()) {
      all += v + "\n";
    }
    return all;
  }

  sim::SimPlatform platform;
  std::string strictError;
};

}  // namespace edp_test
