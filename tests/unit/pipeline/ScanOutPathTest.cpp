// The pipeline operations in the order the encoders and the mode set call
// them, on a strict machine: the register state a monitor's picture is
// decoded from, and the order of the hardware's state changes.
#include <gtest/gtest.h>

#include <map>

#include "gal/pipeline/Pipe.h"
#include "gal/pipeline/Plane.h"
#include "gal/pipeline/Scaler.h"
#include "gal/pipeline/Transcoder.h"
#include "unit/pipeline/PipelinePlatform.h"

namespace {

using namespace pipeline_test;

// Runs whole display bring-ups, shut-downs and size changes through the plane, pipe, scaler and
// transcoder operations and checks the end result rather than single writes. Enable copies a
// Display's pipe and transcoder into the globals CurrentPipe, CurrentPlane and CurrentTranscoder,
// and the later calls, Disable's included, act on whatever these select. The tests look at the
// final registers through ExpectRegisters, at the sequence of hardware events through
// ExpectInOrder, and at the machine's fault list, which has to stay empty.
DISPLAY_TIMING Timing1080p(uint32_t hPolarity, uint32_t vPolarity) {
  DISPLAY_TIMING t = {};
  // In kHz: 2200 pixels by 1125 lines at 148500 kHz last 16666.7 us, and the 1080 active lines
  // take 16000 us of that, which is how long the plane enable waits in the DisplayPort test.
  t.PixelClock = 148500;
  t.HActive = 1920;
  t.HBlank = 280;
  t.HSyncOffset = 88;
  t.HSyncWidth = 44;
  t.VActive = 1080;
  t.VBlank = 45;
  t.VSyncOffset = 4;
  t.VSyncWidth = 5;
  // 2 asks for active high and 1 for active low sync.
  t.HSyncPolarity = hPolarity;
  t.VSyncPolarity = vPolarity;
  return t;
}

// What one display's enable uses.
struct Display {
  DISPLAY_DEVICE device = {};
  // The panel test points device.PrivateData at this member, so a Display set up that way has to
  // stay where it is: a copy would still point into the first one.
  LFP_PRIVATE_DATA lfp = {};
  DISPLAY_TIMING timing = {};
  MODE_SET_CONFIG mode = {1920, 1080, 60, 4};
  unsigned pipe = 0, transcoder = 0, ddi = 0;
  uint32_t bpc = 0x02;
  // 0 leaves the lane field of the DDI function untouched, as the HDMI test wants.
  uint32_t lanes = 0;
  bool scaler = true;
  bool msa = true;
};

// The mode set's plane set-up, then the encoder's pipe and transcoder steps
// and the plane enable, as DP, eDP and HDMI order them.
void Enable(PipelinePlatform& bench, Display& d) {
  // Set first, because the operations below take their target from these globals. The plane has
  // the same index as its pipe.
  CurrentPipe = d.pipe;
  CurrentPlane = d.pipe;
  CurrentTranscoder = d.transcoder;
  PlaneSetDisplayMemStride(&d.device, &d.mode);
  PlaneSetPixelFormat(&d.device, &d.mode);
  PlaneEnable180DegRotation(&d.device, &d.mode);
  WmPlaneBlocks[d.pipe] = 17;
  WmPlaneLines[d.pipe] = 1;
  PlaneProgramDisplayBuffers();
  PipeProgramMbusDboxCredits();
  // The port PLL maps its clock to the DDI.
  bench.regs().PokeBits(kDdiClocks, 0, DdiClockOff(d.ddi));
  TranscoderClockSelect(&d.device);
  PipeProgramSourceImageSize(d.mode.HActive, d.mode.VActive);
  PlaneProgramSourceImageSize(d.mode.HActive, d.mode.VActive);
  if (d.scaler) {
    PipeScalarEnable(&d.timing);
  }
  // Has to come before PlaneEnable, which waits for this interrupt's identity bit.
  UnmaskPipeVblankInterrupt();
  TranscoderSetTimings(&d.device, 0, &d.timing);
  TranscoderSetPanelColorDepth(d.bpc);
  PipeEnableDithering(0, d.bpc);
  TranscoderProgramSyncPolarity(&d.timing);
  if (d.msa) {
    TranscoderSetMsa(0, d.bpc);
  }
  TranscoderDdiFuncCtrlEnable(&d.device, 0, 0, d.lanes);
  // Timings, colour depth and DDI function are in place by now. The plane follows last, as its
  // update waits for a vertical blank that needs a running transcoder.
  TranscoderEnable();
  PlaneEnable();
}

void Disable() {
  // The plane goes first, while the transcoder still delivers the vertical blank it waits for, and
  // the clock goes last, once nothing uses it. The globals have to be those of the matching
  // Enable.
  PlaneDisable();
  TranscoderDisable();
  TranscoderDdiFuncCtrlDisable();
  PipeScalarDisable();
  TranscoderNoClockSelect();
}

// Every pattern occurs, in this order.
void ExpectInOrder(PipelinePlatform& bench, const std::vector<std::pair<std::string, std::string>>& order) {
  size_t from = 0;
  for (const auto& [model, event] : order) {
    std::optional<size_t> at = bench.events().Find({model, event}, from);
    ASSERT_TRUE(at) << model << ": " << event << " missing or out of order in\n" << bench.events().Describe();
    // Steps past the match, so one event cannot satisfy two patterns; unrelated events may lie in
    // between.
    from = *at + 1;
  }
}

void ExpectRegisters(PipelinePlatform& bench, const std::map<uint32_t, uint32_t>& expected) {
  for (const auto& [offset, value] : expected) {
    EXPECT_EQ(bench.Peek(offset), value) << bench.regs().NameOf(offset);
  }
}

Display DpOnDdiB() {
  Display d;
  d.device.DeviceClass = DeviceClassEfp;
  d.device.DisplayType = DisplayTypeDp;
  d.device.DdiType = DdiTypeB;
  d.timing = Timing1080p(2, 2);
  d.pipe = 1;
  d.transcoder = 1;
  d.ddi = 1;
  d.lanes = 4;
  return d;
}

TEST(ScanOutPath, DisplayPortOnPipeB) {
  PipelinePlatform bench;
  bench.SetPixelClock(148500);
  Display d = DpOnDdiB();
  Enable(bench, d);
  EXPECT_TRUE(bench.machine().Faults().Empty());
  // The DDI function 0x92030006 is made of enable bit 31, port 1 << 28, DisplayPort mode
  // 0x02000000, both syncs active high 0x30000 and lanes (4 - 1) << 1. The scaler window holds
  // 1920 and 1080 as they are, whereas the source sizes are stored minus one.
  ExpectRegisters(bench, {{ClkSel(1), 0x40000000}, {HTotal(1), 0x0897077F},   {HBlank(1), 0x0897077F},
                          {HSync(1), 0x080307D7},  {VTotal(1), 0x04640437},   {VBlank(1), 0x04640437},
                          {VSync(1), 0x0440043B},  {FuncCtl(1), 0x92030006},  {Msa(1), 0x21},
                          {Conf(1), 0x80000000},   {PipeSrc(1), 0x077F0437},  {PipeMisc(1), 0},
                          {MbusDbox(1), 0x4802},   {Imr(1), 0xFFFFFFFE},      {ScalerCtl(1), 0x80000000},
                          {WinPos(1), 0},          {WinSize(1), 0x07800438},  {PlaneCtl(1), 0x84000000},
                          {PlaneOffset(1), 0},     {PlaneStride(1), 120},     {PlaneSize(1), 0x0437077F},
                          {PlaneColor(1), 0x2000}, {PlaneWm0(1), 0x80004011}, {PlaneBufCfg(1), 0x055302AA}});
  ExpectInOrder(bench, {{"transcoder B", "clock from DDI B"},
                        {"scaler B", "enabled"},
                        {"pipe B", "vblank unmasked"},
                        {"transcoder B", "DDI function enabled"},
                        {"transcoder B", "enabled"},
                        {"plane 1B", "enabled"},
                        {"plane 1B", "armed"}});
  // The only time spent: the plane update waits for the first vertical
  // blank of the transcoder it just started.
  EXPECT_EQ(bench.ElapsedUs(), 16000u);
  EXPECT_FALSE(bench.models().PlaneUpdatePending(1));

  bench.Restart();
  Disable();
  EXPECT_TRUE(bench.machine().Faults().Empty());
  ExpectInOrder(bench, {{"plane 1B", "disabled"},
                        {"plane 1B", "armed"},
                        {"VGA", "display disabled"},
                        {"transcoder B", "disabled"},
                        {"transcoder B", "DDI function disabled"},
                        {"scaler B", "disabled"},
                        {"transcoder B", "no clock"}});
  // Of the DDI function, the enable and port bits 31:28 go and the rest stays: 0x92030006 becomes
  // 0x02030006.
  ExpectRegisters(bench, {{Conf(1), 0},
                          {FuncCtl(1), 0x02030006},
                          {ClkSel(1), 0},
                          {ScalerCtl(1), 0},
                          {WinSize(1), 0},
                          {PlaneCtl(1), 0x04000000},
                          {PlaneWm0(1), 0x00004011},
                          {kVgaControl, 0x80000000}});
  EXPECT_FALSE(bench.models().TranscoderStateOn(1));
}

TEST(ScanOutPath, RotatedPanelOnTheEdpTranscoder) {
  PipelinePlatform bench;
  Display d;
  d.device.DeviceClass = DeviceClassLfp;
  d.device.DisplayType = DisplayTypeEdp;
  d.device.DdiType = DdiTypeA;
  d.device.PrivateData = &d.lfp;
  d.lfp.Enable180DegRotation = 1;
  d.timing = Timing1080p(1, 1);
  d.pipe = 0;
  d.transcoder = 3;
  d.ddi = 0;
  d.lanes = 2;
  // This depth code turns on dithering (PipeMisc 0x50) and puts 2 in bits 22:20 of the DDI
  // function, hence 0x82200002 with two lanes and both syncs active low.
  d.bpc = 0x01;
  d.scaler = false;
  Enable(bench, d);
  EXPECT_TRUE(bench.machine().Faults().Empty());
  ExpectRegisters(bench, {{FuncCtl(3), 0x82200002},
                          {Msa(3), 0x01},
                          {Conf(3), 0x80000000},
                          {HTotal(3), 0x0897077F},
                          {PipeMisc(0), 0x50},
                          {PlaneCtl(0), 0x84000002},
                          {ScalerCtl(0), 0},
                          {ClkSel(0), 0}});
  EXPECT_EQ(bench.trace().WriteCount(ClkSel(0)), 0u) << "the EDP transcoder has no clock select";
  EXPECT_EQ(bench.models().PipeFeeder(0), 3u);
}

TEST(ScanOutPath, HdmiOnPipeC) {
  PipelinePlatform bench;
  Display d;
  d.device.DeviceClass = DeviceClassEfp;
  d.device.DisplayType = DisplayTypeHdmi;
  d.device.DdiType = DdiTypeC;
  d.timing = Timing1080p(2, 1);
  d.pipe = 2;
  d.transcoder = 2;
  d.ddi = 2;
  // HDMI carries no MSA, so the register has to stay 0.
  d.msa = false;
  Enable(bench, d);
  EXPECT_TRUE(bench.machine().Faults().Empty());
  ExpectRegisters(bench, {{ClkSel(2), 0x60000000},
                          {FuncCtl(2), 0xA0010000},
                          {Msa(2), 0},
                          {PipeSrc(2), 0x077F0437},
                          {WinSize(2), 0x07800438},
                          {PlaneCtl(2), 0x84000000},
                          {PlaneBufCfg(2), 0x07FF0554}});
  EXPECT_TRUE(bench.events().Before({"transcoder C", "enabled"}, {"plane 1C", "enabled"}));
}

// A new size on a running display: the plane is re-sized and the scaler fits
// it to the unchanged timing (window = the timing's active area), or is
// switched off when the sizes match.
struct QuickCase {
  uint32_t width, height;
  // The window is the timing's 1920 and 1080 (0x0780 and 0x0438), not the new size. It is 0, like
  // the scaler control, where no scaling is needed.
  uint32_t stride, pipeSource, planeSize, window, scaler;
};
const QuickCase kQuick[] = {
    {1024, 768, 64, 0x03FF02FF, 0x02FF03FF, 0x07800438, 0x80000000},
    {800, 600, 50, 0x031F0257, 0x0257031F, 0x07800438, 0x80000000},
    {1920, 1080, 120, 0x077F0437, 0x0437077F, 0, 0},
};

TEST(ScanOutPath, QuickModeChangeRescalesUnderARunningTranscoder) {
  for (const QuickCase& c : kQuick) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    PipelinePlatform bench;
    Display d = DpOnDdiB();
    Enable(bench, d);
    // From here on the record covers the size change alone, which the zero count of transcoder
    // events depends on.
    bench.Restart();
    MODE_SET_CONFIG mode = {c.width, c.height, 60, 4};
    PlaneSetDisplayMemStride(&d.device, &mode);
    PlaneSetPixelFormat(&d.device, &mode);
    // The plane is off while its size, the pipe source and the scaler change, and comes back with
    // PlaneEnable once they agree.
    PlaneDisable();
    PipeScalarSetWindowPosition();
    PipeProgramSourceImageSize(c.width, c.height);
    PlaneProgramSourceImageSize(c.width, c.height);
    if (c.width == d.timing.HActive && c.height == d.timing.VActive) {
      PipeScalarDisable();
    } else {
      PipeScalarEnable(&d.timing);
    }
    PlaneEnable();
    EXPECT_TRUE(bench.machine().Faults().Empty());
    ExpectRegisters(bench, {{PlaneStride(1), c.stride},
                            {PipeSrc(1), c.pipeSource},
                            {PlaneSize(1), c.planeSize},
                            {WinPos(1), 0},
                            {WinSize(1), c.window},
                            {ScalerCtl(1), c.scaler},
                            {PlaneCtl(1), 0x84000000},
                            {Conf(1), 0x80000000}});
    EXPECT_EQ(bench.events().Count({"transcoder B", ""}), 0u) << "the transcoder is not touched";
  }
}

}  // namespace
