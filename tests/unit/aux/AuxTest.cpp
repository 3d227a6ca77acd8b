// The driver's AUX transactions against the AUX controller model and a DP
// sink: packing, reply decoding, retries and the EDID read over I2C.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "display/DisplayDevice.h"
#include "gal/dp/Aux.h"
#include "sim/machine/models/aux/AuxModel.h"
#include "sim/sinks/MonitorConfig.h"
#include "sim/tooling/SimPlatform.h"

namespace {

// Calls the driver's AUX functions directly and compares three records of each call: the
// transactions the sink received, the register accesses and stalls in the machine's trace, and the
// driver's log. Prepare builds a fresh platform with one DP sink on channel B, and faults queued
// on the AUX model replace the sink's own answers for chosen transactions. Two retry budgets show
// up throughout: ten attempts to get any reply to one message, and thirty replies that ask for a
// retry. The later tests follow the I2C sequence of an EDID read from start to stop.
constexpr UINT8 kChannelB = AUX_CHANNEL_B;
constexpr uint32_t kCtlB = 0x64110;

class AuxTest : public ::testing::Test {
 protected:
  // Starts over with a new platform, sink, trace mark and empty log; the setting is "1" for
  // simulation mode and "0" for hardware. Table tests call it once per case so that unused faults,
  // transactions and log lines cannot leak into the next case. References into the old platform
  // are invalid afterwards.
  void Prepare(const char* simulation) {
    sim::SimPlatform::Options options;
    options.simulationSetting = simulation;
    options.monitors = std::vector<sim::MonitorConfig>{};  // the test connects its own sink
    // Every register the driver touches is declared; a send the controller
    // would refuse fails the test at the access.
    options.platform = sim::PlatformConfig{.strict = true};
    platform.reset();  // one platform at a time
    platform = std::make_unique<sim::SimPlatform>(options);
    platform->PrepareDriver();
    sim::Machine& m = platform->machine();
    aux = &platform->monitors().Aux();
    sink = std::make_shared<sim::DpSink>();
    // The test keeps its own share of the sink, so it can load DPCD and EDID data and inspect the
    // I2C state after a call.
    aux->Connect('B', sink);
    // Taken after PrepareDriver, so the stalls of driver preparation are not counted; clearing the
    // log next does the same for its messages.
    traceStart = m.AccessTrace().NextSeq();
    platform->ClearLog();
  }
  void SetUp() override { Prepare("1"); }

  const std::vector<std::string>& NewLog() const { return platform->LogLines(); }
  // Searches every line since the log was last cleared, so in a test with several calls a match
  // may come from an earlier one.
  bool Logged(const std::string& text) const { return !platform->LogLinesWith(text).empty(); }
  const std::vector<sim::AuxTransaction>& Sent() const { return aux->Transactions('B'); }
  // Counts stalls of exactly this length since Prepare. The tests use 500 us, the wait between
  // attempts, and 100 us, the step of the busy and done polls.
  size_t StallsOf(uint64_t us) const {
    size_t n = 0;
    for (const auto& e : platform->machine().AccessTrace().Since(traceStart)) {
      if (e.kind == sim::AccessKind::Stall && e.value == us)
        n++;
    }
    return n;
  }

  std::unique_ptr<sim::SimPlatform> platform;
  // Points into the platform, so it is valid only until the next Prepare, which sets it again.
  sim::AuxModel* aux = nullptr;
  std::shared_ptr<sim::DpSink> sink;
  uint64_t traceStart = 0;
};

TEST_F(AuxTest, NativeReadOf16BytesUnpacksTheReplyInOrder) {
  std::vector<uint8_t> dpcd(16);
  // Sixteen different values, 0x30 to 0x3F, so that a swapped or repeated byte shows.
  std::iota(dpcd.begin(), dpcd.end(), uint8_t{0x30});
  sink->SetDpcd(0x2200, dpcd);
  UINT8 buffer[16] = {};
  // The write command is passed to a read on purpose: the driver forces bit 0 on, so 0x8 reaches
  // the sink as 0x9.
  ASSERT_EQ(AuxRead(kChannelB, 0x2200, AUX_NATIVE_WRITE, 16, TC_PORT_STATE_NONE, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), dpcd);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].messageSize, 4u);
  EXPECT_EQ(Sent()[0].request.command, 0x9);  // bit 0 forced on
  EXPECT_EQ(Sent()[0].request.length, 16u);
  // Done was cleared after the reply.
  EXPECT_EQ(platform->machine().Registers().Peek(kCtlB) & sim::AuxModel::kDone, 0u);
}

TEST_F(AuxTest, PartialRepliesAreJoinedAndAreRequestedAgainAtTheSameAddress) {
  std::vector<uint8_t> dpcd(16);
  std::iota(dpcd.begin(), dpcd.end(), uint8_t{1});
  sink->SetDpcd(0x100, dpcd);
  // The first reply delivers 10 of the 16 bytes; the driver keeps them and asks for the remaining
  // 6, which go out as LEN 5 since LEN is the count less one.
  aux->AddFault('B', {.kind = sim::AuxFaultKind::ShortReply, .shortBytes = 10});
  UINT8 buffer[16] = {};
  ASSERT_EQ(AuxRead(kChannelB, 0x100, AUX_NATIVE_READ, 16, 0, buffer), EFI_SUCCESS);
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[1].request.address, 0x100u);
  EXPECT_EQ(Sent()[1].request.length, 6u);  // LEN 5
  // The second request reads from the same address again: bytes 1..10, then 1..6.
  std::vector<uint8_t> expected(dpcd.begin(), dpcd.begin() + 10);
  expected.insert(expected.end(), dpcd.begin(), dpcd.begin() + 6);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), expected);
  EXPECT_EQ(StallsOf(500), 1u);

  // A reply longer than asked for is cut to the request.
  UINT8 two[2] = {};
  // The first byte is the reply command, an ACK, followed by three data bytes for a request of
  // two. Storing the third would write past the end of the array.
  aux->AddFault('B', {.kind = sim::AuxFaultKind::Reply, .reply = {0x00, 0xAA, 0xBB, 0xCC}});
  ASSERT_EQ(AuxRead(kChannelB, 0x100, AUX_NATIVE_READ, 2, 0, two), EFI_SUCCESS);
  EXPECT_EQ(two[0], 0xAA);
  EXPECT_EQ(two[1], 0xBB);
}

TEST_F(AuxTest, DeferIsRetriedUpToThirtyAttempts) {
  UINT8 byte = 0;
  // Three DEFERs and then the sink's own answer: four transactions with three waits between them.
  aux->AddFault('B', {.kind = sim::AuxFaultKind::NativeDefer, .times = 3});
  EXPECT_EQ(AuxRead(kChannelB, 0x0, AUX_NATIVE_READ, 1, 0, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0x14);
  EXPECT_EQ(Sent().size(), 4u);
  EXPECT_EQ(StallsOf(500), 3u);

  // Exactly uses up the budget, so the sink's own answer is never asked for. The transaction list
  // still holds the first read: 4 + 30 = 34.
  aux->AddFault('B', {.kind = sim::AuxFaultKind::NativeDefer, .times = 30});
  EXPECT_EQ(AuxRead(kChannelB, 0x0, AUX_NATIVE_READ, 1, 0, &byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(Sent().size(), 34u);
  EXPECT_TRUE(Logged("[ERROR]:[AuxRead()]:[AuxRead exceeded maximum number of retries]"));
}

TEST_F(AuxTest, BadArgumentsAreRefusedBeforeAnyRegisterAccess) {
  UINT8 buffer[17] = {};
  struct Case {
    UINT32 address;
    UINT8 command;
    UINT32 count;
    UINT8* buffer;
    const char* line;
  };
  // Each limit is passed by the smallest step: 17 bytes against 16, and 0x100000 against the
  // largest 20-bit address, 0xFFFFF. A count of 0 is refused only for native reads; for I2C it is
  // an address-only request.
  const Case reads[] = {
      {0x0, AUX_NATIVE_READ, 17, buffer, "ByteCount exceeded MAX_AUX_READ_BYTE_COUNT(16)"},
      {0x100000, AUX_NATIVE_READ, 1, buffer, "Invalid Address. Addres can't be more than 20 bits"},
      {0x0, AUX_NATIVE_READ, 0, buffer, "ByteCount is 0 for NATIVE_AUX transaction"},
      {0x0, AUX_I2C_READ, 1, nullptr, "Read data buffer is NULL"},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.line);
    uint64_t before = platform->machine().AccessTrace().NextSeq();
    EXPECT_EQ(AuxRead(kChannelB, c.address, c.command, c.count, 0, c.buffer), EFI_INVALID_PARAMETER);
    // Register accesses and stalls both take sequence numbers, so an unchanged next number proves
    // that the driver returned before doing either.
    EXPECT_EQ(platform->machine().AccessTrace().NextSeq(), before);
    EXPECT_TRUE(Logged(c.line));
  }
  uint64_t before = platform->machine().AccessTrace().NextSeq();
  EXPECT_EQ(AuxWrite(kChannelB, 0, AUX_NATIVE_WRITE, 17, 0, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AuxWrite(kChannelB, 0x100000, AUX_NATIVE_WRITE, 1, 0, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AuxWrite(kChannelB, 0x50, AUX_I2C_WRITE, 1, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2CReadOverAux(kChannelB, 128, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform->machine().AccessTrace().NextSeq(), before);
  EXPECT_TRUE(Logged("[ERROR]:[AuxWrite()]:[ByteCount exceeded maximum number of bytes(16)]\n"));
  EXPECT_TRUE(Logged("[ERROR]:[AuxWrite()]:[Write data buffer is NULL]\n"));
  EXPECT_TRUE(Logged("[ERROR]:[I2CReadOverAux()]:[ReadBuffer is NULL]"));
}

TEST_F(AuxTest, NativeWriteNackWithNothingWrittenIsUnsupported) {
  sink->MarkUnsupported(0x600);
  const UINT8 value = 1;
  EXPECT_EQ(AuxWrite(kChannelB, 0x600, AUX_NATIVE_WRITE, 1, 0, &value), EFI_UNSUPPORTED);
  EXPECT_TRUE(Logged("[ERROR]:[AuxWrite()]:[DPCD address(0x600) not supported by the sink]"));
  // Refused once and not repeated. A NACK that lacks the written count, or reports part of the
  // write as done, is sent again instead, as the retry table below shows.
  EXPECT_EQ(Sent().size(), 1u);

  // Written and acknowledged.
  const UINT8 link[2] = {0x14, 0x84};
  EXPECT_EQ(AuxWrite(kChannelB, 0x100, AUX_NATIVE_WRITE, 2, 0, link), EFI_SUCCESS);
  EXPECT_EQ(sink->Dpcd(0x101), 0x84);
  EXPECT_EQ(Sent().back().messageSize, 6u);

  // Every length up to 16 bytes: the sink takes a write only when its LEN
  // and the bytes the message size carries agree.
  for (UINT32 count : {1u, 3u, 4u, 5u, 15u, 16u}) {
    SCOPED_TRACE(count);
    std::vector<UINT8> bytes(count);
    // The starting value depends on the length, so every byte differs from what the previous
    // length left at the same address: byte 0 is 0x43 for three bytes and 0x44 for four.
    std::iota(bytes.begin(), bytes.end(), UINT8(0x40 + count));
    ASSERT_EQ(AuxWrite(kChannelB, 0x200, AUX_NATIVE_WRITE, count, 0, bytes.data()), EFI_SUCCESS);
    for (UINT32 i = 0; i < count; i++)
      EXPECT_EQ(sink->Dpcd(0x200 + i), bytes[i]) << i;
    // Four header bytes, holding command, address and LEN, come before the data.
    EXPECT_EQ(Sent().back().messageSize, 4 + count);
  }
}

TEST_F(AuxTest, ReplyDecodingTable) {
  struct Case {
    sim::AuxFault fault;
    bool write;
    UINT8 command;
    EFI_STATUS status;
    const char* line;
  };
  using K = sim::AuxFaultKind;
  // The same reply can end differently by direction: a native NACK is an invalid reply to a native
  // read, but a length mismatch to an I2C write. In the raw replies 0xC0 is a reserved I2C reply
  // code, and {0x00, 0x00} is an ACK that reports no bytes written. The time-out is repeated ten
  // times because with fewer the message would still get through.
  const Case cases[] = {
      {{.kind = K::InvalidReply}, false, AUX_NATIVE_READ, EFI_DEVICE_ERROR, "Received invalid AUX reply command"},
      {{.kind = K::NativeNack}, false, AUX_NATIVE_READ, EFI_DEVICE_ERROR, "Received invalid AUX reply command"},
      {{.kind = K::I2cNack}, false, AUX_I2C_READ_MOT, EFI_DEVICE_ERROR, "Received I2C_NACK"},
      {{.kind = K::Reply, .reply = {0xC0}},
       false,
       AUX_I2C_READ_MOT,
       EFI_DEVICE_ERROR,
       "Received invalid I2C_OVER_AUX reply command"},
      {{.kind = K::NativeNack},
       true,
       AUX_I2C_WRITE_MOT,
       EFI_INVALID_PARAMETER,
       "There is a mismatch between the LEN+1 value and the number of received data bytes]\n"},
      {{.kind = K::I2cNack}, true, AUX_I2C_WRITE_MOT, EFI_DEVICE_ERROR, "Received I2C_NACK"},
      {{.kind = K::Reply, .reply = {0x00, 0x00}},
       true,
       AUX_I2C_WRITE_MOT,
       EFI_DEVICE_ERROR,
       "Out of 1 bytes; only 0 bytes are successfully written"},
      {{.kind = K::ReplyTimeout, .times = 10},
       false,
       AUX_NATIVE_READ,
       EFI_TIMEOUT,
       "[ERROR]:[AuxSendMessage()]: [Reply Timer time-out happened] \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new log for each case, so the expected line can only come from this one.
    Prepare("1");
    aux->AddFault('B', c.fault);
    UINT8 byte = 0;
    EFI_STATUS status =
        c.write ? AuxWrite(kChannelB, 0x50, c.command, 1, 0, &byte) : AuxRead(kChannelB, 0x50, c.command, 1, 0, &byte);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(Logged(c.line));
  }
}

TEST_F(AuxTest, RetriedRepliesAndTheirBudgets) {
  // Each case: faults on consecutive transactions, then the sink's own answer.
  struct Case {
    const char* what;
    std::vector<sim::AuxFault> faults;
    bool write;
    UINT8 command;
    EFI_STATUS status;
    size_t transactions;
    size_t retryStalls;  // 500 us
    // The expected last log line, or null when the call must log nothing at all.
    const char* line;
  };
  using K = sim::AuxFaultKind;
  // Lost replies are counted per message, up to ten, while DEFERs and partial writes are counted
  // by the read or write call, up to thirty. Nine time-outs therefore leave room for one good
  // attempt: 10 transactions and 9 waits. When a budget runs out, the wait also follows the last
  // attempt, so waits equal transactions.
  const Case cases[] = {
      {"nine reply time-outs fit the message's ten attempts",
       {{.kind = K::ReplyTimeout, .times = 9}},
       false,
       AUX_NATIVE_READ,
       EFI_SUCCESS,
       10,
       9,
       nullptr},
      {"a receive error counts as a failed attempt",
       {{.kind = K::ReceiveError, .times = 10}},
       false,
       AUX_NATIVE_READ,
       EFI_TIMEOUT,
       10,
       10,
       "[ERROR]:[AuxRead()]:[AuxSendMessage() to DPCD_OFFSET:0x50 failed]\n"},
      {"no reply within the done poll fails every attempt",
       {{.kind = K::NoReply, .times = 10}},
       false,
       AUX_NATIVE_READ,
       EFI_TIMEOUT,
       10,
       10,
       "[ERROR]:[AuxRead()]:[AuxSendMessage() to DPCD_OFFSET:0x50 failed]\n"},
      {"I2C DEFER on a read is retried",
       {{.kind = K::I2cDefer, .times = 2}},
       false,
       AUX_I2C_READ_MOT,
       EFI_SUCCESS,
       3,
       2,
       nullptr},
      {"native NACK without the written count: the write is sent again",
       {{.kind = K::NativeNack}},
       true,
       AUX_NATIVE_WRITE,
       EFI_SUCCESS,
       2,
       1,
       nullptr},
      {"native NACK after part of the write: sent again",
       {{.kind = K::Reply, .reply = {0x10, 0x01}}},
       true,
       AUX_NATIVE_WRITE,
       EFI_SUCCESS,
       2,
       1,
       nullptr},
      {"I2C NACK after part of the write: sent again",
       {{.kind = K::Reply, .reply = {0x40, 0x01}}},
       true,
       AUX_I2C_WRITE_MOT,
       EFI_SUCCESS,
       2,
       1,
       nullptr},
      {"I2C DEFER on a write is retried",
       {{.kind = K::I2cDefer, .times = 3}},
       true,
       AUX_I2C_WRITE_MOT,
       EFI_SUCCESS,
       4,
       3,
       nullptr},
      {"thirty DEFERs exhaust a write",
       {{.kind = K::NativeDefer, .times = 30}},
       true,
       AUX_NATIVE_WRITE,
       EFI_DEVICE_ERROR,
       30,
       30,
       "[ERROR]:[AuxWrite()]:[AuxWrite exceeded maximum number of retries]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare("1");
    // Gives the sink something to answer with at I2C address 0x50, so that the I2C cases can
    // succeed once their faults are used up.
    sink->SetEdid(std::vector<uint8_t>(128, 0x77));
    for (const sim::AuxFault& f : c.faults)
      aux->AddFault('B', f);
    UINT8 byte = 0x5A;
    EFI_STATUS status =
        c.write ? AuxWrite(kChannelB, 0x50, c.command, 1, 0, &byte) : AuxRead(kChannelB, 0x50, c.command, 1, 0, &byte);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Sent().size(), c.transactions);
    EXPECT_EQ(StallsOf(500), c.retryStalls);
    if (c.line != nullptr) {
      // Compares the whole last line, so the failure has to be the final thing logged.
      EXPECT_EQ(NewLog().back(), c.line);
    } else {
      // Retries that end in success are silent. The streamed front() is evaluated only when the
      // check fails, that is, when the log has a line.
      EXPECT_TRUE(NewLog().empty()) << NewLog().front();
    }
  }
}

TEST_F(AuxTest, ErrorFlagsLeftOverAreClearedBeforeTheMessage) {
  auto& regs = platform->machine().Registers();
  // Puts both error flags in the register as if an earlier message had failed.
  regs.Poke(kCtlB, sim::AuxModel::kTimeOutError | sim::AuxModel::kReceiveError);
  const UINT32 request[DP_AUX_CH_DATA_COUNT] = {0x90000000, 0, 0, 0, 0};  // native read of DPCD 0, one byte
  UINT32 replyCount = 0;
  // Calls the layer below AuxRead, which skips the port state write. That is why three control
  // writes are expected here.
  ASSERT_EQ(AuxSendMessage(kChannelB, 4, &replyCount, request), EFI_SUCCESS);
  // Counts the data byte only, without the reply command byte before it.
  EXPECT_EQ(replyCount, 1u);
  EXPECT_EQ(regs.Peek(kCtlB) & (sim::AuxModel::kTimeOutError | sim::AuxModel::kReceiveError), 0u);
  // The clearing write carries both flags, the send comes after it; then done
  // is cleared.
  auto writes = platform->machine().AccessTrace().WrittenValues(kCtlB);
  ASSERT_EQ(writes.size(), 3u);
  // Bits 28 and 25, the two error flags, which are cleared by writing 1 to them.
  EXPECT_EQ(writes[0], 0x12000000u);
  // Bit 31 starts the send, and the message size of 4 sits at bit 20: 4 << 20 is 0x400000.
  EXPECT_EQ(writes[1], 0x80400000u);
  // Done, bit 30, is written 1 to clear it while bit 31 stays 0; a 1 there would start another
  // send.
  EXPECT_EQ(writes[2] & 0xC0000000u, 0x40000000u);
}

TEST_F(AuxTest, FailedAttemptIsClearedBeforeTheMessageIsSentAgain) {
  using K = sim::AuxFaultKind;
  for (K kind : {K::ReplyTimeout, K::ReceiveError, K::NoReply}) {
    SCOPED_TRACE(sim::AuxFaultKindName(kind));
    Prepare("1");
    aux->AddFault('B', {.kind = kind});
    UINT8 byte = 0;
    ASSERT_EQ(AuxRead(kChannelB, 0x0, AUX_NATIVE_READ, 1, 0, &byte), EFI_SUCCESS);
    EXPECT_EQ(byte, 0x14);
    // Port state, send, the clearing write (done and both errors written 1,
    // send clear), the second send, done cleared.
    const std::vector<uint32_t>& writes = aux->ControlWrites('B');
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_NE(writes[1] & sim::AuxModel::kSendBusy, 0u);
    // The mask covers send, done and both error flags. The expected value has the last three set
    // and send clear, so clearing the failed attempt does not start a new one.
    EXPECT_EQ(writes[2] & 0xD2000000u, 0x52000000u);
    EXPECT_NE(writes[3] & sim::AuxModel::kSendBusy, 0u);
    // After a good reply only done is written 1.
    EXPECT_EQ(writes[4] & 0xD2000000u, 0x40000000u);
    EXPECT_EQ(StallsOf(500), 1u);
    // The clearing write comes before the 500 us wait between attempts.
    std::optional<uint64_t> clearing, wait;
    // Records the sequence number of the first write carrying all three flags and of the first 500
    // us stall, so the two can be put in order.
    for (const sim::TraceEntry& e : platform->machine().AccessTrace().Since(traceStart)) {
      if (!clearing && e.kind == sim::AccessKind::Write && e.offset == kCtlB && (e.value & 0x52000000u) == 0x52000000u)
        clearing = e.seq;
      if (!wait && e.kind == sim::AccessKind::Stall && e.value == 500)
        wait = e.seq;
    }
    // Both must have been found before they are dereferenced below.
    ASSERT_TRUE(clearing && wait);
    EXPECT_LT(*clearing, *wait);
  }
}

TEST_F(AuxTest, ReplyIsAwaitedForNineteenPollsOfTheDoneBit) {
  struct Case {
    uint64_t replyDelayUs;
    EFI_STATUS status;
    size_t transactions;
  };
  // The done bit is read every 100 us from the send on; the 20th read ends
  // the attempt whatever it shows.
  const Case cases[] = {{250, EFI_SUCCESS, 1}, {1800, EFI_SUCCESS, 1}, {1801, EFI_TIMEOUT, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replyDelayUs);
    Prepare("1");
    // Reads of the done bit fall at 0, 100, 200 us and so on. A reply after 1800 us is seen by the
    // 19th read; one after 1801 us would need the 20th, at 1900 us, which no longer counts, so all
    // ten attempts time out.
    aux->SetReplyDelayUs(c.replyDelayUs);
    const uint64_t start = platform->NowUs();
    UINT8 byte = 0;
    EXPECT_EQ(AuxRead(kChannelB, 0x0, AUX_NATIVE_READ, 1, 0, &byte), c.status);
    EXPECT_EQ(Sent().size(), c.transactions);
    // Every poll stalls 100 us, including the one that finds the bit set. For 250 us the done bit
    // is read at 0, 100, 200 and 300, four polls, and the busy poll makes five: 1 + 349 / 100 + 1
    // = 5. For 1800 us the sum is 20.
    if (c.status == EFI_SUCCESS) {
      // One busy poll, then done polls until the reply is in.
      EXPECT_EQ(StallsOf(100), 1 + (c.replyDelayUs + 99) / 100 + 1);
      EXPECT_GE(platform->NowUs() - start, c.replyDelayUs);
    } else {
      EXPECT_TRUE(Logged("[ERROR]:[AuxSendMessage()]: [Reply Timer time-out happened] \n"));
    }
  }
}

TEST_F(AuxTest, UnknownChannelIsRefusedWithoutTouchingRegisters) {
  UINT8 byte = 0;
  uint64_t before = platform->machine().AccessTrace().NextSeq();
  // An unknown channel gives register offset 0, which AuxRead and AuxWrite turn into an invalid
  // parameter.
  EXPECT_EQ(GetAuxCtrlReg(0x70), 0u);
  EXPECT_EQ(AuxRead(0x70, 0, AUX_NATIVE_READ, 1, 0, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AuxWrite(0x70, 0, AUX_NATIVE_WRITE, 1, 0, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform->machine().AccessTrace().NextSeq(), before);
  EXPECT_EQ(NewLog().front(), "[EXCEPTION]:[GetAuxCtrlReg()]:[Invalid aux channel number provided as input.]\n");
}

TEST_F(AuxTest, BusyControllerTimesOutWithoutRetry) {
  aux->SetStuckBusy('B', true);
  UINT8 byte = 0;
  EXPECT_EQ(AuxRead(kChannelB, 0, AUX_NATIVE_READ, 1, 0, &byte), EFI_TIMEOUT);
  EXPECT_TRUE(Logged("TimeOut happened while waiting for Aux Controller to be not busy ]"));
  EXPECT_TRUE(Logged("AuxSendMessage() to DPCD_OFFSET:0x0 failed"));
  // One round of 20 busy polls. Had the driver tried its ten attempts, there would be 200.
  EXPECT_EQ(StallsOf(100), 20u);
}

TEST_F(AuxTest, AddressOnlyI2cRequestHasSizeThreeAndNoLength) {
  // With no bytes to read, a null buffer is accepted. The message is only command and address,
  // three bytes, without the LEN byte.
  EXPECT_EQ(AuxRead(kChannelB, 0x50, AUX_I2C_READ_MOT, 0, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].messageSize, 3u);
  EXPECT_TRUE(Sent()[0].request.addressOnly);
}

TEST_F(AuxTest, EdidReadsAreSixteenByteChunks) {
  std::vector<uint8_t> edid(128);
  std::iota(edid.begin(), edid.end(), uint8_t{0});
  sink->SetEdid(edid);
  UINT8 buffer[128] = {};
  ASSERT_EQ(I2CReadOverAux(kChannelB, 128, 0, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 128), edid);
  // Simulation mode: offset write, eight reads, stop.
  ASSERT_EQ(Sent().size(), 10u);
  // An I2C write with MOT set, which keeps the bus held; its single data byte is the EDID offset
  // to start from.
  EXPECT_EQ(Sent()[0].request.command, 0x4);
  EXPECT_EQ(Sent()[0].request.data, std::vector<uint8_t>{0});
  for (int i = 1; i <= 8; i++)
    EXPECT_EQ(Sent()[i].request.length, 16u);
  // An I2C read without MOT and without data: this is what ends the I2C transaction.
  EXPECT_EQ(Sent()[9].request.command, 0x1);
  EXPECT_TRUE(Sent()[9].request.addressOnly);
  // MOT held through the reads: the I2C transaction ends once, at the stop.
  EXPECT_EQ(sink->I2cReadsWithoutMot(), 0u);
  EXPECT_EQ(sink->I2cStops(), 1u);
  EXPECT_FALSE(sink->I2c().InTransfer());

  // Empties the list so that the indexes below count from the second read.
  aux->ClearTransactions('B');
  UINT8 twenty[20] = {};
  ASSERT_EQ(I2CReadOverAux(kChannelB, 20, 0, twenty), EFI_SUCCESS);
  // The second call begins at byte 0 again because it writes the offset anew; the 20 bytes arrive
  // as 16 and 4.
  EXPECT_EQ(std::vector<uint8_t>(twenty, twenty + 20), std::vector<uint8_t>(edid.begin(), edid.begin() + 20));
  ASSERT_EQ(Sent().size(), 4u);
  EXPECT_EQ(Sent()[1].request.length, 16u);
  EXPECT_EQ(Sent()[2].request.length, 4u);
}

TEST_F(AuxTest, OnHardwareTheI2cStartAndRepeatedStartAreSent) {
  Prepare("0");
  sink->SetEdid(std::vector<uint8_t>(128, 0x5A));
  UINT8 buffer[16] = {};
  ASSERT_EQ(I2CReadOverAux(kChannelB, 16, 0, buffer), EFI_SUCCESS);
  // Start, offset write, repeated start, one read of 16 bytes, stop. Simulation mode leaves out
  // the two address-only starts and would send three.
  ASSERT_EQ(Sent().size(), 5u);
  EXPECT_TRUE(Sent()[0].request.addressOnly);
  EXPECT_EQ(Sent()[0].request.command, 0x4);  // start, write with MOT
  EXPECT_EQ(Sent()[2].request.command, 0x5);  // repeated start, read with MOT
  EXPECT_TRUE(Sent()[2].request.addressOnly);
}

TEST_F(AuxTest, FailedEdidReadStillReleasesTheBus) {
  // The offset write goes through and the first data read is refused, so the bus has to be
  // released with a read stop.
  aux->AddFault('B', {.kind = sim::AuxFaultKind::I2cNack, .onTransaction = 2});
  UINT8 buffer[32] = {};
  EXPECT_EQ(I2CReadOverAux(kChannelB, 32, 0, buffer), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Logged("AuxRead() transaction for I2C read failed"));
  EXPECT_EQ(Sent().back().request.command, 0x1);
  EXPECT_FALSE(sink->I2c().InTransfer());

  // Now the offset write itself is refused. No read has begun, so the stop is a write.
  aux->AddFault('B', {.kind = sim::AuxFaultKind::I2cNack});
  EXPECT_EQ(I2CReadOverAux(kChannelB, 32, 0, buffer), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Logged("AuxWrite() for I2C Start Address  failed"));
  EXPECT_EQ(Sent().back().request.command, 0x0);  // write stop
}

TEST_F(AuxTest, EdidReadFailuresAtEachStepEndWithTheMatchingStop) {
  struct Case {
    const char* simulation;
    uint32_t nackOn;     // transaction answered with I2C NACK
    uint32_t nackTimes;  // consecutive NACKs
    EFI_STATUS status;
    const char* line;
    uint8_t lastCommand;  // the stop: 0x0 after the write phase, 0x1 after the read phase
    size_t transactions;
  };
  // The transaction counts include the stop: a start refused as transaction 1 gives 2, a repeated
  // start refused as transaction 3 gives 4. In the third case two NACKs in a row hit the offset
  // write and then its stop, so the last line logged is about the stop although the status comes
  // from the offset write.
  const Case cases[] = {
      {"0", 1, 1, EFI_DEVICE_ERROR, "[ERROR]:[I2CReadOverAux()]:[AuxWrite() for I2C_START(with MOT=1) failed]\n", 0x0,
       2},
      {"0", 3, 1, EFI_DEVICE_ERROR, "[ERROR]:[I2CReadOverAux()]:[AuxRead() for I2C_REPEAT_START(with MOT=1) failed]\n",
       0x1, 4},
      {"1", 1, 2, EFI_DEVICE_ERROR, "[ERROR]:[I2CReadOverAux()]:[AuxWrite() for I2C_STOP(with MOT=0) failed]\n", 0x0,
       2},
      // The data is complete: a refused stop only logs.
      {"1", 3, 1, EFI_SUCCESS, "[ERROR]:[I2CReadOverAux()]:[AuxRead() for I2C_STOP(with MOT=0) failed]\n", 0x1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Prepare(c.simulation);
    sink->SetEdid(std::vector<uint8_t>(128, 0x5A));
    aux->AddFault('B', {.kind = sim::AuxFaultKind::I2cNack, .onTransaction = c.nackOn, .times = c.nackTimes});
    UINT8 buffer[16] = {};
    EXPECT_EQ(I2CReadOverAux(kChannelB, 16, 0, buffer), c.status);
    // The refused step must be the last thing logged, so a stop that succeeds adds no line of its
    // own.
    EXPECT_EQ(NewLog().back(), c.line);
    ASSERT_EQ(Sent().size(), c.transactions);
    EXPECT_EQ(Sent().back().request.command, c.lastCommand);
    EXPECT_TRUE(Sent().back().request.addressOnly);
  }
}

TEST_F(AuxTest, EdidReadOfNoBytesSendsOneAddressOnlyRead) {
  UINT8 buffer[1] = {};
  ASSERT_EQ(I2CReadOverAux(kChannelB, 0, 0, buffer), EFI_SUCCESS);
  ASSERT_EQ(Sent().size(), 3u);  // offset write, address-only MOT read, stop
  // An I2C read with MOT, as for data, but carrying only the address because there is nothing to
  // fetch.
  EXPECT_EQ(Sent()[1].request.command, 0x5);
  EXPECT_TRUE(Sent()[1].request.addressOnly);
  EXPECT_EQ(Sent()[2].request.command, 0x1);
}

TEST_F(AuxTest, PortStateSetsTimeOutSelectAndFlxBit) {
  // The low five bits are 0x1F in every state. Without a port state only bit 26 of the time-out
  // select is set, any port state sets bits 26 and 27, and FLX alone adds bit 11.
  const std::pair<UINT32, uint32_t> cases[] = {{TC_PORT_STATE_NONE, 0x0400001F},
                                               {TC_PORT_STATE_TYPEC, 0x0C00001F},
                                               {TC_PORT_STATE_FLX, 0x0C00081F},
                                               {TC_PORT_STATE_LEGACY, 0x0C00001F}};
  for (auto [state, bits] : cases) {
    SCOPED_TRACE(state);
    Prepare("1");
    auto& regs = platform->machine().Registers();
    // Bit 11 starts out set, so the states other than FLX must actively clear it. The other poked
    // bits lie outside the fields being tested and must survive the whole transaction.
    regs.Poke(kCtlB, 0x000FF7E0 | 0x00000800);  // other fields set, FLX set
    UINT8 byte = 0;
    ASSERT_EQ(AuxRead(kChannelB, 0, AUX_NATIVE_READ, 1, state, &byte), EFI_SUCCESS);
    EXPECT_EQ(regs.Peek(kCtlB) & 0x0C00081F, bits);
    EXPECT_EQ(regs.Peek(kCtlB) & 0x000FF7E0, 0x000FF7E0u);  // kept
  }
}

}  // namespace
