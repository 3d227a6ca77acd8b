// Transcoder clock source, timings, colour depth, MSA, sync polarity, DDI
// function, enable and disable, against the pipeline models.
#include <gtest/gtest.h>

#include <functional>

#include "gal/core/GfxMmio.h"
#include "gal/pipeline/Transcoder.h"
#include "unit/pipeline/PipelinePlatform.h"

namespace {

using namespace pipeline_test;

// Checks the transcoder operations by comparing the writes they make with expected values, mostly
// from tables. A case seeds the transcoder's registers, puts its index in the global
// CurrentTranscoder (0 to 2 for A to C, 3 for the EDP one), calls the operation and compares the
// recorded writes in order. Seeds with many bits set show that fields outside the one being
// programmed are kept. The enable and disable tests also watch the model's state bit, events and
// simulated time, and the last two tests cover out-of-range indexes and null records.
DISPLAY_TIMING Timing(uint32_t hActive, uint32_t hBlank, uint32_t hSyncOffset, uint32_t hSyncWidth, uint32_t vActive,
                      uint32_t vBlank, uint32_t vSyncOffset, uint32_t vSyncWidth, bool interlaced = false) {
  DISPLAY_TIMING t = {};
  t.PixelClock = 148500;
  t.HActive = hActive;
  t.HBlank = hBlank;
  t.HSyncOffset = hSyncOffset;
  t.HSyncWidth = hSyncWidth;
  t.VActive = vActive;
  t.VBlank = vBlank;
  t.VSyncOffset = vSyncOffset;
  t.VSyncWidth = vSyncWidth;
  t.Interlaced = interlaced ? DISPLAY_TIMING_INTERLACED : 0;
  return t;
}

// Each timing register holds (end - 1) << 16 | (start - 1), counting from
// 1; total and blank registers hold the same value. An interlaced timing is
// given per field and programmed per frame. A panel driven in segments gets
// the horizontal timing of one segment.
struct TimingCase {
  const char* name;
  unsigned transcoder;
  DISPLAY_TYPE type;
  // Become MsoCaps[0] and MsoCaps[1] of the panel's private data. The split applies when the type
  // is eDP, the first is set and the second is not 0; otherwise the whole width is programmed.
  uint8_t msoPresent, msoSegments;
  DISPLAY_TIMING timing;
  // 1080pOnB: the total is 1920 + 280 = 2200, so 0x0897 over 0x077F; sync runs from 1920 + 88 =
  // 2008 to 2052, so 0x0803 over 0x07D7. Interlaced vertical values are doubled first: (540 + 22)
  // * 2 = 1124 lines gives 0x0463. With three segments each part is divided and truncated before
  // adding: the sync ends at 853 + 16 + 10 = 879 (0x036E), not at 2640 / 3 = 880.
  uint32_t hTotal, hSync, vTotal, vSync;
  // Written for interlaced timings alone: the stored sync start less half the stored total,
  // truncated. 2007 - 2199 / 2 gives 908, and one more blank pixel gives 2007 - 2200 / 2 = 907.
  std::optional<uint32_t> vSyncShift;
  // Bits 22:21 become 01 for interlaced and 00 for progressive; the seed 0x3FFFFFFF shows that the
  // other bits stay.
  uint32_t confSeed, conf;
};
const TimingCase kTimings[] = {
    {"1080pOnB", 1, DisplayTypeHdmi, 0, 0, Timing(1920, 280, 88, 44, 1080, 45, 4, 5), 0x0897077F, 0x080307D7,
     0x04640437, 0x0440043B, std::nullopt, 0x3FFFFFFF, 0x3F9FFFFF},
    {"1080iOnA", 0, DisplayTypeHdmi, 0, 0, Timing(1920, 280, 88, 44, 540, 22, 2, 5, true), 0x0897077F, 0x080307D7,
     0x04630437, 0x0445043B, 908, 0x3FFFFFFF, 0x3FBFFFFF},
    {"1080iOddLineOnC", 2, DisplayTypeHdmi, 0, 0, Timing(1920, 281, 88, 44, 540, 22, 2, 5, true), 0x0898077F,
     0x080307D7, 0x04630437, 0x0445043B, 907, 0, 0x00200000},
    {"720pOnC", 2, DisplayTypeDp, 0, 0, Timing(1280, 370, 110, 40, 720, 30, 5, 5), 0x067104FF, 0x0595056D, 0x02ED02CF,
     0x02D902D4, std::nullopt, 0, 0},
    {"TwoSegmentPanel", 3, DisplayTypeEdp, 1, 2, Timing(2560, 160, 48, 32, 1440, 41, 3, 5), 0x054F04FF, 0x05270517,
     0x05C8059F, 0x05A705A2, std::nullopt, 0, 0},
    {"ThreeSegmentsTruncate", 3, DisplayTypeEdp, 1, 3, Timing(2560, 160, 48, 32, 1440, 41, 3, 5), 0x03890354,
     0x036E0364, 0x05C8059F, 0x05A705A2, std::nullopt, 0, 0},
    {"SegmentsWithoutCountDrivenWhole", 3, DisplayTypeEdp, 1, 0, Timing(2560, 160, 48, 32, 1440, 41, 3, 5), 0x0A9F09FF,
     0x0A4F0A2F, 0x05C8059F, 0x05A705A2, std::nullopt, 0, 0},
    {"SegmentCountIgnoredWithoutMso", 3, DisplayTypeEdp, 0, 2, Timing(2560, 160, 48, 32, 1440, 41, 3, 5), 0x0A9F09FF,
     0x0A4F0A2F, 0x05C8059F, 0x05A705A2, std::nullopt, 0, 0},
    {"SegmentsOnlyForEdp", 1, DisplayTypeDp, 1, 2, Timing(2560, 160, 48, 32, 1440, 41, 3, 5), 0x0A9F09FF, 0x0A4F0A2F,
     0x05C8059F, 0x05A705A2, std::nullopt, 0, 0},
};

TEST(TranscoderSetTimings, RegisterPackingAndOrder) {
  for (const TimingCase& c : kTimings) {
    SCOPED_TRACE(c.name);
    PipelinePlatform bench;
    CurrentTranscoder = c.transcoder;
    bench.regs().Poke(Conf(c.transcoder), c.confSeed);
    LFP_PRIVATE_DATA lfp = {};
    lfp.MsoCaps[0] = c.msoPresent;
    lfp.MsoCaps[1] = c.msoSegments;
    DISPLAY_DEVICE display = {};
    display.DisplayType = c.type;
    display.PrivateData = &lfp;
    TranscoderSetTimings(&display, 0, &c.timing);
    unsigned t = c.transcoder;
    std::vector<Write> expected = {{HTotal(t), c.hTotal}, {HBlank(t), c.hTotal}, {HSync(t), c.hSync},
                                   {VTotal(t), c.vTotal}, {VBlank(t), c.vTotal}, {VSync(t), c.vSync}};
    if (c.vSyncShift) {
      expected.push_back({VSyncShift(t), *c.vSyncShift});
    }
    expected.push_back({Conf(t), c.conf});
    EXPECT_EQ(bench.Writes(), expected);
  }
}

struct DepthCase {
  uint32_t bpcCode;
  uint32_t ddiField;  // bits 22:20 of DDI function control
  uint32_t msaField;  // DisplayPort MISC0 bits 7:5
  // False for a code that is logged as invalid but still programmed, as 0 in both fields. That
  // matches code 0x02 in the DDI function and code 0x01 in the MSA.
  bool known;
};
const DepthCase kDepths[] = {
    {0x01, 2, 0, true}, {0x02, 0, 1, true}, {0x04, 1, 2, true}, {0x08, 3, 3, true}, {0x10, 0, 0, false},
};

TEST(Transcoder, ColourDepthInDdiFunctionAndMsa) {
  for (const DepthCase& c : kDepths) {
    SCOPED_TRACE(c.bpcCode);
    PipelinePlatform bench;
    CurrentTranscoder = TRANSCODER_B;
    bench.regs().Poke(FuncCtl(1), 0xFFFF8FFF);
    bench.regs().Poke(Msa(1), 0xFFFFFFFE);
    TranscoderSetPanelColorDepth(c.bpcCode);
    TranscoderSetMsa(0, c.bpcCode);
    // The MSA is written twice, first the depth and then bit 0, which the seed leaves clear. For
    // code 0x04 the DDI function becomes 0xFF9F8FFF and the MSA 0xFFFFFF5E, then 0xFFFFFF5F.
    EXPECT_EQ(bench.Writes(), (std::vector<Write>{{FuncCtl(1), 0xFF8F8FFF | c.ddiField << 20},
                                                  {Msa(1), 0xFFFFFF1E | c.msaField << 5},
                                                  {Msa(1), 0xFFFFFF1F | c.msaField << 5}}));
    EXPECT_EQ(bench.Logged("[EXCEPTION]:[TranscoderSetPanelColorDepth()]:[Invalid panel color depth.]"), !c.known);
    EXPECT_EQ(bench.Logged("[EXCEPTION]:[TranscoderSetMsa()]:[Invalid panel color depth.]"), !c.known);
  }
}

// Bit 16 horizontal, then bit 17 vertical sync active high; nothing when
// either polarity is left open. The other bits of the function are kept.
struct PolarityCase {
  // 2 sets the bit, 1 and 3 clear it, and a 0 leaves both syncs alone, even if the other one is
  // given.
  uint32_t h, v;
  // In rows with writes, both bits start opposite to their final value, so each of the two writes
  // changes one bit: from 0x20000, {2, 1} goes to 0x30000 and then 0x10000.
  uint32_t seed;
  std::vector<uint64_t> writes;
};
const PolarityCase kPolarities[] = {
    {2, 2, 0x00000, {0x10000, 0x30000}},
    {1, 1, 0x30000, {0x20000, 0x00000}},
    {2, 1, 0x20000, {0x30000, 0x10000}},
    {1, 2, 0x10000, {0x00000, 0x20000}},
    {3, 3, 0x30000, {0x20000, 0x00000}},
    {2, 0, 0x00000, {}},
    {0, 2, 0x30000, {}},
    {0, 0, 0x10000, {}},
};

TEST(Transcoder, SyncPolarity) {
  for (const PolarityCase& c : kPolarities) {
    SCOPED_TRACE(std::to_string(c.h) + "/" + std::to_string(c.v));
    PipelinePlatform bench;
    CurrentTranscoder = TRANSCODER_C;
    constexpr uint32_t kOthers = 0xFFFC8FFF;
    bench.regs().Poke(FuncCtl(2), kOthers | c.seed);
    DISPLAY_TIMING timing = {};
    timing.HSyncPolarity = c.h;
    timing.VSyncPolarity = c.v;
    TranscoderProgramSyncPolarity(&timing);
    std::vector<uint64_t> expected;
    for (uint64_t bits : c.writes) {
      expected.push_back(kOthers | bits);
    }
    EXPECT_EQ(bench.WritesTo(FuncCtl(2)), expected);
    EXPECT_EQ(bench.Writes().size(), c.writes.size());
  }
}

// Port, the EDP transcoder's input pipe, mode, lanes, enable: one
// read-modify-write each, in this order.
struct FunctionCase {
  const char* name;
  unsigned transcoder;
  // Matters to the EDP transcoder's rows alone, where the input field in bits 14:12 gets 0 for
  // pipe A, 5 for B and 6 for C.
  uint32_t pipe;
  DISPLAY_TYPE type;
  DDI_TYPE ddi;
  // Stored as (lanes - 1) << 1, so 4 gives 6 and 1 gives 0. With 0 lanes the field is not written.
  uint32_t lanes;
  uint32_t seed;
  // Successive values of the register. EdpOnPipeBOneLane from 0x6: the port is 0 and changes
  // nothing, the input adds 0x5000, the mode adds 0x02000000, one lane clears 0x6, and enable
  // gives 0x82005000. A step is written even when the value stays the same.
  std::vector<uint64_t> writes;
  // Null where no log line is checked. A refused lane count or pipe leaves out its own write, a
  // refused DDI selects port 0, and the remaining steps up to enable still happen.
  const char* exception;
};
// clang-format off
const FunctionCase kFunctions[] = {
    {"DpOnDdiBFourLanes", 1, PIPE_B, DisplayTypeDp, DdiTypeB, 4, 0xF0000000,
     {0x90000000, 0x92000000, 0x92000006, 0x92000006}, nullptr},
    {"HdmiKeepsTheLaneField", 2, PIPE_C, DisplayTypeHdmi, DdiTypeC, 0, 0x02000006,
     {0x22000006, 0x20000006, 0xA0000006}, nullptr},
    {"DviOnDdiDTwoLanes", 0, PIPE_A, DisplayTypeDvi, DdiTypeD, 2, 0,
     {0x30000000, 0x31000000, 0x31000002, 0xB1000002}, nullptr},
    {"DpOnDdiF", 0, PIPE_A, DisplayTypeDp, DdiTypeF, 1, 0x00000006,
     {0x50000006, 0x52000006, 0x52000000, 0xD2000000}, nullptr},
    {"EdpOnPipeC", 3, PIPE_C, DisplayTypeEdp, DdiTypeA, 2, 0xFFFFFFFF,
     {0x8FFFFFFF, 0x8FFFEFFF, 0x8AFFEFFF, 0x8AFFEFF3, 0x8AFFEFF3}, nullptr},
    {"EdpOnPipeBOneLane", 3, PIPE_B, DisplayTypeEdp, DdiTypeA, 1, 0x00000006,
     {0x00000006, 0x00005006, 0x02005006, 0x02005000, 0x82005000}, nullptr},
    {"EdpOnPipeAClearsTheInput", 3, PIPE_A, DisplayTypeEdp, DdiTypeA, 4, 0x00006000,
     {0x00006000, 0x00000000, 0x02000000, 0x02000006, 0x82000006}, nullptr},
    {"MipiDdiSelectsZeroAndNoMode", 0, PIPE_A, DisplayTypeMipi, DdiTypeMipiA, 4, 0x53000000,
     {0x03000000, 0x03000006, 0x83000006}, "[EXCEPTION]:[TranscoderDdiFuncCtrlEnable()]:[Invalid DDI type.]"},
    {"ThreeLanesRefused", 1, PIPE_B, DisplayTypeDp, DdiTypeB, 3, 0x00000004,
     {0x10000004, 0x12000004, 0x92000004}, "[EXCEPTION]:[TranscoderDdiFuncCtrlEnable()]:[Invalid lane count.]"},
    {"EdpWithNoPipe", 3, 3, DisplayTypeEdp, DdiTypeA, 4, 0,
     {0x00000000, 0x02000000, 0x02000006, 0x82000006}, "[EXCEPTION]:[SelectEdpTranscoderInput()]:[Invalid Current pipe.]"},
};
// clang-format on

TEST(TranscoderDdiFuncCtrl, EnableFields) {
  for (const FunctionCase& c : kFunctions) {
    SCOPED_TRACE(c.name);
    PipelinePlatform bench;
    CurrentTranscoder = c.transcoder;
    CurrentPipe = c.pipe;
    bench.regs().Poke(FuncCtl(c.transcoder), c.seed);
    DISPLAY_DEVICE display = {};
    display.DisplayType = c.type;
    display.DdiType = c.ddi;
    TranscoderDdiFuncCtrlEnable(&display, 0, 0, c.lanes);
    EXPECT_EQ(bench.WritesTo(FuncCtl(c.transcoder)), c.writes);
    EXPECT_EQ(bench.Writes().size(), c.writes.size()) << "only the transcoder's own function is written";
    if (c.exception != nullptr) {
      EXPECT_EQ(bench.CountLogged(c.exception), 1u);
    }
  }
}

// One write clears bits 31:28, so the port is never deselected while the function is still
// enabled.
TEST(TranscoderDdiFuncCtrl, DisableClearsEnableAndPortTogether) {
  PipelinePlatform bench;
  CurrentTranscoder = TRANSCODER_A;
  bench.regs().Poke(FuncCtl(0), 0xFFFF8FFF);
  TranscoderDdiFuncCtrlDisable();
  EXPECT_EQ(bench.Writes(), (std::vector<Write>{{FuncCtl(0), 0x0FFF8FFF}}));
  EXPECT_TRUE(bench.HasEvent("transcoder A", "DDI function disabled"));
}

// DDI B is clock source 2 up to DDI F as 6; DDI A and the MIPI DDIs are
// refused with source 0. The EDP transcoder has no clock select.
struct ClockCase {
  unsigned transcoder;
  DDI_TYPE ddi;
  // Sits in bits 31:29, so DDI B gives 2 << 29 = 0x40000000.
  uint32_t source;
  bool exception;
};
const ClockCase kClocks[] = {
    {0, DdiTypeB, 2, false}, {1, DdiTypeC, 3, false}, {2, DdiTypeD, 4, false},    {0, DdiTypeE, 5, false},
    {1, DdiTypeF, 6, false}, {2, DdiTypeA, 0, true},  {0, DdiTypeMipiA, 0, true},
};

TEST(TranscoderClockSelect, SourceByDdi) {
  for (const ClockCase& c : kClocks) {
    SCOPED_TRACE(std::to_string(c.transcoder) + "/" + std::to_string(c.ddi));
    PipelinePlatform bench;
    CurrentTranscoder = c.transcoder;
    bench.regs().Poke(ClkSel(c.transcoder), 0xFFFFFFFF);
    DISPLAY_DEVICE display = {};
    display.DdiType = c.ddi;
    TranscoderClockSelect(&display);
    EXPECT_EQ(bench.Writes(), (std::vector<Write>{{ClkSel(c.transcoder), 0x1FFFFFFF | c.source << 29}}));
    EXPECT_EQ(bench.Logged("[EXCEPTION]:[TranscoderClockSelect()]:[Invalid DDI type.]"), c.exception);

    bench.Restart();
    TranscoderNoClockSelect();
    EXPECT_EQ(bench.Writes(), (std::vector<Write>{{ClkSel(c.transcoder), 0x1FFFFFFF}}));
    // With source 0 there was no clock to lose, so no event is asked for.
    if (c.source != 0) {
      EXPECT_TRUE(bench.HasEvent("transcoder " + std::string(1, static_cast<char>('A' + c.transcoder)), "no clock"));
    }
  }
  PipelinePlatform bench;
  CurrentTranscoder = TranscoderEdp;
  DISPLAY_DEVICE display = {};
  TranscoderClockSelect(&display);
  TranscoderNoClockSelect();
  EXPECT_EQ(bench.AccessCount(), 0u);
}

TEST(TranscoderEnable, SetsEnableAndTheStateFollows) {
  PipelinePlatform bench;
  CurrentTranscoder = TRANSCODER_C;
  // Three registers have to name the same DDI, each counting in its own way: clock bit 4, clock
  // source 5 and port field 4 are one and the same.
  bench.regs().PokeBits(kDdiClocks, 0, DdiClockOff(4));
  bench.regs().Poke(ClkSel(2), 5u << 29);
  bench.regs().Poke(FuncCtl(2), 0x80000000 | 4u << 28);
  bench.regs().Poke(Conf(2), 0x3FFFFFFF);
  TranscoderEnable();
  EXPECT_EQ(bench.Writes(), (std::vector<Write>{{Conf(2), 0xBFFFFFFF}}));
  EXPECT_TRUE(bench.HasEvent("transcoder C", "enabled"));
  // State is looked up by a register read and not from the writes: the driver wrote bit 30 as 0,
  // and the model raised it once the transcoder ran.
  EXPECT_EQ(GfxMmioRead32(Conf(2)) & 0x40000000, 0x40000000u);
  EXPECT_EQ(bench.models().PipeFeeder(2), 2u);
}

// Disable: the state bit is read up to 40 times, 1000 us apart; a running
// transcoder stops at the end of the frame it is sending.
struct DisableCase {
  const char* name;
  uint8_t simulationMode;
  std::function<void(PipelinePlatform&)> setUp;
  // Whole polls of 1000 us: 5000 us into a 16666.7 us frame, 11666.7 us remain, hence 12 polls. At
  // the limit it is 40 * 1000.
  uint64_t elapsedUs;
  bool warning;
};
const DisableCase kDisables[] = {
    {"StopsAtTheEndOfTheFrame", 0, [](PipelinePlatform&) {}, 12000, false},
    {"SimulationModeWaitsAlike", 1, [](PipelinePlatform&) {}, 12000, false},
    {"NeverReportsDisabled", 0, [](PipelinePlatform& b) { b.models().SetTranscoderNeverReportsDisabled(1, true); },
     40000, true},
    {"WithoutAClockStopsAtOnce", 0, [](PipelinePlatform& b) { b.regs().PokeBits(kDdiClocks, DdiClockOff(1), 0); }, 0,
     false},
};

TEST(TranscoderDisable, WaitsForTheState) {
  for (const DisableCase& c : kDisables) {
    SCOPED_TRACE(c.name);
    PipelinePlatform bench(c.simulationMode);
    bench.SetPixelClock(148500);
    bench.LightTranscoder(1, 1, 1);
    c.setUp(bench);
    // 5 ms into the first 16666.7 us frame.
    MicroSecondDelay(5000);
    CurrentTranscoder = TRANSCODER_B;
    // Placed after the delay, so its 5000 us are not counted as part of the disable.
    bench.Restart();
    TranscoderDisable();
    EXPECT_EQ(bench.WritesTo(Conf(1)).size(), 1u);
    EXPECT_EQ(bench.Writes().size(), 1u);
    // Holds for the stuck transcoder too: what was programmed is 0, and just the reported state
    // stays on.
    EXPECT_EQ(bench.Peek(Conf(1)), 0u);
    EXPECT_EQ(bench.ElapsedUs(), c.elapsedUs);
    EXPECT_EQ(bench.trace().StallCount(), c.elapsedUs / 1000);
    // One read for the read-modify-write plus the polls. A stop after 12000 us takes 1 + 13 = 14
    // reads, the last finding the bit clear; without a clock it is 2, and the timeout ends at 1 +
    // 40 = 41. The explicit template argument is needed because int and uint64_t would not deduce
    // to one type.
    EXPECT_EQ(bench.trace().ReadCount(Conf(1)), 1 + std::min<uint64_t>(40, c.elapsedUs / 1000 + 1));
    EXPECT_EQ(bench.Logged("[WARNING]:[TranscoderDisable()]:[Transcoder status after disable is still ON. Proceeding "
                           "further after timeout.]"),
              c.warning);
    EXPECT_TRUE(bench.HasEvent("transcoder B", "disabled"));
  }
}

struct BadTranscoderCase {
  const char* line;
  std::function<void()> operation;
};

TEST(Transcoder, OutOfRangeCurrentTranscoderWritesNothing) {
  static DISPLAY_DEVICE display = {};
  display.DisplayType = DisplayTypeDp;
  display.DdiType = DdiTypeB;
  static DISPLAY_TIMING timing = Timing(1920, 280, 88, 44, 1080, 45, 4, 5);
  // Polarities have to be given, because with 0 the operation has nothing to write and might
  // return before it looks at the transcoder.
  timing.HSyncPolarity = 2;
  timing.VSyncPolarity = 2;
  const BadTranscoderCase cases[] = {
      {"[EXCEPTION]:[TranscoderClockSelect()]:[Invalid current transcoder.]", [] { TranscoderClockSelect(&display); }},
      {"[EXCEPTION]:[TranscoderNoClockSelect()]:[Invalid current transcoder.]", [] { TranscoderNoClockSelect(); }},
      {"[EXCEPTION]:[TranscoderSetTimings()]:[Invalid current transcoder.]",
       [] { TranscoderSetTimings(&display, 0, &timing); }},
      {"[EXCEPTION]:[TranscoderSetPanelColorDepth()]:[Invalid current transcoder.]",
       [] { TranscoderSetPanelColorDepth(0x02); }},
      {"[EXCEPTION]:[TranscoderSetMsa()]:[Invalid current transcoder.]", [] { TranscoderSetMsa(0, 0x02); }},
      {"[EXCEPTION]:[TranscoderProgramSyncPolarity()]:[Invalid Current transcoder.]",
       [] { TranscoderProgramSyncPolarity(&timing); }},
      {"[EXCEPTION]:[TranscoderDdiFuncCtrlEnable()]:[Invalid current transcoder.]",
       [] { TranscoderDdiFuncCtrlEnable(&display, 0, 0, 4); }},
      {"[EXCEPTION]:[TranscoderDdiFuncCtrlDisable()]:[Invalid current transcoder.]",
       [] { TranscoderDdiFuncCtrlDisable(); }},
      {"[EXCEPTION]:[TranscoderEnable()]:[Invalid current transcoder.]", [] { TranscoderEnable(); }},
      {"[EXCEPTION]:[TranscoderDisable()]:[Invalid current transcoder.]", [] { TranscoderDisable(); }},
  };
  // 4 is the first index past the EDP transcoder, and 0xFFFFFFFF would read as -1 if it were taken
  // as signed.
  for (uint32_t transcoder : {4u, 0xFFFFFFFFu}) {
    for (const BadTranscoderCase& c : cases) {
      SCOPED_TRACE(c.line);
      PipelinePlatform bench;
      CurrentTranscoder = transcoder;
      c.operation();
      EXPECT_EQ(bench.AccessCount(), 0u);
      EXPECT_EQ(bench.CountLogged(c.line), 1u);
    }
  }
}

TEST(Transcoder, MissingRecordsWriteNothing) {
  PipelinePlatform bench;
  DISPLAY_TIMING timing = {};
  TranscoderClockSelect(nullptr);
  TranscoderSetTimings(nullptr, 0, &timing);
  DISPLAY_DEVICE display = {};
  // The same operation again with its other record missing, which makes five refusals out of four
  // operations.
  TranscoderSetTimings(&display, 0, nullptr);
  TranscoderProgramSyncPolarity(nullptr);
  TranscoderDdiFuncCtrlEnable(nullptr, 0, 0, 4);
  EXPECT_EQ(bench.AccessCount(), 0u);
  EXPECT_EQ(bench.CountLogged("[Invalid parameter.]"), 5u);
}

}  // namespace
