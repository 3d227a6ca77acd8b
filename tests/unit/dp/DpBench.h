// The simulated platform for the DisplayPort encoder tests: a strict machine
// with one DisplayPort monitor on a port, the engine brought up as Start
// brings it up (InitializeGal), a display record as enumeration builds it,
// and the controls a test needs: how the Type-C port is connected (legacy
// connector, alternate mode with the lanes the FIA grants, FLX, nothing),
// the live hot-plug bits, and the mode set's part before the encoder runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/MemoryAllocation.h"
#include "display/DisplayDevice.h"
#include "gal/clock/PortPll.h"
#include "gal/clock/Watermark.h"
#include "gal/core/AuxChannelCodes.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GalInit.h"
#include "gal/pipeline/CurrentBank.h"
#include "gal/pipeline/Plane.h"
#include "gal/power/PowerWell.h"
#include "sim/edid/EdidBuilder.h"
#include "sim/machine/Fault.h"
#include "sim/machine/Machine.h"
#include "sim/machine/models/engine/EngineModels.h"
#include "sim/machine/models/engine/Handshake.h"
#include "sim/machine/models/hotplug/HotplugModel.h"
#include "sim/machine/models/port/PortModels.h"
#include "sim/tooling/SimPlatform.h"

namespace dp_test {

// Offsets as the hardware documents them, written here independently of the
// driver's constants.
constexpr uint32_t kSdeIsr = 0xC4000;
constexpr uint32_t kSdeImr = 0xC4004;
constexpr uint32_t kSdeIer = 0xC400C;
constexpr uint32_t kHotplugDdi = 0xC4030;
constexpr uint32_t kHotplugTypeCPch = 0xC4034;
constexpr uint32_t kHotplugFlx = 0x44030;
constexpr uint32_t kHotplugTypeC = 0x44038;
constexpr uint32_t kDeHpdIsr = 0x44470;
constexpr uint32_t kDeHpdImr = 0x44474;
constexpr uint32_t kDeHpdIer = 0x4447C;
constexpr uint32_t kPhyOwnership = 0x163894;
constexpr uint32_t kFiaRequired = 0x1638C0;
constexpr uint32_t kDebugPort = 0x45050;
constexpr uint32_t kPowerWells = 0x45400;
constexpr uint32_t kAuxIo = 0x45440;
constexpr uint32_t kDdiIo = 0x45450;
constexpr uint32_t kDpclka = 0x164280;
inline uint32_t BufCtl(unsigned ddi) { return 0x64000 + 0x100 * ddi; }
inline uint32_t TpCtl(unsigned ddi) { return 0x64040 + 0x100 * ddi; }
inline uint32_t ClockOff(unsigned ddi) { return ddi == 5 ? 1u << 21 : 1u << (10 + ddi); }
// Transcoder M/N of transcoders A..C.
inline uint32_t DataM(unsigned t) { return 0x60030 + 0x1000 * t; }
inline uint32_t LinkM(unsigned t) { return 0x60040 + 0x1000 * t; }
inline uint32_t FuncCtl(unsigned t) { return 0x60400 + 0x1000 * t; }
inline uint32_t TransConf(unsigned t) { return 0x70008 + 0x1000 * t; }
inline uint32_t PlaneCtl(unsigned p) { return 0x70180 + 0x1000 * p; }

inline uint8_t AuxCode(char channel) {
  switch (channel) {
    case 'A': return AUX_CHANNEL_A;
    case 'B': return AUX_CHANNEL_B;
    case 'C': return AUX_CHANNEL_C;
    case 'D': return AUX_CHANNEL_D;
    case 'E': return AUX_CHANNEL_E;
    default: return AUX_CHANNEL_F;
  }
}

inline DISPLAY_TIMING Timing(uint32_t pixelClock, uint32_t hActive, uint32_t hBlank, uint32_t vActive,
                             uint32_t vBlank) {
  DISPLAY_TIMING t = {};
  t.PixelClock = pixelClock;
  t.HActive = hActive;
  t.HBlank = hBlank;
  t.HSyncOffset = 48;
  t.HSyncWidth = 32;
  t.VActive = vActive;
  t.VBlank = vBlank;
  t.VSyncOffset = 3;
  t.VSyncWidth = 5;
  t.HSyncPolarity = 2;
  t.VSyncPolarity = 1;
  return t;
}
inline DISPLAY_TIMING Timing1080p() { return Timing(148500, 1920, 280, 1080, 45); }

inline std::vector<uint8_t> MonitorEdid(const DISPLAY_TIMING& timing, uint32_t colorDepth = 24) {
  sim::EdidDescription description;
  description.timing = timing;
  description.name = "SIM DP";
  description.colorDepth = colorDepth;
  return sim::BuildEdid(description);
}

inline std::vector<uint8_t> FixtureEdid(const std::string& name) {
  std::ifstream in(std::filesystem::path(TAVIX_SOURCE_DIR) / "tests/fixtures/edid" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How the DisplayPort port is reached.
enum class Connection { Legacy, TypeC, Flx, Nothing };

struct DpSetup {
  char port = 'C';         // DDI letter B..F
  uint8_t simulation = 0;  // the image's simulation setting
  bool typeCFlag = false;  // VBT: the port may run as Type-C
  bool flxFlag = false;    // VBT: the port may run as FLX
  bool hpdInterrupts = true;
  bool laneReversal = false;
  bool edidRequired = true;
  uint8_t comboPhyVoltage = 0;  // 0: ports stop at HBR2; 1 or 2: HBR3
  std::vector<uint8_t> edid = MonitorEdid(Timing1080p());
  std::map<uint32_t, std::vector<uint8_t>> dpcd = {};
  bool monitor = true;  // a DisplayPort monitor on the port's AUX channel
  std::map<std::string, sim::engine::AckBehaviour> engineFaults = {};  // by request/state pair
};

inline sim::SimPlatformOptions Options(const DpSetup& setup) {
  sim::PlatformConfig identity;
  identity.strict = true;
  sim::EngineModelConfig engine;
  engine.comboPhy[0].voltage = setup.comboPhyVoltage;
  engine.pairFaults = setup.engineFaults;
  std::vector<sim::MonitorConfig> monitors;
  if (setup.monitor) {
    sim::MonitorConfig monitor;
    monitor.kind = sim::MonitorKind::Dp;
    monitor.port = setup.port;
    monitor.auxChannel = setup.port;
    monitor.edid = setup.edid;
    monitor.edidSource = "built";
    monitor.dpcd = setup.dpcd;
    monitors.push_back(monitor);
  }
  return {.simulationSetting = std::string(setup.simulation != 0 ? "1" : "0"),
          .platform = identity,
          .engine = engine,
          .monitors = monitors};
}

// The record display enumeration builds from the VBT's child entry.
struct DpRecord {
  explicit DpRecord(const DpSetup& setup) {
    device.Signature = DISPLAY_DEVICE_SIGNATURE;
    device.DeviceClass = DeviceClassEfp;
    device.DisplayType = DisplayTypeDp;
    device.DdiType = static_cast<UINT32>(setup.port - 'A');
    device.EfpIndex = 1;
    device.PrivateData = &efp;
    device.PrivateDataSize = sizeof(efp);
    efp.AuxChannel = AuxCode(setup.port);
    efp.DownspreadForPanel = 1;
    efp.DownspreadForDongle = 0;
    efp.HpdInterruptEnable = setup.hpdInterrupts ? 1 : 0;
    efp.LaneReversal = setup.laneReversal ? 1 : 0;
    efp.FlxPort = setup.flxFlag ? 1 : 0;
    efp.TypeCPort = (setup.typeCFlag || setup.flxFlag) ? 1 : 0;
    efp.EdidSupported = setup.edidRequired ? 1 : 0;
    // The VBT's 1920x1080 timing of the port (synthetic EDIDs are built on it).
    const uint8_t dtd[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                             0x2C, 0x45, 0x00, 0x13, 0x2B, 0x21, 0x00, 0x00, 0x1E};
    std::copy(std::begin(dtd), std::end(dtd), efp.EfpDtd);
  }
  DpRecord(const DpRecord&) = delete;
  DpRecord& operator=(const DpRecord&) = delete;

  DISPLAY_DEVICE device{};
  EFP_PRIVATE_DATA efp{};
};

struct DpBench : DpRecord {
  explicit DpBench(DpSetup setupIn = {}) : DpRecord(setupIn), setup(std::move(setupIn)), platform(Options(setup)) {
    DeclareOtherBlocks();
    platform.PrepareDriver();
    EXPECT_EQ(InitializeGal(), EFI_SUCCESS);
    if (setup.port != 'B') {
      Connect(setup.typeCFlag ? Connection::TypeC : Connection::Legacy);
    } else {
      SetLive(true);
    }
    Restart();
  }
  ~DpBench() {
    if (device.Edid != nullptr) {
      FreePool(device.Edid);
    }
  }

  // The combo PHYs' lane power-down registers, declared plainly where no
  // model declares them.
  void DeclareOtherBlocks() {
    for (uint32_t offset : {0x162028u, 0x6C028u}) {
      if (!regs().IsDeclared(offset)) {
        regs().Declare(sim::engine::PlainRegister(offset, "STAND_IN"));
      }
    }
  }

  unsigned Ddi() const { return static_cast<unsigned>(setup.port - 'A'); }
  unsigned TypeCPort() const { return Ddi() - 2; }

  // The Type-C port's connection as the FIA and the hot-plug model show
  // it. Lanes: those the FIA grants in alternate mode.
  void Connect(Connection connection, uint8_t lanes = 0xF) {
    sim::TypeCConnection fia = sim::TypeCConnection::None;
    switch (connection) {
      case Connection::Legacy: fia = sim::TypeCConnection::Legacy; break;
      case Connection::TypeC: fia = sim::TypeCConnection::TypeC; break;
      case Connection::Flx: fia = sim::TypeCConnection::Flx; break;
      case Connection::Nothing: break;
    }
    sim::PortModelsOf(machine()).Connect(TypeCPort(), fia, lanes);
    sim::HpdRoute route = sim::HpdRoute::Legacy;
    switch (connection) {
      case Connection::TypeC: route = sim::HpdRoute::TypeC; break;
      case Connection::Flx: route = sim::HpdRoute::Flx; break;
      case Connection::Legacy:
      case Connection::Nothing: break;
    }
    Hotplug().SetRoute(static_cast<int>(Ddi()), route);
    SetLive(connection != Connection::Nothing);
  }
  // The port's hot-plug line.
  void SetLive(bool live) {
    const int ddi = static_cast<int>(Ddi());
    live ? Hotplug().Connect(ddi) : Hotplug().Disconnect(ddi);
  }
  sim::HotplugModel& Hotplug() { return *sim::FindHotplugModel(machine()); }

  // What the mode set does before it calls the encoder: resources (the
  // external display of slot 0 on pipe B, of slot 1 on pipe C), the current
  // bank, the plane's stride and format, the watermarks.
  void PrepareModeSet(unsigned pipe = PIPE_B, const DISPLAY_TIMING& timing = Timing1080p()) {
    efp.Resources.Pipe = pipe;
    efp.Resources.Plane = pipe;
    efp.Resources.Transcoder = pipe;
    efp.Resources.Pll = PortPllSelect(&device);
    CurrentPipe = pipe;
    CurrentPlane = pipe;
    CurrentTranscoder = pipe;
    device.Timing = timing;
    mode = {timing.HActive, timing.VActive, 60, 4};
    PlaneSetDisplayMemStride(&device, &mode);
    PlaneSetPixelFormat(&device, &mode);
    CalculateWatermarkValues(&device.Timing, &mode);
  }

  // Detection, then the mode set's part and the encoder's enable with the
  // timing, the mode as large as the timing.
  EFI_STATUS DetectAndEnable(unsigned pipe = PIPE_B, const DISPLAY_TIMING& timing = Timing1080p()) {
    EXPECT_EQ(DpDetectDisplayDevice(&device), EFI_SUCCESS);
    return Enable(pipe, timing);
  }
  EFI_STATUS Enable(unsigned pipe = PIPE_B, const DISPLAY_TIMING& timing = Timing1080p()) {
    // The mode set holds pipe C's power well around its own steps.
    if (pipe == PIPE_C) {
      EXPECT_EQ(EnablePowerWell4(), EFI_SUCCESS);
    }
    PrepareModeSet(pipe, timing);
    size[0] = timing.HActive;
    size[1] = timing.VActive;
    EFI_STATUS status = DpEnableDisplayDevice(&device, size, &device.Timing);
    if (pipe == PIPE_C) {
      DisablePowerWell4();
    }
    return status;
  }

  // The encoder's disable as the mode set runs it, pipe C's well held around it.
  void Disable() {
    const bool pipeC = efp.Resources.Pipe == PIPE_C;
    if (pipeC) {
      EXPECT_EQ(EnablePowerWell4(), EFI_SUCCESS);
    }
    DpDisableDisplayDevice(&device);
    if (pipeC) {
      DisablePowerWell4();
    }
  }

  // Forgets the trace, the log and the events so far.
  void Restart() {
    machine().AccessTrace().Clear();
    platform.ClearLog();
    machine().Events().Clear();
    startUs = platform.NowUs();
  }

  sim::Machine& machine() { return platform.machine(); }
  sim::RegisterFile& regs() { return machine().Registers(); }
  sim::DpSink& sink() { return *platform.monitors().OnPort(setup.port)->Sink(); }
  sim::ModelEventLog& events() { return machine().Events(); }
  uint32_t Peek(uint32_t offset) { return regs().Peek(offset); }
  uint64_t ElapsedUs() const { return platform.NowUs() - startUs; }
  std::vector<uint64_t> WritesTo(uint32_t offset) { return machine().AccessTrace().WrittenValues(offset); }

  bool Logged(const std::string& text) const { return CountLogged(text) != 0; }
  size_t CountLogged(const std::string& text) const {
    const std::vector<std::string>& log = platform.LogLines();
    return static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  // The log lines that contain one of the texts, in order, for order checks.
  std::vector<std::string> LinesWith(const std::vector<std::string>& texts) const {
    std::vector<std::string> lines;
    for (const std::string& line : platform.LogLines()) {
      for (const std::string& text : texts) {
        if (line.find(text) != std::string::npos) {
          lines.push_back(text);
          break;
        }
      }
    }
    return lines;
  }
  bool HasEvent(const std::string& model, const std::string& event) {
    return events().Find({model, event}).has_value();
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

  DpSetup setup;
  sim::SimPlatform platform;
  MODE_SET_CONFIG mode{};
  UINT32 size[2] = {};
  uint64_t startUs = 0;
};

}  // namespace dp_test
