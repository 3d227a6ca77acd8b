// The mode set on a strict machine: which displays stay, go off or come on,
// the full and the quick path, the CD clock, the frame-buffer clear, the
// resources, the scratch pad, the plane set-up and the order of what every
// block does, with stand-in encoders that light displays through the
// driver's own block operations.
#include <gtest/gtest.h>

#include "gal/clock/CdClock.h"
#include "gal/power/PowerWell.h"
#include "unit/modeset/ModeSetBench.h"

namespace {

using namespace modeset_test;

constexpr uint32_t k1080pBytes = 7680 * 1080;  // 0x7E9000: rows of 7680 bytes

std::vector<uint32_t> ResourcesOf(DISPLAY_DEVICE* display) {
  const GFX_RESOURCES& r = *static_cast<GFX_RESOURCES*>(display->PrivateData);
  return {r.Pipe, r.Pll, r.Plane, r.Transcoder};
}
const std::vector<uint32_t> kNoResources = {3, 9, 3, 6};

// True when every byte of [from, to) of the frame buffer is `value`.
bool FrameBufferIs(ModeSetBench& bench, size_t from, size_t to, uint8_t value) {
  return std::all_of(bench.FrameBuffer() + from, bench.FrameBuffer() + to, [&](uint8_t b) { return b == value; });
}

// A panel on pipe A and an HDMI monitor (EFP 2, slot bit 0x40) on pipe C,
// lit at 1920 x 1080.
struct LitPair {
  explicit LitPair(ModeSetBench& bench) : bench(bench), pair(bench.Child(panel.get(), hdmi.get())) {
    EXPECT_EQ(GalSetMode(&pair, &mode), EFI_SUCCESS);
    bench.Restart();
  }
  ModeSetBench& bench;
  std::unique_ptr<TestDisplay> panel = Panel();
  std::unique_ptr<TestDisplay> hdmi = HdmiMonitor(1);
  GFX_CHILD_INFO& pair;
  MODE_SET_CONFIG mode = Mode(1920, 1080);
};

TEST(ModeSet, DualChildLightsThePanelOnPipeAAndTheMonitorOnPipeC) {
  ModeSetBench bench;
  auto panel = Panel();
  auto hdmi = HdmiMonitor(1);
  GFX_CHILD_INFO& pair = bench.Child(panel.get(), hdmi.get());
  std::memset(bench.FrameBuffer(), 0xA5, k1080pBytes + 4096);
  const MODE_SET_CONFIG mode = Mode(1920, 1080);

  ASSERT_EQ(GalSetMode(&pair, &mode), EFI_SUCCESS);
  EXPECT_TRUE(bench.machine().Faults().Empty());
  // Pipe, PLL, plane, transcoder: the panel on A through the eDP transcoder
  // of DDI A and DPLL0, the monitor in slot 1 on C and the next free PLL.
  EXPECT_EQ(ResourcesOf(panel.get()), (std::vector<uint32_t>{0, 1, 0, 3}));
  EXPECT_EQ(ResourcesOf(hdmi.get()), (std::vector<uint32_t>{2, 2, 2, 2}));
  EXPECT_EQ(bench.Peek(kScratchPad), 0x400008u) << "0x08 for plane 1A, EFP 2's bit for plane 1C";
  EXPECT_EQ(mCurrentActiveDisplays[0], panel.get());
  EXPECT_EQ(mCurrentActiveDisplays[1], hdmi.get());
  EXPECT_EQ(mCurrentMode.HActive, 1920u);
  EXPECT_EQ(mCurrentMode.VActive, 1080u);
  EXPECT_EQ(mCurrentMode.BitsPerPixel, 32u);
  for (unsigned plane : {0u, 2u}) {
    EXPECT_EQ(bench.Peek(PlaneStride(plane)), 120u) << "7680 bytes per row";
    EXPECT_EQ(bench.Peek(PlaneControl(plane)) & 0x8F800003, 0x84000000u) << "on, 32-bit XRGB, not rotated";
    EXPECT_EQ(bench.Peek(LineTime(plane)), 119u) << "2200 pixels at 148.5 MHz in 1/8 us";
  }
  // The whole 1920 x 1080 frame buffer is cleared, nothing after it.
  EXPECT_TRUE(FrameBufferIs(bench, 0, k1080pBytes, 0));
  EXPECT_TRUE(FrameBufferIs(bench, k1080pBytes, k1080pBytes + 4096, 0xA5));

  // Slot 0 comes up whole before slot 1. Pipe C's power well is up before
  // the mode set writes plane 1C: its stride above was not dropped.
  EXPECT_TRUE(bench.InOrder({{"DPLL0", "locked"},
                             {"transcoder EDP", "enabled"},
                             {"DDI A", "enabled"},
                             {"plane 1A", "enabled"},
                             {"power well 4", "acknowledged"},
                             {"plane 1C", "armed"},
                             {"DPLL1", "locked"},
                             {"transcoder C", "enabled"},
                             {"DDI B", "enabled"},
                             {"plane 1C", "enabled"}}));
  EXPECT_EQ(PowerWellRefCount[4], 1u) << "the monitor's encoder holds pipe C's well, the mode set gave its use back";
  for (const char* line : {
           "[INFO]:[GalSetMode()]:[Mode set called for mode number: 1920x1080 with 4 bytes per pixel.]\n",
           "[INFO]:[GalSetMode()]:[IsDynamicCdClockSupportEnabled = 0]\n",
           "[INFO]:[GalSetMode()]:[Full set mode flag is set for display to activate: 1.]\n",
           "[INFO]:[GalSetMode()]:[Full set mode flag is set for display to activate: 2.]\n",
           "[INFO]:[ClearVideoMemory()]:[Video Memory size is 0x7e9000]\n",
           "[INFO]:[GalAllocateGfxResources()]:[Allocating Plane1A PipeA and TranscoderA.]\n",
           "[INFO]:[GalAllocateGfxResources()]:[Allocating TranscoderEdp for LFP display on DDI type A.]\n",
           "[INFO]:[GalAllocateGfxResources()]:[Allocating Plane1C PipeC and TranscoderC.]\n",
           "[INFO]:[GalAllocateGfxResources()]:[Calling PllSelect.]\n",
       }) {
    EXPECT_TRUE(bench.Logged(line)) << line;
  }
  EXPECT_EQ(bench.CountLogged("[ClearVideoMemory()]:[Starting clear memory from address 0x"), 1u) << "slot 0 only";
}

TEST(ModeSet, TheSameModeAgainWritesNoRegister) {
  ModeSetBench bench;
  LitPair lit(bench);
  std::memset(bench.FrameBuffer(), 0x3C, 4096);

  EXPECT_EQ(GalSetMode(&lit.pair, &lit.mode), EFI_SUCCESS);
  EXPECT_EQ(bench.WriteCount(), 0u);
  EXPECT_TRUE(StandInEncoders::calls.empty());
  EXPECT_TRUE(bench.events().All().empty());
  EXPECT_TRUE(FrameBufferIs(bench, 0, 4096, 0x3C)) << "the picture stays";
  EXPECT_EQ(mCurrentActiveDisplays[1], lit.hdmi.get());
}

TEST(ModeSet, QuickPathScalesTheNewSizeOntoTheRunningPanel) {
  ModeSetBench bench;
  auto panel = Panel();
  GFX_CHILD_INFO& alone = bench.Child(panel.get());
  MODE_SET_CONFIG full = Mode(1920, 1080);
  ASSERT_EQ(GalSetMode(&alone, &full), EFI_SUCCESS);
  bench.Restart();
  std::memset(bench.FrameBuffer(), 0xA5, k1080pBytes);

  MODE_SET_CONFIG small = Mode(1024, 768);
  ASSERT_EQ(GalSetMode(&alone, &small), EFI_SUCCESS);
  EXPECT_TRUE(bench.machine().Faults().Empty());
  EXPECT_TRUE(StandInEncoders::calls.empty()) << "no encoder, so no new link";
  for (const char* model : {"DPLL0", "DDI A", "transcoder EDP", "power controller"}) {
    EXPECT_EQ(bench.events().Count({model, ""}), 0u) << model;
  }
  EXPECT_TRUE(bench.InOrder({{"plane 1A", "disabled"}, {"plane 1A", "enabled"}, {"plane 1A", "armed"}}));
  EXPECT_EQ(bench.Peek(PipeSrc(0)), 0x03FF02FFu);
  EXPECT_EQ(bench.Peek(PlaneSize(0)), 0x02FF03FFu);
  EXPECT_EQ(bench.Peek(PlaneStride(0)), 64u) << "4096 bytes per row";
  EXPECT_EQ(bench.Peek(ScalerControl(0)) >> 31, 1u);
  EXPECT_EQ(bench.Peek(ScalerWindowSize(0)), 0x07800438u) << "the panel's whole 1920 x 1080";
  EXPECT_TRUE(bench.Logged("[INFO]:[EnableDisplayDevice()]:[QuickSetMode completed.]\n"));
  // Slot 0 was enabled again: the smaller frame buffer is cleared.
  EXPECT_TRUE(FrameBufferIs(bench, 0, 4096 * 768, 0));
  EXPECT_TRUE(FrameBufferIs(bench, 4096 * 768, k1080pBytes, 0xA5));
  EXPECT_EQ(mCurrentMode.HActive, 1024u);

  // Back at the panel's own size the scaler goes off again, while the plane
  // is off.
  bench.Restart();
  ASSERT_EQ(GalSetMode(&alone, &full), EFI_SUCCESS);
  EXPECT_TRUE(bench.InOrder({{"plane 1A", "disabled"}, {"scaler A", "disabled"}, {"plane 1A", "enabled"}}));
  EXPECT_EQ(bench.Peek(ScalerControl(0)), 0u);
  EXPECT_EQ(bench.Peek(ScalerWindowSize(0)), 0u);
  EXPECT_EQ(bench.Peek(PipeSrc(0)), 0x077F0437u);
  EXPECT_TRUE(StandInEncoders::calls.empty());
  EXPECT_TRUE(bench.machine().Faults().Empty());
}

TEST(ModeSet, DisplaysThatChangeGoOffBeforeAnyComesOnAndGiveTheirResourcesBack) {
  ModeSetBench bench;
  LitPair lit(bench);
  GFX_CHILD_INFO& monitorAlone = bench.Child(lit.hdmi.get());

  ASSERT_EQ(GalSetMode(&monitorAlone, &lit.mode), EFI_SUCCESS);
  EXPECT_TRUE(bench.machine().Faults().Empty());
  EXPECT_TRUE(bench.Logged("[INFO]:[GalSetMode()]:[Current active display: 1 and display to activate: 2.]\n"));
  EXPECT_TRUE(bench.Logged("[INFO]:[GalSetMode()]:[Current active display: 2 and display to activate: 0.]\n"));
  ASSERT_EQ(StandInEncoders::calls.size(), 3u);
  EXPECT_EQ(StandInEncoders::calls[0].entry, "Edp");
  EXPECT_FALSE(StandInEncoders::calls[0].enable);
  EXPECT_EQ(StandInEncoders::calls[1].entry, "Hdmi");
  EXPECT_FALSE(StandInEncoders::calls[1].enable);
  EXPECT_TRUE(StandInEncoders::calls[2].enable);
  EXPECT_TRUE(bench.InOrder({{"transcoder EDP", "disabled"},
                             {"DPLL0", "disabled"},
                             {"transcoder C", "disabled"},
                             {"power well 4", "released"},
                             {"DPLL0", "enabled"},
                             {"transcoder B", "enabled"}}));

  EXPECT_EQ(ResourcesOf(lit.panel.get()), kNoResources);
  EXPECT_EQ(ResourcesOf(lit.hdmi.get()), (std::vector<uint32_t>{1, 1, 1, 1})) << "slot 0: pipe B, the free DPLL0";
  EXPECT_EQ(bench.Peek(kScratchPad), 0x4000u) << "cleared by the disables, then EFP 2 on plane 1B";
  EXPECT_EQ(mCurrentActiveDisplays[0], lit.hdmi.get());
  EXPECT_EQ(mCurrentActiveDisplays[1], nullptr);
  EXPECT_EQ(PowerWellRefCount[4], 0u);
  EXPECT_EQ(bench.Peek(kPowerWells) & 0xC0, 0u) << "well 4 off";
}

TEST(ModeSet, WithoutConfigurationEverythingGoesOff) {
  ModeSetBench bench;
  LitPair lit(bench);

  ASSERT_EQ(GalSetMode(&lit.pair, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(bench.machine().Faults().Empty());
  EXPECT_EQ(StandInEncoders::Disables(), 2u);
  EXPECT_EQ(StandInEncoders::Enables(), 0u);
  EXPECT_EQ(mCurrentActiveDisplays[0], nullptr);
  EXPECT_EQ(mCurrentActiveDisplays[1], nullptr);
  EXPECT_EQ(mCurrentMode.HActive, 0u);
  EXPECT_EQ(mCurrentMode.VActive, 0u);
  EXPECT_EQ(mCurrentMode.BitsPerPixel, 32u);
  EXPECT_EQ(bench.Peek(kScratchPad), 0u);
  EXPECT_EQ(ResourcesOf(lit.panel.get()), kNoResources);
  EXPECT_EQ(ResourcesOf(lit.hdmi.get()), kNoResources);
  EXPECT_EQ(bench.Peek(0x46010) >> 31, 0u) << "DPLL0 off";
  EXPECT_EQ(bench.Peek(0x46014) >> 31, 0u) << "DPLL1 off";
  EXPECT_EQ(PowerWellRefCount[4], 0u);
  EXPECT_FALSE(bench.Logged("Mode set called"));
  // Nothing is lit, so nothing goes off either.
  bench.Restart();
  ASSERT_EQ(GalSetMode(&lit.pair, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(StandInEncoders::calls.empty());
}

TEST(ModeSet, AFusedOffPipeFailsOnlyItsDisplay) {
  struct Case {
    char fused;
    bool panel, monitor;
  } cases[] = {{'A', true, false}, {'B', false, true}, {'C', true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("pipe ") + c.fused);
    sim::EngineModelConfig engine;
    engine.fusedOffPipes = {c.fused};
    ModeSetBench bench(engine);
    auto panel = Panel();
    auto hdmi = HdmiMonitor(1);
    GFX_CHILD_INFO& child = !c.panel    ? bench.Child(hdmi.get())
                            : c.monitor ? bench.Child(panel.get(), hdmi.get())
                                        : bench.Child(panel.get());
    DISPLAY_DEVICE* failing = c.fused == 'A' ? panel.get() : hdmi.get();
    const MODE_SET_CONFIG mode = Mode(1920, 1080);

    for (int attempt = 0; attempt < 2; attempt++) {
      SCOPED_TRACE(attempt);
      EXPECT_EQ(GalSetMode(&child, &mode), EFI_DEVICE_ERROR);
      EXPECT_TRUE(bench.machine().Faults().Empty()) << "nothing reaches the fused pipe";
      EXPECT_TRUE(bench.Logged("[ERROR]:[GalAllocateGfxResources()]:[The assigned Pipe is not enabled on Platform]\n"));
      EXPECT_TRUE(bench.Logged("[ERROR]:[EnableDisplayDevice()]:[GalAllocateGfxResources() failed]\n"));
      EXPECT_TRUE(bench.Logged("[ERROR]:[GalSetMode()]:[EnableDisplayDevice() failed.]\n"));
      EXPECT_EQ(ResourcesOf(failing), kNoResources);
      for (const auto& call : StandInEncoders::calls) {
        EXPECT_NE(call.display, failing) << call.entry;
      }
      EXPECT_EQ(mCurrentActiveDisplays[failing == panel.get() ? 0 : 1], nullptr) << "its slot stays off";
      bench.Restart();
    }
    if (c.fused == 'C') {
      // The panel came up and stays: the second attempt tried the monitor only.
      EXPECT_EQ(mCurrentActiveDisplays[0], panel.get());
      EXPECT_EQ(bench.Peek(0x7F008) >> 31, 1u) << "the eDP transcoder runs";
    }
  }
}

TEST(ModeSet, PipeCWhosePowerWellStaysOffFailsItsDisplayBeforeAnyWrite) {
  sim::EngineModelConfig engine;
  engine.pairFaults["power_well_4"] = {sim::engine::AckFault::NeverAck};
  ModeSetBench bench(engine);
  auto panel = Panel();
  auto hdmi = HdmiMonitor(1);
  const MODE_SET_CONFIG mode = Mode(1920, 1080);

  EXPECT_EQ(GalSetMode(&bench.Child(panel.get(), hdmi.get()), &mode), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[HoldPipePower()]:[EnablePowerWell4() failed for pipe C.]\n"));
  EXPECT_TRUE(bench.machine().Faults().Empty()) << "nothing written to pipe C";
  EXPECT_EQ(ResourcesOf(hdmi.get()), kNoResources);
  EXPECT_EQ(mCurrentActiveDisplays[1], nullptr) << "its slot stays off";
  EXPECT_EQ(mCurrentActiveDisplays[0], panel.get());
  EXPECT_EQ(bench.Peek(kScratchPad), 0x08u) << "only the panel is recorded";
  EXPECT_EQ(StandInEncoders::Enables(), 1u);
}

TEST(ModeSet, AnEncoderFailureIsReportedAndTheDisplayIsRedoneByTheNextModeSet) {
  ModeSetBench bench;
  auto panel = Panel();
  auto hdmi = HdmiMonitor(1);
  GFX_CHILD_INFO& pair = bench.Child(panel.get(), hdmi.get());
  const MODE_SET_CONFIG mode = Mode(1920, 1080);

  // The encoder of this build is not there yet.
  mGalEncoderOperations.Hdmi = {HdmiEnableDisplayDevice, HdmiDisableDisplayDevice};
  EXPECT_EQ(GalSetMode(&pair, &mode), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[EnableDisplayDevice()]:[HdmiEnableDisplayDevice() failed]\n"));
  EXPECT_TRUE(bench.Logged("[ERROR]:[GalSetMode()]:[EnableDisplayDevice() failed.]\n"));
  EXPECT_EQ(bench.Peek(0x7F008) >> 31, 1u) << "the panel runs";
  EXPECT_EQ(PowerWellRefCount[4], 0u) << "the mode set's use of pipe C's well is back";
  EXPECT_TRUE(bench.machine().Faults().Empty());

  // The next mode set at the same size does not take the monitor as running:
  // it goes off (its disable undoes what the failed enable left) and comes
  // on in full; the panel stays.
  StandInEncoders::Install();
  bench.Restart();
  EXPECT_EQ(GalSetMode(&pair, &mode), EFI_SUCCESS);
  EXPECT_TRUE(
      bench.Logged("[INFO]:[GalSetMode()]:[Display 2 did not come up in the last mode set: switching it off.]\n"));
  ASSERT_EQ(StandInEncoders::calls.size(), 2u);
  EXPECT_FALSE(StandInEncoders::calls[0].enable);
  EXPECT_EQ(StandInEncoders::calls[0].display, hdmi.get());
  EXPECT_TRUE(StandInEncoders::calls[1].enable);
  EXPECT_EQ(StandInEncoders::calls[1].display, hdmi.get());
  EXPECT_EQ(bench.Peek(0x72008) >> 31, 1u) << "transcoder C runs";
  EXPECT_TRUE(bench.machine().Faults().Empty());
}

// Each display type reaches its encoder (DVI the HDMI one); a failing enable
// is logged with the encoder's name and reported as a device error.
TEST(ModeSet, EachDisplayTypeReachesItsEncoder) {
  struct Case {
    const char* name;
    std::unique_ptr<TestDisplay> display;
    const char* entry;
    const char* line;
  };
  auto dp = std::make_unique<TestDisplay>(DisplayTypeDp, DdiTypeB, 0);
  auto mipi = std::make_unique<TestDisplay>(DisplayTypeMipi, DdiTypeMipiA, 0);
  Case cases[] = {
      {"eDP", Panel(), "Edp", "[ERROR]:[EnableDisplayDevice()]:[EdpEnableDisplayDevice() failed]\n"},
      {"DP", std::move(dp), "Dp", "[ERROR]:[EnableDisplayDevice()]:[DpEnableDisplayDevice() failed]\n"},
      {"HDMI", HdmiMonitor(), "Hdmi", "[ERROR]:[EnableDisplayDevice()]:[HdmiEnableDisplayDevice() failed]\n"},
      {"DVI", tavix::test::Dvi(), "Hdmi", "[ERROR]:[EnableDisplayDevice()]:[HdmiEnableDisplayDevice() failed]\n"},
      {"MIPI", std::move(mipi), "MipiDsi", "[ERROR]:[EnableDisplayDevice()]:[MipiDsiEnableDisplayDevice() failed]\n"},
  };
  ModeSetBench bench;
  const MODE_SET_CONFIG mode = Mode(1024, 768);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.display->Timing = Timing1080p();
    StandInEncoders::Install();
    StandInEncoders::failing = c.entry;
    StandInEncoders::failStatus = EFI_UNSUPPORTED;
    bench.Restart();
    EXPECT_EQ(GalSetMode(&bench.Child(c.display.get()), &mode), EFI_DEVICE_ERROR);
    ASSERT_EQ(StandInEncoders::calls.size(), 1u);
    EXPECT_EQ(StandInEncoders::calls[0].entry, c.entry);
    EXPECT_EQ(StandInEncoders::calls[0].display, c.display.get());
    EXPECT_EQ(StandInEncoders::calls[0].width, 1024u);
    EXPECT_EQ(StandInEncoders::calls[0].height, 768u);
    EXPECT_TRUE(bench.Logged(c.line));
    // Switched off for the next case, through the same encoder.
    bench.Restart();
    EXPECT_EQ(GalSetMode(&bench.Child(c.display.get()), nullptr), EFI_SUCCESS);
    ASSERT_EQ(StandInEncoders::calls.size(), 1u);
    EXPECT_EQ(StandInEncoders::calls[0].entry, c.entry);
    EXPECT_FALSE(StandInEncoders::calls[0].enable);
  }
  StandInEncoders::failStatus = EFI_DEVICE_ERROR;

  // A display type outside the enumeration reaches no encoder and no
  // register.
  auto unknown = std::make_unique<TestDisplay>(DisplayTypeNone, DdiTypeB, 0);
  bench.Restart();
  EXPECT_EQ(EnableDisplayDevice(unknown.get(), &mode, TRUE, 0), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[EnableDisplayDevice()]:[Invalid display type.]\n"));
  EXPECT_EQ(bench.WriteCount(), 0u);
  // Its disable still clears the scratch pad and gives the resources back.
  bench.regs().Poke(kScratchPad, 0x08);
  EXPECT_EQ(DisableDisplayDevice(unknown.get()), EFI_SUCCESS);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[DisableDisplayDevice()]:[Invalid display type.]\n"));
  EXPECT_EQ(bench.Peek(kScratchPad), 0u);
  EXPECT_EQ(ResourcesOf(unknown.get()), kNoResources);
  // A display whose private data cannot hold resources has no bank to switch
  // off: its encoder is not asked.
  auto bare = HdmiMonitor();
  bare->PrivateDataSize = sizeof(GFX_RESOURCES) - 1;
  bench.regs().Poke(kScratchPad, 0x08);
  EXPECT_EQ(DisableDisplayDevice(bare.get()), EFI_SUCCESS);
  EXPECT_TRUE(bench.Logged("[ERROR]:[DisableDisplayDevice()]:[Display type 2 has no resources.]\n"));
  EXPECT_EQ(bench.Peek(kScratchPad), 0u);
  EXPECT_TRUE(StandInEncoders::calls.empty());
}

TEST(ModeSet, ALonePanelWithDynamicCdClockGetsItsOptimalClock) {
  ModeSetBench bench;
  auto panel = Panel();
  panel->lfp.IsDynamicCdClockSupportEnabled = 1;
  auto hdmi = HdmiMonitor(1);
  const MODE_SET_CONFIG mode = Mode(1920, 1080);

  // 148,500 kHz fits the lowest clock the 38.4 MHz reference makes: 307 MHz.
  ASSERT_EQ(GalSetMode(&bench.Child(panel.get()), &mode), EFI_SUCCESS);
  EXPECT_TRUE(bench.Logged("[INFO]:[GalSetMode()]:[IsDynamicCdClockSupportEnabled = 1]\n"));
  EXPECT_EQ(CurrentCdClock, 307u);
  EXPECT_EQ(bench.Peek(0x46000) & 0x7FF, 0x264u);
  // A quick change of the panel, which stays lit alone, keeps that clock.
  bench.Restart();
  const MODE_SET_CONFIG small = Mode(1024, 768);
  ASSERT_EQ(GalSetMode(&bench.Child(panel.get()), &small), EFI_SUCCESS);
  EXPECT_TRUE(bench.Logged("[INFO]:[EnableDisplayDevice()]:[QuickSetMode completed.]\n"));
  EXPECT_EQ(CurrentCdClock, 307u);
  EXPECT_EQ(bench.events().Count({"CDCLK_CTL", ""}), 0u);

  // Another display: the panel goes off before the clock goes back to its
  // maximum, and the monitor comes on after it.
  bench.Restart();
  ASSERT_EQ(GalSetMode(&bench.Child(hdmi.get()), &mode), EFI_SUCCESS);
  EXPECT_EQ(CurrentCdClock, 652u);
  EXPECT_TRUE(
      bench.InOrder({{"transcoder EDP", "disabled"}, {"CDCLK_CTL", "decimal 0x518"}, {"transcoder B", "enabled"}}));
  // So does a second display beside the panel.
  ASSERT_EQ(GalSetMode(&bench.Child(panel.get()), &mode), EFI_SUCCESS);
  EXPECT_EQ(CurrentCdClock, 307u);
  ASSERT_EQ(GalSetMode(&bench.Child(panel.get(), hdmi.get()), &mode), EFI_SUCCESS);
  EXPECT_EQ(CurrentCdClock, 652u);

  // Only 1 turns it on.
  panel->lfp.IsDynamicCdClockSupportEnabled = 2;
  ASSERT_EQ(GalSetMode(&bench.Child(panel.get()), &mode), EFI_SUCCESS);
  EXPECT_EQ(CurrentCdClock, 652u);
  EXPECT_TRUE(bench.machine().Faults().Empty());

  // A clock that cannot be set fails the mode set, which goes on.
  bench.Restart();
  MaxCdClock = 0;
  CurrentCdClock = 307;
  auto other = HdmiMonitor(0);
  EXPECT_EQ(GalSetMode(&bench.Child(other.get()), &mode), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[GalSetMode()]:[OptimizeCdClock() failed.]\n"));
  EXPECT_EQ(StandInEncoders::Enables(), 1u);
  EXPECT_EQ(mCurrentActiveDisplays[0], other.get());
}

TEST(ModeSet, AMonitorWithoutEdidIsLitAfreshEveryTime) {
  ModeSetBench bench;
  auto dvi = tavix::test::Dvi(0);
  dvi->Timing = Timing1080p();
  GFX_CHILD_INFO& child = bench.Child(dvi.get());
  const MODE_SET_CONFIG mode = Mode(1920, 1080);
  ASSERT_EQ(GalSetMode(&child, &mode), EFI_SUCCESS);
  bench.Restart();

  ASSERT_EQ(GalSetMode(&child, &mode), EFI_SUCCESS);
  EXPECT_TRUE(bench.Logged("[INFO]:[GalSetMode()]:[No EDID information for current display: 4 and not eDP.]\n"));
  ASSERT_EQ(StandInEncoders::calls.size(), 2u);
  EXPECT_FALSE(StandInEncoders::calls[0].enable);
  EXPECT_TRUE(StandInEncoders::calls[1].enable);
  EXPECT_FALSE(bench.Logged("Full set mode flag")) << "a full set without that line";
  EXPECT_TRUE(bench.machine().Faults().Empty());
}

// The hot-plug poll runs at TPL_CALLBACK and sets modes of its own: it cannot
// run while a mode set started below it is under way, however long that
// waits; what it missed comes as soon as the mode set is over.
struct PollProbe {
  sim::SimPlatform* platform = nullptr;
  std::vector<uint64_t> runsAtUs;
};
VOID EFIAPI RecordPoll(EFI_EVENT, VOID* context) {
  auto* probe = static_cast<PollProbe*>(context);
  probe->runsAtUs.push_back(probe->platform->NowUs());
}

TEST(ModeSet, TheHotPlugPollWaitsForTheModeSetToFinish) {
  ModeSetBench bench;
  EFI_BOOT_SERVICES* bs = bench.platform.firmware().BootServices();
  PollProbe probe{&bench.platform, {}};
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordPoll, &probe, &timer), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(timer, TimerPeriodic, 10000), EFI_SUCCESS);  // every millisecond
  auto panel = Panel();
  const MODE_SET_CONFIG mode = Mode(1920, 1080);

  const uint64_t start = bench.platform.NowUs();
  ASSERT_EQ(GalSetMode(&bench.Child(panel.get()), &mode), EFI_SUCCESS);
  ASSERT_GT(bench.platform.NowUs() - start, 10000u) << "the mode set waits for PLL lock and a vertical blank";
  ASSERT_EQ(probe.runsAtUs.size(), 1u);
  EXPECT_EQ(probe.runsAtUs[0], bench.platform.NowUs()) << "once, when the mode set has returned";
  EXPECT_EQ(bs->CloseEvent(timer), EFI_SUCCESS);
}

TEST(ModeSet, ArgumentsAreCheckedBeforeAnyRegister) {
  ModeSetBench bench;
  auto panel = Panel();
  const MODE_SET_CONFIG empty[] = {{0, 768, 60, 4}, {1024, 0, 60, 4}, {1024, 768, 60, 0}};
  for (const MODE_SET_CONFIG& mode : empty) {
    EXPECT_EQ(GalSetMode(&bench.Child(panel.get()), &mode), EFI_INVALID_PARAMETER);
  }
  const MODE_SET_CONFIG mode = Mode(1024, 768);
  EXPECT_EQ(GalSetMode(nullptr, &mode), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bench.Logged("[ERROR]:[GalSetMode()]:[GfxChildInfo is NULL]\n"));
  EXPECT_EQ(EnableDisplayDevice(nullptr, &mode, TRUE, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EnableDisplayDevice(panel.get(), nullptr, TRUE, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EnableDisplayDevice(panel.get(), &mode, TRUE, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GalAllocateGfxResources(panel.get(), 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DisableDisplayDevice(nullptr), EFI_INVALID_PARAMETER);
  panel->PrivateDataSize = sizeof(GFX_RESOURCES) - 1;
  EXPECT_EQ(EnableDisplayDevice(panel.get(), &mode, TRUE, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GalAllocateGfxResources(panel.get(), 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bench.trace().Entries().size(), 0u);
  EXPECT_TRUE(StandInEncoders::calls.empty());
}

}  // namespace
