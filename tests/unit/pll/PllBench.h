// The simulated platform for the port PLL tests: the engine platform (strict
// machine, driver prepared for direct calls) with the PLL models, displays to
// hand to the PLL code, and readers for what the tests check: the voltage
// requests in the access trace, the PLL models' events and the waits.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "display/DisplayDevice.h"
#include "sim/machine/models/pll/PllModels.h"
#include "unit/engine/EnginePlatform.h"

namespace pll_test {

constexpr uint32_t kDpll0Enable = 0x46010;
constexpr uint32_t kDpll1Enable = 0x46014;
constexpr uint32_t kFlxEnable = 0x46020;
constexpr uint32_t kTc1Enable = 0x46030;
constexpr uint32_t kDpll0Cfgcr0 = 0x164000;
constexpr uint32_t kDpll0Cfgcr1 = 0x164004;
constexpr uint32_t kDpll1Cfgcr0 = 0x164080;
constexpr uint32_t kDpll1Cfgcr1 = 0x164084;
constexpr uint32_t kFlxCfgcr0 = 0x164100;
constexpr uint32_t kFlxCfgcr1 = 0x164104;
constexpr uint32_t kCfcr0 = 0x164280;
constexpr uint32_t kCfcr0Reset = 0x00207C00;
constexpr uint32_t kClockSelectC = 0x46108;
constexpr uint32_t kMailboxInterface = 0x138124;
constexpr uint32_t kMailboxData0 = 0x138128;
// PLL enable register of a PLL that is powered, enabled and locked.
constexpr uint32_t kRunning = 0xCC000000;
constexpr uint32_t kPowered = 0x0C000000;

inline uint32_t ClockOffBit(unsigned ddi) { return ddi == 5 ? 1u << 21 : 1u << (10 + ddi); }
inline uint32_t MgBase(unsigned port) { return 0x168000 + 0x1000 * (port - 1); }

// A display with its private data, as the mode set hands it over.
struct TestDisplay {
  DISPLAY_DEVICE device{};
  EFP_PRIVATE_DATA efp{};
  LFP_PRIVATE_DATA lfp{};
  std::array<uint8_t, 122> mipiConfig{};

  TestDisplay(UINT32 type, UINT32 ddi, UINT32 pll) {
    device.Signature = DISPLAY_DEVICE_SIGNATURE;
    device.DisplayType = type;
    device.DdiType = ddi;
    bool panel = type == DisplayTypeEdp || type == DisplayTypeMipi;
    device.DeviceClass = panel ? DeviceClassLfp : DeviceClassEfp;
    if (panel) {
      device.PrivateData = &lfp;
      device.PrivateDataSize = sizeof(lfp);
      lfp.Resources.Pll = pll;
      lfp.MipiConfig = mipiConfig.data();
    } else {
      device.PrivateData = &efp;
      device.PrivateDataSize = sizeof(efp);
      efp.Resources.Pll = pll;
    }
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  DISPLAY_DEVICE* operator&() { return &device; }
  // DSI: the link's pixel clock, bits per pixel, lanes and dual-link mode.
  void SetDsi(uint32_t pixelClockKhz, uint32_t bitsPerPixel, uint32_t lanes, uint32_t dualLinkMode = 0) {
    lfp.MipiDsiPixelClock = pixelClockKhz;
    lfp.PanelColorDepth = bitsPerPixel;
    uint16_t portDesc = static_cast<uint16_t>((dualLinkMode & 3) | ((lanes - 1) & 3) << 2);
    mipiConfig[6] = static_cast<uint8_t>(portDesc);
    mipiConfig[7] = static_cast<uint8_t>(portDesc >> 8);
  }
};

inline sim::EngineModelConfig Engine(uint32_t referenceKhz, uint32_t cdClockDecimal = 0x264) {
  sim::EngineModelConfig config;
  config.referenceClockKhz = referenceKhz;
  config.cdClockDecimal = cdClockDecimal;
  return config;
}

inline sim::PlatformConfig Identity(bool strict) {
  sim::PlatformConfig platform;
  platform.strict = strict;
  return platform;
}

// One voltage request the driver sent through the GT driver mailbox.
struct VoltageRequest {
  uint64_t seq;
  uint32_t level;
};

struct PllBench : engine_test::EnginePlatform {
  explicit PllBench(uint32_t referenceKhz = 38400, uint8_t simulationMode = 0, bool strict = true)
      : engine_test::EnginePlatform(Engine(referenceKhz), simulationMode, Identity(strict)),
        plls(*sim::PllModels::Find(machine())) {}

  sim::pll::PortPllModel& Pll(const std::string& name) { return plls.Pll(name); }

  // Voltage requests (mailbox command 7) in order, from the access trace.
  std::vector<VoltageRequest> VoltageRequests() {
    std::vector<VoltageRequest> requests;
    uint32_t data0 = 0;
    for (const sim::TraceEntry& entry : machine().AccessTrace().Entries()) {
      if (!entry.IsWrite()) {
        continue;
      }
      if (entry.offset == kMailboxData0) {
        data0 = static_cast<uint32_t>(entry.value);
      } else if (entry.offset == kMailboxInterface && entry.value == 0x80000007) {
        requests.push_back({entry.seq, data0});
      }
    }
    return requests;
  }
  std::vector<uint32_t> VoltageLevels() {
    std::vector<uint32_t> levels;
    for (const VoltageRequest& request : VoltageRequests()) {
      levels.push_back(request.level);
    }
    return levels;
  }

  // Every change of a PLL's enable or lock and every DDI clock turned on
  // happens while the maximum voltage level is requested: the last request
  // before it asked for level 3 and a lower level is requested after it.
  void ExpectVoltageBracketsPllChanges() {
    std::vector<VoltageRequest> requests = VoltageRequests();
    size_t checked = 0;
    for (const sim::ModelEvent& event : machine().Events().All()) {
      bool pllChange =
          event.event == "enabled" || event.event == "locked" || event.event == "disabled" || event.event == "unlocked";
      bool clockOn = event.event.rfind("on from", 0) == 0;
      if (!pllChange && !clockOn) {
        continue;
      }
      checked++;
      const VoltageRequest* before = nullptr;
      const VoltageRequest* after = nullptr;
      for (const VoltageRequest& request : requests) {
        if (request.seq < event.traceSeq) {
          before = &request;
        } else if (after == nullptr) {
          after = &request;
        }
      }
      std::string what = event.model + " " + event.event + "\n" + machine().Events().Describe();
      ASSERT_NE(before, nullptr) << what;
      EXPECT_EQ(before->level, 3u) << what;
      ASSERT_NE(after, nullptr) << what;
      EXPECT_LT(after->level, 3u) << what;
    }
    EXPECT_GT(checked, 0u);
  }

  // Event names of one model, in order.
  std::vector<std::string> EventsOf(const std::string& model) {
    std::vector<std::string> names;
    for (const sim::ModelEvent& event : machine().Events().All()) {
      if (event.model == model) {
        names.push_back(event.event);
      }
    }
    return names;
  }

  // The rules the models reported (non-strict benches).
  std::vector<std::string> RuleFaults() {
    std::vector<std::string> rules;
    for (const sim::Fault& fault : machine().Faults().All()) {
      rules.push_back(fault.what);
    }
    return rules;
  }

  // Lets virtual time pass, as a caller's delay would.
  void Wait(uint64_t microseconds) { platform.firmware().BootServices()->Stall(microseconds); }

  sim::PllModels& plls;
};

}  // namespace pll_test
