// Plane stride, format, rotation, size, display buffer, enable and disable,
// and the pipe source size, against the pipeline models.
#include <gtest/gtest.h>

#include <functional>

#include "gal/core/GfxMmio.h"
#include "gal/pipeline/Pipe.h"
#include "gal/pipeline/Plane.h"
#include "unit/pipeline/PipelinePlatform.h"

namespace {

using namespace pipeline_test;

// Drives the plane operations one at a time against simulated registers and compares the exact
// writes, the logged lines, the hardware events and the time spent. A test seeds registers with
// Poke, selects its target through the globals CurrentPlane and CurrentPipe, calls the operation
// and then looks at what the bench recorded. Restart separates set-up from measurement: it empties
// the record while the register contents stay. Enable and disable also need a lit transcoder and
// an unmasked vertical blank, because they wait for one unless the bench runs in simulation mode.
MODE_SET_CONFIG Mode(uint32_t width, uint32_t height) { return {width, height, 60, 4}; }

// A mode's active size in the plane (height in the high half) and the pipe
// (width in the high half), and the plane stride for its rows in 64-byte
// units, rounded up.
struct ModeSizeCase {
  const char* name;
  uint32_t width, height, bytesPerPixel;
  // Stride is width times bytesPerPixel over 64, rounded up: 1366 * 4 = 5464 bytes is 85.4 units,
  // so 86. Sizes are stored minus one: 1920x1080 gives 1919 = 0x77F and 1079 = 0x437, and 1x1
  // gives 0.
  uint32_t stride, planeSize, pipeSource;
};
const ModeSizeCase kModeSizes[] = {
    {"1920x1080", 1920, 1080, 4, 120, 0x0437077F, 0x077F0437},
    {"1366x768RowRoundedUpTo5504Bytes", 1366, 768, 4, 86, 0x02FF0555, 0x055502FF},
    {"3840x2160", 3840, 2160, 4, 240, 0x086F0EFF, 0x0EFF086F},
    {"800x600", 800, 600, 4, 50, 0x0257031F, 0x031F0257},
    {"1x1", 1, 1, 4, 1, 0, 0},
    {"OneByteOverAUnit", 65, 1, 1, 2, 0x00000040, 0x00400000},
};

TEST(Plane, ModeSizesStrideAndSourceSizes) {
  unsigned bank = 0;
  for (const ModeSizeCase& c : kModeSizes) {
    SCOPED_TRACE(c.name);
    PipelinePlatform bench;
    CurrentPlane = bank;
    CurrentPipe = bank;
    // Nonzero seeds make both effects visible: the surface address has to come back unchanged and
    // the offset has to be cleared.
    bench.regs().Poke(PlaneSurf(bank), 0x00ABC000);
    bench.regs().Poke(PlaneOffset(bank), 0x00100010);
    MODE_SET_CONFIG mode = {c.width, c.height, 60, c.bytesPerPixel};
    PlaneSetDisplayMemStride(nullptr, &mode);
    // Stride and offset, then the surface address written back to arm them.
    EXPECT_EQ(
        bench.Writes(),
        (std::vector<Write>{{PlaneStride(bank), c.stride}, {PlaneOffset(bank), 0}, {PlaneSurf(bank), 0x00ABC000}}));
    EXPECT_FALSE(bench.models().PlaneUpdatePending(bank));
    bench.Restart();
    PlaneProgramSourceImageSize(c.width, c.height);
    PipeProgramSourceImageSize(c.width, c.height);
    EXPECT_EQ(bench.Writes(), (std::vector<Write>{{PlaneSize(bank), c.planeSize}, {PipeSrc(bank), c.pipeSource}}));
    bank = (bank + 1) % 3;
  }
}

TEST(Plane, PixelFormatIsOneWriteThatKeepsTheOtherFields) {
  // All ones shows which bits are cleared and all zeros which are set: bits 27:23 become 01000,
  // and the rest of the seed survives.
  for (auto [seed, expected] : {std::pair{0xFFFFFFFFu, 0xF47FFFFFu}, std::pair{0u, 0x04000000u}}) {
    PipelinePlatform bench;
    CurrentPlane = PLANE_1C;
    bench.regs().Poke(PlaneCtl(2), seed);
    PlaneSetPixelFormat(nullptr, nullptr);
    EXPECT_EQ(bench.Writes(), (std::vector<Write>{{PlaneCtl(2), expected}}));
  }
}

struct RotationCase {
  const char* name;
  DEVICE_CLASS deviceClass;
  bool privateData;
  uint8_t rotate;
  std::vector<Write> writes;
  bool exception;
};

TEST(Plane, RotationOnlyForAPanelThatAsksForIt) {
  const RotationCase cases[] = {
      {"PanelAsking", DeviceClassLfp, true, 1, {{PlaneCtl(1), 0xFFFFFFFE}}, false},
      {"PanelNotAsking", DeviceClassLfp, true, 0, {}, false},
      {"ExternalDisplay", DeviceClassEfp, true, 1, {}, false},
      {"PanelWithoutPrivateData", DeviceClassLfp, false, 1, {}, true},
  };
  for (const RotationCase& c : cases) {
    SCOPED_TRACE(c.name);
    PipelinePlatform bench;
    CurrentPlane = PLANE_1B;
    // The low two bits start as 01 and have to end as 10. Merely setting bit 1 would give
    // 0xFFFFFFFF, so the seed proves that the whole field is replaced.
    bench.regs().Poke(PlaneCtl(1), 0xFFFFFFFD);
    LFP_PRIVATE_DATA lfp = {};
    lfp.Enable180DegRotation = c.rotate;
    DISPLAY_DEVICE display = {};
    display.DeviceClass = c.deviceClass;
    display.PrivateData = c.privateData ? &lfp : nullptr;
    PlaneEnable180DegRotation(&display, nullptr);
    EXPECT_EQ(bench.Writes(), c.writes);
    EXPECT_EQ(bench.Logged("[EXCEPTION]:[PlaneEnable180DegRotation()]:[Invalid parameter.]"), c.exception);
  }
  PipelinePlatform bench;
  PlaneEnable180DegRotation(nullptr, nullptr);
  EXPECT_EQ(bench.AccessCount(), 0u);
}

// Fixed display-buffer split: 1A blocks 0-681, 1B 682-1363, 1C 1364-2047
// (end block in bits 26:16, start in 10:0; whatever else the register holds
// is kept).
struct BufferCase {
  unsigned plane;
  // End block shifted left by 16, combined with the start block: for 1B, 1363 = 0x553 and 682 =
  // 0x2AA give 0x055302AA.
  uint32_t value;
};
const BufferCase kBuffers[] = {{0, 0x02A90000}, {1, 0x055302AA}, {2, 0x07FF0554}};

TEST(Plane, DisplayBufferShares) {
  for (const BufferCase& c : kBuffers) {
    SCOPED_TRACE(c.plane);
    for (uint32_t seed : {0u, 0xFFFFFFFFu}) {
      PipelinePlatform bench;
      CurrentPlane = c.plane;
      bench.regs().Poke(PlaneBufCfg(c.plane), seed);
      // Taken from a read and not from the seed, so the expectation follows what the register
      // really holds outside the two 11-bit fields. 0xF800F800 is the complement of those fields.
      uint32_t kept = GfxMmioRead32(PlaneBufCfg(c.plane)) & 0xF800F800;
      bench.Restart();
      PlaneProgramDisplayBuffers();
      EXPECT_EQ(bench.Writes(), (std::vector<Write>{{PlaneBufCfg(c.plane), kept | c.value}}));
    }
  }
}

// Plane 1A on pipe A, fed by the EDP transcoder, its vertical blank unmasked.
struct PlaneBench : PipelinePlatform {
  explicit PlaneBench(uint8_t simulationMode = 0) : PipelinePlatform(simulationMode) {
    // The transcoder has to run, or no vertical blank would come to end the wait in PlaneEnable.
    LightTranscoder(3, 0, 0);
    regs().Poke(Imr(0), 0xFFFFFFFE);
    regs().Poke(PlaneBufCfg(0), 0x02A90000);
    regs().Poke(PlaneCtl(0), 0x04000000);
    regs().Poke(PlaneSurf(0), 0x00001000);
    CurrentPipe = PIPE_A;
    CurrentPlane = PLANE_1A;
    CurrentTranscoder = TranscoderEdp;
    Restart();
  }
};

// Level-0 watermark: enable, lines from bit 14, blocks from bit 0.
struct WatermarkCase {
  // wm0 combines bit 31, lines << 14 and blocks: 49 blocks and 3 lines give 0x80000000 + 0xC000 +
  // 0x31 = 0x8000C031. Zero blocks and lines still set the enable bit.
  uint32_t blocks, lines, wm0;
};
const WatermarkCase kWatermarks[] = {{17, 1, 0x80004011}, {49, 3, 0x8000C031}, {0, 0, 0x80000000}};

TEST(PlaneEnable, WatermarkGammaEnableArmAndWait) {
  for (const WatermarkCase& c : kWatermarks) {
    SCOPED_TRACE(c.wm0);
    PlaneBench bench;
    WmPlaneBlocks[0] = c.blocks;
    WmPlaneLines[0] = c.lines;
    PlaneEnable();
    std::vector<Write> writes = bench.Writes();
    // Stops the test here when writes are missing, because begin() + 5 below would run past the
    // end of a shorter vector.
    ASSERT_GE(writes.size(), 5u);
    // Watermark and colour setting go in before the enable bit. The surface address is then
    // written back unchanged, which arms the update, and the vertical-blank bit of the interrupt
    // identity is written last.
    EXPECT_EQ(std::vector<Write>(writes.begin(), writes.begin() + 5), (std::vector<Write>{{PlaneWm0(0), c.wm0},
                                                                                          {PlaneColor(0), 0x2000},
                                                                                          {PlaneCtl(0), 0x84000000},
                                                                                          {PlaneSurf(0), 0x00001000},
                                                                                          {Iir(0), 0x1}}));
    EXPECT_EQ(writes.size(), 5u);
    EXPECT_EQ(bench.ElapsedUs(), 16000u) << "the update is waited for at the vertical blank";
    EXPECT_FALSE(bench.models().PlaneUpdatePending(0));
    auto enabled = bench.events().Find({"plane 1A", "enabled"});
    ASSERT_TRUE(enabled);
    EXPECT_TRUE(bench.events().Find({"plane 1A", "armed"}, *enabled));
    EXPECT_TRUE(bench.Logged("[INFO]:[GetWatermarkBlocksAndLines()]:[Returning blocks value " +
                             std::to_string(c.blocks) + "]"));
    EXPECT_TRUE(
        bench.Logged("[INFO]:[GetWatermarkBlocksAndLines()]:[Returning lines value " + std::to_string(c.lines) + "]"));
  }
}

// Without the wait the interrupt identity is neither read nor written, yet the plane still ends up
// enabled with no update pending.
TEST(PlaneEnable, SimulationModeDoesNotReadTheInterruptIdentity) {
  PlaneBench bench(1);
  PlaneEnable();
  EXPECT_EQ(bench.trace().ReadCount(Iir(0)), 0u);
  EXPECT_EQ(bench.WritesTo(Iir(0)).size(), 0u);
  EXPECT_EQ(bench.Peek(PlaneCtl(0)), 0x84000000u);
  EXPECT_FALSE(bench.models().PlaneUpdatePending(0));
}

// The accesses of PlaneDisable after the vertical-blank wait, as the trace
// shows them: the sequencer's screen off, 100 us, the VGA display off, the
// watermark off.
std::vector<std::string> AfterTheWait(PipelinePlatform& bench) {
  std::vector<std::string> steps;
  bool waited = false;
  for (const sim::TraceEntry& e : bench.trace().Entries()) {
    // The first access to an interrupt identity marks the wait. Only pipes A and B are looked at,
    // so with a wait on another pipe the list would stay empty.
    if (e.offset == Iir(0) || e.offset == Iir(1)) {
      waited = true;
      continue;
    }
    // The wait polls with stalls of 1000 us, which are dropped, while the 100 us stall of the VGA
    // sequence (0x64) is kept.
    if (!waited || (e.kind == sim::AccessKind::Stall && e.value == 1000)) {
      continue;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s 0x%X 0x%llX", sim::AccessKindName(e.kind), e.offset,
                  static_cast<unsigned long long>(e.value));
    steps.push_back(text);
  }
  return steps;
}

TEST(PlaneDisable, OffArmWaitThenVgaOffAndWatermarkOff) {
  PipelinePlatform bench;
  bench.LightTranscoder(1, 1, 1);
  bench.regs().Poke(Imr(1), 0xFFFFFFFE);
  bench.regs().Poke(PlaneCtl(1), 0x84000000);
  bench.regs().Poke(PlaneSurf(1), 0x00002000);
  bench.regs().Poke(PlaneWm0(1), 0x80004011);
  bench.regs().Poke(PlaneBufCfg(1), 0x055302AA);
  CurrentPipe = PIPE_B;
  CurrentPlane = PLANE_1B;
  bench.Restart();
  PlaneDisable();
  std::vector<Write> writes = bench.Writes();
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0], (Write{PlaneCtl(1), 0x04000000}));
  EXPECT_EQ(writes[1], (Write{PlaneSurf(1), 0x00002000}));
  EXPECT_EQ(writes[2].offset, Iir(1));
  // 16000 us until the vertical blank, then 100 us inside the VGA sequence. There, sequencer index
  // 1 is chosen through port 0x3C4, its value is read from 0x3C5 and written back with bit 5 set,
  // which blanks the screen, and after the stall 0x41000 gets bit 31.
  EXPECT_EQ(bench.ElapsedUs(), 16000u + 100u);
  // Plane 1B turns the legacy VGA display off as well.
  EXPECT_EQ(AfterTheWait(bench), (std::vector<std::string>{"OUT 0x3C4 0x1", "IN 0x3C5 0x0", "OUT 0x3C5 0x20",
                                                           "STALL 0x0 0x64", "R 0x41000 0x0", "W 0x41000 0x80000000",
                                                           "R 0x71240 0x80004011", "W 0x71240 0x4011"}));
  EXPECT_EQ(bench.events().Count({"VGA", "display disabled"}), 1u);
  EXPECT_TRUE(bench.events().Before({"plane 1B", "disabled"}, {"VGA", "screen off"}));

  // A second plane's disable finds the VGA display off already.
  bench.regs().Poke(PlaneCtl(2), 0x84000000);
  // Only the plane changes: the pipe stays B, whose transcoder still runs and so still supplies a
  // vertical blank.
  CurrentPlane = PLANE_1C;
  bench.Restart();
  PlaneDisable();
  EXPECT_EQ(bench.Peek(kVgaControl), 0x80000000u);
  EXPECT_EQ(bench.events().Count({"VGA", ""}), 0u);
}

TEST(PlaneDisable, SimulationModeSkipsOnlyTheWait) {
  // No current plane is set here, so the test relies on plane 1A being the selected one on a new
  // bench.
  PipelinePlatform bench(1);
  bench.regs().Poke(PlaneCtl(0), 0x84000000);
  bench.regs().Poke(PlaneWm0(0), 0x80000011);
  PlaneDisable();
  EXPECT_EQ(bench.trace().ReadCount(Iir(0)), 0u);
  EXPECT_EQ(bench.Peek(PlaneCtl(0)), 0x04000000u);
  EXPECT_EQ(bench.Peek(kVgaControl), 0x80000000u);
  EXPECT_EQ(bench.Peek(PlaneWm0(0)), 0x11u);
  EXPECT_EQ(bench.ElapsedUs(), 100u);
}

struct BadPlaneCase {
  const char* line;
  std::function<void()> operation;
};

TEST(Plane, OutOfRangeCurrentPlaneWritesNothing) {
  // Static storage lets the lambdas below use these records without a capture.
  static MODE_SET_CONFIG mode = Mode(1920, 1080);
  static LFP_PRIVATE_DATA lfp = {};
  // Rotation is asked for, since a panel that does not ask would give the call nothing to do and
  // no reason to log.
  lfp.Enable180DegRotation = 1;
  static DISPLAY_DEVICE panel = {};
  panel.DeviceClass = DeviceClassLfp;
  panel.PrivateData = &lfp;
  const BadPlaneCase cases[] = {
      {"[EXCEPTION]:[PlaneSetDisplayMemStride()]:[Unknown current plane]",
       [] { PlaneSetDisplayMemStride(&panel, &mode); }},
      {"[EXCEPTION]:[PlaneSetPixelFormat()]:[Unknown current plane]", [] { PlaneSetPixelFormat(&panel, &mode); }},
      {"[EXCEPTION]:[PlaneEnable180DegRotation()]:[Invalid current plane.]",
       [] { PlaneEnable180DegRotation(&panel, &mode); }},
      {"[EXCEPTION]:[PlaneProgramSourceImageSize()]:[Unknown current plane]",
       [] { PlaneProgramSourceImageSize(1920, 1080); }},
      {"[EXCEPTION]:[PlaneProgramDisplayBuffers()]:[Invalid current plane.]", [] { PlaneProgramDisplayBuffers(); }},
      {"[EXCEPTION]:[PlaneEnable()]:[Invalid current plane.]", [] { PlaneEnable(); }},
      {"[EXCEPTION]:[PlaneDisable()]:[Invalid current plane.]", [] { PlaneDisable(); }},
      {"[EXCEPTION]:[PlaneWriteDisplaySurfaceBaseAddressReg()]:[Invalid current plane.]",
       [] { PlaneWriteDisplaySurfaceBaseAddressReg(); }},
  };
  // 3 is the first value past plane 1C, and 0x80000000 would be negative, and so pass an
  // upper-bound check, if it were taken as signed.
  for (uint32_t plane : {3u, 0x80000000u}) {
    for (const BadPlaneCase& c : cases) {
      SCOPED_TRACE(c.line);
      PipelinePlatform bench;
      CurrentPlane = plane;
      c.operation();
      EXPECT_EQ(bench.AccessCount(), 0u);
      EXPECT_EQ(bench.CountLogged(c.line), 1u);
    }
  }
  PipelinePlatform bench;
  // The mode is required here, while the display is not: the stride test passes a null display and
  // still gets its writes.
  PlaneSetDisplayMemStride(&panel, nullptr);
  EXPECT_EQ(bench.AccessCount(), 0u);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[PlaneSetDisplayMemStride()]:[Invalid parameter.]"));
}

}  // namespace
