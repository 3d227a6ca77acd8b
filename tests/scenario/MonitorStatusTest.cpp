// What reached each monitor of the default laptop, as Monitor::Status
// reports it, after the driver's own AUX, EDID and GMBUS code talked to them
// on a strict machine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "base/MemoryAllocation.h"
#include "display/DisplayDevice.h"
#include "gal/core/AuxChannelCodes.h"
#include "gal/core/GfxMmio.h"
#include "gal/dp/Aux.h"
#include "gal/edid/Edid.h"
#include "sim/machine/models/aux/AuxModel.h"
#include "sim/tooling/SimPlatform.h"

namespace {

using nlohmann::json;

class MonitorStatus : public ::testing::Test {
 protected:
  // The panel answers AUX only once powered: VDD forced on, past its T3.
  void SetUp() override {
    platform.PrepareDriver();
    GfxMmioOr32(0xC7204, 0x8);
    MicroSecondDelay(200000);
  }

  // The EDID of a display read as detection reads it.
  void ReadEdidOf(DEVICE_CLASS deviceClass, DISPLAY_TYPE type, void* privateData) {
    DISPLAY_DEVICE display{};
    display.Signature = DISPLAY_DEVICE_SIGNATURE;
    display.DeviceClass = deviceClass;
    display.DisplayType = type;
    display.PrivateData = privateData;
    ASSERT_EQ(ReadEDID(&display, &display.Edid, &display.EdidSize), EFI_SUCCESS);
    FreePool(display.Edid);
  }

  json StatusOf(char port) { return platform.monitors().OnPort(port)->Status(); }

  sim::SimPlatform platform{{.platform = sim::PlatformConfig{.strict = true}}};
};

TEST_F(MonitorStatus, AuxTrafficEdidReadsAndScdcWritesReachTheirMonitor) {
  LFP_PRIVATE_DATA panel{};
  panel.AuxChannel = AUX_CHANNEL_A;
  ReadEdidOf(DeviceClassLfp, DisplayTypeEdp, &panel);
  UINT8 dpcd[16];
  ASSERT_EQ(AuxRead(AUX_CHANNEL_A, 0x0, AUX_NATIVE_READ, sizeof dpcd, TC_PORT_STATE_NONE, dpcd), EFI_SUCCESS);
  const UINT8 powerUp[] = {0x01};
  ASSERT_EQ(AuxWrite(AUX_CHANNEL_A, 0x600, AUX_NATIVE_WRITE, 1, TC_PORT_STATE_NONE, powerUp), EFI_SUCCESS);

  EFP_PRIVATE_DATA hdmi{};
  hdmi.GmbusPin = 2;
  ReadEdidOf(DeviceClassEfp, DisplayTypeHdmi, &hdmi);
  // A source's SCDC write (the TMDS configuration) on the HDMI monitor's DDC wires.
  sim::I2cBus& ddc = platform.monitors().Gmbus().Bus(2);
  ASSERT_TRUE(ddc.Start(0x54, false));
  ASSERT_TRUE(ddc.Write(0x20));
  ASSERT_TRUE(ddc.Write(0x03));
  ddc.Stop();

  const json panelStatus = StatusOf('A');
  EXPECT_EQ(panelStatus["edid"]["bytesRead"], 128);
  EXPECT_EQ(panelStatus["aux"]["nativeReads"], 1);
  EXPECT_EQ(panelStatus["aux"]["nativeWrites"], 1);
  EXPECT_EQ(panelStatus["aux"]["refused"], 0);
  EXPECT_EQ(panelStatus["aux"]["transactions"],
            panelStatus["aux"]["nativeReads"].get<int>() + 1 + panelStatus["aux"]["i2cOverAux"].get<int>());
  ASSERT_EQ(panelStatus["aux"]["dpcdWrites"].size(), 1u);
  EXPECT_EQ(panelStatus["aux"]["dpcdWrites"][0]["address"], "0x600");
  EXPECT_EQ(panelStatus["aux"]["dpcdWrites"][0]["data"], json({"0x1"}));
  EXPECT_EQ(panelStatus["aux"]["dpcdWrites"][0]["acked"], true);

  const json hdmiStatus = StatusOf('B');
  EXPECT_EQ(hdmiStatus["edid"]["bytesRead"], 128);
  EXPECT_EQ(hdmiStatus["gmbus"]["naks"], 0);
  EXPECT_GE(hdmiStatus["gmbus"]["commands"], 1);
  EXPECT_EQ(hdmiStatus["scdc"]["writes"], json({{{"offset", "0x20"}, {"value", "0x3"}}}));
  EXPECT_FALSE(hdmiStatus.contains("aux"));

  // The DisplayPort monitor on the Type-C port heard nothing.
  const json dpStatus = StatusOf('C');
  EXPECT_EQ(dpStatus["aux"]["transactions"], 0);
  EXPECT_EQ(dpStatus["edid"]["bytesRead"], 0);
}

// Reads the sink refuses, and ones the controller never got a reply to, are
// counted apart from the ones that went through.
TEST_F(MonitorStatus, RefusedAndUnansweredTransactionsAreCounted) {
  sim::AuxModel& aux = platform.monitors().Aux();
  UINT8 byte = 0;
  aux.AddFault('A', {.kind = sim::AuxFaultKind::NativeNack, .onTransaction = 1, .times = 1});
  AuxRead(AUX_CHANNEL_A, 0x0, AUX_NATIVE_READ, 1, TC_PORT_STATE_NONE, &byte);
  aux.ClearFaults('A');
  aux.AddFault('A', {.kind = sim::AuxFaultKind::ReplyTimeout, .onTransaction = 1, .times = 1});
  AuxRead(AUX_CHANNEL_A, 0x0, AUX_NATIVE_READ, 1, TC_PORT_STATE_NONE, &byte);
  const json status = StatusOf('A')["aux"];
  EXPECT_EQ(status["refused"], 1);
  EXPECT_EQ(status["controllerErrors"], 1);
  // Every transaction was a native read; the unanswered one has no reply to
  // tell its kind by.
  EXPECT_EQ(status["nativeReads"].get<uint64_t>() + 1, status["transactions"].get<uint64_t>());
  EXPECT_EQ(status["transactions"], aux.Transactions('A').size());
}

}  // namespace
