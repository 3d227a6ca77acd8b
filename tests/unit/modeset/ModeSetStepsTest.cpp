// The mode set's steps one by one on a strict machine: the combo PHY lane
// power-down, the scratch pad bytes, the frame-buffer clear at its limits,
// and the start-up check that no display is recorded before the engine runs.
#include <gtest/gtest.h>

#include "gal/core/GalBase.h"
#include "gal/core/GalInit.h"
#include "unit/modeset/ModeSetBench.h"

namespace {

using namespace modeset_test;

constexpr uint32_t kClDw10A = 0x162028;
constexpr uint32_t kClDw10B = 0x6C028;

TEST(ModeSetSteps, LanesOfTheLinkArePoweredUpFromTheBottomOrTheTop) {
  struct Case {
    UINT32 ddi, lanes, reversal;
    uint32_t offset;
    uint32_t mask;  // bits 7:4 afterwards
  } cases[] = {
      {DdiTypeA, 1, 0, kClDw10A, 0xE}, {DdiTypeA, 1, 1, kClDw10A, 0x7}, {DdiTypeB, 2, 0, kClDw10B, 0xC},
      {DdiTypeB, 2, 1, kClDw10B, 0x3}, {DdiTypeA, 4, 1, kClDw10A, 0x0}, {DdiTypeB, 4, 0, kClDw10B, 0x0},
  };
  ModeSetBench bench;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ddi) + ": " + std::to_string(c.lanes) + " lanes, reversal " +
                 std::to_string(c.reversal));
    // The other fields of the register are kept.
    bench.regs().Poke(c.offset, 0xFFFFFFFF);
    bench.Restart();
    GalPowerUpDdiLanes(c.ddi, c.lanes, c.reversal);
    EXPECT_EQ(bench.Peek(c.offset), 0xFFFFFF0Fu | c.mask << 4);
    EXPECT_EQ(bench.WriteCount(), 1u);
    EXPECT_EQ(bench.events().Count({c.offset == kClDw10A ? "combo PHY A" : "combo PHY B", "lane power-down mask"}), 1u);
  }
  // A lane count the PHY has no mask for powers every lane up.
  bench.regs().Poke(kClDw10B, 0xF0);
  GalPowerUpDdiLanes(DdiTypeB, 3, 0);
  EXPECT_TRUE(bench.Logged("[ERROR]:[GalPowerUpDdiLanes()]:[Invalid Lane Count]\n"));
  EXPECT_EQ(bench.Peek(kClDw10B), 0u);
  // DDIs without a combo PHY lane mask are left alone.
  bench.Restart();
  for (UINT32 ddi : {UINT32{DdiTypeC}, UINT32{DdiTypeMipiA}}) {
    GalPowerUpDdiLanes(ddi, 4, 0);
  }
  EXPECT_EQ(bench.CountLogged("[ERROR]:[GalPowerUpDdiLanes()]:[Invalid DDI Type]\n"), 2u);
  EXPECT_EQ(bench.WriteCount(), 0u);
  EXPECT_TRUE(bench.machine().Faults().Empty());
}

TEST(ModeSetSteps, ScratchPadGetsTheSlotBitInThePlanesByte) {
  struct Case {
    bool panel;
    UINT64 efpIndex;
    UINT32 plane;
    uint32_t bits;  // ORed in; 0: nothing written
    const char* exception;
  } cases[] = {
      {true, 0, 0, 0x08, nullptr},           {false, 0, 1, 0x0400, nullptr},    {false, 1, 2, 0x400000, nullptr},
      {false, 2, 0, 0x20, nullptr},          {false, 3, 1, 0x1000, nullptr},    {true, 3, 2, 0x080000, nullptr},
      {false, 4, 0, 0, "Invalid EFP type."}, {true, 0, 3, 0, "Invalid plane."},
  };
  ModeSetBench bench;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.efpIndex) + " on plane " + std::to_string(c.plane));
    auto display = c.panel ? Panel() : HdmiMonitor(c.efpIndex);
    static_cast<GFX_RESOURCES*>(display->PrivateData)->Plane = c.plane;
    bench.regs().Poke(kScratchPad, 0x01000000);  // bits above the pipes' bytes stay
    bench.Restart();
    GalSetupScratchPadRegisters(display.get());
    EXPECT_EQ(bench.Peek(kScratchPad), 0x01000000u | c.bits);
    if (c.exception != nullptr) {
      EXPECT_TRUE(bench.Logged(std::string("[EXCEPTION]:[GalSetupScratchPadRegisters()]:[") + c.exception + "]\n"));
      EXPECT_EQ(bench.WriteCount(), 0u);
    }
  }
}

TEST(ModeSetSteps, TheClearStopsAtTheEndOfStolenMemory) {
  ModeSetBench bench;
  ASSERT_EQ(DsmSize, 64u);
  const size_t stolen = 4u << 20;
  DsmSize = 4;
  std::memset(bench.FrameBuffer(), 0xA5, stolen + 4096);
  const MODE_SET_CONFIG mode = Mode(1920, 1080);  // 0x7E9000 bytes: more than 4 MB
  ClearVideoMemory(&mode);
  EXPECT_TRUE(std::all_of(bench.FrameBuffer(), bench.FrameBuffer() + stolen, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(bench.FrameBuffer() + stolen, bench.FrameBuffer() + stolen + 4096,
                          [](uint8_t b) { return b == 0xA5; }));
  EXPECT_TRUE(bench.Logged("[INFO]:[ClearVideoMemory()]:[Video Memory size is 0x7e9000]\n"));
  EXPECT_TRUE(bench.Logged(
      "[ERROR]:[ClearVideoMemory()]:[Video memory of 0x7e9000 bytes exceeds the stolen memory of 4 MB]\n"));

  // A row that is not a multiple of 64 bytes is cleared with its padding:
  // 801 x 4 = 3204 bytes, padded to 3264.
  DsmSize = 64;
  std::memset(bench.FrameBuffer(), 0xA5, 3264 * 3 + 64);
  const MODE_SET_CONFIG odd = Mode(801, 3);
  ClearVideoMemory(&odd);
  EXPECT_TRUE(std::all_of(bench.FrameBuffer(), bench.FrameBuffer() + 3264 * 3, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(bench.FrameBuffer()[3264 * 3], 0xA5);

  // Without a frame buffer nothing is written.
  GfxFrameBufferBase = 0;
  ClearVideoMemory(&mode);
  EXPECT_TRUE(bench.Logged("[ERROR]:[ClearVideoMemory()]:[No frame buffer]\n"));
}

TEST(ModeSetSteps, StartUpRefusesADisplayRecordedBeforeIt) {
  ModeSetBench bench({}, /*startEngine=*/false);
  auto panel = Panel();
  mCurrentActiveDisplays[1] = panel.get();
  EXPECT_EQ(InitializeGal(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(
      bench.Logged("[EXCEPTION]:[InitializeGal()]:[Display slot 1 is active before the engine is initialised]\n"));
  EXPECT_FALSE(bench.Logged("Display slot 0"));
  mCurrentActiveDisplays[1] = nullptr;
}

}  // namespace
