// Pipe dithering, MBUS credits, the vertical-blank interrupt and wait, and
// the pipe scaler, against the pipeline models.
#include <gtest/gtest.h>

#include <functional>

#include "gal/core/GfxMmio.h"
#include "gal/pipeline/Pipe.h"
#include "gal/pipeline/Scaler.h"
#include "unit/pipeline/PipelinePlatform.h"

namespace {

using namespace pipeline_test;

// Dithering is three read-modify-writes: bpc field, dither type cleared,
// enable set unless the code is 8 bpc; every other bit is kept.
struct DitherCase {
  const char* name;
  uint32_t bpcCode;
  uint32_t seed;
  // The expected register value after each write. 8 bpc has two entries, because the enable write
  // is left out.
  std::vector<uint64_t> writes;
  bool exception;
};
// The depth field is bits 5 to 7, the dither type bits 2 and 3, the enable bit 4. For Bpc6, 0xEF
// becomes 0x4F with field 2, then 0x43 with the type cleared, then 0x53 with the enable set. Seeds
// with bit 4 clear show it being set; the two 8 bpc seeds show it left as it was.
const DitherCase kDither[] = {
    {"Bpc6", 0x01, 0xFFFFFFEF, {0xFFFFFF4F, 0xFFFFFF43, 0xFFFFFF53}, false},
    {"Bpc8KeepsEnableOn", 0x02, 0xFFFFFFFF, {0xFFFFFF1F, 0xFFFFFF13}, false},
    {"Bpc8KeepsEnableOff", 0x02, 0xEC, {0x0C, 0x00}, false},
    {"Bpc10", 0x04, 0x00, {0x20, 0x20, 0x30}, false},
    {"Bpc12", 0x08, 0xFFFFFFEF, {0xFFFFFF6F, 0xFFFFFF63, 0xFFFFFF73}, false},
    {"UnknownCodeWritesZero", 0x10, 0xFFFFFFFF, {0xFFFFFF1F, 0xFFFFFF13, 0xFFFFFF13}, true},
};

TEST(Pipe, DitheringByBpcCode) {
  // The pipe advances with each case, so the six cases reach every pipe twice.
  unsigned pipe = 0;
  for (const DitherCase& c : kDither) {
    SCOPED_TRACE(c.name);
    PipelinePlatform bench;
    CurrentPipe = pipe;
    bench.regs().Poke(PipeMisc(pipe), c.seed);
    PipeEnableDithering(0, c.bpcCode);
    EXPECT_EQ(bench.WritesTo(PipeMisc(pipe)), c.writes);
    EXPECT_EQ(bench.Writes().size(), c.writes.size()) << "only pipe miscellaneous is written";
    EXPECT_EQ(bench.Logged("[EXCEPTION]:[PipeEnableDithering()]:[Invalid panel color depth.]"), c.exception);
    pipe = (pipe + 1) % 3;
  }
}

TEST(Pipe, MbusCreditsInThreeSteps) {
  // A seed of all ones exposes the bits each step clears, a seed of zero the bits it sets. The
  // steps put 2 in the low four bits, 1 in bits 14 and 15, and 8 in bits 8 to 12; for example
  // 0x7FF2 becomes 0x68F2 in the last one.
  for (uint32_t seed : {0xFFFFFFFFu, 0u}) {
    PipelinePlatform bench;
    CurrentPipe = PIPE_C;
    bench.regs().Poke(MbusDbox(2), seed);
    PipeProgramMbusDboxCredits();
    std::vector<uint64_t> expected = seed != 0 ? std::vector<uint64_t>{0xFFFFFFF2, 0xFFFF7FF2, 0xFFFF68F2}
                                               : std::vector<uint64_t>{0x0002, 0x4002, 0x4802};
    EXPECT_EQ(bench.WritesTo(MbusDbox(2)), expected);
  }
}

TEST(Pipe, UnmaskVblankClearsOnlyBitZero) {
  PipelinePlatform bench;
  CurrentPipe = PIPE_B;
  UnmaskPipeVblankInterrupt();
  // A mask bit of 0 lets the interrupt through. The whole write list is compared, so a second
  // write would fail too.
  EXPECT_EQ(bench.Writes(), (std::vector<Write>{{Imr(1), 0xFFFFFFFE}}));
  EXPECT_TRUE(bench.HasEvent("pipe B", "vblank unmasked"));
}

// A running transcoder feeding pipe B, its vertical blank unmasked.
struct VblankBench : PipelinePlatform {
  // Only selects pipe B and unmasks its vertical blank. Lighting the transcoder is left to the
  // test, so that a clock or fault can be put in place before frames start.
  explicit VblankBench(uint8_t simulationMode = 0) : PipelinePlatform(simulationMode) {
    CurrentPipe = PIPE_B;
    regs().Poke(Imr(1), 0xFFFFFFFE);
  }
};

// The vertical blank starts after the 1080 active lines of the 2200 x 1125
// frame: 16000 us into it at 148.5 MHz. The wait sees it at its next 1 ms
// read.
struct VblankTimeCase {
  const char* name;
  // Without a value the model's own clock source is left alone.
  std::optional<uint32_t> pixelClockKhz;
  // Active pixels divided by the clock: 2200 x 1080 / 148.5 MHz = 16000 us. Half the clock doubles
  // it, twice the clock halves it.
  uint64_t waitUs;
};
const VblankTimeCase kVblankTimes[] = {
    {"UnknownClockRunsAt60Hz", std::nullopt, 16000},
    {"At148500", 148500, 16000},
    {"At74250", 74250, 32000},
    {"At297000", 297000, 8000},
};

TEST(WaitForPipeVblank, SeesTheNextVerticalBlank) {
  for (const VblankTimeCase& c : kVblankTimes) {
    SCOPED_TRACE(c.name);
    VblankBench bench;
    if (c.pixelClockKhz) {
      bench.SetPixelClock(*c.pixelClockKhz);
    }
    bench.LightTranscoder(1, 1, 1);
    // A stale status from before is cleared, not taken for the next blank.
    bench.regs().PokeBits(Iir(1), 1, 0);
    // Resets the start time right after the transcoder was enabled, so the elapsed time counts
    // from the start of its first frame.
    bench.Restart();
    EXPECT_EQ(WaitForPipeVblank(), EFI_SUCCESS);
    EXPECT_EQ(bench.ElapsedUs(), c.waitUs);
    // One read belongs to clearing the status, the rest follow the 1 ms stalls: 17 reads for 16000
    // us.
    EXPECT_EQ(bench.trace().ReadCount(Iir(1)), 1 + c.waitUs / 1000);
    EXPECT_EQ(bench.Peek(Iir(1)) & 1, 1u) << "the status stays set for the caller";
  }
}

TEST(WaitForPipeVblank, ClearsThenStallsBeforeEveryRead) {
  VblankBench bench;
  bench.SetPixelClock(148500);
  bench.LightTranscoder(1, 1, 1);
  bench.Restart();
  ASSERT_EQ(WaitForPipeVblank(), EFI_SUCCESS);
  const std::vector<sim::TraceEntry>& e = bench.trace().Entries();
  ASSERT_GE(e.size(), 4u);
  EXPECT_EQ(e[0].kind, sim::AccessKind::Read);
  EXPECT_EQ(e[1].kind, sim::AccessKind::Write);
  EXPECT_EQ(e[1].offset, Iir(1));
  // The status bit is cleared by writing a 1 to it.
  EXPECT_EQ(e[1].value & 1, 1u);
  // After the clearing pair the trace must alternate stall and read, so entries are checked two at
  // a time.
  for (size_t i = 2; i + 1 < e.size(); i += 2) {
    EXPECT_EQ(e[i].kind, sim::AccessKind::Stall);
    EXPECT_EQ(e[i].value, 1000u);
    EXPECT_EQ(e[i + 1].kind, sim::AccessKind::Read);
  }
  // The next blank is one frame (16666.7 us) later: seen at the 17th read.
  bench.Restart();
  ASSERT_EQ(WaitForPipeVblank(), EFI_SUCCESS);
  // The first call left the status set. Had the second call not cleared it, it would have returned
  // at its first poll instead of waiting for a new blank.
  EXPECT_EQ(bench.ElapsedUs(), 17000u);
}

// Every way the vertical blank can stay away: 500 reads, 500 stalls.
struct NoVblankCase {
  const char* name;
  std::function<void(VblankBench&)> setUp;
};
const NoVblankCase kNoVblank[] = {
    {"NoTranscoderFeedsThePipe", [](VblankBench&) {}},
    {"EdpTranscoderFeedsAnotherPipe", [](VblankBench& b) { b.LightTranscoder(3, 2, 0); }},
    {"InterruptMasked",
     [](VblankBench& b) {
       b.LightTranscoder(1, 1, 1);
       // Masks again what the VblankBench constructor unmasked; the transcoder itself keeps
       // running.
       b.regs().Poke(Imr(1), 0xFFFFFFFF);
     }},
    {"FaultNoVblank",
     [](VblankBench& b) {
       b.LightTranscoder(1, 1, 1);
       b.models().SetNoVblank(1, true);
     }},
    {"DdiClockOff",
     [](VblankBench& b) {
       b.LightTranscoder(1, 1, 1);
       // Must follow LightTranscoder, which clears this clock-off bit.
       b.regs().PokeBits(kDdiClocks, DdiClockOff(1), 0);
     }},
    {"PixelClockStopped",
     [](VblankBench& b) {
       b.LightTranscoder(1, 1, 1);
       // A clock of 0 stops the frames. It is not the same as an unknown clock, which runs at 60
       // Hz.
       b.SetPixelClock(0);
     }},
    {"TranscoderNeverStarts",
     [](VblankBench& b) {
       b.models().SetTranscoderNeverReportsEnabled(1, true);
       b.LightTranscoder(1, 1, 1);
     }},
};

TEST(WaitForPipeVblank, TimesOutAfterHalfASecond) {
  for (const NoVblankCase& c : kNoVblank) {
    SCOPED_TRACE(c.name);
    VblankBench bench;
    c.setUp(bench);
    bench.Restart();
    EXPECT_EQ(WaitForPipeVblank(), EFI_TIMEOUT);
    // 500 stalls of 1000 us. The 501st read below is the one made while clearing the status before
    // polling.
    EXPECT_EQ(bench.ElapsedUs(), 500000u);
    EXPECT_EQ(bench.trace().StallCount(), 500u);
    EXPECT_EQ(bench.trace().ReadCount(Iir(1)), 501u);
    EXPECT_EQ(bench.CountLogged("[WARNING]:[WaitForPipeVblank()]:[The VBlank interrupt is not received for the "
                                "requested pipe. Proceeding further after timeout.]"),
              1u);
  }
}

TEST(WaitForPipeVblank, FedByTheEdpTranscoderThroughItsInputSelect) {
  VblankBench bench;
  // Input field 5 of the EDP transcoder names pipe B, so the wait is as long as with transcoder B.
  bench.LightTranscoder(3, 1, 0);
  bench.Restart();
  EXPECT_EQ(WaitForPipeVblank(), EFI_SUCCESS);
  EXPECT_EQ(bench.ElapsedUs(), 16000u);
}

TEST(WaitForPipeVblank, FedByADsiTranscoder) {
  VblankBench bench;
  // DSI transcoder 1 enabled with input pipe B (the DSI block's registers).
  bench.regs().Poke(0x6BC00, 0x80005000);
  bench.regs().Poke(0x7B808, 0x80000000);
  // Feeders 0 to 3 are transcoders A, B, C and EDP; DSI transcoder 1 is reported as 5.
  EXPECT_EQ(bench.models().PipeFeeder(1), 5u);
  bench.Restart();
  EXPECT_EQ(WaitForPipeVblank(), EFI_SUCCESS);
}

TEST(WaitForPipeVblank, SimulationModeTouchesNothing) {
  // No transcoder is lit, which would end in a timeout outside simulation mode. Success without a
  // single access shows that the hardware path was skipped.
  VblankBench bench(1);
  bench.Restart();
  EXPECT_EQ(WaitForPipeVblank(), EFI_SUCCESS);
  EXPECT_EQ(bench.AccessCount(), 0u);
}

// The scaler window covers the timing's whole active area, both fields of an
// interlaced timing.
struct WindowCase {
  const char* name;
  uint32_t hActive, vActive;
  bool interlaced;
  // Width in the upper half and height in the lower, stored without subtracting one: 1920 is 0x780
  // and 1080 is 0x438. For 1080i the 540 lines of one field are doubled.
  uint32_t window;
};
const WindowCase kWindows[] = {
    {"1080p", 1920, 1080, false, 0x07800438},   {"1080i", 1920, 540, true, 0x07800438},
    {"720p", 1280, 720, false, 0x050002D0},     {"4K", 3840, 2160, false, 0x0F000870},
    {"1366x768", 1366, 768, false, 0x05560300},
};

TEST(PipeScaler, EnableClearsModeFieldsThenSizesTheWindow) {
  unsigned pipe = 0;
  for (const WindowCase& c : kWindows) {
    SCOPED_TRACE(c.name);
    PipelinePlatform bench;
    CurrentPipe = pipe;
    // Every control bit set but the enable.
    bench.regs().Poke(ScalerCtl(pipe), 0x7FFFFFFF);
    DISPLAY_TIMING timing = {};
    timing.HActive = c.hActive;
    timing.VActive = c.vActive;
    timing.Interlaced = c.interlaced ? DISPLAY_TIMING_INTERLACED : 0;
    PipeScalarEnable(&timing);
    // From 0x7FFFFFFF the first write sets bit 31 and clears bits 23 and 24; the next three clear
    // bits 25 to 27, bit 30 and bit 29. Bit 28 and everything below bit 23 survive. The window
    // size comes last.
    EXPECT_EQ(bench.Writes(), (std::vector<Write>{{ScalerCtl(pipe), 0xFE7FFFFF},
                                                  {ScalerCtl(pipe), 0xF07FFFFF},
                                                  {ScalerCtl(pipe), 0xB07FFFFF},
                                                  {ScalerCtl(pipe), 0x907FFFFF},
                                                  {WinSize(pipe), c.window}}));
    EXPECT_TRUE(bench.HasEvent(std::string("scaler ") + static_cast<char>('A' + pipe), "enabled"));
    pipe = (pipe + 1) % 3;
  }
}

TEST(PipeScaler, DisableClearsPositionControlAndSizeInOrder) {
  PipelinePlatform bench;
  CurrentPipe = PIPE_C;
  bench.regs().Poke(WinPos(2), 0x00100020);
  bench.regs().Poke(WinSize(2), 0x07800438);
  bench.regs().Poke(ScalerCtl(2), 0x80000000);
  PipeScalarDisable();
  // The vector comparison fixes the order as well as the values: position, control, size.
  EXPECT_EQ(bench.Writes(), (std::vector<Write>{{WinPos(2), 0}, {ScalerCtl(2), 0}, {WinSize(2), 0}}));
  EXPECT_TRUE(bench.HasEvent("scaler C", "disabled"));

  // Clears the trace, so that the position write below is seen alone.
  bench.Restart();
  bench.regs().Poke(WinPos(2), 0x00100020);
  PipeScalarSetWindowPosition();
  EXPECT_EQ(bench.Writes(), (std::vector<Write>{{WinPos(2), 0}}));
}

TEST(PipeScaler, NoTimingWritesNothing) {
  PipelinePlatform bench;
  // The null check comes before any register access, so even the control register is not read.
  PipeScalarEnable(nullptr);
  EXPECT_EQ(bench.AccessCount(), 0u);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[PipeScalarEnable()]:[Invalid parameter.]"));
}

// A CurrentPipe that names no pipe: the operation logs and touches nothing.
struct BadPipeCase {
  const char* line;
  std::function<void()> operation;
};

TEST(Pipe, OutOfRangeCurrentPipeWritesNothing) {
  // A valid timing is needed so that PipeScalarEnable gets past its null check and reaches the
  // check of the pipe.
  DISPLAY_TIMING timing = {};
  timing.HActive = 1920;
  timing.VActive = 1080;
  const BadPipeCase cases[] = {
      {"[EXCEPTION]:[PipeProgramSourceImageSize()]:[Unknown current pipe.]",
       [] { PipeProgramSourceImageSize(1920, 1080); }},
      {"[EXCEPTION]:[PipeEnableDithering()]:[Invalid current pipe.]", [] { PipeEnableDithering(0, 0x01); }},
      {"[EXCEPTION]:[UnmaskPipeVblankInterrupt()]:[Invalid current pipe.]", [] { UnmaskPipeVblankInterrupt(); }},
      {"[EXCEPTION]:[WaitForPipeVblank()]:[Invalid current pipe.]",
       [] { EXPECT_EQ(WaitForPipeVblank(), EFI_INVALID_PARAMETER); }},
      {"[EXCEPTION]:[PipeProgramMbusDboxCredits()]:[Invalid Pipe]", [] { PipeProgramMbusDboxCredits(); }},
      {"[EXCEPTION]:[PipeScalarSetWindowPosition()]:[Invalid current pipe.]", [] { PipeScalarSetWindowPosition(); }},
      {"[EXCEPTION]:[PipeScalarDisable()]:[Invalid current pipe.]", [] { PipeScalarDisable(); }},
      {"[EXCEPTION]:[PipeScalarEnable()]:[Invalid current pipe.]", [&timing] { PipeScalarEnable(&timing); }},
  };
  // 3 is the first index after pipe C, and 0xFFFFFFFF the largest value the global can take.
  for (uint32_t pipe : {3u, 0xFFFFFFFFu}) {
    for (const BadPipeCase& c : cases) {
      SCOPED_TRACE(c.line);
      PipelinePlatform bench;
      // Set after the platform is built, because its constructor resets CurrentPipe to pipe A.
      CurrentPipe = pipe;
      c.operation();
      EXPECT_EQ(bench.AccessCount(), 0u);
      EXPECT_EQ(bench.CountLogged(c.line), 1u);
    }
  }
}

}  // namespace
