// The GMBUS controller model and the DDC devices on its buses, driven
// through the registers.
#include <gtest/gtest.h>

#include <vector>

#include "sim/machine/Machine.h"
#include "sim/machine/models/gmbus/GmbusModel.h"
#include "sim/sinks/DdcDevices.h"

namespace sim {
namespace {

constexpr uint8_t kPin = 2;

class GmbusModelTest : public ::testing::Test {
 protected:
  GmbusModelTest() : gmbus(InstallGmbusModel(machine)) {
    edid.resize(256);
    for (size_t i = 0; i < edid.size(); i++)
      edid[i] = uint8_t(i ^ 0x5A);
    eeprom = EdidEeprom::AttachTo(gmbus.Bus(kPin), edid);
  }
  uint32_t Read(uint32_t offset) { return machine.Registers().Read32(offset); }
  void Write(uint32_t offset, uint32_t value) { machine.Registers().Write32(offset, value); }
  uint32_t Status() { return Read(GmbusModel::kGmbus2); }
  // Status reads until hardware ready (at most `reads`); true when it came.
  bool WaitReady(int reads = 10) {
    for (int i = 0; i < reads; i++) {
      if ((Status() & GmbusModel::kHwReady) != 0)
        return true;
    }
    return false;
  }

  // Indexed read as the controller is commanded for EDID: claim, pins,
  // index, count, 0xA1, hardware ready before every data dword, release.
  std::vector<uint8_t> IndexedRead(uint8_t slave8, uint8_t index, uint32_t count) {
    Status();  // claims the controller (an inspecting read may have already)
    Write(GmbusModel::kGmbus0, kPin);
    Write(GmbusModel::kGmbus1, 0x6E000000 | count << 16 | uint32_t{index} << 8 | slave8 | 1);
    std::vector<uint8_t> bytes;
    while (bytes.size() < count && WaitReady()) {
      uint32_t dword = Read(GmbusModel::kGmbus3);
      for (int i = 0; i < 4 && bytes.size() < count; i++)
        bytes.push_back(uint8_t(dword >> (8 * i)));
    }
    Write(GmbusModel::kGmbus0, 0);
    Write(GmbusModel::kGmbus2, GmbusModel::kInUse);
    return bytes;
  }

  Machine machine;
  GmbusModel& gmbus;
  std::vector<uint8_t> edid;
  std::shared_ptr<EdidEeprom> eeprom;
};

TEST_F(GmbusModelTest, InUseBitIsClaimedByTheReadThatFindsItClearAndReleasedByWritingOne) {
  machine.Faults().SetStrict(false);  // the refused sequences are recorded, not thrown, to be counted
  EXPECT_EQ(Status() & GmbusModel::kInUse, 0u);
  EXPECT_NE(Status() & GmbusModel::kInUse, 0u);
  Write(GmbusModel::kGmbus2, GmbusModel::kInUse);
  EXPECT_EQ(Status() & GmbusModel::kInUse, 0u);
  Write(GmbusModel::kGmbus2, GmbusModel::kInUse);
  EXPECT_TRUE(machine.Faults().Empty());

  // Another agent's claim: the bit reads 1 until a release, which frees it
  // whoever wrote it: the model reports that, and pins or a command without
  // a claim.
  gmbus.SetInUseByOther(true);
  EXPECT_NE(Status() & GmbusModel::kInUse, 0u);
  Write(GmbusModel::kGmbus0, kPin);
  Write(GmbusModel::kGmbus1, 0x6E000000 | 1 << 16 | 0xA1);
  Write(GmbusModel::kGmbus2, GmbusModel::kInUse);
  EXPECT_FALSE(gmbus.InUseByOther());
  ASSERT_EQ(machine.Faults().Count(FaultKind::SequenceRule), 3u);
  EXPECT_NE(machine.Faults().All()[0].what.find("GMBUS0"), std::string::npos);
  EXPECT_NE(machine.Faults().All()[2].what.find("in-use released while another agent holds the controller"),
            std::string::npos);
  EXPECT_EQ(machine.Events().Count({"GMBUS", "other agent's claim released"}), 1u);
}

TEST_F(GmbusModelTest, HardwareReadyDropsOnEachDataReadAndComesBackAFewStatusReadsLater) {
  machine.Faults().SetStrict(false);  // the refused read is recorded, not thrown, to be counted
  gmbus.SetReadyDelayReads(3);
  EXPECT_EQ(Status() & GmbusModel::kInUse, 0u);
  Write(GmbusModel::kGmbus0, kPin);
  Write(GmbusModel::kGmbus1, 0x6E000000 | 8 << 16 | 0xA1);
  for (int dword = 0; dword < 2; dword++) {
    SCOPED_TRACE(dword);
    EXPECT_EQ(Status() & GmbusModel::kHwReady, 0u);
    EXPECT_EQ(Status() & GmbusModel::kHwReady, 0u);
    EXPECT_NE(Status() & GmbusModel::kHwReady, 0u);
    Read(GmbusModel::kGmbus3);
  }
  EXPECT_TRUE(machine.Faults().Empty());
  // A data read that does not wait gets what GMBUS3 held, and is a rule.
  Write(GmbusModel::kGmbus1, 0x6E000000 | 8 << 16 | 0xA1);
  const uint32_t held = machine.Registers().Peek(GmbusModel::kGmbus3);
  EXPECT_EQ(Read(GmbusModel::kGmbus3), held);
  EXPECT_EQ(machine.Faults().Count(FaultKind::SequenceRule), 1u);
}

TEST_F(GmbusModelTest, IndexedReadDeliversFourBytesPerDataReadThenIdles) {
  std::vector<uint8_t> bytes = IndexedRead(0xA1, 0, 128);
  EXPECT_EQ(bytes, std::vector<uint8_t>(edid.begin(), edid.begin() + 128));
  EXPECT_EQ(machine.AccessTrace().ReadCount(GmbusModel::kGmbus3), 32u);
  EXPECT_EQ(Status() & (GmbusModel::kActive | GmbusModel::kHwReady | GmbusModel::kNak), 0u);

  // Six bytes from index 0x10: two data reads, the second carrying two.
  EXPECT_EQ(IndexedRead(0xA0, 0x10, 6), std::vector<uint8_t>(edid.begin() + 0x10, edid.begin() + 0x16));
  EXPECT_EQ(gmbus.Commands().back().address7, 0x50);
  EXPECT_TRUE(gmbus.Commands().back().read);
}

TEST_F(GmbusModelTest, ZeroByteReadGoesIdleAtOnce) {
  IndexedRead(0xA0, 0, 0);
  EXPECT_EQ(Status() & (GmbusModel::kActive | GmbusModel::kNak), 0u);
}

TEST_F(GmbusModelTest, SegmentPointerSelectsTheSecondBlockUntilStop) {
  eeprom->SetSegment(0);
  I2cBus& bus = gmbus.Bus(kPin);
  ASSERT_TRUE(bus.Start(0x30, false));
  ASSERT_TRUE(bus.Write(1));  // segment 1 = bytes 256..511
  ASSERT_TRUE(bus.Start(0x50, false));
  ASSERT_TRUE(bus.Write(0x00));
  ASSERT_TRUE(bus.Start(0x50, true));
  EXPECT_EQ(bus.Read(), 0xFF);  // past the 256 bytes this EEPROM holds
  bus.Stop();
  EXPECT_EQ(eeprom->Segment(), 0);
}

TEST_F(GmbusModelTest, AbsentDeviceOrUnselectedPinsNak) {
  EXPECT_TRUE(IndexedRead(0xA8, 0, 1).empty());
  EXPECT_NE(Status() & GmbusModel::kNak, 0u);
  EXPECT_EQ(Status() & (GmbusModel::kHwReady | GmbusModel::kActive), 0u);
  EXPECT_TRUE(gmbus.Commands().back().nak);

  // The clear-interrupt pulse clears the NAK; the bus is idle once the bit
  // is written 0 again.
  Write(GmbusModel::kGmbus1, 0x80000000);
  EXPECT_EQ(Status() & (GmbusModel::kNak | GmbusModel::kActive), GmbusModel::kActive);
  Write(GmbusModel::kGmbus1, 0);
  EXPECT_EQ(Status() & (GmbusModel::kNak | GmbusModel::kActive), 0u);

  Status();
  Write(GmbusModel::kGmbus0, 0);
  Write(GmbusModel::kGmbus1, 0x6E010000 | 0xA1);
  EXPECT_NE(Status() & GmbusModel::kNak, 0u);
  EXPECT_TRUE(machine.Faults().Empty());
}

TEST_F(GmbusModelTest, ScdcWriteStoresOffsetAndValue) {
  auto scdc = std::make_shared<ScdcDevice>();
  gmbus.Bus(kPin).AttachShared(kScdcI2cAddress, scdc);
  EXPECT_EQ(Status() & GmbusModel::kInUse, 0u);
  Write(GmbusModel::kGmbus0, kPin);
  Write(GmbusModel::kGmbus3, 0x0320);
  Write(GmbusModel::kGmbus1, 0x6A0200A8);
  EXPECT_NE(Status() & GmbusModel::kHwReady, 0u);
  EXPECT_EQ(Status() & GmbusModel::kActive, 0u);
  EXPECT_EQ(scdc->Registers()[0x20], 0x03);
  ASSERT_EQ(scdc->Writes().size(), 1u);
  Write(GmbusModel::kGmbus2, GmbusModel::kInUse);
  // Reading it back through an indexed read of 0xA9.
  EXPECT_EQ(IndexedRead(0xA9, 0x20, 1), std::vector<uint8_t>{0x03});
  EXPECT_EQ(IndexedRead(0xA9, 0x01, 1), std::vector<uint8_t>{0x01});  // sink version
}

TEST_F(GmbusModelTest, DualModeAdaptorIdentifiesItself) {
  gmbus.Bus(kPin).Attach(kDualModeI2cAddress, std::make_unique<DualModeAdaptor>(DualModeAdaptor::Type::Type2));
  std::vector<uint8_t> id = IndexedRead(0x80, 0, 16);
  EXPECT_EQ(std::string(id.begin(), id.begin() + 15), "DP-HDMI ADAPTOR");
  EXPECT_EQ(IndexedRead(0x80, 0x10, 1), std::vector<uint8_t>{0xA0});
}

TEST_F(GmbusModelTest, ScriptedFaultsSetTheirStatusOnTheChosenCommand) {
  struct Case {
    GmbusFaultKind kind;
    uint32_t status;  // NAK, stall, ready, active after the command
  };
  const Case cases[] = {
      {GmbusFaultKind::Nak, GmbusModel::kNak},
      {GmbusFaultKind::StallTimeout, GmbusModel::kStallTimeout | GmbusModel::kHwReady},
      {GmbusFaultKind::NeverReady, GmbusModel::kActive},
  };
  constexpr uint32_t kBits = GmbusModel::kNak | GmbusModel::kStallTimeout | GmbusModel::kHwReady | GmbusModel::kActive;
  for (const Case& c : cases) {
    SCOPED_TRACE(GmbusFaultKindName(c.kind));
    Machine m;
    GmbusModel& model = InstallGmbusModel(m);
    EdidEeprom::AttachTo(model.Bus(kPin), edid);
    model.AddFault({c.kind, 2, 1});
    model.SetReadyDelayReads(0);
    EXPECT_EQ(m.Registers().Read32(GmbusModel::kGmbus2) & GmbusModel::kInUse, 0u);
    m.Registers().Write32(GmbusModel::kGmbus0, kPin);
    m.Registers().Write32(GmbusModel::kGmbus1, 0x6E000000 | 1 << 16 | 0xA1);
    m.Registers().Read32(GmbusModel::kGmbus3);
    EXPECT_EQ(m.Registers().Read32(GmbusModel::kGmbus2) & kBits, 0u);  // first command unaffected
    m.Registers().Write32(GmbusModel::kGmbus1, 0x6E000000 | 1 << 16 | 0xA1);
    EXPECT_EQ(m.Registers().Read32(GmbusModel::kGmbus2) & kBits, c.status);
  }
}

TEST_F(GmbusModelTest, NeverIdleKeepsTheBusActiveAfterTheData) {
  gmbus.AddFault({GmbusFaultKind::NeverIdle, 1, 1});
  EXPECT_EQ(IndexedRead(0xA1, 0, 4).size(), 4u);
  EXPECT_NE(Status() & GmbusModel::kActive, 0u);
  EXPECT_EQ(IndexedRead(0xA1, 0, 4).size(), 4u);
  EXPECT_EQ(Status() & GmbusModel::kActive, 0u);
}

}  // namespace
}  // namespace sim
