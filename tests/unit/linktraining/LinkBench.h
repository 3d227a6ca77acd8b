// The simulated platform for the link-training tests: a strict machine in
// hardware mode with a DP sink (its training responder reading the source's
// transport, PLL and PHY latches) on the display's AUX channel, and the port
// brought up the way the encoders do before they train: DDI IO power and
// the FIA lanes, the PLL at the link rate, transport with pattern 1, DDI
// buffer enabled.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "display/DisplayDevice.h"
#include "gal/clock/PortPll.h"
#include "gal/core/AuxChannelCodes.h"
#include "gal/core/GfxMmio.h"
#include "gal/dp/LinkTraining.h"
#include "gal/pipeline/Fia.h"
#include "gal/pipeline/Port.h"
#include "sim/machine/models/aux/AuxModel.h"
#include "sim/machine/models/dp/DpTransportModel.h"
#include "sim/machine/models/port/PortModels.h"
#include "sim/sinks/MonitorConfig.h"
#include "sim/tooling/SimPlatform.h"

namespace link_test {

constexpr uint32_t kDdiIoControl = 0x45450;

// One DPCD write the sink received: address and bytes.
struct DpcdWrite {
  uint32_t address;
  std::vector<uint8_t> bytes;
  bool operator==(const DpcdWrite&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DpcdWrite& write) {
  out << std::hex << "0x" << write.address << ":";
  for (uint8_t byte : write.bytes) {
    out << " 0x" << static_cast<unsigned>(byte);
  }
  return out << std::dec;
}

// What the test's sink is and how the display reaches it.
struct SinkSetup {
  DISPLAY_TYPE type = DisplayTypeDp;
  DDI_TYPE ddi = DdiTypeB;
  std::map<uint32_t, std::vector<uint8_t>> dpcd{};
  sim::DpTrainingScript training{};
  std::vector<uint8_t> edid{};
  UINT32 portState = TC_PORT_STATE_NONE;  // a DP display's TypeCPortState
  uint8_t grantedLanes = 0xF;             // by the FIA, on a Type-C connection
};

inline char Letter(unsigned ddi) { return static_cast<char>('A' + ddi); }

inline UINT8 AuxCode(unsigned ddi) {
  static constexpr UINT8 kCodes[] = {AUX_CHANNEL_A, AUX_CHANNEL_B, AUX_CHANNEL_C,
                                     AUX_CHANNEL_D, AUX_CHANNEL_E, AUX_CHANNEL_F};
  return kCodes[ddi];
}

inline UINT32 PllOf(unsigned ddi) {
  switch (ddi) {
    case DdiTypeA: return DPLL0;
    case DdiTypeB: return DPLL1;
    default: return TC1_CLOCK_PLL + (ddi - DdiTypeC);
  }
}

inline sim::SimPlatformOptions Options(const SinkSetup& setup) {
  sim::MonitorConfig monitor;
  monitor.kind = setup.type == DisplayTypeEdp ? sim::MonitorKind::Edp : sim::MonitorKind::Dp;
  monitor.port = Letter(setup.ddi);
  monitor.auxChannel = Letter(setup.ddi);
  monitor.dpcd = setup.dpcd;
  monitor.training = setup.training;
  monitor.edid = setup.edid;
  // A panel answers AUX once powered and its hot-plug is up: here at once.
  // Its eDP revision and rate table are those the test's DPCD gives.
  monitor.edpTimings.hpdUs = 0;
  monitor.edpCapabilities.edpRevision = 0;
  monitor.edpCapabilities.linkRates.clear();
  sim::SimPlatformOptions options;
  options.simulationSetting = "0";
  options.platform = sim::PlatformConfig{.strict = true};
  options.engine = sim::EngineModelConfig{};
  options.monitors = std::vector<sim::MonitorConfig>{monitor};
  return options;
}

class LinkBench {
 public:
  explicit LinkBench(const SinkSetup& setup = {}) : setup_(setup), platform_(Options(setup)) {
    platform_.PrepareDriver();
    device.Signature = DISPLAY_DEVICE_SIGNATURE;
    device.DisplayType = setup.type;
    device.DdiType = setup.ddi;
    if (setup.type == DisplayTypeEdp) {
      device.DeviceClass = DeviceClassLfp;
      device.PrivateData = &lfp;
      device.PrivateDataSize = sizeof(lfp);
      lfp.AuxChannel = AuxCode(setup.ddi);
      lfp.Resources.Pll = PllOf(setup.ddi);
      // The panel's VDD forced on through its power sequencer (PP_CONTROL
      // bit 3), as the encoder's detection leaves it.
      regs().Write32(0xC7204, regs().Read32(0xC7204) | 0x8);
    } else {
      device.DeviceClass = DeviceClassEfp;
      device.PrivateData = &efp;
      device.PrivateDataSize = sizeof(efp);
      efp.AuxChannel = AuxCode(setup.ddi);
      efp.Resources.Pll = setup.portState == TC_PORT_STATE_FLX ? FLXPLL : PllOf(setup.ddi);
      efp.TypeCPortState = setup.portState;
    }
    if (setup.ddi >= DdiTypeC) {
      sim::TypeCConnection connection = sim::TypeCConnection::Legacy;
      if (setup.portState == TC_PORT_STATE_FLX) {
        connection = sim::TypeCConnection::Flx;
      } else if (setup.portState == TC_PORT_STATE_TYPEC) {
        connection = sim::TypeCConnection::TypeC;
      }
      ports().Connect(setup.ddi - DdiTypeC, connection, setup.grantedLanes);
    }
    aux = &platform_.monitors().Aux();
    sink = platform_.monitors().Monitors().front()->Sink();
  }
  LinkBench(const LinkBench&) = delete;
  LinkBench& operator=(const LinkBench&) = delete;

  sim::SimPlatform& platform() { return platform_; }
  sim::Machine& machine() { return platform_.machine(); }
  sim::RegisterFile& regs() { return machine().Registers(); }
  uint32_t Peek(uint32_t offset) { return regs().Peek(offset); }
  sim::PortModels& ports() { return sim::PortModelsOf(machine()); }
  UINT8 Aux() const { return AuxCode(setup_.ddi); }
  unsigned Ddi() const { return setup_.ddi; }
  sim::DpTransportState Transport() { return sim::FindDpTransports(machine())->State(setup_.ddi); }

  // The port as the encoder leaves it before training: DDI IO power, the
  // FIA lanes of a Type-C port, the PLL at the lane bit rate (kbit/s),
  // transport on with pattern 1, the buffer `lanes` wide and enabled.
  void BringUp(uint32_t lanes, uint32_t linkClock, bool enhancedFraming = true) {
    const unsigned ddi = setup_.ddi;
    regs().PokeBits(kDdiIoControl, 3u << (2 * ddi), 0);
    if (ddi >= DdiTypeC && setup_.portState != TC_PORT_STATE_FLX) {
      ConfigureReqLanesInFIA(&device, lanes);
      ConfigureMgDpMode(&device, GetMgPhyPortLaneAssignment(&device));
    }
    ASSERT_EQ(PortPllConfiguration(&device, linkClock / 10), EFI_SUCCESS);
    GfxMmioAndThenOr32(DP_TP_CTL(ddi), 0xFFFBF8FF, enhancedFraming ? DP_TP_CTL_ENHANCED_FRAMING : 0);
    GfxMmioOr32(DP_TP_CTL(ddi), DP_TP_CTL_ENABLE);
    GfxMmioAndThenOr32(DDI_BUF_CTL(ddi), 0xFFFFFFF1, lanes * 2 - 2);
    ASSERT_EQ(PortEnable(ddi), EFI_SUCCESS);
    Settle();
  }

  // Forgets what the set-up did: log, AUX transactions, events, trace.
  void Settle() {
    platform_.ClearLog();
    aux->ClearTransactions(Letter(setup_.ddi));
    machine().Events().Clear();
    machine().AccessTrace().Clear();
    traceStart_ = machine().AccessTrace().NextSeq();
    startUs_ = platform_.NowUs();
  }

  // Native DPCD writes the sink received since Settle, in order.
  std::vector<DpcdWrite> DpcdWrites(std::optional<uint32_t> address = std::nullopt) const {
    std::vector<DpcdWrite> writes;
    for (const sim::AuxTransaction& t : aux->Transactions(Letter(setup_.ddi))) {
      if (t.request.command == sim::kAuxNativeWrite && (!address || t.request.address == *address)) {
        writes.push_back({t.request.address, t.request.data});
      }
    }
    return writes;
  }
  // Addresses of the native reads since Settle, in order.
  std::vector<uint32_t> DpcdReads() const {
    std::vector<uint32_t> reads;
    for (const sim::AuxTransaction& t : aux->Transactions(Letter(setup_.ddi))) {
      if (t.request.command == sim::kAuxNativeRead) {
        reads.push_back(t.request.address);
      }
    }
    return reads;
  }
  size_t ReadsOf(uint32_t address) const {
    size_t n = 0;
    for (uint32_t read : DpcdReads()) {
      n += read == address ? 1 : 0;
    }
    return n;
  }
  // The bytes written to TRAINING_LANE0_SET onward, one entry per write.
  std::vector<std::vector<uint8_t>> LaneSets() const {
    std::vector<std::vector<uint8_t>> sets;
    for (const DpcdWrite& write : DpcdWrites(DPCD_TRAINING_LANE0_SET)) {
      sets.push_back(write.bytes);
    }
    return sets;
  }
  // Every value written to TRAINING_PATTERN_SET, in order.
  std::vector<uint8_t> PatternSets() const {
    std::vector<uint8_t> values;
    for (const DpcdWrite& write : DpcdWrites(DPCD_TRAINING_PATTERN_SET)) {
      values.push_back(write.bytes.at(0));
    }
    return values;
  }

  // Stalls of exactly `us` since Settle.
  size_t StallsOf(uint64_t us) {
    size_t n = 0;
    for (const auto& e : platform_.machine().AccessTrace().Since(traceStart_)) {
      n += e.kind == sim::AccessKind::Stall && e.value == us ? 1 : 0;
    }
    return n;
  }
  // Delays of exactly `us` since Settle: stalls other than the AUX
  // controller's polls (a stall right after a read of an AUX control register).
  size_t DelaysOf(uint64_t us) {
    size_t n = 0;
    bool afterAuxPoll = false;
    for (const auto& e : platform_.machine().AccessTrace().Since(traceStart_)) {
      if (e.kind == sim::AccessKind::Stall) {
        n += !afterAuxPoll && e.value == us ? 1 : 0;
      }
      afterAuxPoll =
          e.kind == sim::AccessKind::Read && e.offset >= 0x64010 && e.offset <= 0x64510 && (e.offset & 0xFF) == 0x10;
    }
    return n;
  }
  uint64_t ElapsedUs() const { return platform_.NowUs() - startUs_; }

  // The events one model recorded since Settle.
  std::vector<std::string> EventsOf(const std::string& model) {
    std::vector<std::string> events;
    for (const sim::ModelEvent& e : platform_.machine().Events().All()) {
      if (e.model == model) {
        events.push_back(e.event);
      }
    }
    return events;
  }

  // How long ago (virtual us) the last event `event` of `model` happened.
  uint64_t UsSinceLast(const std::string& model, const std::string& event) {
    const auto index = machine().Events().FindLast({model, event});
    EXPECT_TRUE(index.has_value()) << model << ": " << event;
    return index ? platform_.NowUs() - machine().Events().All()[*index].timeUs : 0;
  }

  bool Logged(const std::string& text) const { return CountLogged(text) != 0; }
  size_t CountLogged(const std::string& text) const { return platform_.LogLinesWith(text).size(); }
  const std::vector<std::string>& Log() const { return platform_.LogLines(); }

  DISPLAY_DEVICE device{};
  EFP_PRIVATE_DATA efp{};
  LFP_PRIVATE_DATA lfp{};
  sim::AuxModel* aux = nullptr;
  sim::DpSink* sink = nullptr;

 private:
  SinkSetup setup_;
  sim::SimPlatform platform_;
  uint64_t traceStart_ = 0;
  uint64_t startUs_ = 0;
};

// An adjust request asking every one of `lanes` lanes for the same levels.
inline uint16_t Request(uint32_t lanes, uint8_t swing, uint8_t preEmphasis) {
  uint16_t value = 0;
  for (uint32_t lane = 0; lane < lanes; lane++) {
    value = static_cast<uint16_t>(value | (preEmphasis << 2 | swing) << (4 * lane));
  }
  return value;
}

// TRAINING_LANEx_SET bytes of `lanes` lanes.
inline std::vector<uint8_t> LaneSet(uint32_t lanes, uint8_t swing, uint8_t preEmphasis, bool maxSwing = false,
                                    bool maxPreEmphasis = false) {
  const uint8_t value =
      static_cast<uint8_t>(preEmphasis << 3 | swing | (maxSwing ? 0x04 : 0) | (maxPreEmphasis ? 0x20 : 0));
  return std::vector<uint8_t>(lanes, value);
}

}  // namespace link_test
