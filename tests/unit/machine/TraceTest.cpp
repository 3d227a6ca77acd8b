// The trace's JSON-lines form is the tool's --trace output: fixed format.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/machine/PortBus.h"
#include "sim/machine/Trace.h"

namespace sim {
namespace {

TEST(Trace, JsonLinesFormat) {
  Trace trace;
  uint64_t now = 0;
  trace.SetTimeSource([&] { return now; });
  trace.Record(AccessKind::Write, 0x45400, 4, 0x2, 0x0);
  now = 15;
  trace.Record(AccessKind::Read, 0x1080C0, 4, 0xDEADBEEF);
  trace.RecordStall(1000);
  trace.Record(AccessKind::Write64, 0x800008, 8, 0xFFFFFFFF7C001001ull, 0x1);
  trace.Record(AccessKind::Out, 0xCF8, 4, 0x80001000);
  trace.Record(AccessKind::In, 0xCFC, 2, 0x7A5C);
  std::ostringstream out;
  trace.WriteJsonLines(out);
  EXPECT_EQ(out.str(),
            "{\"seq\":0,\"t_us\":0,\"op\":\"W\",\"off\":\"0x45400\",\"val\":\"0x2\",\"old\":\"0x0\"}\n"
            "{\"seq\":1,\"t_us\":15,\"op\":\"R\",\"off\":\"0x1080C0\",\"val\":\"0xDEADBEEF\"}\n"
            "{\"seq\":2,\"t_us\":15,\"op\":\"STALL\",\"val\":\"1000\"}\n"
            "{\"seq\":3,\"t_us\":15,\"op\":\"W64\",\"off\":\"0x800008\",\"val\":\"0xFFFFFFFF7C001001\","
            "\"old\":\"0x1\"}\n"
            "{\"seq\":4,\"t_us\":15,\"op\":\"OUT\",\"off\":\"0xCF8\",\"val\":\"0x80001000\"}\n"
            "{\"seq\":5,\"t_us\":15,\"op\":\"IN\",\"off\":\"0xCFC\",\"val\":\"0x7A5C\"}\n");
}

// A poll that keeps reading the same value with the same stall after each
// read is one line with its count and time span; anything else breaks the run.
TEST(Trace, PollRunsFoldIntoOneLine) {
  Trace trace;
  uint64_t now = 100;
  trace.SetTimeSource([&] { return now; });
  std::ostringstream streamed;
  trace.StreamTo(&streamed);
  auto poll = [&](uint64_t value, uint64_t stall) {
    trace.Record(AccessKind::Read, 0x45400, 4, value);
    trace.RecordStall(stall);
    now += stall;
  };
  for (int i = 0; i < 3; i++) {
    poll(0x2, 1);  // seq 0-5: one run of three
  }
  trace.Record(AccessKind::Read, 0x45400, 4, 0x6);        // seq 6: another value ends the run
  trace.Record(AccessKind::Write, 0x45400, 4, 0x0, 0x6);  // seq 7
  poll(0x6, 1);                                           // seq 8-9: a single pair stays two lines
  poll(0x6, 5);                                           // seq 10-13: another stall length, another run
  poll(0x6, 5);
  trace.Record(AccessKind::Read, 0x45400, 4, 0x6);  // seq 14: the run's read again, no stall yet
  trace.FinishStream();
  const std::string expected =
      "{\"seq\":0,\"t_us\":100,\"op\":\"R\",\"off\":\"0x45400\",\"val\":\"0x2\",\"count\":3,\"stall\":\"1\","
      "\"seq_end\":5,\"t_end_us\":103}\n"
      "{\"seq\":6,\"t_us\":103,\"op\":\"R\",\"off\":\"0x45400\",\"val\":\"0x6\"}\n"
      "{\"seq\":7,\"t_us\":103,\"op\":\"W\",\"off\":\"0x45400\",\"val\":\"0x0\",\"old\":\"0x6\"}\n"
      "{\"seq\":8,\"t_us\":103,\"op\":\"R\",\"off\":\"0x45400\",\"val\":\"0x6\"}\n"
      "{\"seq\":9,\"t_us\":103,\"op\":\"STALL\",\"val\":\"1\"}\n"
      "{\"seq\":10,\"t_us\":104,\"op\":\"R\",\"off\":\"0x45400\",\"val\":\"0x6\",\"count\":2,\"stall\":\"5\","
      "\"seq_end\":13,\"t_end_us\":114}\n"
      "{\"seq\":14,\"t_us\":114,\"op\":\"R\",\"off\":\"0x45400\",\"val\":\"0x6\"}\n";
  EXPECT_EQ(streamed.str(), expected);
  // The stored entries stay one per access and write the same lines.
  EXPECT_EQ(trace.Size(), 15u);
  EXPECT_EQ(trace.StallCount(), 6u);
  std::ostringstream stored;
  trace.WriteJsonLines(stored);
  EXPECT_EQ(stored.str(), expected);
}

// Streaming works with storing off: accesses still take sequence numbers.
TEST(Trace, StreamsWithoutStoring) {
  Trace trace;
  trace.SetEnabled(false);
  std::ostringstream streamed;
  trace.StreamTo(&streamed);
  trace.Record(AccessKind::Write, 0x100, 4, 1, 0);
  trace.Record(AccessKind::Read, 0x100, 4, 1);
  trace.RecordStall(2);
  trace.StreamTo(nullptr);  // finishes what was held back
  EXPECT_EQ(trace.Size(), 0u);
  EXPECT_EQ(trace.NextSeq(), 3u);
  EXPECT_EQ(streamed.str(),
            "{\"seq\":0,\"t_us\":0,\"op\":\"W\",\"off\":\"0x100\",\"val\":\"0x1\",\"old\":\"0x0\"}\n"
            "{\"seq\":1,\"t_us\":0,\"op\":\"R\",\"off\":\"0x100\",\"val\":\"0x1\"}\n"
            "{\"seq\":2,\"t_us\":0,\"op\":\"STALL\",\"val\":\"2\"}\n");
}

TEST(Trace, QueriesAndSequenceNumbers) {
  Trace trace;
  trace.Record(AccessKind::Write, 0x100, 4, 1);
  trace.Record(AccessKind::Read, 0x100, 4, 1);
  trace.SetEnabled(false);
  trace.Record(AccessKind::Write, 0x100, 4, 9);  // not stored, takes no number
  trace.SetEnabled(true);
  trace.SetInterruptsEnabled(false);
  trace.Record(AccessKind::Write64, 0x100, 8, 2);
  trace.RecordStall(5);
  trace.RecordStall(7);
  trace.Record(AccessKind::Write, 0x200, 4, 3);
  EXPECT_EQ(trace.WrittenValues(0x100), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(trace.ReadCount(0x100), 1u);
  EXPECT_EQ(trace.WrittenOffsets(), (std::vector<uint32_t>{0x100, 0x100, 0x200}));
  EXPECT_EQ(trace.StallCount(), 2u);
  EXPECT_EQ(trace.TotalStallUs(), 12u);
  EXPECT_FALSE(trace.Entries()[2].interruptsEnabled);
  uint64_t mark = trace.NextSeq();
  EXPECT_EQ(mark, 6u);
  trace.Clear();
  trace.Record(AccessKind::Read, 0x300, 4, 0);
  ASSERT_EQ(trace.Since(mark).size(), 1u);
  EXPECT_EQ(trace.Since(mark)[0].seq, 6u);
}

TEST(PortBus, ClaimsDecodeAndUnclaimedPortsFloat) {
  Trace trace;
  PortBus bus(&trace);
  uint8_t index = 0;
  bus.Claim(0x3C4, 2,
            PortDevice{.in = [&](uint16_t port, unsigned) -> uint32_t { return port == 0x3C4 ? index : 0xA5A5; },
                       .out =
                           [&](uint16_t port, unsigned, uint32_t v) {
                             if (port == 0x3C4)
                               index = static_cast<uint8_t>(v);
                           }});
  EXPECT_THROW(bus.Claim(0x3C5, 1, {}), std::logic_error);
  EXPECT_THROW(bus.Claim(0x3C0, 5, {}), std::logic_error);
  EXPECT_NO_THROW(bus.Claim(0x3C6, 1, {}));
  bus.Out(0x3C4, 1, 0x101);  // masked to the width
  EXPECT_EQ(bus.In(0x3C4, 1), 0x01u);
  EXPECT_EQ(bus.In(0x3C5, 1), 0xA5u);
  EXPECT_EQ(bus.In(0x80, 2), 0xFFFFu);
  EXPECT_EQ(bus.In(0x80, 4), 0xFFFFFFFFu);
  EXPECT_FALSE(bus.IsClaimed(0x3C7));
  ASSERT_EQ(trace.PortAccesses(0x3C4).size(), 2u);
  EXPECT_EQ(trace.PortAccesses(0x3C4)[0].kind, AccessKind::Out);
  EXPECT_EQ(trace.PortAccesses(0x3C4)[0].value, 0x01u);
}

}  // namespace
}  // namespace sim
