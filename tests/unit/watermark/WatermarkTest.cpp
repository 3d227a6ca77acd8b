// Watermark arithmetic, the line-time register, and the watermark and display
// buffer rules of the machine.
#include <gtest/gtest.h>

#include <string>

#include "gal/clock/Watermark.h"
#include "gal/pipeline/CurrentBank.h"
#include "sim/machine/Fault.h"
#include "unit/engine/EnginePlatform.h"

namespace {

using engine_test::EnginePlatform;

constexpr uint32_t kLineTime[3] = {0x45270, 0x45274, 0x45278};
constexpr uint32_t kPlaneWm[3] = {0x70240, 0x71240, 0x72240};
constexpr uint32_t kPlaneBufCfg[3] = {0x7027C, 0x7127C, 0x7227C};

DISPLAY_TIMING Timing(uint32_t pixelClock, uint32_t hActive, uint32_t hBlank, uint32_t interlaced = 0) {
  DISPLAY_TIMING timing{};
  timing.PixelClock = pixelClock;
  timing.HActive = hActive;
  timing.HBlank = hBlank;
  timing.Interlaced = interlaced;
  return timing;
}

MODE_SET_CONFIG Mode(uint32_t hActive, uint32_t bytesPerPixel = 4) { return {hActive, 1080, 60, bytesPerPixel}; }

struct Result {
  uint32_t lineTime, blocks, lines;
  bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "{line time " << r.lineTime << ", blocks " << r.blocks << ", lines " << r.lines << "}";
}

Result Calculated() {
  Result result{GetWatermarkLineTime(), 0, 0};
  GetWatermarkBlocksAndLines(&result.blocks, &result.lines);
  return result;
}

// Each case worked by hand. T = ceil(HTotal x 8000 / R); Y = ceil(roundup64(
// HActive x Bpp) / 512) + 1; M1 = ceil(Bpp x R x L / 512000) + 1; M2 =
// ceil(R x L / (HTotal x 1000)) x Y; W = M2 unless Y > 682 and L is below the
// line time in whole µs; blocks W + 1, lines ceil(W / Y).
struct WatermarkCase {
  const char* name;
  uint32_t latencyWord;  // WmLatencySet1 as the power controller answered
  uint8_t simulationMode;
  DISPLAY_TIMING timing;
  MODE_SET_CONFIG mode;
  Result expected;
};

class WatermarkValues : public ::testing::TestWithParam<WatermarkCase> {};

TEST_P(WatermarkValues, MatchTheWorkedArithmetic) {
  const WatermarkCase& c = GetParam();
  EnginePlatform bench({}, c.simulationMode);
  WmLatencySet1 = c.latencyWord;
  CurrentPipe = PIPE_B;
  CurrentPlane = PLANE_1C;
  CalculateWatermarkValues(&c.timing, &c.mode);
  EXPECT_EQ(Calculated(), c.expected);
}

const WatermarkCase kWatermarks[] = {
    // 17,600,000 / 148,500 = 118.5 -> 119; Y = 7680 / 512 + 1 = 16; M2 = ceil(297,000 / 2,200,000) x 16 = 16.
    {"Fhd60Latency2", 0x02, 0, Timing(148500, 1920, 280), Mode(1920), {119, 17, 1}},
    // M2 = ceil(4,455,000 / 2,200,000) x 16 = 3 x 16 = 48.
    {"Fhd60Latency30", 0x1E, 0, Timing(148500, 1920, 280), Mode(1920), {119, 49, 3}},
    // Only byte 0 of the latency word counts; a zero byte stands for 2 µs.
    {"LatencyByteZero", 0x0A080402, 0, Timing(148500, 1920, 280), Mode(1920), {119, 17, 1}},
    {"NoLatency", 0x00000000, 0, Timing(148500, 1920, 280), Mode(1920), {119, 17, 1}},
    {"HighBytesIgnored", 0x0A08041E, 0, Timing(148500, 1920, 280), Mode(1920), {119, 49, 3}},
    // A simulated engine assumes 2 µs whatever the controller said.
    {"SimulationIgnoresLatency", 0x1E, 1, Timing(148500, 1920, 280), Mode(1920), {119, 17, 1}},
    // Interlaced: the pixel rate doubles, 74,250 kHz interlaced = 148,500 progressive.
    {"Interlaced", 0x02, 0, Timing(74250, 1920, 280, 0x80), Mode(1920), {119, 17, 1}},
    {"InterlacedLatency30", 0x1E, 0, Timing(74250, 1920, 280, 0x80), Mode(1920), {119, 49, 3}},
    // 5000 x 4 = 20,000 -> 20,032 bytes; Y = ceil(39.1) + 1 = 41. T = ceil(41,280,000 / 600,000) = 69.
    // M2 = ceil(1,200,000 / 5,160,000) x 41 = 41; with L = 30: ceil(3.49) x 41 = 164.
    {"Wide5000", 0x02, 0, Timing(600000, 5000, 160), Mode(5000), {69, 42, 1}},
    {"Wide5000Latency30", 0x1E, 0, Timing(600000, 5000, 160), Mode(5000), {69, 165, 4}},
    // 1366 x 4 = 5464 -> 5504 bytes: Y = ceil(10.75) + 1 = 12. T = ceil(12,640,000 / 72,300) = 175.
    // M2 = ceil(144,600 / 1,580,000) x 12 = 12.
    {"Hd1366", 0x02, 0, Timing(72300, 1366, 214), Mode(1366), {175, 13, 1}},
    // 87,168 x 4 = 348,672 bytes: Y = 681 + 1 = 682, one line still fits the
    // plane's share, so method 2 stays: ceil(6,000,000 / 88,168,000) x 682 =
    // 682. T = ceil(705,344,000 / 3,000,000) = 236.
    {"LineFillsTheBufferExactly", 0x02, 0, Timing(3000000, 87168, 1000), Mode(87168), {236, 683, 1}},
    // 90,000 x 4 = 360,000 bytes: Y = ceil(703.1) + 1 = 705 > 682, and the line
    // lasts 91,000,000 / 3,033,333 = 30 µs. L = 29 < 30: method 1,
    // ceil(4 x 3,033,333 x 29 / 512,000) + 1 = 688 + 1 = 689. T = ceil(240.00003) = 241.
    {"LineLongerThanTheBufferMethod1", 0x1D, 0, Timing(3033333, 90000, 1000), Mode(90000), {241, 690, 1}},
    // A line of 91,000,000 / 3,035,000 = 29.98 µs counts as 29 whole µs, so
    // L = 29 is not below it: method 2, ceil(88,015,000 / 91,000,000) x 705.
    // T = ceil(728,000,000 / 3,035,000) = ceil(239.87) = 240.
    {"LatencyEqualToTheWholeLineTime", 0x1D, 0, Timing(3035000, 90000, 1000), Mode(90000), {240, 706, 1}},
    // L = 30 is not below 30 µs: method 2, ceil(90,999,990 / 91,000,000) x 705 = 705.
    {"LineLongerThanTheBufferMethod2", 0x1E, 0, Timing(3033333, 90000, 1000), Mode(90000), {241, 706, 1}},
};
INSTANTIATE_TEST_SUITE_P(Cases, WatermarkValues, ::testing::ValuesIn(kWatermarks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Watermark, LatencyComesFromTheMailboxAtInit) {
  sim::EngineModelConfig config;
  config.powerController.latency[0] = 0x1E1E1E1E;
  EnginePlatform bench(config);
  ASSERT_TRUE(WatermarkInit());
  DISPLAY_TIMING timing = Timing(148500, 1920, 280);
  MODE_SET_CONFIG mode = Mode(1920);
  CalculateWatermarkValues(&timing, &mode);
  EXPECT_EQ(Calculated(), (Result{119, 49, 3}));
  EXPECT_TRUE(bench.Logged("[INFO]:[CalculateWatermarkValues()]:[The memory latency value from mailbox is: 0x1e]"));
  EXPECT_TRUE(bench.Logged("[INFO]:[CalculateWatermarkValues()]:[Watermark value as per method 1 is 36]"));
  EXPECT_TRUE(bench.Logged("[INFO]:[CalculateWatermarkValues()]:[Watermark value as per method 2 is 48]"));
}

// Each pipe and plane keeps its own values until its next calculation, and
// init forgets them all.
TEST(Watermark, ValuesBelongToTheirPipeAndPlane) {
  EnginePlatform bench;
  WmLatencySet1 = 2;
  DISPLAY_TIMING fhd = Timing(148500, 1920, 280);
  MODE_SET_CONFIG fhdMode = Mode(1920);
  DISPLAY_TIMING hd = Timing(72300, 1366, 214);
  MODE_SET_CONFIG hdMode = Mode(1366);
  CurrentPipe = PIPE_A;
  CurrentPlane = PLANE_1B;
  CalculateWatermarkValues(&fhd, &fhdMode);
  CurrentPipe = PIPE_C;
  CurrentPlane = PLANE_1A;
  CalculateWatermarkValues(&hd, &hdMode);
  const Result expected[3][3] = {
      // pipe A..C x plane 1A..1C
      {{119, 13, 1}, {119, 17, 1}, {119, 0, 0}},
      {{0, 13, 1}, {0, 17, 1}, {0, 0, 0}},
      {{175, 13, 1}, {175, 17, 1}, {175, 0, 0}},
  };
  for (uint32_t pipe = 0; pipe < 3; pipe++) {
    for (uint32_t plane = 0; plane < 3; plane++) {
      CurrentPipe = pipe;
      CurrentPlane = plane;
      EXPECT_EQ(Calculated(), expected[pipe][plane]) << "pipe " << pipe << " plane " << plane;
    }
  }
  WatermarkInit();
  CurrentPipe = PIPE_C;
  CurrentPlane = PLANE_1B;
  EXPECT_EQ(Calculated(), (Result{0, 0, 0}));
}

TEST(Watermark, AnInvalidPipeOrPlaneStoresNothingForIt) {
  EnginePlatform bench;
  DISPLAY_TIMING timing = Timing(148500, 1920, 280);
  MODE_SET_CONFIG mode = Mode(1920);
  CurrentPipe = 3;
  CurrentPlane = PLANE_1A;
  CalculateWatermarkValues(&timing, &mode);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[CalculateWatermarkValues()]:[Invalid pipe selected]"));
  CurrentPipe = PIPE_A;
  CurrentPlane = 3;
  CalculateWatermarkValues(&timing, &mode);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[CalculateWatermarkValues()]:[Invalid plane selected]"));
  UINT32 blocks = 1, lines = 1;
  GetWatermarkBlocksAndLines(&blocks, &lines);
  EXPECT_EQ(blocks, 0u);
  EXPECT_EQ(lines, 0u);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[GetWatermarkBlocksAndLines()]:[Invalid plane selected]"));
  CurrentPlane = PLANE_1A;
  EXPECT_EQ(Calculated(), (Result{119, 17, 1}));
  for (uint32_t pipe : {PIPE_B, PIPE_C}) {
    CurrentPipe = pipe;
    EXPECT_EQ(GetWatermarkLineTime(), 0u);
  }
  CurrentPipe = 3;
  EXPECT_EQ(GetWatermarkLineTime(), 0u);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[GetWatermarkLineTime()]:[Invalid pipe selected]"));
}

TEST(Watermark, ATimingThatWouldDivideByZeroStoresNothing) {
  EnginePlatform bench;
  DISPLAY_TIMING good = Timing(148500, 1920, 280);
  MODE_SET_CONFIG mode = Mode(1920);
  CalculateWatermarkValues(&good, &mode);
  DISPLAY_TIMING noClock = Timing(0, 1920, 280);
  DISPLAY_TIMING noLine = Timing(148500, 0, 0);
  CalculateWatermarkValues(&noClock, &mode);
  CalculateWatermarkValues(&noLine, &mode);
  CalculateWatermarkValues(NULL, &mode);
  CalculateWatermarkValues(&good, NULL);
  EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[CalculateWatermarkValues()]:[Invalid timing or mode.]"), 4u);
  EXPECT_EQ(Calculated(), (Result{119, 17, 1}));
}

TEST(PipeLineTime, GoesIntoBits8To0OfTheCurrentPipe) {
  for (uint32_t pipe = 0; pipe < 3; pipe++) {
    EnginePlatform bench;
    DISPLAY_TIMING timing = Timing(148500, 1920, 280);
    MODE_SET_CONFIG mode = Mode(1920);
    CurrentPipe = pipe;
    CalculateWatermarkValues(&timing, &mode);
    PipeProgramWatermarkValues();
    for (uint32_t other = 0; other < 3; other++) {
      EXPECT_EQ(bench.Peek(kLineTime[other]), other == pipe ? 119u : 0u) << pipe;
    }
    EXPECT_EQ(bench.trace().WriteCount(kLineTime[pipe]), 1u);
    EXPECT_TRUE(bench.Logged("[INFO]:[GetWatermarkLineTime()]:[Returning line time value 77]"));
    EXPECT_TRUE(bench.machine().Events().Find({std::string("pipe ") + char('A' + pipe) + " line time", "119"}));
  }
}

TEST(PipeLineTime, ALineLongerThanTheFieldHoldsIsProgrammedAsTheLongest) {
  EnginePlatform bench;
  // 4000 x 8000 / 25,000 = 1280 eighths of a µs: beyond the 9-bit field.
  DISPLAY_TIMING timing = Timing(25000, 3000, 1000);
  MODE_SET_CONFIG mode = Mode(3000);
  CalculateWatermarkValues(&timing, &mode);
  PipeProgramWatermarkValues();
  EXPECT_EQ(bench.Peek(kLineTime[0]), 0x1FFu);
}

TEST(PipeLineTime, AnInvalidPipeWritesNothing) {
  EnginePlatform bench;
  CurrentPipe = 3;
  PipeProgramWatermarkValues();
  EXPECT_EQ(bench.trace().WrittenOffsets().size(), 0u);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[GetWatermarkLineTime()]:[Invalid pipe selected]"));
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[PipeProgramWatermarkValues()]:[Invalid current pipe.]"));
}

// The machine's display buffer and watermark rules, through the register file.
std::string StrictError(EnginePlatform& bench, uint32_t offset, uint32_t value) {
  try {
    bench.regs().Write32(offset, value);
  } catch (const sim::StrictAccessError& error) {
    return error.what();
  }
  return "";
}

TEST(DisplayBufferModel, TheFixedSplitIsAcceptedAndOverlapsAreRefused) {
  EnginePlatform bench;
  EXPECT_EQ(StrictError(bench, kPlaneBufCfg[0], 0x02A90000), "");
  EXPECT_EQ(StrictError(bench, kPlaneBufCfg[1], 0x055302AA), "");
  EXPECT_EQ(StrictError(bench, kPlaneBufCfg[2], 0x07FF0554), "");
  EXPECT_TRUE(bench.machine().Events().Find({"plane 1B display buffer", "blocks 682-1363"}));
  std::string overlap = StrictError(bench, kPlaneBufCfg[2], 0x07FF0553);
  EXPECT_NE(overlap.find("PLANE_BUF_CFG[2] (0x7227C): display buffer allocation overlaps that of plane 1B"),
            std::string::npos)
      << overlap;
  std::string backwards = StrictError(bench, kPlaneBufCfg[0], 0x00000100);
  EXPECT_NE(backwards.find("display buffer allocation ends before it starts"), std::string::npos) << backwards;
}

TEST(WatermarkModel, AWatermarkMustFitThePlanesDisplayBuffer) {
  EnginePlatform bench;
  std::string unallocated = StrictError(bench, kPlaneWm[1], 0x80004011);
  EXPECT_NE(unallocated.find("PLANE_WM_0[1] (0x71240): watermark of 17 blocks enabled beyond the plane's display"),
            std::string::npos)
      << unallocated;
  bench.regs().Poke(kPlaneBufCfg[1], 0x055302AA);
  EXPECT_EQ(StrictError(bench, kPlaneWm[1], 0x80004000 | 682), "");
  EXPECT_TRUE(bench.machine().Events().Find({"plane 1B watermark", "enabled blocks 682 lines 1"}));
  EXPECT_NE(StrictError(bench, kPlaneWm[1], 0x80004000 | 683).find("beyond"), std::string::npos);
  EXPECT_EQ(StrictError(bench, kPlaneWm[1], 683), "") << "a disabled watermark is not checked";
}

}  // namespace
