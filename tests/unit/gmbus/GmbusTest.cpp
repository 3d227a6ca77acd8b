// The driver's GMBUS transactions against the GMBUS model: reads, the SCDC
// write, NAK recovery and the time-outs.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "gal/hdmi/Gmbus.h"
#include "sim/machine/models/gmbus/GmbusModel.h"
#include "sim/sinks/DdcDevices.h"
#include "sim/sinks/MonitorConfig.h"
#include "sim/tooling/SimPlatform.h"

namespace {

constexpr UINT8 kPin = 2;

class GmbusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.PrepareDriver();
    gmbus = &platform.monitors().Gmbus();
    edid.resize(128);
    std::iota(edid.begin(), edid.end(), uint8_t{7});
    sim::EdidEeprom::AttachTo(gmbus->Bus(kPin), edid);
    platform.ClearLog();
  }
  size_t Count(const std::string& text) const { return platform.LogLinesWith(text).size(); }
  sim::Trace& Trace() { return platform.machine().AccessTrace(); }
  uint32_t Gmbus2() { return platform.machine().Registers().Peek(GMBUS2); }

  // The test wires its own bus; every register the driver touches must be
  // declared and no sequence rule broken.
  sim::SimPlatform platform{
      {.platform = sim::PlatformConfig{.strict = true}, .monitors = std::vector<sim::MonitorConfig>{}}};
  sim::GmbusModel* gmbus = nullptr;
  std::vector<uint8_t> edid;
};

TEST_F(GmbusTest, EdidReadWaitsForReadyBeforeEachDataDword) {
  UINT8 buffer[128] = {};
  ASSERT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin | 0x20, 0, 128, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 128), edid);
  EXPECT_EQ(Trace().ReadCount(GMBUS3), 32u);
  // Pin pair (low five bits), then release: GMBUS0 = 0, in-use written 1.
  EXPECT_EQ(Trace().WrittenValues(GMBUS0), (std::vector<uint64_t>{kPin, 0}));
  EXPECT_EQ(Trace().WrittenValues(GMBUS1), (std::vector<uint64_t>{0x6E8000A1}));
  EXPECT_EQ(Trace().WrittenValues(GMBUS2), (std::vector<uint64_t>{0x8000}));
  EXPECT_EQ(Gmbus2() & 0x8000, 0u);

  UINT8 six[6] = {};
  Trace().Clear();
  ASSERT_EQ(GmbusRead(0xA1, kPin, 0x10, 6, six), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(six, six + 6), std::vector<uint8_t>(edid.begin() + 0x10, edid.begin() + 0x16));
  EXPECT_EQ(Trace().ReadCount(GMBUS3), 2u);
}

TEST_F(GmbusTest, ZeroByteReadSkipsTheDataPhase) {
  UINT8 byte = 0x11;
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0, 0, &byte), EFI_SUCCESS);
  EXPECT_EQ(Trace().ReadCount(GMBUS3), 0u);
  EXPECT_EQ(byte, 0x11);
  EXPECT_EQ(Trace().WrittenValues(GMBUS1), (std::vector<uint64_t>{0x6E0000A1}));
}

TEST_F(GmbusTest, SlaveThatNeverAcknowledgesFailsAfterFourAttemptsWithTheBufferZeroed) {
  UINT8 buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  EXPECT_EQ(GmbusRead(0xA8, kPin, 0, 8, buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(gmbus->Commands().size(), 4u);
  EXPECT_EQ(Count("Waiting for GMBUS2_HW_RDY_BIT bit to be One has failed"), 4u);
  EXPECT_EQ(Count("[ERROR]:[CommandRead()]:[NACK occurred.]"), 4u);
  EXPECT_EQ(Count("Read returned NACK. Retrying read again."), 3u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(8, 0));
  // Error recovery pulsed the clear-interrupt bit and the NAK is gone.
  EXPECT_EQ(Gmbus2() & 0x400, 0u);
}

TEST_F(GmbusTest, NakOnceIsRecoveredAndRetried) {
  gmbus->AddFault({sim::GmbusFaultKind::Nak, 1, 1});
  UINT8 buffer[4] = {};
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0, 4, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(edid.begin(), edid.begin() + 4));
  EXPECT_EQ(Count("Read returned NACK. Retrying read again."), 1u);

  // A stall time-out is recovered the same way.
  gmbus->AddFault({sim::GmbusFaultKind::StallTimeout, 1, 1});
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0, 4, buffer), EFI_SUCCESS);
  EXPECT_EQ(Count("NACK occurred."), 2u);
}

TEST_F(GmbusTest, ReadyThatNeverComesWithoutNakIsNotRetried) {
  gmbus->AddFault({sim::GmbusFaultKind::NeverReady, 1, 10});
  UINT8 buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0, 4, buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(gmbus->Commands().size(), 1u);
  // Only a retry zeroes the buffer; this failure has none.
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(4, 0xEE));
  EXPECT_EQ(Count("[ERROR]:[CommandRead()]HW_READY not set even if no NACK.]"), 1u);
  EXPECT_EQ(Count("Gmbus hardware assertion has not occured within timeout period."), 1u);
  // The claim, the NAK check after selecting pins, the 150,000 polls, the status check.
  EXPECT_EQ(Trace().ReadCount(GMBUS2), 1u + 1u + 150000u + 1u);
}

TEST_F(GmbusTest, ControllerHeldByAnotherAgentFailsEveryAttemptAtInit) {
  gmbus->SetInUseByOther(true);
  UINT8 buffer[4] = {};
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0, 4, buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Count("[ERROR]:[CommandRead()]:[GMBUS Init failed.]"), 4u);
  EXPECT_EQ(Count("[ERROR]:[GmbusInitialize()]:[GmbusWaitForDeassertion() has failed]"), 4u);
  EXPECT_TRUE(gmbus->Commands().empty());
  // Nothing was claimed, so nothing is released: the other agent keeps the
  // controller and its pin selection.
  EXPECT_TRUE(gmbus->InUseByOther());
  EXPECT_TRUE(Trace().WrittenValues(GMBUS0).empty());
  EXPECT_TRUE(Trace().WrittenValues(GMBUS2).empty());
  EXPECT_EQ(platform.machine().Events().Count({"GMBUS", "other agent's claim released"}), 0u);
  // The SCDC write backs off the same way.
  const UINT8 value = 1;
  EXPECT_EQ(GmBusI2CWrite(kPin, 0x20, &value), EFI_DEVICE_ERROR);
  EXPECT_EQ(Count("[ERROR]:[CommandWrite()]:[GMBUS Init failed.]"), 4u);
  EXPECT_TRUE(gmbus->InUseByOther());
  EXPECT_TRUE(Trace().WrittenValues(GMBUS2).empty());

  // Once the other agent lets go, the next read claims and succeeds.
  gmbus->SetInUseByOther(false);
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0, 4, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(edid.begin(), edid.begin() + 4));
}

TEST_F(GmbusTest, BusThatStaysActiveFailsTheIdleWait) {
  gmbus->AddFault({sim::GmbusFaultKind::NeverIdle, 1, 1});
  UINT8 buffer[4] = {};
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0, 4, buffer), EFI_SUCCESS);
  EXPECT_EQ(Count("[ERROR]:[CommandRead()]:Waiting for GMBUS controller to enter IDLE state has failed]\n"), 1u);
  EXPECT_EQ(gmbus->Commands().size(), 2u);
}

TEST_F(GmbusTest, ScdcWritePutsOffsetAndValueOnTheBus) {
  auto scdc = std::make_shared<sim::ScdcDevice>();
  gmbus->Bus(kPin).AttachShared(sim::kScdcI2cAddress, scdc);
  const UINT8 value = 3;
  ASSERT_EQ(GmBusI2CWrite(kPin, 0x20, &value), EFI_SUCCESS);
  EXPECT_EQ(Trace().WrittenValues(GMBUS3), (std::vector<uint64_t>{0x0320}));
  EXPECT_EQ(Trace().WrittenValues(GMBUS1), (std::vector<uint64_t>{0x6A0200A8}));
  EXPECT_EQ(scdc->Registers()[0x20], 3);
  EXPECT_EQ(platform.firmware().OutstandingAllocations(), 0u);

  gmbus->Bus(kPin).Detach(sim::kScdcI2cAddress);
  EXPECT_EQ(GmBusI2CWrite(kPin, 0x20, &value), EFI_DEVICE_ERROR);
  EXPECT_EQ(Count("Write returned NACK. Retrying write again."), 3u);
  EXPECT_EQ(platform.firmware().OutstandingAllocations(), 0u);
}

TEST_F(GmbusTest, ScdcWriteFailuresAndTheirOutcomes) {
  struct Case {
    sim::GmbusFaultKind fault;
    EFI_STATUS status;
    size_t commands;  // attempts made
    const char* line;
  };
  const Case cases[] = {
      // Hardware ready never came and no NAK: a controller fault, not retried.
      {sim::GmbusFaultKind::NeverReady, EFI_DEVICE_ERROR, 1,
       "[ERROR]:[CommandWrite()]HW_READY not set even if no NACK.]\n"},
      {sim::GmbusFaultKind::StallTimeout, EFI_SUCCESS, 2, "[ERROR]:[CommandWrite()]:[NACK occurred.]\n"},
      {sim::GmbusFaultKind::NeverIdle, EFI_SUCCESS, 2,
       "[ERROR]:[CommandWrite()]:Waiting for GMBUS controller to enter IDLE state has failed.]\n"},
  };
  gmbus->Bus(kPin).AttachShared(sim::kScdcI2cAddress, std::make_shared<sim::ScdcDevice>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    gmbus->ClearCommands();
    platform.ClearLog();
    gmbus->AddFault({c.fault, 1, 1});
    const UINT8 value = 1;
    EXPECT_EQ(GmBusI2CWrite(kPin, 0x20, &value), c.status);
    EXPECT_EQ(gmbus->Commands().size(), c.commands);
    EXPECT_EQ(Count(c.line), 1u);
    EXPECT_EQ(Count("Write returned NACK. Retrying write again."), c.commands - 1);
  }
}

TEST_F(GmbusTest, RecoveryThatCannotIdleTheBusFailsTheClaim) {
  // A NAK left on a bus that stays active: the first attempt's recovery
  // fails its claim; the recovery cleared the NAK, so the later attempts get
  // through the claim and fail at the idle wait instead.
  platform.machine().Registers().PokeBits(GMBUS2, 0x400, 0);
  gmbus->SetStuckActive(true);
  UINT8 buffer[4] = {};
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0, 4, buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Count("[ERROR]:[GmbusErrorRecover()]:[GmbusWaitForDeassertion() has failed.]\n"), 1u);
  EXPECT_EQ(Count("[ERROR]:[GmbusInitialize()]:[GmbusErrorRecover() has failed]\n"), 1u);
  EXPECT_EQ(Count("[ERROR]:[CommandRead()]:[GMBUS Init failed.]\n"), 1u);
  EXPECT_EQ(Count("IDLE state has failed"), 3u);
  EXPECT_EQ(gmbus->Commands().size(), 3u);
}

TEST_F(GmbusTest, NullBuffersAndOversizedCommandsAreRefusedBeforeTheController) {
  uint64_t before = Trace().NextSeq();
  UINT8 buffer[1];
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GmBusI2CWrite(kPin, 0x20, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0x100, 1, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0, 0x200, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Trace().NextSeq(), before);
  EXPECT_EQ(Count("[ERROR]:[GmbusRead()]:[ReadBuffer is NULL.]"), 1u);
  EXPECT_EQ(Count("[ERROR]:[GmBusI2CWrite()]:[WriteBuffer is NULL.]"), 1u);
}

TEST_F(GmbusTest, NakLeftByAnEarlierAgentIsRecoveredAtInit) {
  platform.machine().Registers().PokeBits(GMBUS2, 0x400, 0);
  UINT8 buffer[4] = {};
  EXPECT_EQ(GmbusRead(GMBUS_EDID_SLAVE, kPin, 0, 4, buffer), EFI_SUCCESS);
  EXPECT_EQ(Trace().WrittenValues(GMBUS1), (std::vector<uint64_t>{0x80000000, 0, 0x6E0400A1}));
  // The recovery idles the bus, so the first attempt's claim holds: no
  // failed init and no second attempt.
  EXPECT_EQ(Count("GMBUS Init failed."), 0u);
  EXPECT_EQ(Count("Retrying read again."), 0u);
}

}  // namespace
