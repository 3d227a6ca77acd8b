// What the pipeline models refuse in strict mode, each as the driver or a
// stray write would provoke it, and the hand-over state they keep.
#include <gtest/gtest.h>

#include <functional>

#include "gal/core/GfxMmio.h"
#include "gal/pipeline/Pipe.h"
#include "gal/pipeline/Plane.h"
#include "gal/pipeline/Scaler.h"
#include "gal/pipeline/Transcoder.h"
#include "unit/pipeline/PipelinePlatform.h"

namespace {

using namespace pipeline_test;

// The totals are 1920 + 280 = 2200 pixels and 1080 + 45 = 1125 lines, which at 148500 kHz gives 60
// frames a second. LightTranscoder pokes the same totals, so this timing changes neither total
// register of a lit transcoder unless a test alters a field first.
DISPLAY_TIMING Timing1080p() {
  DISPLAY_TIMING t = {};
  t.PixelClock = 148500;
  t.HActive = 1920;
  t.HBlank = 280;
  t.HSyncOffset = 88;
  t.HSyncWidth = 44;
  t.VActive = 1080;
  t.VBlank = 45;
  t.VSyncOffset = 4;
  t.VSyncWidth = 5;
  t.HSyncPolarity = 2;
  t.VSyncPolarity = 2;
  return t;
}

// Transcoder B ready to be enabled for DDI B: clock selected and running,
// DDI function enabled.
void ReadyTranscoderB(PipelinePlatform& b) {
  // PokeBits takes the bits to set, then the bits to clear, so this clears the clock-off bit of
  // DDI B and lets its clock run.
  b.regs().PokeBits(kDdiClocks, 0, DdiClockOff(1));
  // The field in the top three bits holds the DDI index plus one: 2 selects DDI B, 0 selects no
  // source.
  b.regs().Poke(ClkSel(1), 2u << 29);
  // 0x92000006 is the enable in bit 31, DDI 1 from bit 28, mode 2 from bit 24, colour depth code 0
  // from bit 20 and lane field 3 from bit 1. The cases that spoil this register for transcoder B
  // change one of those fields at a time.
  b.regs().Poke(FuncCtl(1), 0x92000006);
}

// One refused access: setUp builds the state, action makes the call or write that must throw.
// registerName and rule are looked for as substrings of the error text, so they must match the
// models' wording.
struct RuleCase {
  const char* name;
  std::function<void(PipelinePlatform&)> setUp;
  std::function<void(PipelinePlatform&)> action;
  const char* registerName;
  const char* rule;
};

// Every case starts from a new platform, whose constructor selects pipe A, plane 1A and transcoder
// A. A case about another pipe or transcoder therefore has to set the Current globals in its
// setUp.
const RuleCase kRules[] = {
    {"PlaneOnAPipeNobodyFeeds", [](PipelinePlatform&) { CurrentPlane = PLANE_1A; },
     [](PipelinePlatform&) { PlaneEnable(); }, "PLANE_CTL_1_A", "plane enabled on a pipe whose transcoder is off"},
    {"PlaneOnAPipeTheEdpTranscoderDoesNotFeed",
     [](PipelinePlatform& b) {
       // The EDP transcoder is running, but its input select names pipe B, so pipe A still has no
       // feeder.
       b.LightTranscoder(3, 1, 0);
       CurrentPlane = PLANE_1A;
     },
     [](PipelinePlatform&) { PlaneEnable(); }, "PLANE_CTL_1_A", "plane enabled on a pipe whose transcoder is off"},
    {"PlaneOnAPipeWhoseTranscoderIsStopping",
     [](PipelinePlatform& b) {
       // The transcoder is lit first and then stopped through Write32. The delay of 17000 us is
       // longer than one 60 Hz frame of 16667 us, so a whole frame passes between the stop and the
       // plane enable.
       b.LightTranscoder(1, 1, 1);
       b.regs().Write32(Conf(1), 0);
       b.regs().PokeBits(Imr(1), 0, 1);
       CurrentPipe = PIPE_B;
       CurrentPlane = PLANE_1B;
       MicroSecondDelay(17000);
     },
     [](PipelinePlatform&) { PlaneEnable(); }, "PLANE_CTL_1_B", "plane enabled on a pipe whose transcoder is off"},
    {"TimingsWhileEnabled",
     [](PipelinePlatform& b) {
       b.LightTranscoder(1, 1, 1);
       CurrentTranscoder = TRANSCODER_B;
     },
     [](PipelinePlatform&) {
       DISPLAY_DEVICE display = {};
       DISPLAY_TIMING timing = Timing1080p();
       // The lit transcoder holds the horizontal total for 1920 active pixels. With 1280 the value
       // differs, which matters because rewriting an equal value is allowed.
       timing.HActive = 1280;
       TranscoderSetTimings(&display, 0, &timing);
     },
     "TRANS_HTOTAL_B", "timing changed while the transcoder is enabled"},
    {"InterlaceWhileEnabled", [](PipelinePlatform& b) { b.LightTranscoder(0, 0, 1); },
     [](PipelinePlatform&) { GfxMmioAndThenOr32(Conf(0), 0xFF9FFFFF, 0x200000); }, "TRANS_CONF_A",
     "interlace mode changed while the transcoder is enabled"},
    {"DdiFunctionWhileEnabled",
     [](PipelinePlatform& b) {
       // LightTranscoder leaves the colour depth bits at zero, so setting another depth is a real
       // change to the DDI function register.
       b.LightTranscoder(1, 1, 1);
       CurrentTranscoder = TRANSCODER_B;
     },
     [](PipelinePlatform&) { TranscoderSetPanelColorDepth(0x04); }, "TRANS_DDI_FUNC_CTL_B",
     "DDI function changed while the transcoder is enabled"},
    {"ClockWhileEnabled",
     [](PipelinePlatform& b) {
       b.LightTranscoder(1, 1, 1);
       CurrentTranscoder = TRANSCODER_B;
     },
     [](PipelinePlatform&) { TranscoderNoClockSelect(); }, "TRANS_CLK_SEL_B",
     "clock source changed while the transcoder is enabled"},
    {"EnableWithoutDdiFunction",
     [](PipelinePlatform& b) {
       ReadyTranscoderB(b);
       // The same value as in ReadyTranscoderB without bit 31. The override has to follow that
       // call, which would otherwise write the enable back.
       b.regs().Poke(FuncCtl(1), 0x12000006);
       CurrentTranscoder = TRANSCODER_B;
     },
     [](PipelinePlatform&) { TranscoderEnable(); }, "TRANS_CONF_B",
     "transcoder enabled without its DDI function enabled"},
    {"EnableWithoutClockSource",
     [](PipelinePlatform& b) {
       ReadyTranscoderB(b);
       b.regs().Poke(ClkSel(1), 0);
       CurrentTranscoder = TRANSCODER_B;
     },
     [](PipelinePlatform&) { TranscoderEnable(); }, "TRANS_CONF_B", "transcoder enabled without a clock source"},
    {"EnableWithAnotherDdisClock",
     [](PipelinePlatform& b) {
       ReadyTranscoderB(b);
       // Field 3 is DDI C, while the DDI function still names DDI B; both clocks being present
       // would not make the pair agree.
       b.regs().Poke(ClkSel(1), 3u << 29);
       CurrentTranscoder = TRANSCODER_B;
     },
     [](PipelinePlatform&) { TranscoderEnable(); }, "TRANS_CONF_B", "transcoder clocked from DDI C but drives DDI B"},
    {"EnableWhileTheDdiClockIsOff",
     [](PipelinePlatform& b) {
       ReadyTranscoderB(b);
       // The arguments are swapped compared with ReadyTranscoderB: here the clock-off bit is set
       // again.
       b.regs().PokeBits(kDdiClocks, DdiClockOff(1), 0);
       CurrentTranscoder = TRANSCODER_B;
     },
     [](PipelinePlatform&) { TranscoderEnable(); }, "TRANS_CONF_B",
     "transcoder enabled while the clock of DDI B is off"},
    {"EdpTranscoderOnAnotherDdi",
     [](PipelinePlatform& b) {
       // The clock of DDI B runs, so the DDI choice itself is what gets refused and not a stopped
       // clock. The EDP transcoder has no clock select to fill in.
       b.regs().PokeBits(kDdiClocks, 0, DdiClockOff(1));
       b.regs().Poke(FuncCtl(3), 0x92000006);
       CurrentTranscoder = TranscoderEdp;
     },
     [](PipelinePlatform&) { TranscoderEnable(); }, "TRANS_CONF_EDP",
     "the EDP transcoder drives DDI A only, not DDI B"},
    {"ModeFieldNamesNothing",
     [](PipelinePlatform& b) {
       ReadyTranscoderB(b);
       b.regs().Poke(FuncCtl(1), 0x93000006);
       CurrentTranscoder = TRANSCODER_B;
     },
     [](PipelinePlatform&) { TranscoderEnable(); }, "TRANS_CONF_B", "DDI function mode 3 is none of HDMI, DVI, DP SST"},
    {"BpcFieldNamesNothing",
     [](PipelinePlatform& b) {
       ReadyTranscoderB(b);
       b.regs().Poke(FuncCtl(1), 0x92400006);
       CurrentTranscoder = TRANSCODER_B;
     },
     [](PipelinePlatform&) { TranscoderEnable(); }, "TRANS_CONF_B", "bits per colour code 4 is undefined"},
    {"ThreeLanes",
     [](PipelinePlatform& b) {
       ReadyTranscoderB(b);
       b.regs().Poke(FuncCtl(1), 0x92000004);
       CurrentTranscoder = TRANSCODER_B;
     },
     [](PipelinePlatform&) { TranscoderEnable(); }, "TRANS_CONF_B", "lane field 2 is no lane count"},
    {"EdpInputNamesNoPipe",
     [](PipelinePlatform& b) {
       b.regs().PokeBits(kDdiClocks, 0, DdiClockOff(0));
       // Input field 1 sits at bit 12. The values that name pipes A, B and C are 0, 5 and 6, as in
       // LightTranscoder.
       b.regs().Poke(FuncCtl(3), 0x82001000);
       CurrentTranscoder = TranscoderEdp;
     },
     [](PipelinePlatform&) { TranscoderEnable(); }, "TRANS_CONF_EDP", "input field 1 names no pipe"},
    {"SecondTranscoderOnAPipe",
     [](PipelinePlatform& b) {
       b.LightTranscoder(3, 0, 0);
       // Transcoder A is made ready on DDI B because the EDP transcoder already holds DDI A. That
       // leaves the shared pipe as the only conflict.
       b.regs().PokeBits(kDdiClocks, 0, DdiClockOff(1));
       b.regs().Poke(ClkSel(0), 2u << 29);
       b.regs().Poke(FuncCtl(0), 0x92000006);
       CurrentTranscoder = TRANSCODER_A;
     },
     [](PipelinePlatform&) { TranscoderEnable(); }, "TRANS_CONF_A", "pipe A is already fed by transcoder EDP"},
    {"SecondTranscoderOnADdi",
     [](PipelinePlatform& b) {
       // Here the pipes differ, A and B, and only DDI B is shared.
       b.LightTranscoder(0, 0, 1);
       ReadyTranscoderB(b);
       CurrentTranscoder = TRANSCODER_B;
     },
     [](PipelinePlatform&) { TranscoderEnable(); }, "TRANS_CONF_B", "DDI B is already driven by transcoder A"},
    {"PipeCWithoutPowerWell4",
     [](PipelinePlatform& b) {
       // Bits 6 and 7 belong to power well 4; the constructor had set both.
       b.regs().PokeBits(kPowerWells, 0, 0xC0);
       CurrentPipe = PIPE_C;
     },
     [](PipelinePlatform&) { PipeProgramSourceImageSize(1920, 1080); }, "PIPE_SRCSZ_C",
     "pipe C is in power well 4, which is off"},
    {"TranscoderCWithoutPowerWell4",
     [](PipelinePlatform& b) {
       // Clearing bit 6 alone is enough for the refusal, although bit 7 stays set.
       b.regs().PokeBits(kPowerWells, 0, 0x40);
       CurrentTranscoder = TRANSCODER_C;
     },
     [](PipelinePlatform&) { TranscoderSetMsa(0, 0x02); }, "TRANS_MSA_MISC_C",
     "pipe C is in power well 4, which is off"},
    {"VgaOffBeforeTheScreen", [](PipelinePlatform&) {}, [](PipelinePlatform&) { GfxMmioOr32(kVgaControl, 0x80000000); },
     "VGA_CONTROL", "VGA display disabled before the sequencer turned the screen off"},
    {"VgaOffWithoutSettling",
     [](PipelinePlatform& b) {
       // Index 1 of the VGA sequencer is its clocking mode register, where bit 5 (0x20) turns the
       // screen off. The wait then ends 1 us short of the required 100.
       b.machine().Ports().Out(0x3C4, 1, 1);
       b.machine().Ports().Out(0x3C5, 1, 0x20);
       MicroSecondDelay(99);
     },
     [](PipelinePlatform&) { GfxMmioOr32(kVgaControl, 0x80000000); }, "VGA_CONTROL",
     "VGA display disabled less than 100 us after the screen was turned off"},
};

TEST(PipelineRules, StrictModeRefuses) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE(c.name);
    PipelinePlatform bench;
    c.setUp(bench);
    // Restart drops the trace, log and events but neither registers nor simulated time, so delays
    // made in setUp still count.
    bench.Restart();
    try {
      c.action(bench);
      // Reached only if the action returns. Any exception other than StrictAccessError also fails
      // the test, since it is not caught here.
      ADD_FAILURE() << "nothing refused";
    } catch (const sim::StrictAccessError& error) {
      std::string what = error.what();
      EXPECT_NE(what.find(c.registerName), std::string::npos) << what;
      EXPECT_NE(what.find(c.rule), std::string::npos) << what;
      EXPECT_EQ(error.fault().kind, sim::FaultKind::SequenceRule);
    }
  }
}

// The same writes without a change, or in the allowed state, pass.
TEST(PipelineRules, AllowedNeighbours) {
  PipelinePlatform bench;
  bench.LightTranscoder(1, 1, 1);
  CurrentTranscoder = TRANSCODER_B;
  DISPLAY_DEVICE display = {};
  DISPLAY_TIMING timing = Timing1080p();
  // Re-writing what the registers hold changes nothing.
  bench.regs().Poke(HBlank(1), 0x0897077F);
  // Positions are stored minus one: sync starts at 1920 + 88 = 2008 (0x7D7) and ends 44 pixels
  // later at 2052 (0x803).
  bench.regs().Poke(HSync(1), 0x080307D7);
  bench.regs().Poke(VBlank(1), 0x04640437);
  // By the same rule the lines are 1080 + 4 = 1084 (0x43B) and 1084 + 5 = 1089 (0x440).
  bench.regs().Poke(VSync(1), 0x0440043B);
  TranscoderSetTimings(&display, 0, &timing);
  // Pipe source size and scaler change under a running transcoder.
  CurrentPipe = PIPE_B;
  PipeProgramSourceImageSize(1024, 768);
  PipeScalarEnable(&timing);
  // The VGA display goes off 100 us after the screen.
  bench.machine().Ports().Out(0x3C4, 2, 0x2001);
  // The 16-bit write above carries index 1 in its low byte and 0x20 in its high byte, which lands
  // in port 0x3C5. Exactly 100 us is the shortest wait that passes.
  MicroSecondDelay(100);
  GfxMmioOr32(kVgaControl, 0x80000000);
  EXPECT_TRUE(bench.machine().Faults().Empty());
}

// A device served to another machine's CPU never sees the VGA sequencer's
// ports, so it cannot judge the order; it still records the display going off.
TEST(PipelineRules, VgaOrderIsNotJudgedWhenThePortsGoElsewhere) {
  PipelinePlatform bench;
  bench.machine().Ports().SetPortsReachDevices(false);
  GfxMmioOr32(kVgaControl, 0x80000000);
  EXPECT_TRUE(bench.machine().Faults().Empty());
  EXPECT_EQ(bench.machine().Events().Count({"VGA", "display disabled"}), 1u);
}

TEST(PipelineRules, RefusedPipeCWriteIsDroppedWhenNotStrict) {
  PipelinePlatform bench;
  // Without strict mode the refusal is recorded as a fault instead of thrown, so the driver call
  // returns normally.
  bench.machine().Faults().SetStrict(false);
  bench.regs().PokeBits(kPowerWells, 0, 0x40);
  CurrentPlane = PLANE_1C;
  PlaneProgramSourceImageSize(1920, 1080);
  // Zero shows that the write was dropped, not stored and merely reported.
  EXPECT_EQ(bench.Peek(PlaneSize(2)), 0u);
  EXPECT_EQ(bench.machine().Faults().Count(sim::FaultKind::SequenceRule), 1u);
}

TEST(PipelineRules, ReservedBitsAreRefused) {
  PipelinePlatform bench;
  EXPECT_THROW(GfxMmioWrite32(PlaneStride(0), 0x800), sim::StrictAccessError);
  EXPECT_THROW(GfxMmioWrite32(FuncCtl(0), 0x7000), sim::StrictAccessError) << "only the EDP transcoder has an input";
  // The EDP transcoder accepts the same bits 12 to 14. Whether the field names a pipe is judged
  // only when the transcoder is enabled.
  GfxMmioWrite32(FuncCtl(3), 0x7000);
  EXPECT_THROW(GfxMmioWrite32(PlaneSurf(1), 0x00001800), sim::StrictAccessError) << "surfaces are 4 KiB aligned";
}

TEST(PipelineModels, NeverReportsEnabledKeepsTheStateOff) {
  PipelinePlatform bench;
  // The fault has to be set before the transcoder is lit, so that the enable never shows in the
  // state bit.
  bench.models().SetTranscoderNeverReportsEnabled(2, true);
  bench.LightTranscoder(2, 2, 2);
  // Bit 31 is the enable the driver wrote, bit 30 the state the model reports. Without the state
  // bit the pipe counts as having no feeder.
  EXPECT_EQ(GfxMmioRead32(Conf(2)), 0x80000000u);
  EXPECT_FALSE(bench.models().PipeFeeder(2));
  bench.models().SetTranscoderNeverReportsEnabled(2, false);
  // Lifting the fault is enough for the state to appear; no second enable is written.
  EXPECT_EQ(GfxMmioRead32(Conf(2)), 0xC0000000u);
}

TEST(PipelineModels, HandOverKeepsTranscoderCEnabled) {
  sim::EngineModelConfig engine;
  engine.inherited.scratchPad = 0x08;
  engine.inherited.transcoderC = true;
  // This platform is built directly because PipelinePlatform takes no engine configuration.
  // PrepareDriver is not called, so the values peeked below come from the inherited state alone.
  sim::SimPlatform platform({.simulationSetting = std::string("0"),
                             .platform = StrictPlatform(),
                             .engine = engine,
                             .monitors = std::vector<sim::MonitorConfig>{}});
  EXPECT_EQ(platform.machine().Registers().Peek(Conf(2)), 0x80000000u);
  EXPECT_EQ(platform.machine().Registers().Peek(Conf(1)), 0u);
}

}  // namespace
