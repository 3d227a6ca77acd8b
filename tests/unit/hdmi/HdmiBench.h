// The simulated platform for the HDMI / DVI encoder tests: a strict machine
// after the engine's start-up (InitializeGal), one monitor on the port under
// test, a display record as display enumeration builds it, and the steps the
// mode set runs around the encoder (resources, current bank, plane stride and
// format, watermarks), so detection, enable and disable run exactly as they
// do in a boot.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/MemoryAllocation.h"
#include "display/DisplayDevice.h"
#include "driver/ModeManager.h"
#include "gal/clock/PortPll.h"
#include "gal/clock/Watermark.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GalInit.h"
#include "gal/hdmi/Hdmi.h"
#include "gal/pipeline/CurrentBank.h"
#include "gal/pipeline/Plane.h"
#include "gal/power/PowerWell.h"
#include "sim/common/InputFile.h"
#include "sim/edid/EdidBuilder.h"
#include "sim/machine/Fault.h"
#include "sim/machine/models/hdmi/VideoDipModel.h"
#include "sim/machine/models/hotplug/HotplugModel.h"
#include "sim/machine/models/pipeline/PipelineModels.h"
#include "sim/machine/models/port/PortModels.h"
#include "sim/scanout/ScanOut.h"
#include "sim/sinks/HdmiEdid.h"
#include "sim/sinks/HdmiSink.h"
#include "sim/tooling/SimPlatform.h"

namespace hdmi_test {

// Offsets as the hardware documents them, independent of the driver's.
constexpr uint32_t kSdeStatus = 0xC4000;
constexpr uint32_t kSdeMask = 0xC4004;
constexpr uint32_t kSdeEnable = 0xC400C;
constexpr uint32_t kHotplugDdi = 0xC4030;
constexpr uint32_t kHotplugTypeC = 0xC4034;
constexpr uint32_t kPowerWells = 0x45400;
inline uint32_t BufCtl(unsigned ddi) { return 0x64000 + 0x100 * ddi; }
inline uint32_t FuncCtl(unsigned transcoder) { return 0x60400 + 0x1000 * transcoder; }
inline uint32_t TransConf(unsigned transcoder) { return 0x70008 + 0x1000 * transcoder; }
inline uint32_t DipCtl(unsigned pipe) { return 0x60200 + 0x1000 * pipe; }
constexpr uint32_t kGmbusPin = 2;

// 1920x1080 at 60 Hz, 148.5 MHz, both syncs positive.
inline DISPLAY_TIMING Timing1080p() {
  DISPLAY_TIMING t{};
  t.PixelClock = 148500;
  t.HActive = 1920;
  t.HBlank = 280;
  t.HSyncOffset = 88;
  t.HSyncWidth = 44;
  t.VActive = 1080;
  t.VBlank = 45;
  t.VSyncOffset = 4;
  t.VSyncWidth = 5;
  t.HSyncPolarity = DISPLAY_SYNC_POLARITY_POSITIVE;
  t.VSyncPolarity = DISPLAY_SYNC_POLARITY_POSITIVE;
  return t;
}

// 3840x2160 at 60 Hz, 594 MHz.
inline DISPLAY_TIMING Timing2160p() {
  DISPLAY_TIMING t = Timing1080p();
  t.PixelClock = 594000;
  t.HActive = 3840;
  t.HBlank = 560;
  t.HSyncOffset = 176;
  t.HSyncWidth = 88;
  t.VActive = 2160;
  t.VBlank = 90;
  t.VSyncOffset = 8;
  t.VSyncWidth = 10;
  return t;
}

// A monitor's EDID: base block around the timing, then (unless cea is
// nullopt) a CEA extension.
inline std::vector<uint8_t> MonitorEdid(
    const DISPLAY_TIMING& timing, std::optional<sim::CeaExtensionDescription> cea = sim::CeaExtensionDescription{},
    uint32_t colorDepth = 24) {
  sim::EdidDescription base;
  base.timing = timing;
  base.colorDepth = colorDepth;
  std::vector<uint8_t> edid = sim::BuildEdid(base);
  if (cea) {
    sim::AppendEdidExtension(edid, sim::BuildCeaExtension(*cea));
  }
  return edid;
}

// An HDMI 2.0 sink: HF-VSDB with the given maximum rate and SCDC.
inline sim::CeaExtensionDescription Hdmi2(uint32_t maxTmdsKhz = 600000, bool lte340Scramble = false) {
  sim::CeaExtensionDescription cea;
  cea.hfVsdb = true;
  cea.hfMaxTmdsCharacterRateKhz = maxTmdsKhz;
  cea.lte340Scramble = lte340Scramble;
  return cea;
}

// A real monitor's EDID from tests/fixtures/edid.
inline std::vector<uint8_t> EdidFixture(const std::string& name) {
  std::vector<uint8_t> bytes;
  const std::string problem =
      sim::ReadInputFile(std::string(TAVIX_SOURCE_DIR) + "/tests/fixtures/edid/" + name, 32768, "an EDID", bytes);
  EXPECT_EQ(problem, "");
  return bytes;
}

inline sim::MonitorConfig HdmiMonitor(char port, std::vector<uint8_t> edid, bool scdc = true) {
  sim::MonitorConfig monitor;
  monitor.kind = sim::MonitorKind::Hdmi;
  monitor.port = port;
  monitor.gmbusPin = kGmbusPin;
  monitor.edid = std::move(edid);
  monitor.edidSource = "built";
  monitor.scdc = scdc;
  return monitor;
}

// The display record of an HDMI or DVI connector as enumeration builds it.
struct HdmiDisplay {
  HdmiDisplay(DISPLAY_TYPE type, DDI_TYPE ddi) {
    device.Signature = DISPLAY_DEVICE_SIGNATURE;
    device.DeviceClass = DeviceClassEfp;
    device.DisplayType = type;
    device.DdiType = ddi;
    device.PrivateData = &efp;
    device.PrivateDataSize = sizeof(efp);
    efp.GmbusPin = kGmbusPin;
    efp.EdidSupported = 1;
    efp.Resources = {GAL_NONE_PIPE, PLL_NONE, GAL_NONE_PIPE, GAL_NONE_TRANSCODER};
  }
  HdmiDisplay(const HdmiDisplay&) = delete;
  HdmiDisplay& operator=(const HdmiDisplay&) = delete;
  ~HdmiDisplay() {
    if (device.Edid != nullptr) {
      FreePool(device.Edid);
    }
  }
  DISPLAY_DEVICE* operator&() { return &device; }

  static constexpr UINT32 GAL_NONE_PIPE = 3;
  static constexpr UINT32 GAL_NONE_TRANSCODER = 6;
  DISPLAY_DEVICE device{};
  EFP_PRIVATE_DATA efp{};
};

struct HdmiBench {
  struct Options {
    uint8_t simulationMode = 1;
    std::vector<sim::MonitorConfig> monitors;
  };

  explicit HdmiBench(Options options)
      : platform(
            {.simulationSetting = std::string(options.simulationMode != 0 ? "1" : "0"), .monitors = options.monitors}) {
    platform.PrepareDriver();
    EXPECT_EQ(InitializeGal(), EFI_SUCCESS);
    Restart();
  }

  sim::Machine& machine() { return platform.machine(); }
  sim::RegisterFile& regs() { return machine().Registers(); }
  sim::ModelEventLog& events() { return machine().Events(); }
  sim::Trace& trace() { return machine().AccessTrace(); }
  uint32_t Peek(uint32_t offset) { return regs().Peek(offset); }
  sim::Monitor& monitor(size_t i = 0) { return *platform.monitors().Monitors().at(i); }
  sim::HdmiSink& sink(size_t i = 0) { return *monitor(i).HdmiSinkModel(); }
  sim::PortModels& ports() { return sim::PortModelsOf(machine()); }
  sim::PipelineModels& pipeline() { return sim::PipelineModelsOf(machine()); }

  // Forgets the log, the trace and the events so far.
  void Restart() {
    trace().Clear();
    platform.ClearLog();
    events().Clear();
    startUs = platform.NowUs();
  }
  uint64_t ElapsedUs() const { return platform.NowUs() - startUs; }

  // The port's hot-plug line as the hot-plug hardware sees it.
  void SetLive(unsigned ddi, bool live) {
    sim::HotplugModel& hotplug = *sim::FindHotplugModel(machine());
    live ? hotplug.Connect(static_cast<int>(ddi)) : hotplug.Disconnect(static_cast<int>(ddi));
  }

  size_t CountLogged(const std::string& text) const {
    const std::vector<std::string>& log = platform.LogLines();
    return static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  bool Logged(const std::string& text) const { return CountLogged(text) != 0; }
  // Index of the first log line holding text, or the line count.
  size_t LogIndex(const std::string& text) const {
    const std::vector<std::string>& log = platform.LogLines();
    for (size_t i = 0; i < log.size(); i++) {
      if (log[i].find(text) != std::string::npos) {
        return i;
      }
    }
    return log.size();
  }

  // The message of the strict-mode error an action raises, or "" if none.
  template <typename Action>
  std::string StrictError(Action action) {
    try {
      action();
    } catch (const sim::StrictAccessError& error) {
      return error.what();
    }
    return "";
  }

  // What the mode set does before the encoder: resources for the slot (an
  // external display: pipe, plane and transcoder B in slot 0, C in slot 1;
  // its PLL), the current bank, the plane's stride and format and the
  // watermarks, with pipe C's power held meanwhile.
  void PrepareModeSet(HdmiDisplay& display, uint32_t width, uint32_t height, uint32_t slot = 0) {
    const UINT32 unit = slot == 0 ? PIPE_B : PIPE_C;
    display.efp.Resources.Pipe = unit;
    display.efp.Resources.Plane = unit;
    display.efp.Resources.Transcoder = unit;
    display.efp.Resources.Pll = PortPllSelect(&display.device);
    CurrentPipe = unit;
    CurrentPlane = unit;
    CurrentTranscoder = unit;
    mode = {width, height, 60, 4};
    const bool pipeC = unit == PIPE_C;
    if (pipeC) {
      ASSERT_EQ(EnablePowerWell4(), EFI_SUCCESS);
    }
    PlaneSetDisplayMemStride(&display.device, &mode);
    PlaneSetPixelFormat(&display.device, &mode);
    CalculateWatermarkValues(&display.device.Timing, &mode);
    if (pipeC) {
      ASSERT_EQ(DisablePowerWell4(), EFI_SUCCESS);
    }
  }

  // The encoder's enable with the prepared mode and the display's timing.
  EFI_STATUS Enable(HdmiDisplay& display) {
    UINT32 size[2] = {mode.HActive, mode.VActive};
    return HdmiEnableDisplayDevice(&display.device, size, &display.device.Timing);
  }

  // Detection, the mode set's steps and the enable, each asserted.
  void DetectAndEnable(HdmiDisplay& display, uint32_t width = 0, uint32_t height = 0, uint32_t slot = 0) {
    ASSERT_EQ(HdmiDetectDisplayDevice(&display.device), EFI_SUCCESS);
    ASSERT_NE(display.device.Edid, nullptr);
    DecodeDtdToTiming(display.device.Edid + 0x36, &display.device);
    PrepareModeSet(display, width != 0 ? width : display.device.Timing.HActive,
                   height != 0 ? height : display.device.Timing.VActive, slot);
    ASSERT_EQ(Enable(display), EFI_SUCCESS);
  }

  // The scan-out of the pipe that drives a DDI, if any.
  std::optional<sim::scanout::PipeOutput> OutputOf(unsigned ddi) {
    for (sim::scanout::PipeOutput& output : sim::scanout::ScanOut(machine())) {
      if (output.signal.port == static_cast<int>(ddi)) {
        return output;
      }
    }
    return std::nullopt;
  }

  sim::SimPlatform platform;
  MODE_SET_CONFIG mode{};
  uint64_t startUs = 0;
};

}  // namespace hdmi_test
