// The AUX controller model and the DP sink behind it, driven through the
// registers as the driver would drive them.
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <vector>

#include "sim/edid/EdidBuilder.h"
#include "sim/machine/Machine.h"
#include "sim/machine/models/aux/AuxModel.h"

namespace sim {
namespace {

constexpr uint32_t kCtlB = 0x64110;
constexpr uint32_t kFlags = AuxModel::kDone | AuxModel::kTimeOutError | AuxModel::kReceiveError;
// The model's default time between a send and its reply.
constexpr uint64_t kReplyDelayUs = 250;

// The virtual clock of the bare machines here (the firmware emulator's in a
// whole platform).
uint64_t gNowUs = 0;
Machine& WithTestClock(Machine& m) {
  m.AccessTrace().SetTimeSource([] { return gNowUs; });
  return m;
}

// Packs a message big-endian into the data registers and sends it, as the
// driver does: earlier done and error flags cleared first. Returns the
// control register once the reply delay has passed.
uint32_t Send(Machine& m, char channel, const std::vector<uint8_t>& message) {
  uint32_t ctl = AuxModel::ControlOffset(channel);
  for (int d = 0; d < 5; d++) {
    uint32_t word = 0;
    for (int b = 0; b < 4; b++) {
      size_t k = 4 * d + b;
      word |= uint32_t{k < message.size() ? message[k] : uint8_t{0}} << (24 - 8 * b);
    }
    m.Registers().Write32(ctl + 4 + 4 * d, word);
  }
  uint32_t control = m.Registers().Read32(ctl);
  if ((control & kFlags) != 0) {
    m.Registers().Write32(ctl, control);
  }
  m.Registers().Write32(
      ctl, (control & ~(AuxModel::kSizeMask | kFlags)) | (uint32_t(message.size()) << 20) | AuxModel::kSendBusy);
  gNowUs += kReplyDelayUs;
  return m.Registers().Read32(ctl);
}

// The reply bytes as the data registers hold them, reply length from the control register.
std::vector<uint8_t> Reply(Machine& m, char channel) {
  uint32_t ctl = AuxModel::ControlOffset(channel);
  uint32_t size = (m.Registers().Read32(ctl) & AuxModel::kSizeMask) >> 20;
  std::vector<uint8_t> bytes;
  for (uint32_t k = 0; k < size; k++) {
    bytes.push_back(uint8_t(m.Registers().Read32(ctl + 4 + 4 * (k / 4)) >> (24 - 8 * (k % 4))));
  }
  return bytes;
}

std::vector<uint8_t> Header(uint8_t command, uint32_t address, int length) {
  std::vector<uint8_t> h{uint8_t(command << 4 | (address >> 16 & 0xF)), uint8_t(address >> 8), uint8_t(address)};
  if (length > 0)
    h.push_back(uint8_t(length - 1));
  return h;
}

class AuxModelTest : public ::testing::Test {
 protected:
  AuxModelTest() : aux(InstallAuxModel(WithTestClock(machine))), sink(std::make_shared<DpSink>()) {
    aux.Connect('B', sink);
  }
  Machine machine;
  AuxModel& aux;
  std::shared_ptr<DpSink> sink;
};

TEST_F(AuxModelTest, NativeReadRepliesWithPackedDpcdAndSize) {
  std::vector<uint8_t> dpcd(16);
  std::iota(dpcd.begin(), dpcd.end(), uint8_t{0xA0});
  sink->SetDpcd(0x100, dpcd);
  uint32_t control = Send(machine, 'B', Header(0x9, 0x100, 16));
  EXPECT_EQ(control & (AuxModel::kSendBusy | AuxModel::kDone), AuxModel::kDone);
  EXPECT_EQ((control & AuxModel::kSizeMask) >> 20, 17u);
  // Reply command in bits 31:24 of the first data register, data after it.
  EXPECT_EQ(machine.Registers().Read32(kCtlB + 4), 0x00A0A1A2u);
  EXPECT_EQ(machine.Registers().Read32(kCtlB + 8), 0xA3A4A5A6u);
  std::vector<uint8_t> expected{0x00};
  expected.insert(expected.end(), dpcd.begin(), dpcd.end());
  EXPECT_EQ(Reply(machine, 'B'), expected);
  // Done and the error flags clear by writing 1.
  machine.Registers().Write32(kCtlB, control | AuxModel::kDone);
  EXPECT_EQ(machine.Registers().Read32(kCtlB) & AuxModel::kDone, 0u);
}

TEST_F(AuxModelTest, NativeWriteStoresAndUnsupportedAddressNacksWithWrittenCount) {
  Send(machine, 'B', {0x80, 0x01, 0x00, 0x01, 0x0A, 0x84});
  EXPECT_EQ(Reply(machine, 'B'), (std::vector<uint8_t>{0x00}));
  EXPECT_EQ(sink->Dpcd(0x100), 0x0A);
  EXPECT_EQ(sink->Dpcd(0x101), 0x84);

  sink->MarkUnsupported(0x301);
  Send(machine, 'B', {0x80, 0x03, 0x00, 0x01, 0x11, 0x22});
  EXPECT_EQ(Reply(machine, 'B'), (std::vector<uint8_t>{0x10, 0x01}));
  const AuxTransaction& last = aux.Transactions('B').back();
  EXPECT_EQ(last.request.address, 0x300u);
  EXPECT_EQ(last.request.data, (std::vector<uint8_t>{0x11, 0x22}));
}

TEST_F(AuxModelTest, I2cOverAuxReadsEdidWithMiddleOfTransaction) {
  DISPLAY_TIMING timing{148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, 2, 2};
  std::vector<uint8_t> edid = BuildEdid({.timing = timing});
  sink->SetEdid(edid);
  // Start and offset 0 with MOT, then 16-byte reads with MOT, then stop.
  Send(machine, 'B', Header(0x4, 0x50, 0));
  EXPECT_EQ(Reply(machine, 'B'), (std::vector<uint8_t>{0x00}));
  Send(machine, 'B', {0x40, 0x00, 0x50, 0x00, 0x00});
  std::vector<uint8_t> read;
  for (int chunk = 0; chunk < 8; chunk++) {
    Send(machine, 'B', Header(0x5, 0x50, 16));
    std::vector<uint8_t> reply = Reply(machine, 'B');
    ASSERT_EQ(reply.size(), 17u);
    EXPECT_EQ(reply[0], 0x00);
    read.insert(read.end(), reply.begin() + 1, reply.end());
  }
  Send(machine, 'B', Header(0x1, 0x50, 0));
  EXPECT_EQ(read, edid);
  EXPECT_FALSE(sink->I2c().InTransfer());
  EXPECT_EQ(sink->I2cStops(), 1u);
  EXPECT_EQ(sink->I2cReadsWithoutMot(), 0u);

  // A new transaction without an offset write goes on where the EEPROM
  // pointer stands (128); a request without MOT ends it.
  Send(machine, 'B', Header(0x1, 0x50, 1));
  EXPECT_EQ(Reply(machine, 'B'), (std::vector<uint8_t>{0x00, 0xFF}));
  EXPECT_FALSE(sink->I2c().InTransfer());
  EXPECT_EQ(sink->I2cStops(), 2u);
  EXPECT_EQ(sink->I2cReadsWithoutMot(), 1u);
}

TEST_F(AuxModelTest, I2cToAbsentDeviceIsNacked) {
  Send(machine, 'B', Header(0x5, 0x37, 1));
  EXPECT_EQ(Reply(machine, 'B'), (std::vector<uint8_t>{0x40}));
}

TEST_F(AuxModelTest, ScriptedRepliesApplyToTheChosenTransactions) {
  struct Case {
    AuxFault fault;
    std::vector<uint8_t> reply;  // expected reply bytes, or empty
    uint32_t flags;              // expected done / error flags
  };
  const Case cases[] = {
      {{.kind = AuxFaultKind::NativeDefer}, {0x20}, AuxModel::kDone},
      {{.kind = AuxFaultKind::NativeNack, .reply = {0x00}}, {0x10, 0x00}, AuxModel::kDone},
      {{.kind = AuxFaultKind::I2cDefer}, {0x80}, AuxModel::kDone},
      {{.kind = AuxFaultKind::I2cNack}, {0x40}, AuxModel::kDone},
      {{.kind = AuxFaultKind::InvalidReply}, {0x30}, AuxModel::kDone},
      {{.kind = AuxFaultKind::ShortReply, .shortBytes = 10}, std::vector<uint8_t>(11, 0), AuxModel::kDone},
      {{.kind = AuxFaultKind::Reply, .reply = {0x00, 0x07}}, {0x00, 0x07}, AuxModel::kDone},
      {{.kind = AuxFaultKind::ReplyTimeout}, {}, AuxModel::kDone | AuxModel::kTimeOutError},
      {{.kind = AuxFaultKind::ReceiveError}, {}, AuxModel::kDone | AuxModel::kReceiveError},
      {{.kind = AuxFaultKind::NoReply}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(AuxFaultKindName(c.fault.kind));
    Machine m;
    AuxModel& model = InstallAuxModel(WithTestClock(m));
    model.Connect('B', std::make_shared<DpSink>());
    AuxFault fault = c.fault;
    fault.onTransaction = 2;
    model.AddFault('B', fault);
    Send(m, 'B', Header(0x9, 0x0, 16));  // first transaction: untouched
    EXPECT_EQ(Reply(m, 'B').size(), 17u);
    m.Registers().Write32(kCtlB, m.Registers().Read32(kCtlB) | 0x52000000);
    uint32_t control = Send(m, 'B', Header(0x9, 0x0, 16));
    EXPECT_EQ(control & (AuxModel::kDone | AuxModel::kTimeOutError | AuxModel::kReceiveError | AuxModel::kSendBusy),
              c.flags);
    if (!c.reply.empty()) {
      std::vector<uint8_t> reply = Reply(m, 'B');
      ASSERT_EQ(reply.size(), c.reply.size());
      EXPECT_EQ(reply[0], c.reply[0]);
    }
    EXPECT_EQ(model.Transactions('B').back().fault, AuxFaultKindName(c.fault.kind));
    // The rule covers one transaction: the third is answered normally again.
    m.Registers().Write32(kCtlB, m.Registers().Read32(kCtlB) | 0x52000000);
    Send(m, 'B', Header(0x9, 0x0, 16));
    EXPECT_EQ(Reply(m, 'B').size(), 17u);
  }
}

TEST_F(AuxModelTest, DeferRepeatsForTheGivenCount) {
  aux.AddFault('B', {.kind = AuxFaultKind::NativeDefer, .times = 3});
  std::vector<uint8_t> replies;
  for (int i = 0; i < 4; i++) {
    Send(machine, 'B', Header(0x9, 0x0, 1));
    replies.push_back(Reply(machine, 'B')[0]);
  }
  EXPECT_EQ(replies, (std::vector<uint8_t>{0x20, 0x20, 0x20, 0x00}));
}

TEST_F(AuxModelTest, ChannelWithoutSinkTimesOutAndStuckBusyNeverSends) {
  uint32_t control = Send(machine, 'C', Header(0x9, 0x0, 1));
  EXPECT_EQ(control & (AuxModel::kDone | AuxModel::kTimeOutError), AuxModel::kDone | AuxModel::kTimeOutError);

  aux.SetStuckBusy('B', true);
  control = Send(machine, 'B', Header(0x9, 0x0, 1));
  EXPECT_NE(control & AuxModel::kSendBusy, 0u);
  EXPECT_TRUE(aux.Transactions('B').empty());
}

TEST_F(AuxModelTest, NativeWriteWhoseLengthDisagreesWithItsDataIsNackedAndNotStored) {
  // LEN says two bytes; the message size carries one (and three).
  for (const std::vector<uint8_t>& message : {std::vector<uint8_t>{0x80, 0x01, 0x00, 0x01, 0x0A},
                                              std::vector<uint8_t>{0x80, 0x01, 0x00, 0x01, 0x0A, 0x84, 0x55}}) {
    SCOPED_TRACE(message.size());
    Send(machine, 'B', message);
    EXPECT_EQ(Reply(machine, 'B'), (std::vector<uint8_t>{0x10, 0x00}));
    EXPECT_EQ(sink->Dpcd(0x100), 0x00);
  }
}

TEST_F(AuxModelTest, ReplyComesAfterItsDelayWithBusySetUntilThen) {
  struct Case {
    const char* name;
    std::optional<AuxFault> fault;
    uint32_t after;  // control flags once the delay has passed
  };
  const Case cases[] = {
      {"answered", std::nullopt, AuxModel::kDone},
      {"reply time-out", AuxFault{.kind = AuxFaultKind::ReplyTimeout}, AuxModel::kDone | AuxModel::kTimeOutError},
      {"no reply", AuxFault{.kind = AuxFaultKind::NoReply}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aux.SetReplyDelayUs(300);
    Send(machine, 'B', Header(0x9, 0x0, 1));  // settles any earlier transaction
    gNowUs += 300;
    machine.Registers().Write32(kCtlB, machine.Registers().Read32(kCtlB));
    if (c.fault) {
      aux.AddFault('B', *c.fault);
    }
    const uint32_t before = machine.Registers().Read32(kCtlB);
    machine.Registers().Write32(kCtlB, (before & ~AuxModel::kSizeMask) | (4u << 20) | AuxModel::kSendBusy | kFlags);
    gNowUs += 299;
    EXPECT_EQ(machine.Registers().Read32(kCtlB) & (AuxModel::kSendBusy | kFlags), AuxModel::kSendBusy);
    gNowUs += 1;
    EXPECT_EQ(machine.Registers().Read32(kCtlB) & (AuxModel::kSendBusy | kFlags), c.after);
    aux.ClearFaults('B');
  }
}

TEST_F(AuxModelTest, ControllerRefusesASendWhileBusyOrWithFlagsOfAnEarlierTransactionSet) {
  machine.Faults().SetStrict(true);
  const uint32_t send = (4u << 20) | AuxModel::kSendBusy;
  machine.Registers().Write32(kCtlB + 4, 0x90000000);
  machine.Registers().Write32(kCtlB, send);
  EXPECT_THROW(machine.Registers().Write32(kCtlB, send), StrictAccessError) << "busy";
  gNowUs += kReplyDelayUs;
  ASSERT_NE(machine.Registers().Read32(kCtlB) & AuxModel::kDone, 0u);
  EXPECT_THROW(machine.Registers().Write32(kCtlB, send), StrictAccessError) << "done still set";
  // Writing done back clears it; then the channel takes the next message.
  machine.Registers().Write32(kCtlB, AuxModel::kDone);
  EXPECT_NO_THROW(machine.Registers().Write32(kCtlB, send));
  EXPECT_EQ(aux.Transactions('B').size(), 2u);
  EXPECT_EQ(aux.ControlWrites('B'), (std::vector<uint32_t>{send, send, send, AuxModel::kDone, send}));
}

TEST_F(AuxModelTest, OtherControlBitsKeepWhatWasWritten) {
  // Time-out select, FLX IO select and the low field are plain storage.
  machine.Registers().Write32(kCtlB, 0x0C00081F);
  EXPECT_EQ(machine.Registers().Read32(kCtlB), 0x0C00081Fu);
}

}  // namespace
}  // namespace sim
