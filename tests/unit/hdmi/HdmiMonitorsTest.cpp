// Real monitors on the HDMI connector of DDI B: each HDMI and DVI EDID of
// tests/fixtures/edid is detected as a boot detects it (the HDMI record
// first, the DVI record when the HDMI one is refused), gets the native timing
// the mode table chooses under the connector's limit, is lit, and its
// receiver takes the signal.
#include "base/MemoryAllocation.h"
#include "driver/VbtManager.h"
#include "unit/hdmi/HdmiBench.h"

namespace hdmi_test {
namespace {

struct Mode {
  uint32_t width, height, pixelClockKhz;
  bool interlaced = false;
  bool operator==(const Mode&) const = default;
};

struct MonitorCase {
  const char* file;
  sim::MonitorKind kind;
  DISPLAY_TYPE detectedAs;
  // By the connector's HDMI data rate code: 0 (594 MHz), 1 (297 MHz), 2
  // (165 MHz). A DVI display is held to 165 MHz whatever the code.
  Mode modes[3];
  // The HDMI Forum block asks for scrambling at every rate (hdmi-04: 600 MHz
  // maximum; hdmi-07's block gives 0 and no scrambling at 340 MHz and below).
  bool scrambled;
};

// Expected modes worked out from the EDID bytes: the first of the base
// block's four descriptors with a pixel clock within the limit; when none
// fits, the best fit over the established timings (the first of 1280x1024@75,
// 1024x768@75, 1024x768@60, 800x600@60, 640x480@60 the EDID names, below the
// limit) and then the standard timings in EDID order (a later one larger in
// either dimension replaces it, if the internal table has it and it runs
// below the limit), driven with the internal table's 60 Hz descriptor.
//   hdmi-04 above 594 MHz: established 1280x1024@75 (135 MHz); of its standard
//     timings only 1280x1024@60 is in the table, not larger: 1280x1024@60,
//     108 MHz.
//   hdmi-07 at 165 MHz: established 1024x768@60; standard 1280x1024@60 (108
//     MHz) then 1600x1200@60 (162 MHz < 165 MHz): 1600x1200, 162 MHz.
//   dvi-43 (no descriptor with a clock): established 1024x768@75, standard
//     1280x1024@60: 1280x1024, 108 MHz.
//   hdmi-15's first descriptor is 1920x540 interlaced: 1920x1080i, 74.25 MHz.
const MonitorCase kMonitors[] = {
    {"hdmi-01-DEL40BB-8926D6.bin",
     sim::MonitorKind::Hdmi,
     DisplayTypeHdmi,
     {{1920, 1080, 148500}, {1920, 1080, 148500}, {1920, 1080, 148500}},
     false},
    {"hdmi-04-SAM1017-CE43DB.bin",
     sim::MonitorKind::Hdmi,
     DisplayTypeHdmi,
     {{3840, 2160, 594000}, {1280, 1024, 108000}, {1280, 1024, 108000}},
     true},
    {"hdmi-07-HPN3559-AC5125.bin",
     sim::MonitorKind::Hdmi,
     DisplayTypeHdmi,
     {{2560, 1440, 241500}, {2560, 1440, 241500}, {1600, 1200, 162000}},
     false},
    {"hdmi-15-VES3700-08E89D.bin",
     sim::MonitorKind::Hdmi,
     DisplayTypeHdmi,
     {{1920, 1080, 74250, true}, {1920, 1080, 74250, true}, {1920, 1080, 74250, true}},
     false},
    {"hdmi-21-GSM75F2-7E4E42.bin",
     sim::MonitorKind::Hdmi,
     DisplayTypeHdmi,
     {{1920, 1080, 138500}, {1920, 1080, 138500}, {1920, 1080, 138500}},
     false},
    {"dvi-39-LEN1152-E0A8A1.bin",
     sim::MonitorKind::Dvi,
     DisplayTypeDvi,
     {{1440, 900, 106500}, {1440, 900, 106500}, {1440, 900, 106500}},
     false},
    {"dvi-43-WDE3701-0CFD79.bin",
     sim::MonitorKind::Dvi,
     DisplayTypeDvi,
     {{1280, 1024, 108000}, {1280, 1024, 108000}, {1280, 1024, 108000}},
     false},
};

TEST(HdmiRealMonitors, EachIsLitAtTheBestModeTheConnectorAllows) {
  for (const MonitorCase& c : kMonitors) {
    for (uint8_t dataRate = 0; dataRate < 3; dataRate++) {
      SCOPED_TRACE(std::string(c.file) + ", HDMI data rate code " + std::to_string(dataRate));
      sim::MonitorConfig monitor = HdmiMonitor('B', EdidFixture(c.file));
      monitor.kind = c.kind;
      monitor.edidSource = c.file;
      HdmiBench bench({.simulationMode = 0, .monitors = {monitor}});
      bench.SetLive(1, true);
      // The mode table adds the platform VBT's modes.
      ASSERT_NE(bench.platform.policy(), nullptr);
      ASSERT_EQ(InitializeVbtFromAddress(reinterpret_cast<UINT64>(bench.platform.policy()->VbtBytes()),
                                         static_cast<UINT32>(bench.platform.policy()->VbtByteCount())),
                EFI_SUCCESS);

      // Enumeration offers the connector as HDMI, then as DVI.
      HdmiDisplay hdmi(DisplayTypeHdmi, DdiTypeB);
      HdmiDisplay dvi(DisplayTypeDvi, DdiTypeB);
      hdmi.efp.HdmiMaxDataRate = dataRate;
      dvi.efp.HdmiMaxDataRate = dataRate;
      HdmiDisplay& display = HdmiDetectDisplayDevice(&hdmi) == EFI_SUCCESS ? hdmi : dvi;
      if (&display == &dvi) {
        ASSERT_EQ(HdmiDetectDisplayDevice(&dvi), EFI_SUCCESS);
      }
      EXPECT_EQ(display.device.DisplayType, c.detectedAs);

      GFX_CHILD_INFO child{};
      child.DisplayDevice[0] = &display.device;
      ASSERT_EQ(BuildSupportedModesTable(&child), EFI_SUCCESS);
      ASSERT_GE(child.NumberOfModes, 1u);
      const SUPPORTED_MODE native = child.SupportedModes[0];
      FreePool(child.SupportedModes);
      const DISPLAY_TIMING& timing = display.device.Timing;
      const Mode expected = c.modes[dataRate];
      EXPECT_EQ((Mode{native.HActive, native.VActive, timing.PixelClock, timing.Interlaced != 0}), expected);

      bench.PrepareModeSet(display, native.HActive, native.VActive);
      ASSERT_EQ(bench.Enable(display), EFI_SUCCESS);
      const sim::HdmiSignal signal = bench.sink().Signal();
      EXPECT_EQ((Mode{signal.hActive, signal.vActive, signal.pixelClockKhz, signal.interlaced}), expected);
      EXPECT_EQ(signal.mode, c.detectedAs == DisplayTypeDvi ? "DVI" : "HDMI");
      EXPECT_EQ(signal.scrambling, c.scrambled);
      EXPECT_EQ(signal.bitClockRatio40, expected.pixelClockKhz > 340000);
      const sim::HdmiSinkVerdict verdict = bench.sink().Evaluate();
      EXPECT_TRUE(verdict.picture) << (verdict.problems.empty() ? "" : verdict.problems.front());
      EXPECT_EQ(verdict.aviInfoFrame.has_value(), c.detectedAs == DisplayTypeHdmi);
      EXPECT_TRUE(bench.machine().Faults().Empty());
    }
  }
}

}  // namespace
}  // namespace hdmi_test
