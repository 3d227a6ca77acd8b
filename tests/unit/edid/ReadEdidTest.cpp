// ReadEDID over each transport, and the synthetic EDIDs installed on a
// display record, on the simulated machine with the monitor models.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/MemoryAllocation.h"
#include "display/DisplayDevice.h"
#include "gal/dp/Aux.h"
#include "gal/edid/Edid.h"
#include "gal/hdmi/Gmbus.h"
#include "sim/machine/models/aux/AuxModel.h"
#include "sim/machine/models/gmbus/GmbusModel.h"
#include "sim/sinks/MonitorConfig.h"
#include "sim/tooling/SimPlatform.h"

namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(TAVIX_SOURCE_DIR) + "/tests/fixtures/edid/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ReadEdidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.PrepareDriver();
    models = &platform.monitors();
    dpSink = std::make_shared<sim::DpSink>(Fixture("dp-25-DELD08A-D34B01.bin"));
    models->Aux().Connect('C', dpSink);
    hdmiEdid = Fixture("hdmi-01-DEL40BB-8926D6.bin");
    eeprom = sim::EdidEeprom::AttachTo(models->Gmbus().Bus(3), hdmiEdid);
    efp.AuxChannel = AUX_CHANNEL_C;
    efp.GmbusPin = 3;
    efp.TypeCPortState = TC_PORT_STATE_TYPEC;
    lfp.AuxChannel = AUX_CHANNEL_C;
    lfp.GmbusPin = 3;
  }
  void TearDown() override {
    if (display.Edid != nullptr)
      FreePool(display.Edid);
    EXPECT_EQ(platform.firmware().OutstandingAllocations(), 0u);
  }

  void Use(DEVICE_CLASS deviceClass, DISPLAY_TYPE type) {
    display = {};
    display.Signature = DISPLAY_DEVICE_SIGNATURE;
    display.DeviceClass = deviceClass;
    display.DisplayType = type;
    display.EdidValid = 1;
    display.PrivateData = deviceClass == DeviceClassLfp ? static_cast<VOID*>(&lfp) : static_cast<VOID*>(&efp);
  }
  EFI_STATUS Read() { return ReadEDID(&display, &display.Edid, &display.EdidSize); }
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> lines;
    for (const auto& line : platform.LogLines()) {
      if (line.rfind("[ERROR]", 0) == 0 || line.rfind("[EXCEPTION]", 0) == 0)
        lines.push_back(line);
    }
    return lines;
  }

  sim::SimPlatform platform{{.monitors = std::vector<sim::MonitorConfig>{}}};  // the test wires its own sinks
  sim::MonitorModels* models = nullptr;
  std::shared_ptr<sim::DpSink> dpSink;
  std::vector<uint8_t> hdmiEdid;
  std::shared_ptr<sim::EdidEeprom> eeprom;
  EFP_PRIVATE_DATA efp{};
  LFP_PRIVATE_DATA lfp{};
  DISPLAY_DEVICE display{};
};

TEST_F(ReadEdidTest, EachDisplayTypeReadsOverItsTransport) {
  struct Case {
    DEVICE_CLASS deviceClass;
    DISPLAY_TYPE type;
    bool overAux;
  };
  const Case cases[] = {{DeviceClassEfp, DisplayTypeDp, true},
                        {DeviceClassLfp, DisplayTypeEdp, true},
                        {DeviceClassEfp, DisplayTypeHdmi, false},
                        {DeviceClassEfp, DisplayTypeDvi, false},
                        {DeviceClassLfp, DisplayTypeMipi, false}};
  const std::vector<uint8_t> dpEdid = Fixture("dp-25-DELD08A-D34B01.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Use(c.deviceClass, c.type);
    models->Aux().ClearTransactions('C');
    models->Gmbus().ClearCommands();
    platform.machine().AccessTrace().Clear();
    ASSERT_EQ(Read(), EFI_SUCCESS);
    ASSERT_NE(display.Edid, nullptr);
    EXPECT_EQ(display.EdidSize, 128u);
    EXPECT_EQ(display.EdidValid, 1u);
    const std::vector<uint8_t>& expected = c.overAux ? dpEdid : hdmiEdid;
    EXPECT_EQ(std::vector<uint8_t>(display.Edid, display.Edid + 128),
              std::vector<uint8_t>(expected.begin(), expected.begin() + 128));
    EXPECT_EQ(models->Aux().Transactions('C').empty(), !c.overAux);
    EXPECT_EQ(models->Gmbus().Commands().empty(), c.overAux);
    if (c.overAux) {
      // The port's state goes to the AUX control register: eDP always 0.
      uint32_t timeOutSelect = (platform.machine().Registers().Peek(0x64210) >> 26) & 3;
      EXPECT_EQ(timeOutSelect, c.deviceClass == DeviceClassEfp ? 3u : 1u);
    } else {
      EXPECT_EQ(models->Gmbus().Commands()[0].command, 0x6E8000A1u);
    }
    FreePool(display.Edid);
    display.Edid = nullptr;
  }
}

TEST_F(ReadEdidTest, BadHeaderLogsThreeLinesAndLeavesNoEdid) {
  hdmiEdid[0] = 0x01;
  eeprom->SetEdid(hdmiEdid);
  Use(DeviceClassEfp, DisplayTypeHdmi);
  EXPECT_EQ(Read(), EFI_DEVICE_ERROR);
  EXPECT_EQ(display.Edid, nullptr);
  EXPECT_EQ(display.EdidSize, 0u);
  EXPECT_EQ(display.EdidValid, 0u);
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"[ERROR]:[VerifyEdidHeader()]:[Edid header read failed]\n",
                                                    "[ERROR]:[VerifyEdidChecksum()]:[VerifyEdidHeader () failed]\n",
                                                    "[ERROR]:[ReadEDID()]:[VerifyEdidChecksum () failed]\n"}));
}

TEST_F(ReadEdidTest, ChecksumDecidesAcceptance) {
  hdmiEdid[0x7F] = uint8_t(hdmiEdid[0x7F] + 1);  // byte sum 1
  eeprom->SetEdid(hdmiEdid);
  Use(DeviceClassEfp, DisplayTypeHdmi);
  EXPECT_EQ(Read(), EFI_DEVICE_ERROR);
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"[ERROR]:[ReadEDID()]:[VerifyEdidChecksum () failed]\n"}));
  EXPECT_EQ(display.EdidValid, 0u);
}

TEST_F(ReadEdidTest, TransportFailuresAndTypesWithoutTransport) {
  models->Aux().Disconnect('C');
  Use(DeviceClassEfp, DisplayTypeDp);
  EXPECT_EQ(Read(), EFI_DEVICE_ERROR);
  EXPECT_EQ(display.EdidValid, 0u);
  EXPECT_EQ(ErrorLines().back(), "[ERROR]:[ReadEDID()]:[I2CReadOverAux () failed. Status is 18]\n");

  models->Gmbus().Bus(3).DetachAll();
  Use(DeviceClassEfp, DisplayTypeHdmi);
  EXPECT_EQ(Read(), EFI_DEVICE_ERROR);
  EXPECT_EQ(ErrorLines().back(), "[ERROR]:[ReadEDID()]:[GmbusRead () failed. Status is 7]\n");

  platform.ClearLog();
  Use(DeviceClassLfp, DisplayTypeHdmi);
  EXPECT_EQ(Read(), EFI_DEVICE_ERROR);
  EXPECT_EQ(ErrorLines(),
            (std::vector<std::string>{"[EXCEPTION]:[SelectEdidInterface()]:[Invalid LFP display type.]\n"}));
  Use(DeviceClassEfp, DisplayTypeEdp);
  EXPECT_EQ(Read(), EFI_DEVICE_ERROR);
  EXPECT_EQ(display.Edid, nullptr);
}

TEST_F(ReadEdidTest, MissingArgumentsAreRefusedBeforeAnyTransfer) {
  Use(DeviceClassEfp, DisplayTypeHdmi);
  const uint64_t before = platform.machine().AccessTrace().NextSeq();
  UINT8* buffer = nullptr;
  UINT32 size = 0;
  EXPECT_EQ(ReadEDID(nullptr, &buffer, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadEDID(&display, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadEDID(&display, &buffer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(display.EdidValid, 1) << "untouched by a call it refuses";
  display.PrivateData = nullptr;
  EXPECT_EQ(ReadEDID(&display, &buffer, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(display.EdidValid, 0);
  EXPECT_EQ(EFPCreateFakeEdid(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EFPCreateFakeEdid(&display), EFI_INVALID_PARAMETER) << "no private data";
  Use(DeviceClassLfp, DisplayTypeEdp);
  EXPECT_EQ(EFPCreateFakeEdid(&display), EFI_INVALID_PARAMETER) << "a panel";
  const UINT8 dtd[18] = {}, id[10] = {};
  EXPECT_EQ(CreateFakeEdid(nullptr, dtd, id, 24), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CreateFakeEdid(&display, nullptr, id, 24), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CreateFakeEdid(&display, dtd, nullptr, 24), EFI_INVALID_PARAMETER);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(display.Edid, nullptr);
  EXPECT_EQ(platform.machine().AccessTrace().NextSeq(), before);
  EXPECT_EQ(platform.firmware().OutstandingAllocations(), 0u);
}

TEST_F(ReadEdidTest, AllocationFailureIsReported) {
  Use(DeviceClassEfp, DisplayTypeHdmi);
  platform.firmware().FailAllocationNumber(1);
  EXPECT_EQ(Read(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(ErrorLines().back(), "[ERROR]:[ReadEDID()]:[AllocatePool() for EdidBuffer failed]\n");
  EXPECT_EQ(display.EdidValid, 0u);
}

TEST_F(ReadEdidTest, SyntheticEdidsBecomeTheDisplaysEdid) {
  // External: the port's VBT timing; 1080p60 gives range bytes 60 61 67 68 15.
  const std::vector<uint8_t> source = Fixture("hdmi-01-DEL40BB-8926D6.bin");
  std::copy(source.begin() + 0x36, source.begin() + 0x48, efp.EfpDtd);
  Use(DeviceClassEfp, DisplayTypeDp);
  ASSERT_EQ(EFPCreateFakeEdid(&display), EFI_SUCCESS);
  ASSERT_NE(display.Edid, nullptr);
  EXPECT_EQ(display.EdidSize, 128u);
  EXPECT_EQ(display.EdidValid, 1u);
  EXPECT_EQ(std::vector<uint8_t>(display.Edid + 0x5F, display.Edid + 0x64), (std::vector<uint8_t>{60, 61, 67, 68, 15}));
  EXPECT_EQ(VerifyEdidChecksum(display.Edid), EFI_SUCCESS);
  EXPECT_EQ(GetPanelColorDepth(&display), 24u);

  // Panel: replaces the earlier EDID (freed), DTD taken from it.
  const UINT8 id[10] = {0x06, 0xAF, 0x92, 0x60, 0, 0, 0, 0, 0x27, 0x1E};
  std::copy_n("Tavix Panel\n ", 13, lfp.PanelName);
  display.DeviceClass = DeviceClassLfp;
  display.DisplayType = DisplayTypeEdp;
  display.PrivateData = &lfp;
  ASSERT_EQ(CreateFakeEdid(&display, display.Edid + 0x36, id, 0), EFI_SUCCESS);
  EXPECT_EQ(display.Edid[0x14], 0x80);
  EXPECT_EQ(std::vector<uint8_t>(display.Edid + 0x08, display.Edid + 0x12), std::vector<uint8_t>(id, id + 10));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(display.Edid) + 0x4D, 11), "Tavix Panel");
  EXPECT_EQ(display.Edid[0x15], 60);  // 600 mm
  EXPECT_EQ(VerifyEdidChecksum(display.Edid), EFI_SUCCESS);
  EXPECT_EQ(platform.firmware().OutstandingAllocations(), 1u);

  // No pool: the display keeps what it had.
  UINT8* kept = display.Edid;
  platform.firmware().FailAllocationNumber(1);
  EXPECT_EQ(CreateFakeEdid(&display, kept + 0x36, id, 24), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(display.Edid, kept);
  EXPECT_EQ(ErrorLines().back(), "[ERROR]:[CreateFakeEdid()]:[AllocateZeroPool() for EDID_BLOCK0 failed]\n");
}

}  // namespace
