// The DP sink's link-training responder on its own: AUX requests straight to
// the sink, with a hand-made view of what the source sends (or none).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/edid/EdidBuilder.h"
#include "sim/scenario/DpLinkProbe.h"
#include "sim/sinks/DpSink.h"
#include "unit/scanout/ScanOutRig.h"

namespace {

using sim::DpDriveLevel;
using sim::DpSink;
using sim::DpSourcePattern;
using sim::DpTrainingRound;

// What the source sends, as a test sets it.
struct FakeLink : sim::DpLinkView {
  // Starts as a source that matches StartTraining(sink, 0x0A, 0x84): four lanes at 2.7 Gbit/s,
  // each at swing 0 and pre-emphasis 0. The pattern keeps its default, which the sink accepts as
  // TPS1. A test then spoils one property and sees what the sink makes of it.
  FakeLink() {
    source.transportEnabled = true;
    source.bufferEnabled = true;
    source.bufferLanes = 4;
    source.clockRunning = true;
    source.bitRateKbps = 2700000;
    source.laneLevels.assign(4, DpDriveLevel{0, 0});
  }
  uint64_t NowUs() const override { return now; }
  sim::DpSourceLink Source() const override { return source; }
  std::optional<sim::DpStream> Stream() const override { return stream; }

  // Time moves only when a test adds to it, so the training intervals can be checked to the
  // microsecond.
  uint64_t now = 0;
  sim::DpSourceLink source;
  // Empty until a test sets it; an empty one on a trained link gives the verdict "no stream".
  std::optional<sim::DpStream> stream;
};

// Returns void because ASSERT_EQ needs that. A refused write ends this helper only, and the
// calling test goes on with the failure recorded.
void Write(DpSink& sink, uint32_t address, std::vector<uint8_t> bytes) {
  sim::AuxRequest request{.command = sim::kAuxNativeWrite,
                          .address = address,
                          .addressOnly = false,
                          .length = static_cast<uint32_t>(bytes.size()),
                          .data = bytes};
  ASSERT_EQ(sink.Transact(request), std::vector<uint8_t>{sim::kAuxReplyAck});
}

std::vector<uint8_t> Read(DpSink& sink, uint32_t address, uint32_t count) {
  sim::AuxRequest request{
      .command = sim::kAuxNativeRead, .address = address, .addressOnly = false, .length = count, .data = {}};
  // The first byte is the AUX reply code; callers get only the data after it.
  std::vector<uint8_t> reply = sink.Transact(request);
  return std::vector<uint8_t>(reply.begin() + 1, reply.end());
}

// LANE0_1_STATUS .. ALIGN as three bytes: lanes 0-1, lanes 2-3, alignment.
std::vector<uint8_t> Status(DpSink& sink) {
  // Each lane has four bits, the lower lane in the low half: bit 0 clock recovery, bit 1
  // equalisation, bit 2 symbol lock. So 0x11 is two lanes with their clock recovered, 0x77 two
  // lanes done, and 0x01 in the third byte means the lanes are aligned. Reading has an effect: the
  // sink counts these reads in the training round.
  std::vector<uint8_t> status = Read(sink, 0x202, 3);
  return status;
}

// Four bits per lane, lane 0 lowest: swing in the lower two, pre-emphasis in the upper two. 0x0055
// therefore asks for swing 1 and pre-emphasis 1 on lanes 0 and 1.
uint16_t Adjust(DpSink& sink) {
  std::vector<uint8_t> request = Read(sink, 0x206, 2);
  return static_cast<uint16_t>(request[0] | request[1] << 8);
}

// Rate and lanes of a round, pattern 1 and the lane settings.
void StartTraining(DpSink& sink, uint8_t rate, uint8_t laneCountSet, uint8_t laneSet = 0) {
  // Rate and lane count go first, since the pattern written next starts the round with them. Bit 7
  // of the lane count byte is enhanced framing: 0x82 is two lanes with it.
  Write(sink, 0x100, {rate, laneCountSet});
  // TPS1 in the low bits, and bit 5 to disable scrambling.
  Write(sink, 0x102, {0x21});
  // The mask strips the framing bit, leaving one byte per lane: 0x84 writes four bytes, to 0x103
  // through 0x106.
  Write(sink, 0x103, std::vector<uint8_t>(laneCountSet & 0x1F, laneSet));
}

TEST(SinkResponder, TrainsFromItsDpcdWithoutAView) {
  DpSink sink;
  // Before any training the status registers hold what was put there.
  sink.SetDpcd(0x202, {0x55});
  EXPECT_EQ(Read(sink, 0x202, 1), std::vector<uint8_t>{0x55});

  sim::DpTrainingScript script;
  // Swing, then pre-emphasis. Clock recovery waits for swing 1 and equalisation for pre-emphasis
  // 1, so each phase has to fail once, ask, and succeed on the second read.
  script.clockRecoveryNeeds = {1, 0};
  script.equalisationNeeds = {0, 1};
  sink.SetTrainingScript(script);
  StartTraining(sink, 0x0A, 0x82);
  EXPECT_EQ(Status(sink), (std::vector<uint8_t>{0x00, 0x00, 0x00}));
  EXPECT_EQ(Adjust(sink), 0x0011);  // swing 1 on lanes 0 and 1
  Write(sink, 0x103, {0x01, 0x01});
  EXPECT_EQ(Status(sink), (std::vector<uint8_t>{0x11, 0x00, 0x00}));

  Write(sink, 0x102, {0x22});
  // Clock recovery survives the change of pattern, but at pre-emphasis 0 neither lane equalises.
  EXPECT_EQ(Status(sink), (std::vector<uint8_t>{0x11, 0x00, 0x00}));
  EXPECT_EQ(Adjust(sink), 0x0055);  // and pre-emphasis 1 for equalisation
  // The lane setting has another layout than the request: pre-emphasis starts at bit 3, not bit 2.
  // Swing 1 with pre-emphasis 1 is 0x09 here and 0x5 in the request.
  Write(sink, 0x103, {0x09, 0x09});
  EXPECT_EQ(Status(sink), (std::vector<uint8_t>{0x77, 0x00, 0x01}));
  // Selecting no pattern ends the training; the result of the round is checked after this.
  Write(sink, 0x102, {0x00});

  ASSERT_EQ(sink.TrainingRounds().size(), 1u);
  const DpTrainingRound& round = sink.TrainingRounds()[0];
  EXPECT_EQ(round.result, DpTrainingRound::Result::Trained);
  EXPECT_EQ(round.rateKbps, 2700000u);
  EXPECT_EQ(round.lanes, 2u);
  EXPECT_EQ(round.equalisationPattern, "TPS2");
  // Two status reads were made in each phase. The reads of the adjust request are not counted.
  EXPECT_EQ(round.clockRecoveryReads, 2u);
  EXPECT_EQ(round.equalisationReads, 2u);
  EXPECT_TRUE(sink.LinkUp());
  EXPECT_EQ(sink.Verdict(), "link up");
  EXPECT_TRUE(sink.Errors().empty());
}

// What the source asks of the sink that the sink does not offer, or sends
// the wrong way, is named.
TEST(SinkResponder, RequestsTheSinkDoesNotOfferAreErrors) {
  struct Case {
    const char* name;
    // Capabilities put in place before the requests. In the "no table entry" case 0xA4, 0x1F is
    // 0x1FA4 = 8100 steps of 200 kHz, or 1.62 Gbit/s, as entry 0 of the rate table; LINK_RATE_SET
    // 1 then points at the entry after it.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> dpcd;
    // Raw register bytes. Bit 5 of the pattern disables scrambling, so 0x21 is TPS1 as it should
    // be sent, 0x02 a scrambled TPS2, and 0x07 and 0x27 are TPS4 with and without scrambling.
    uint8_t rate, laneCountSet, pattern;
    const char* error;
  } cases[] = {
      {"three lanes", {}, 0x0A, 0x83, 0x21, "LANE_COUNT_SET 0x83 asks for 3 lanes: a link has 1, 2 or 4"},
      {"more lanes than offered",
       {{0x002, {0x02}}},
       0x0A,
       0x04,
       0x21,
       "LANE_COUNT_SET asks for 4 lanes; MAX_LANE_COUNT offers 2"},
      {"enhanced framing",
       {{0x002, {0x04}}},
       0x0A,
       0x84,
       0x21,
       "LANE_COUNT_SET asks for enhanced framing, which MAX_LANE_COUNT does not offer"},
      {"no rate", {}, 0x0B, 0x84, 0x21, "LINK_BW_SET 0x0B is not a link rate"},
      {"above the maximum",
       {{0x001, {0x14}}},
       0x1E,
       0x84,
       0x21,
       "LINK_BW_SET 0x1E is above the sink's highest rate of 5400000 kbit/s"},
      {"no table entry",
       {{0x010, {0xA4, 0x1F}}, {0x115, {0x01}}},
       0x00,
       0x84,
       0x21,
       "LINK_RATE_SET 1 names no entry of SUPPORTED_LINK_RATES"},
      {"TPS3 not offered", {}, 0x0A, 0x84, 0x23, "TRAINING_PATTERN_SET selects TPS3, which the sink does not offer"},
      // Before DPCD 1.4 the select field is two bits: 0x07 reads as a scrambled TPS3.
      {"TPS4 on DPCD 1.2",
       {{0x000, {0x12, 0x14, 0xC4, 0x81}}},
       0x0A,
       0x84,
       0x07,
       "TPS3 is sent scrambled; it needs scrambling disabled"},
      {"TPS4 not offered", {}, 0x0A, 0x84, 0x07, "TRAINING_PATTERN_SET selects TPS4, which the sink does not offer"},
      {"TPS2 scrambled", {}, 0x0A, 0x84, 0x02, "TPS2 is sent scrambled; it needs scrambling disabled"},
      {"TPS4 unscrambled",
       {{0x003, {0x81}}},
       0x0A,
       0x84,
       0x27,
       "TPS4 is sent with scrambling disabled; it runs scrambled"},
      {"pattern 5", {}, 0x0A, 0x84, 0x25, "TRAINING_PATTERN_SET 0x25 selects no training pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink for each case, because errors and rounds pile up in it.
    DpSink sink;
    for (const auto& [address, bytes] : c.dpcd) {
      sink.SetDpcd(address, bytes);
    }
    Write(sink, 0x100, {c.rate, c.laneCountSet});
    Write(sink, 0x102, {c.pattern});
    // The whole list is compared, so a second error caused by the same request would fail the case
    // too.
    EXPECT_EQ(sink.Errors(), std::vector<std::string>{c.error});
    // Some requests may be turned down before a round opens. The verdict has to agree with
    // whichever happened, since no case gets as far as a finished training.
    EXPECT_EQ(sink.Verdict(), sink.TrainingRounds().empty() ? "no link" : "training failed");
  }
}

// With a view the sink locks on what arrives, not on what its DPCD says.
TEST(SinkResponder, WhatArrivesDecidesTheLocks) {
  struct Case {
    const char* name;
    // Spoils the source before training starts. A mismatch may just prevent the lock, as another
    // rate does without an error. The rate within tolerance is 800 kbit/s off 2,700,000, which is
    // 296 ppm.
    void (*change)(sim::DpSourceLink&);
    std::vector<uint8_t> status;  // after pattern 1 and 100 us
    const char* error;            // "" for none
  } cases[] = {
      {"as configured", [](sim::DpSourceLink&) {}, {0x11, 0x11, 0x00}, ""},
      {"another rate", [](sim::DpSourceLink& s) { s.bitRateKbps = 1620000; }, {0x00, 0x00, 0x00}, ""},
      {"a rate within 300 ppm", [](sim::DpSourceLink& s) { s.bitRateKbps = 2700800; }, {0x11, 0x11, 0x00}, ""},
      {"two lanes driven", [](sim::DpSourceLink& s) { s.bufferLanes = 2; }, {0x11, 0x00, 0x00}, ""},
      {"transport off", [](sim::DpSourceLink& s) { s.transportEnabled = false; }, {0x00, 0x00, 0x00}, ""},
      {"buffer off", [](sim::DpSourceLink& s) { s.bufferEnabled = false; }, {0x00, 0x00, 0x00}, ""},
      {"clock stopped", [](sim::DpSourceLink& s) { s.clockRunning = false; }, {0x00, 0x00, 0x00}, ""},
      {"idle pattern",
       [](sim::DpSourceLink& s) { s.pattern = DpSourcePattern::Idle; },
       {0x00, 0x00, 0x00},
       "the source sends idle while TRAINING_PATTERN_SET selects TPS1"},
      {"lane 1 undefined",
       [](sim::DpSourceLink& s) { s.laneLevels[1].reset(); },
       {0x01, 0x11, 0x00},
       "lane 1 arrives at no level of the PHY's drive tables; TRAINING_LANE1_SET says swing 0, pre-emphasis 0"},
      {"other levels",
       [](sim::DpSourceLink& s) {
         // A wrong level does not prevent the lock: all four lanes recover their clock, and the
         // difference from TRAINING_LANE2_SET is reported beside it.
         s.laneLevels[2] = DpDriveLevel{1, 0};
       },
       {0x11, 0x11, 0x00},
       "lane 2 arrives at swing 1, pre-emphasis 0; TRAINING_LANE2_SET says swing 0, pre-emphasis 0"},
      {"tunnelled",
       [](sim::DpSourceLink& s) {
         // With a tunnelled link the missing lane levels are no fault: the lanes lock and no error
         // is raised.
         s.tunnelled = true;
         s.laneLevels.clear();
       },
       {0x11, 0x11, 0x00},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DpSink sink;
    // Shared, so the test can go on changing the time and the source after the sink has been given
    // the view.
    auto link = std::make_shared<FakeLink>();
    c.change(link->source);
    sink.SetLinkView(link);
    StartTraining(sink, 0x0A, 0x84);
    // Exactly the clock recovery interval, so a lane that does not lock fails for its signal and
    // not for being read too early.
    link->now += 100;
    EXPECT_EQ(Status(sink), c.status);
    EXPECT_EQ(sink.Errors(),
              std::string(c.error).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  }
}

// A lane locks once the signal has arrived for the training interval: 100 us
// for clock recovery, TRAINING_AUX_RD_INTERVAL x 4 ms for equalisation.
TEST(SinkResponder, LocksWaitForTheTrainingInterval) {
  DpSink sink;
  // Equalisation has to wait 2 x 4 ms = 8000 us, far longer than clock recovery, so the two
  // intervals cannot be mistaken for each other.
  sink.SetDpcd(0x00E, {0x02});
  auto link = std::make_shared<FakeLink>();
  sink.SetLinkView(link);
  // One lane is requested although the source drives four. Lanes outside the request stay 0 in the
  // status.
  StartTraining(sink, 0x0A, 0x81);
  link->now += 99;
  EXPECT_EQ(Status(sink)[0], 0x00);
  link->now += 1;
  EXPECT_EQ(Status(sink)[0], 0x01);

  // The source changes pattern together with the register; otherwise the sink would see TPS1 where
  // TPS2 is selected.
  link->source.pattern = DpSourcePattern::Tps2;
  Write(sink, 0x102, {0x22});
  // One microsecond short of 8000, counted from the change of pattern and not from the start of
  // the round.
  link->now += 7999;
  EXPECT_EQ(Status(sink), (std::vector<uint8_t>{0x01, 0x00, 0x00}));
  link->now += 1;
  EXPECT_EQ(Status(sink), (std::vector<uint8_t>{0x07, 0x00, 0x01}));
  const DpTrainingRound& round = sink.TrainingRounds().at(0);
  EXPECT_EQ(round.clockRecoveryReads, 2u);
  EXPECT_EQ(round.equalisationReads, 2u);
  // The reads at 99 us and at 7999 us, one in each phase. They are also part of the two read
  // counts above.
  EXPECT_EQ(round.earlyReads, 2u);

  Write(sink, 0x102, {0x00});
  EXPECT_TRUE(sink.LinkUp());
  // It is lost when the source stops sending.
  link->source.transportEnabled = false;
  // No AUX access comes between the source going quiet and this check: the sink looks at the view
  // each time it is asked.
  EXPECT_FALSE(sink.LinkUp());
  EXPECT_EQ(Status(sink), (std::vector<uint8_t>{0x00, 0x00, 0x00}));
  // A source that stops gives "no link"; "link lost" is the verdict for a drop the script asks
  // for, as in the next test.
  EXPECT_EQ(sink.Verdict(), "no link");
}

TEST(SinkResponder, ScriptedRequestsAndADroppedLink) {
  DpSink sink;
  sim::DpTrainingScript script;
  // Fixed answers in place of computed ones: 0x0003 asks for swing 3 on lane 0, 0x000C for
  // pre-emphasis 3.
  script.adjustRequests = {0x0003, 0x000C};
  // Only the link made by the first training is dropped.
  script.dropLinkAfterTrainings = 1;
  sink.SetTrainingScript(script);
  StartTraining(sink, 0x06, 0x81);
  // As a source does, each step reads the status and then the request; only the request matters
  // here.
  Status(sink);
  EXPECT_EQ(Adjust(sink), 0x0003);
  Status(sink);
  EXPECT_EQ(Adjust(sink), 0x000C);
  Status(sink);
  EXPECT_EQ(Adjust(sink), 0x000C);  // the last repeats
  // Training goes on without the requested levels ever being written: scripted requests do not
  // hold the locks back.
  Write(sink, 0x102, {0x22});
  EXPECT_EQ(Status(sink), (std::vector<uint8_t>{0x07, 0x00, 0x01}));
  Write(sink, 0x102, {0x00});
  // Lost right after training; the next training keeps it.
  EXPECT_EQ(Status(sink), (std::vector<uint8_t>{0x00, 0x00, 0x00}));
  EXPECT_EQ(sink.Verdict(), "link lost");
  EXPECT_TRUE(sink.TrainingRounds()[0].linkLost);
  // A second full training on the same sink. It opens a new round and leaves the lost one in the
  // history, hence the two rounds at the end.
  StartTraining(sink, 0x06, 0x81);
  Write(sink, 0x102, {0x22});
  Status(sink);
  Write(sink, 0x102, {0x00});
  EXPECT_EQ(Status(sink), (std::vector<uint8_t>{0x07, 0x00, 0x01}));
  EXPECT_EQ(sink.Verdict(), "link up");
  EXPECT_EQ(sink.TrainingRounds().size(), 2u);
}

// ------------------------------------------------------------------ stream

std::vector<uint8_t> Edid1080p() {
  sim::EdidDescription description;
  // The 60 Hz timing: (1920 + 280) x (1080 + 45) x 60 = 148,500,000 pixels a second. GoodStream
  // has the same active and blanking sizes, and the sink holds the regenerated clock against this
  // one.
  description.timing = {148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, 2, 2};
  return sim::BuildEdid(description);
}

// 1920x1080 at 148,500 kHz, 8 bpc, on four lanes at 2.7 Gbit/s.
sim::DpStream GoodStream() {
  sim::DpStream stream;
  stream.lanes = 4;
  stream.bitsPerColor = 8;
  stream.msaBitsPerColor = 8;
  // Link M/N is pixel clock over link clock: 148,500 / 270,000 = 0.55, and 0.55 x 0x80000 =
  // 288,358.4, rounded down.
  stream.linkM = 288358;
  stream.linkN = 0x80000;
  // Data M/N is the share of the link the pixels fill: 0.55 x 24 bits / (8 bits x 4 lanes) =
  // 0.4125, and 0.4125 x 0x800000 = 3,460,300.8, rounded down. It has to change with link M, the
  // colour depth and the lane count.
  stream.dataM = 3460300;
  stream.dataN = 0x800000;
  stream.tuSize = 64;
  // The clock the sink regenerates from M/N, about 148,499.8 kHz because M was rounded down, not
  // the nominal 148,500.
  stream.pixelClockKhz = 270000.0 * 288358 / 0x80000;
  stream.hActive = 1920;
  stream.hBlank = 280;
  stream.vActive = 1080;
  stream.vBlank = 45;
  return stream;
}

// A sink with a view, trained on four lanes at 2.7 Gbit/s with enhanced
// framing; the source then sends the stream.
struct TrainedSink {
  TrainedSink() : sink(Edid1080p()), link(std::make_shared<FakeLink>()) {
    sink.SetLinkView(link);
    // Has to agree with bit 7 of the 0x84 below, or the stream is refused later.
    link->source.enhancedFraming = true;
    StartTraining(sink, 0x0A, 0x84);
    link->now += 100;
    Status(sink);
    // The fake source does not follow the DPCD by itself, so each change of pattern is made on
    // both sides.
    link->source.pattern = DpSourcePattern::Tps2;
    Write(sink, 0x102, {0x22});
    // Long enough for equalisation with the interval this sink starts with.
    link->now += 400;
    Status(sink);
    Write(sink, 0x102, {0x00});
    link->source.pattern = DpSourcePattern::Normal;
    // Comes last: the stream belongs to a link that has finished training, with the source back on
    // its normal pattern.
    link->stream = GoodStream();
  }
  DpSink sink;
  std::shared_ptr<FakeLink> link;
};

TEST(SinkStream, AStreamThatFitsTheTrainedLinkIsAccepted) {
  TrainedSink t;
  EXPECT_EQ(t.sink.Verdict(), "accepted");
  EXPECT_TRUE(t.sink.Errors().empty());
  // The sink's own JSON report, not the DPCD bytes the helper of the same name reads.
  const nlohmann::json status = t.sink.Status();
  EXPECT_EQ(status["verdict"], "accepted");
  EXPECT_EQ(status["link"]["rateKbps"], 2700000);
  EXPECT_EQ(status["link"]["lanes"], 4);
  // The register value 0x0A in decimal.
  EXPECT_EQ(status["link"]["linkBwSet"], 10);
  EXPECT_EQ(status["link"]["enhancedFraming"], true);
  EXPECT_EQ(status["link"]["fec"], false);
  EXPECT_EQ(status["trainingRounds"], 1);
  EXPECT_EQ(status["trainings"][0]["result"], "trained");
  EXPECT_EQ(status["driveLevels"].size(), 4u);
  EXPECT_EQ(status["driveLevels"][3]["swing"], 0);
  EXPECT_EQ(status["stream"]["linkM"], 288358);
  EXPECT_EQ(status["stream"]["tuSize"], 64);
  EXPECT_EQ(status["stream"]["edidPixelClockKhz"], 148500);

  // The link remains trained; only the pixels stop, and the report then holds a null stream.
  t.link->stream.reset();
  EXPECT_EQ(t.sink.Verdict(), "no stream");
  EXPECT_EQ(t.sink.Status()["stream"], nullptr);
}

TEST(SinkStream, AStreamTheLinkDoesNotCarryIsRefused) {
  struct Case {
    const char* name;
    // Runs after a good training, so the link is sound and only the stream, the source or the
    // sink's DPCD is at odds. In the 30 bpp case data M/N is 0.55 x 30 / 32 = 0.515625, while the
    // stream says 24 bits per pixel and needs 0.4125.
    void (*change)(sim::DpStream&, sim::DpSourceLink&, DpSink&);
    const char* error;
  } cases[] = {
      {"two lanes", [](sim::DpStream& s, sim::DpSourceLink&, DpSink&) { s.lanes = 2; },
       "the stream is sent on 2 lanes; the link trained 4"},
      {"idle", [](sim::DpStream&, sim::DpSourceLink& l, DpSink&) { l.pattern = DpSourcePattern::Idle; },
       "the source sends idle instead of the pixel stream"},
      {"no enhanced framing", [](sim::DpStream&, sim::DpSourceLink& l, DpSink&) { l.enhancedFraming = false; },
       "enhanced framing is off at the source and on in LANE_COUNT_SET"},
      {"FEC only at the source", [](sim::DpStream&, sim::DpSourceLink& l, DpSink&) { l.fecEnabled = true; },
       "FEC is on at the source and off in FEC_CONFIGURATION"},
      {"FEC only at the sink", [](sim::DpStream&, sim::DpSourceLink&, DpSink& k) { k.SetDpcd(0x120, {0x01}); },
       "FEC is off at the source and on in FEC_CONFIGURATION"},
      {"no link N", [](sim::DpStream& s, sim::DpSourceLink&, DpSink&) { s.linkN = 0; },
       "link M/N 288358/0, data N 8388608: the sink cannot regenerate the stream clock"},
      {"TU of 16", [](sim::DpStream& s, sim::DpSourceLink&, DpSink&) { s.tuSize = 16; },
       "transfer unit of 16 symbols; it is 32 to 64"},
      {"overfull", [](sim::DpStream& s, sim::DpSourceLink&, DpSink&) { s.dataM = 0x800000; },
       "data M/N 1.0000: the stream needs more than the link carries"},
      {"data M/N for 30 bpp", [](sim::DpStream& s, sim::DpSourceLink&, DpSink&) { s.dataM = 4325375; },
       "data M/N 0.515625 does not carry 24 bits per pixel at link M/N 0.549999 on 4 lanes (0.412499)"},
      {"pixel clock 1% high",
       [](sim::DpStream& s, sim::DpSourceLink&, DpSink&) {
         // 1 % above 288,358. Data M is raised in step (291,242 x 12 = 3,494,904), so the data M/N
         // still fits and the clock is the first error: 270,000 x 291,242 / 0x80000 = 149,985 kHz.
         s.linkM = 291242;
         s.dataM = 3494904;
         s.pixelClockKhz = 270000.0 * 291242 / 0x80000;
       },
       "link M/N regenerate a pixel clock of 149985.0 kHz; the timing runs at 148500 kHz"},
      {"decode problem",
       [](sim::DpStream& s, sim::DpSourceLink&, DpSink&) { s.problems.push_back("DDI B buffer is off"); },
       "DDI B buffer is off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrainedSink t;
    // The TrainedSink constructor has set the stream, so there is a value to refer to, and changes
    // through the reference reach the sink's view.
    sim::DpStream& stream = *t.link->stream;
    c.change(stream, t.link->source, t.sink);
    // The first error names the fault (a wrong lane count also breaks the
    // data M/N, which comes after).
    ASSERT_FALSE(t.sink.Errors().empty());
    EXPECT_EQ(t.sink.Errors().front(), c.error);
    EXPECT_EQ(t.sink.Verdict(), "refused");
    // The report gives the first error as its reason.
    EXPECT_EQ(t.sink.Status()["why"], c.error);
  }
}

// The stream as the machine's probe decodes it from the transcoder, DDI and
// PLL registers: what the source programmed reaches the sink's judgement.
TEST(SinkStream, TheProbeReadsTheStreamFromTheTranscoder) {
  scanout_test::Rig rig;
  rig.ProgramDpTypeCScaled();  // DDI C, 4 lanes at 2.7 Gbit/s, 1080p, 8 bpc
  // Index 2 goes with the DDI C that the rig has just programmed.
  sim::DpLinkProbe probe(rig.machine(), 2);
  const sim::DpSourceLink source = probe.Source();
  EXPECT_TRUE(source.bufferEnabled);
  EXPECT_EQ(source.bufferLanes, 4u);
  std::optional<sim::DpStream> stream = probe.Stream();
  // Fatal, because the checks below dereference the stream.
  ASSERT_TRUE(stream.has_value());
  // The message is built only when the check fails, so front() is never called on an empty list.
  EXPECT_TRUE(stream->problems.empty()) << stream->problems.front();
  EXPECT_EQ(stream->lanes, 4u);
  EXPECT_EQ(stream->bitsPerColor, 8u);
  EXPECT_EQ(stream->msaBitsPerColor, 8u);
  EXPECT_EQ(stream->linkM, 288358u);
  EXPECT_EQ(stream->linkN, 0x80000u);
  EXPECT_EQ(stream->dataM, 3460300u);
  EXPECT_EQ(stream->dataN, 0x800000u);
  EXPECT_EQ(stream->tuSize, 64u);
  EXPECT_EQ(stream->hActive, 1920u);
  EXPECT_EQ(stream->vBlank, 45u);
  EXPECT_NEAR(stream->pixelClockKhz, 148500, 1);
  // Nothing is programmed for this index, so there is no stream to decode.
  EXPECT_FALSE(sim::DpLinkProbe(rig.machine(), 1).Stream().has_value());

  TrainedSink t;
  // Joins the two halves: the stream is decoded from registers, while the training and the source
  // come from the hand-made link.
  t.link->stream = stream;
  EXPECT_EQ(t.sink.Verdict(), "accepted");
  // Link M 1 % high: the sink would run the timing 1 % fast, and data M no
  // longer matches it.
  rig.Poke(0x61040, 291242);
  // The earlier stream is a decoded value and does not follow the registers, so it is read again
  // after the poke.
  t.link->stream = probe.Stream();
  EXPECT_EQ(t.sink.Verdict(), "refused");
  // Two errors, unlike the case above where data M moved along: it stays at 0.4125 here, while
  // link M/N 0.5555 x 24 / 32 asks for 0.416625.
  EXPECT_EQ(t.sink.Errors(),
            (std::vector<std::string>{
                "data M/N 0.412500 does not carry 24 bits per pixel at link M/N 0.555500 on 4 lanes (0.416625)",
                "link M/N regenerate a pixel clock of 149985.0 kHz; the timing runs at 148500 kHz"}));
}

}  // namespace
