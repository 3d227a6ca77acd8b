// The HDMI / DVI enable and disable sequences against the machine models and
// the monitor's receiver: order across blocks, the picture and the signal as
// the scan-out decodes them, what the sink accepts, scrambling and the TMDS
// bit clock ratio, the InfoFrame, pipe C's power well, each failing wait,
// lane reversal, a Type-C port and a second enable after a disable.
#include <cstring>

#include "gal/pipeline/Transcoder.h"

#include "unit/hdmi/HdmiBench.h"

namespace hdmi_test {
namespace {

using sim::scanout::PortMode;

// Fills the frame buffer with a pattern of the mode's rows (64-byte padded)
// and returns the colour of a pixel.
sim::scanout::Rgba PatternAt(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 3), static_cast<uint8_t>(x ^ y), 255};
}
void FillPattern(HdmiBench& bench, uint32_t width, uint32_t height) {
  const uint32_t stride = (width * 4 + 63) / 64 * 64;
  uint8_t* fb = bench.machine().FrameBuffer();
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      const sim::scanout::Rgba p = PatternAt(x, y);
      uint8_t* pixel = fb + static_cast<size_t>(y) * stride + 4 * x;
      pixel[0] = p.b;
      pixel[1] = p.g;
      pixel[2] = p.r;
      pixel[3] = 0;
    }
  }
}

std::vector<std::string> LinesOf(HdmiBench& bench, const std::string& function) {
  std::vector<std::string> lines;
  for (const std::string& line : bench.platform.LogLines()) {
    if (line.find("[" + function + "()]") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Each pattern's first event comes after the one before it.
void ExpectInOrder(HdmiBench& bench, const std::vector<sim::ModelEventLog::Pattern>& order) {
  size_t from = 0;
  for (const sim::ModelEventLog::Pattern& pattern : order) {
    std::optional<size_t> at = bench.events().Find(pattern, from);
    ASSERT_TRUE(at.has_value()) << pattern.model << ": " << pattern.event << " after event " << from << "\n"
                                << bench.events().Describe();
    from = *at + 1;
  }
}

size_t ScdcReadsOf(HdmiBench& bench, uint8_t offset) {
  size_t reads = 0;
  for (const sim::GmbusCommand& command : bench.platform.monitors().Gmbus().Commands()) {
    reads += command.address7 == 0x54 && command.read && ((command.command >> 8) & 0xFF) == offset ? 1 : 0;
  }
  return reads;
}

TEST(HdmiEnable, LightsDdiBAndTheMonitorShowsTheFrameBuffer) {
  HdmiBench bench({.monitors = {HdmiMonitor('B', MonitorEdid(Timing1080p()))}});
  HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
  FillPattern(bench, 1920, 1080);
  bench.regs().Poke(0x6C028, 0xF5);  // all four lanes of combo PHY B powered down
  bench.Restart();
  bench.DetectAndEnable(display);

  EXPECT_EQ(LinesOf(bench, "HdmiEnableDisplayDevice"),
            (std::vector<std::string>{
                "[INFO]:[HdmiEnableDisplayDevice()]:[HDMI Enable display sequence started for Port: Ddi-B]\n",
                "[INFO]:[HdmiEnableDisplayDevice()]:[HDMI Pll configuration is done]\n",
                "[INFO]:[HdmiEnableDisplayDevice()]:[HDMI transcoder clock is selected]\n",
                "[INFO]:[HdmiEnableDisplayDevice()]:[HDMI pipe scalar is enabled]\n",
                "[INFO]:[HdmiEnableDisplayDevice()]:[HDMI transcoder configuration is done.]\n",
                "[INFO]:[HdmiEnableDisplayDevice()]:[HDMI transcoder DDI function control is enabled.]\n",
                "[INFO]:[HdmiEnableDisplayDevice()]:[HDMI Sync polarity programming is done.]\n",
                "[INFO]:[HdmiEnableDisplayDevice()]:[HDMI transcoder is enabled.]\n",
                "[INFO]:[HdmiEnableDisplayDevice()]:[HDMI Plane is enabled]\n",
                "[INFO]:[HdmiEnableDisplayDevice()]:[HDMI AVI Info frame is programmed successfully.]\n",
                "[INFO]:[HdmiEnableDisplayDevice()]:[HDMI Enable display sequence completed for Port: Ddi-B]\n",
            }));
  ExpectInOrder(bench, {{"DPLL0", "locked"},
                        {"DDI B clock", "on from DPLL0"},
                        {"DDI IO B", "acknowledged"},
                        {"transcoder B", "clock from DDI B"},
                        {"scaler B", "enabled"},
                        {"pipe B", "vblank unmasked"},
                        {"transcoder B", "DDI function enabled"},
                        {"transcoder B", "enabled"},
                        {"combo PHY B", "lane 3 latched"},
                        {"DDI B", "enabled lanes"},
                        {"plane 1B", "enabled"},
                        {"video DIP B", "AVI InfoFrame enabled"}});

  std::optional<sim::scanout::PipeOutput> out = bench.OutputOf(1);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->pipe, 'B');
  EXPECT_EQ(out->transcoder, "B");
  EXPECT_EQ(out->signal.mode, PortMode::Hdmi);
  EXPECT_EQ(out->signal.bpc, 8u);
  EXPECT_EQ(out->signal.lanes, 4u);
  EXPECT_EQ(out->pll.name, "DPLL0");
  EXPECT_EQ(out->link.tmdsCharacterRateKhz, 148500u);
  const DISPLAY_TIMING t = Timing1080p();
  const sim::scanout::SignalTiming& s = out->signal.timing;
  EXPECT_EQ(std::vector<uint32_t>({s.PixelClock, s.HActive, s.HBlank, s.HSyncOffset, s.HSyncWidth, s.VActive, s.VBlank,
                                   s.VSyncOffset, s.VSyncWidth, s.HSyncPolarity, s.VSyncPolarity}),
            std::vector<uint32_t>({t.PixelClock, t.HActive, t.HBlank, t.HSyncOffset, t.HSyncWidth, t.VActive, t.VBlank,
                                   t.VSyncOffset, t.VSyncWidth, t.HSyncPolarity, t.VSyncPolarity}));
  EXPECT_TRUE(out->problems.empty()) << out->problems.front().detail;
  ASSERT_EQ(out->image.width, 1920u);
  ASSERT_EQ(out->image.height, 1080u);
  bool same = true;
  for (uint32_t y = 0; y < 1080 && same; y += 7) {
    for (uint32_t x = 0; x < 1920 && same; x += 5) {
      same = out->image.At(x, y) == PatternAt(x, y);
    }
  }
  EXPECT_TRUE(same);

  // The fixed AVI InfoFrame, as the sink decodes it.
  for (uint32_t dword = 0; dword < 8; dword++) {
    EXPECT_EQ(bench.Peek(DipCtl(1) + 0x20 + 4 * dword), dword == 0 ? 0x000D0282u : dword == 1 ? 0x0003006Cu : 0u);
  }
  sim::HdmiSinkVerdict verdict = bench.sink().Evaluate();
  EXPECT_TRUE(verdict.picture) << (verdict.problems.empty() ? "" : verdict.problems.front());
  ASSERT_TRUE(verdict.aviInfoFrame.has_value());
  EXPECT_TRUE(verdict.aviInfoFrame->checksumValid);
  EXPECT_EQ(verdict.aviInfoFrame->vic, 0u);
  EXPECT_EQ(verdict.aviInfoFrame->colorFormat, "RGB");
  EXPECT_EQ(verdict.aviInfoFrame->colorimetry, "no data");
  EXPECT_EQ(verdict.aviInfoFrame->quantization, "default");
  EXPECT_EQ(verdict.aviInfoFrame->pictureAspect, "no data");
  EXPECT_TRUE(verdict.notes.empty());

  // All four lanes powered up, after the drive levels and before the buffer.
  EXPECT_EQ(bench.Peek(0x6C028), 0x05u);
  std::vector<uint32_t> writes = bench.trace().WrittenOffsets();
  const auto lanes = std::find(writes.begin(), writes.end(), 0x6C028u);
  const auto lastDriveWrite = std::find(writes.rbegin(), writes.rend(), 0x6C694u).base();  // TX DW5 group
  EXPECT_LE(lastDriveWrite, lanes);
  EXPECT_LT(lanes, std::find(writes.begin(), writes.end(), BufCtl(1)));

  // An HDMI 1.4 sink: no scrambling, nothing written to SCDC.
  EXPECT_EQ(bench.Peek(FuncCtl(1)) & 0x11, 0u);
  EXPECT_TRUE(bench.monitor().Scdc()->Writes().empty());
  EXPECT_EQ(PowerWellRefCount[4], 0u);
}

struct RateCase {
  const char* name;
  std::vector<uint8_t> edid;
  uint32_t rate;
  bool scrambling;
  std::vector<std::pair<uint8_t, uint8_t>> scdcWrites;  // during the enable
};

// The TMDS character rate (= pixel clock at 24 bits per pixel) against 340
// MHz, and the HDMI Forum block, decide scrambling and the 1/40 ratio; the
// sink takes exactly that.
TEST(HdmiEnable, ScramblingAndTheTmdsBitClockRatio) {
  const RateCase cases[] = {
      {"HDMI 1.4 sink at 148.5 MHz", MonitorEdid(Timing1080p()), 148500, false, {}},
      {"HF-VSDB 340 MHz at 148.5 MHz", MonitorEdid(Timing1080p(), Hdmi2(340000)), 148500, false, {}},
      {"HF-VSDB 345 MHz at 148.5 MHz", MonitorEdid(Timing1080p(), Hdmi2(345000)), 148500, true, {{0x20, 1}}},
      {"scrambling at 340 MHz and below", MonitorEdid(Timing1080p(), Hdmi2(300000, true)), 148500, true, {{0x20, 1}}},
      {"HF-VSDB 600 MHz at 594 MHz", MonitorEdid(Timing2160p(), Hdmi2(600000)), 594000, true, {{0x20, 3}}},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    HdmiBench bench({.monitors = {HdmiMonitor('B', c.edid)}});
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    DecodeDtdToTiming(display.device.Edid + 0x36, &display.device);
    EXPECT_EQ(HdmiGetTmdsCharacterRate(&display), c.rate);
    bench.PrepareModeSet(display, display.device.Timing.HActive, display.device.Timing.VActive);
    const size_t writesBefore = bench.monitor().Scdc()->Writes().size();
    ASSERT_EQ(bench.Enable(display), EFI_SUCCESS);
    const auto& all = bench.monitor().Scdc()->Writes();
    using Writes = std::vector<std::pair<uint8_t, uint8_t>>;
    EXPECT_EQ(Writes(all.begin() + static_cast<std::ptrdiff_t>(writesBefore), all.end()), c.scdcWrites);
    const bool high = c.rate > 340000;
    EXPECT_EQ(bench.Peek(FuncCtl(1)) & 0x11, (c.scrambling ? 0x1u : 0u) | (high ? 0x10u : 0u));
    // The sink was asked for its scrambler status only when scrambling.
    EXPECT_EQ(ScdcReadsOf(bench, 0x21) != 0, c.scrambling);
    std::optional<sim::scanout::PipeOutput> out = bench.OutputOf(1);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->link.tmdsCharacterRateKhz, c.rate);
    sim::HdmiSinkVerdict verdict = bench.sink().Evaluate();
    EXPECT_TRUE(verdict.picture) << (verdict.problems.empty() ? "" : verdict.problems.front());
  }
}

// Outside simulation mode the rate follows the sink's colour depth.
TEST(HdmiEnable, TmdsCharacterRateFollowsTheColourDepth) {
  for (auto [depth, rate] : {std::pair{24u, 594000u}, {30u, 742500u}, {36u, 891000u}}) {
    SCOPED_TRACE(depth);
    HdmiBench bench({.simulationMode = 0, .monitors = {HdmiMonitor('B', MonitorEdid(Timing2160p(), Hdmi2(), depth))}});
    bench.SetLive(1, true);
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    DecodeDtdToTiming(display.device.Edid + 0x36, &display.device);
    EXPECT_EQ(HdmiGetTmdsCharacterRate(&display), rate);
  }
}

// The link's colour depth and rate follow the sink's EDID outside simulation
// mode; in simulation mode the link is 8 bits per colour whatever the EDID.
TEST(HdmiEnable, LinkColourDepthOutsideSimulationOnly) {
  struct Case {
    uint8_t simulationMode;
    uint32_t edidDepth;
    uint32_t bpc;
    uint32_t rate;
  };
  for (const Case& c : {Case{0, 30, 10, 185625}, Case{1, 30, 8, 148500}, Case{0, 24, 8, 148500}}) {
    SCOPED_TRACE(std::to_string(c.simulationMode) + ", " + std::to_string(c.edidDepth) + " bpp");
    HdmiBench bench({.simulationMode = c.simulationMode,
                     .monitors = {HdmiMonitor('B', MonitorEdid(Timing1080p(), Hdmi2(), c.edidDepth))}});
    bench.SetLive(1, true);
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    bench.DetectAndEnable(display);
    std::optional<sim::scanout::PipeOutput> out = bench.OutputOf(1);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->signal.bpc, c.bpc);
    EXPECT_EQ(out->link.tmdsCharacterRateKhz, c.rate);
  }
}

// The sink's descrambler locks some time after the scrambled signal starts
// (the DDI buffer's enable, the last step before the wait); the source first
// waits 100 µs, then reads its status every 100 µs. A sink that locks within
// the first 100 µs is seen at the first read; one that locks after 150 ms is
// waited for; one that never locks fails the enable after the first read and
// 2001 more, the last of which no longer counts.
TEST(HdmiEnable, ScramblerStatusWait) {
  struct Case {
    const char* name;
    uint8_t simulationMode;
    uint64_t lockUs;
    bool neverLocks;
    size_t reads;
  };
  // Outside simulation mode the port is up within the port enable's first
  // 10 µs step, so the first read comes over 100 µs after the signal starts.
  // In simulation mode the port enable's step is 10 s: the first read comes
  // 10 s + 100 µs after it, and a lock 10.15 s after it is seen at the read
  // 1499 steps later.
  const Case cases[] = {{"locks after 50 us", 0, 50, false, 1},
                        {"locks 150 ms after the port enable's 10 s", 1, 10150000, false, 1500},
                        {"never locks", 1, 0, true, 2002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MonitorConfig monitor = HdmiMonitor('B', MonitorEdid(Timing2160p(), Hdmi2()));
    monitor.scdcBehaviour.scramblerLockUs = c.lockUs;
    monitor.scdcBehaviour.scramblerNeverLocks = c.neverLocks;
    HdmiBench bench({.simulationMode = c.simulationMode, .monitors = {monitor}});
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    DecodeDtdToTiming(display.device.Edid + 0x36, &display.device);
    bench.PrepareModeSet(display, 3840, 2160);
    bench.Restart();
    EXPECT_EQ(bench.Enable(display), c.neverLocks ? EFI_DEVICE_ERROR : EFI_SUCCESS);
    EXPECT_EQ(ScdcReadsOf(bench, 0x21), c.reads);
    const size_t warnings = bench.CountLogged(
        "[WARNING]:[GetScramblingStatus()] :[Timeout occured during check for Scrambling Enable Status on Sink.] \n");
    EXPECT_EQ(warnings, c.neverLocks ? 1u : 0u);
    if (c.neverLocks) {
      EXPECT_TRUE(
          bench.Logged("[INFO]:[HdmiEnableDisplayDevice()]:[HDMI Enable display sequence failed for Port: Ddi-B]\n"));
      EXPECT_FALSE(bench.Logged("sequence completed"));
    }
  }
}

// A sink that asks for scrambling but has no SCDC, or whose SCDC refuses the
// source's writes, is never set up: its descrambler never locks, the enable
// fails and the monitor says why it shows nothing.
TEST(HdmiEnable, SinkWithoutScdcOrRefusingItsWrites) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "SCDC refuses writes" : "no SCDC");
    sim::MonitorConfig monitor = HdmiMonitor('B', MonitorEdid(Timing2160p(), Hdmi2()), present);
    monitor.scdcBehaviour.refuseWrites = true;
    HdmiBench bench({.monitors = {monitor}});
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    DecodeDtdToTiming(display.device.Edid + 0x36, &display.device);
    bench.PrepareModeSet(display, 3840, 2160);
    bench.platform.monitors().Gmbus().ClearCommands();
    EXPECT_EQ(bench.Enable(display), EFI_DEVICE_ERROR);
    EXPECT_TRUE(bench.Logged("[ERROR]:[GmBusI2CWrite()]:[Write returned NACK. Retrying write again.]\n"));
    if (present) {
      // Reads still answer: the status is polled to the end.
      EXPECT_TRUE(bench.monitor().Scdc()->Writes().empty());
      EXPECT_EQ(ScdcReadsOf(bench, 0x21), 2002u);
    } else {
      // Nothing answers: one read with its retries, then the wait ends.
      EXPECT_EQ(ScdcReadsOf(bench, 0x21), 4u);
    }
    EXPECT_EQ(bench.CountLogged("Timeout occured during check for Scrambling Enable Status on Sink."), 1u);
    sim::HdmiSinkVerdict verdict = bench.sink().Evaluate();
    EXPECT_FALSE(verdict.picture);
    ASSERT_FALSE(verdict.problems.empty());
    EXPECT_NE(verdict.problems.front().find("does not enable scrambling"), std::string::npos)
        << verdict.problems.front();
  }
}

// DVI: the DDI sends DVI, no InfoFrame is set up, no SCDC is touched; a DVI
// monitor takes it, and so does an HDMI monitor on a DVI connector. A DVI
// monitor driven as HDMI is sent HDMI-only data and shows nothing.
TEST(HdmiEnable, DviAndHdmiMonitorsAndRecords) {
  struct Case {
    const char* name;
    sim::MonitorKind monitor;
    std::vector<uint8_t> edid;
    DISPLAY_TYPE record;
    bool picture;
    const char* problem;
  };
  const Case cases[] = {
      {"DVI monitor, DVI record", sim::MonitorKind::Dvi, MonitorEdid(Timing1080p(), std::nullopt), DisplayTypeDvi, true,
       nullptr},
      {"HDMI monitor, DVI record", sim::MonitorKind::Hdmi, MonitorEdid(Timing1080p()), DisplayTypeDvi, true, nullptr},
      {"DVI monitor, HDMI record", sim::MonitorKind::Dvi, MonitorEdid(Timing1080p(), std::nullopt), DisplayTypeHdmi,
       false, "HDMI-only data sent to a DVI monitor: HDMI mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MonitorConfig monitor = HdmiMonitor('B', c.edid);
    monitor.kind = c.monitor;
    HdmiBench bench({.monitors = {monitor}});
    HdmiDisplay display(c.record, DdiTypeB);
    bench.DetectAndEnable(display);
    std::optional<sim::scanout::PipeOutput> out = bench.OutputOf(1);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->signal.mode, c.record == DisplayTypeDvi ? PortMode::Dvi : PortMode::Hdmi);
    const bool dvi = c.record == DisplayTypeDvi;
    EXPECT_EQ(bench.Peek(DipCtl(1)), dvi ? 0u : 0x1000u);
    EXPECT_EQ(bench.trace().WriteCount(DipCtl(1) + 0x20), dvi ? 0u : 1u);
    EXPECT_FALSE(bench.Logged("AVI Info frame") && dvi);
    sim::HdmiSinkVerdict verdict = bench.sink().Evaluate();
    EXPECT_EQ(verdict.picture, c.picture);
    if (c.problem != nullptr) {
      ASSERT_FALSE(verdict.problems.empty());
      EXPECT_NE(verdict.problems.front().find(c.problem), std::string::npos) << verdict.problems.front();
      // The InfoFrame is HDMI-only data too.
      EXPECT_EQ(verdict.problems.back(), "HDMI-only data sent to a DVI monitor: AVI InfoFrame");
    }
  }
}

// Behind a DP dual-mode connector the InfoFrame goes out only when the
// adaptor identifies itself; a missing adaptor is a warning and the display
// lights as DVI would, without an InfoFrame.
TEST(HdmiEnable, DualModeAdaptorIdentification) {
  struct Case {
    const char* name;
    std::optional<sim::DualModeAdaptor::Type> adaptor;
    bool corrupt;
    const char* line;
    bool infoFrame;
  };
  const Case cases[] = {
      {"type 2 adaptor", sim::DualModeAdaptor::Type::Type2, false,
       "[INFO]:[HdmiEnableDisplayDevice()]:[DP HDMI Adaptor string matched.]\n", true},
      {"type 1 adaptor", sim::DualModeAdaptor::Type::Type1, false,
       "[INFO]:[HdmiEnableDisplayDevice()]:[DP HDMI Adaptor string matched.]\n", true},
      {"other identification", sim::DualModeAdaptor::Type::Type2, true,
       "[INFO]:[HdmiEnableDisplayDevice()]:[DP HDMI Adaptor string mismatch.]\n", false},
      {"no adaptor", std::nullopt, false,
       "[WARNING]:[HdmiEnableDisplayDevice()]:[GmbusRead() failed. We will enable the display as DVI.]\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MonitorConfig monitor = HdmiMonitor('B', MonitorEdid(Timing1080p()));
    monitor.adaptor = c.adaptor;
    HdmiBench bench({.monitors = {monitor}});
    if (c.corrupt) {
      bench.monitor().Adaptor()->Registers()[15] = 0x05;
    }
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    display.efp.DpDualModeHdmi = 1;
    bench.DetectAndEnable(display);
    EXPECT_EQ(bench.CountLogged(c.line), 1u);
    EXPECT_FALSE(bench.Logged("AVI Info frame is programmed"));
    EXPECT_EQ(bench.Peek(DipCtl(1)), c.infoFrame ? 0x1000u : 0u);
    EXPECT_EQ(bench.sink().Evaluate().aviInfoFrame.has_value(), c.infoFrame);
    EXPECT_TRUE(bench.sink().Evaluate().picture);
  }
}

// The adaptor passes only what its limit allows: the monitor behind it gets
// nothing above it, though the source lights the port.
TEST(HdmiEnable, AdaptorLimits) {
  DISPLAY_TIMING t297 = Timing2160p();
  t297.PixelClock = 297000;  // 3840x2160 at 30 Hz
  struct Case {
    sim::DualModeAdaptor::Type type;
    uint32_t limit;
    bool picture;
  };
  const Case cases[] = {{sim::DualModeAdaptor::Type::Type1, 0, false},
                        {sim::DualModeAdaptor::Type::Type2, 0, true},
                        {sim::DualModeAdaptor::Type::Type2, 165000, false},
                        {sim::DualModeAdaptor::Type::Type2, 297500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.type == sim::DualModeAdaptor::Type::Type1 ? "type 1" : "type 2") << " "
                                    << c.limit);
    sim::MonitorConfig monitor = HdmiMonitor('B', MonitorEdid(t297, Hdmi2(340000)));
    monitor.adaptor = c.type;
    monitor.adaptorMaxTmdsKhz = c.limit;
    HdmiBench bench({.monitors = {monitor}});
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    display.efp.DpDualModeHdmi = 1;
    bench.DetectAndEnable(display);
    sim::HdmiSinkVerdict verdict = bench.sink().Evaluate();
    EXPECT_EQ(verdict.picture, c.picture);
    if (!c.picture) {
      ASSERT_EQ(verdict.problems.size(), 1u);
      EXPECT_EQ(verdict.problems[0], "TMDS character rate 297000 kHz is above the DP dual-mode adaptor's " +
                                         std::to_string(c.limit != 0 ? c.limit : 165000) + " kHz");
    }
  }
}

// The second display of a child runs on pipe C, in power well 4: the enable
// takes a use of the well, the disable gives it back.
TEST(HdmiEnable, PipeCHoldsPowerWell4) {
  HdmiBench bench({.monitors = {HdmiMonitor('B', MonitorEdid(Timing1080p()))}});
  HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
  ASSERT_EQ(PowerWellRefCount[4], 0u);
  bench.DetectAndEnable(display, 0, 0, /*slot=*/1);
  EXPECT_EQ(PowerWellRefCount[4], 1u);
  EXPECT_NE(bench.Peek(kPowerWells) & 0x40, 0u);
  std::optional<sim::scanout::PipeOutput> out = bench.OutputOf(1);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->pipe, 'C');
  EXPECT_TRUE(out->problems.empty()) << out->problems.front().detail;
  EXPECT_EQ(bench.Peek(DipCtl(2)), 0x1000u);
  EXPECT_TRUE(bench.sink().Evaluate().picture);

  HdmiDisableDisplayDevice(&display);
  EXPECT_EQ(PowerWellRefCount[4], 0u);
  EXPECT_EQ(bench.Peek(kPowerWells) & 0x80, 0u);
  EXPECT_FALSE(bench.OutputOf(1).has_value());
}

struct FailureCase {
  const char* name;
  uint32_t slot;
  std::function<void(HdmiBench&, HdmiDisplay&)> arrange;
  EFI_STATUS status;
  const char* line;
};

// Every failing step ends the enable with its status, the failure line and
// power well 4 given back; what was done before stays.
TEST(HdmiEnable, EachFailingStep) {
  const FailureCase cases[] = {
      {"DDI IO power never comes", 0,
       [](HdmiBench& b, HdmiDisplay&) {
         b.platform.engine().Pair("ddi_b").behaviour.fault = sim::engine::AckFault::NeverAck;
       },
       EFI_DEVICE_ERROR, "[ERROR]:[HdmiEnableDisplayDevice()]:[Unable to enable DDI I/O power for HDMI DDI Type 1]\n"},
      {"DDI buffer stays idle", 1, [](HdmiBench& b, HdmiDisplay&) { b.ports().Buffer(1).neverActive = true; },
       EFI_TIMEOUT, "[ERROR]:[HdmiEnableDisplayDevice()]:[Port enable failed]\n"},
      {"no PLL divider for the rate", 1, [](HdmiBench&, HdmiDisplay& d) { d.device.Timing.PixelClock = 1000; },
       EFI_INVALID_PARAMETER, "[ERROR]:[HdmiEnableDisplayDevice()]:[HDMI Pll configuration failed]\n"},
      {"no PLL left", 0, [](HdmiBench&, HdmiDisplay& d) { d.efp.Resources.Pll = PLL_NONE; }, EFI_INVALID_PARAMETER,
       "[ERROR]:[HdmiEnableDisplayDevice()]:[HDMI Pll configuration failed]\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    HdmiBench bench({.simulationMode = 0, .monitors = {HdmiMonitor('B', MonitorEdid(Timing1080p()))}});
    bench.SetLive(1, true);
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    DecodeDtdToTiming(display.device.Edid + 0x36, &display.device);
    bench.PrepareModeSet(display, 1920, 1080, c.slot);
    c.arrange(bench, display);
    bench.Restart();
    EXPECT_EQ(bench.Enable(display), c.status);
    EXPECT_EQ(bench.CountLogged(c.line), 1u);
    EXPECT_EQ(
        bench.CountLogged("[INFO]:[HdmiEnableDisplayDevice()]:[HDMI Enable display sequence failed for Port: Ddi-B]\n"),
        1u);
    EXPECT_LT(bench.LogIndex(c.line), bench.LogIndex("sequence failed"));
    EXPECT_FALSE(bench.Logged("HDMI Plane is enabled"));
    EXPECT_EQ(PowerWellRefCount[4], 0u);
  }
}

// A pipe C display whose power well does not come up writes nothing of pipe
// C and has no use of the well to give back.
TEST(HdmiEnable, PowerWell4ThatNeverComesUp) {
  HdmiBench bench({.simulationMode = 0, .monitors = {HdmiMonitor('B', MonitorEdid(Timing1080p()))}});
  bench.SetLive(1, true);
  HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
  ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
  DecodeDtdToTiming(display.device.Edid + 0x36, &display.device);
  bench.PrepareModeSet(display, 1920, 1080, 1);
  bench.platform.engine().Pair("power_well_4").behaviour.fault = sim::engine::AckFault::NeverAck;
  bench.Restart();
  EXPECT_EQ(bench.Enable(display), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[HdmiEnableDisplayDevice()]:[EnablePowerWell4() failed]\n"));
  EXPECT_TRUE(
      bench.Logged("[INFO]:[HdmiEnableDisplayDevice()]:[HDMI Enable display sequence failed for Port: Ddi-B]\n"));
  EXPECT_FALSE(bench.Logged("Disabling PG4 when it is already disabled"));
  EXPECT_EQ(PowerWellRefCount[4], 0u);
  EXPECT_EQ(bench.trace().WriteCount(0x7227C), 0u);  // pipe C's display buffer
  EXPECT_EQ(bench.trace().WriteCount(0x46010), 0u);  // no PLL touched
}

// Disable runs the enable backwards and leaves the port as it found it, so a
// second enable lights it again the same way.
TEST(HdmiEnable, DisableThenEnableAgain) {
  HdmiBench bench({.monitors = {HdmiMonitor('B', MonitorEdid(Timing2160p(), Hdmi2()))}});
  HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
  bench.DetectAndEnable(display);
  const uint32_t funcCtl = bench.Peek(FuncCtl(1));
  bench.Restart();
  HdmiDisableDisplayDevice(&display);
  EXPECT_EQ(LinesOf(bench, "HdmiDisableDisplayDevice"),
            (std::vector<std::string>{
                "[INFO]:[HdmiDisableDisplayDevice()]:[HDMI Disable display sequence started for Port: Ddi-B]\n",
                "[INFO]:[HdmiDisableDisplayDevice()]:[HDMI Plane is disabled.]\n",
                "[INFO]:[HdmiDisableDisplayDevice()]:[HDMI transcoder is disabled.]\n",
                "[INFO]:[HdmiDisableDisplayDevice()]:[HDMI transcoder DDI function control is disabled.]\n",
                "[INFO]:[HdmiDisableDisplayDevice()]:[HDMI pipe scalar is disabled.]\n",
                "[INFO]:[HdmiDisableDisplayDevice()]:[HDMI transcoder no clock selected.]\n",
                "[INFO]:[HdmiDisableDisplayDevice()]:[HDMI Port is disabled.]\n",
                "[INFO]:[HdmiDisableDisplayDevice()]:[HDMI Pll is disabled.]\n",
                "[INFO]:[HdmiDisableDisplayDevice()]:[HDMI Disable display sequence finished for Port: Ddi-B]\n",
            }));
  ExpectInOrder(bench, {{"video DIP B", "AVI InfoFrame disabled"},
                        {"plane 1B", "disabled"},
                        {"transcoder B", "disabled"},
                        {"transcoder B", "DDI function disabled"},
                        {"scaler B", "disabled"},
                        {"transcoder B", "no clock"},
                        {"DDI B", "disabled"},
                        {"DDI IO B", "released"},
                        {"DDI B clock", "off"},
                        {"DPLL0", "disabled"},
                        {"DPLL0", "power released"}});
  EXPECT_FALSE(bench.OutputOf(1).has_value());
  EXPECT_EQ(bench.Peek(FuncCtl(1)) & 0x11, 0u);
  EXPECT_EQ(bench.Peek(FuncCtl(1)), funcCtl & ~0xF0000011u);
  EXPECT_EQ(bench.monitor().Scdc()->Writes().back(), (std::pair<uint8_t, uint8_t>{0x20, 0}));
  EXPECT_EQ(display.efp.TypeCPortState, TC_PORT_STATE_NONE);
  EXPECT_FALSE(bench.sink().Evaluate().picture);
  EXPECT_EQ(bench.sink().Evaluate().problems.front(), "no signal");

  bench.PrepareModeSet(display, 3840, 2160);
  EXPECT_EQ(display.efp.Resources.Pll, DPLL0);
  ASSERT_EQ(bench.Enable(display), EFI_SUCCESS);
  EXPECT_EQ(bench.Peek(FuncCtl(1)), funcCtl);
  EXPECT_TRUE(bench.sink().Evaluate().picture);
}

// A port whose buffer does not go idle after the disable keeps its IO power,
// PLL and scrambling; pipe C's well and the port state are still released.
TEST(HdmiEnable, DisableWithAPortThatStaysBusy) {
  HdmiBench bench({.simulationMode = 0, .monitors = {HdmiMonitor('B', MonitorEdid(Timing2160p(), Hdmi2()))}});
  bench.SetLive(1, true);
  HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
  bench.DetectAndEnable(display, 0, 0, 1);
  bench.ports().Buffer(1).neverIdle = true;
  bench.Restart();
  HdmiDisableDisplayDevice(&display);
  EXPECT_TRUE(bench.Logged("[ERROR]:[HdmiDisableDisplayDevice()]:[Wait for DDI_BUF_CTL DDI Idle Status = 1 failed]\n"));
  EXPECT_FALSE(bench.Logged("HDMI Pll is disabled"));
  EXPECT_TRUE(bench.Logged("HDMI Disable display sequence finished for Port: Ddi-B"));
  EXPECT_NE(bench.Peek(0x45450) & 0x8, 0u);         // DDI B IO power still requested
  EXPECT_NE(bench.Peek(0x46010) & 0x80000000, 0u);  // DPLL0 still enabled
  EXPECT_EQ(bench.Peek(FuncCtl(2)) & 0x11, 0x11u);
  EXPECT_EQ(PowerWellRefCount[4], 0u);
  EXPECT_EQ(display.efp.TypeCPortState, TC_PORT_STATE_NONE);
  // The lane-reversal check, the disable's read-modify-write, then the wait:
  // a first read and ten more after 1 µs stalls each.
  EXPECT_EQ(bench.trace().ReadCount(BufCtl(1)), 13u);
}

// Reversed lanes: DDI_BUF_CTL bit 16 before the buffer is enabled, cleared
// before it is disabled; a legacy Type-C connector asks the FIA for its four
// lanes as ever.
TEST(HdmiEnable, LaneReversal) {
  for (DDI_TYPE ddi : {DdiTypeB, DdiTypeD}) {
    SCOPED_TRACE(ddi);
    const char port = static_cast<char>('A' + ddi);
    HdmiBench bench({.monitors = {HdmiMonitor(port, MonitorEdid(Timing1080p()))}});
    HdmiDisplay display(DisplayTypeHdmi, ddi);
    display.efp.LaneReversal = 1;
    bench.DetectAndEnable(display);
    std::vector<uint64_t> writes = bench.trace().WrittenValues(BufCtl(ddi));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0] & 0x80010000, 0x10000u);
    EXPECT_EQ(writes[1] & 0x80010000, 0x80010000u);
    if (ddi >= DdiTypeC) {
      EXPECT_EQ((bench.Peek(0x1638C0) >> (4 * (ddi - 2))) & 0xF, 0xFu);
    }
    EXPECT_TRUE(bench.sink().Evaluate().picture);
    bench.Restart();
    HdmiDisableDisplayDevice(&display);
    writes = bench.trace().WrittenValues(BufCtl(ddi));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0] & 0x80010000, 0x80000000u);
    EXPECT_EQ(writes[1] & 0x80010000, 0u);
  }
}

// A Type-C port: its own PHY PLL, the FIA's four lanes, the PHY's lane pairs
// in DisplayPort mode and its drive levels before the buffer comes on.
TEST(HdmiEnable, TypeCPort) {
  HdmiBench bench({.monitors = {HdmiMonitor('E', MonitorEdid(Timing1080p()))}});
  HdmiDisplay display(DisplayTypeHdmi, DdiTypeE);
  display.efp.HdmiLevelShifter = 3;
  bench.DetectAndEnable(display);
  EXPECT_EQ(display.efp.Resources.Pll, TC3_CLOCK_PLL);
  EXPECT_EQ(display.efp.TypeCPortState, TC_PORT_STATE_LEGACY);
  EXPECT_EQ((bench.Peek(0x1638C0) >> 8) & 0xF, 0xFu);
  ExpectInOrder(bench, {{"FIA", "DDI E required lanes 0xF"},
                        {"TC3_CLOCK_PLL", "locked"},
                        {"DDI IO E", "acknowledged"},
                        {"Type-C PHY E", "DP mode pair 1"},
                        {"transcoder B", "enabled"},
                        {"Type-C PHY E", "lane"},
                        {"DDI E", "enabled"}});
  for (unsigned lane = 0; lane < 4; lane++) {
    EXPECT_TRUE(bench.ports().TypeCLatch(2, lane).latched) << lane;
  }
  std::optional<sim::scanout::PipeOutput> out = bench.OutputOf(4);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->pll.name, "TC3_CLOCK_PLL");
  EXPECT_EQ(out->link.tmdsCharacterRateKhz, 148500u);
  EXPECT_TRUE(out->problems.empty()) << out->problems.front().detail;
  EXPECT_TRUE(bench.sink().Evaluate().picture);
}

// A stale scaler window position from earlier firmware is put back to 0, 0.
TEST(HdmiEnable, ScalerWindowStartsAtTheOrigin) {
  HdmiBench bench({.monitors = {HdmiMonitor('B', MonitorEdid(Timing1080p()))}});
  bench.regs().Poke(0x68970, 0x00400020);
  HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
  bench.DetectAndEnable(display, 1280, 720);
  EXPECT_EQ(bench.Peek(0x68970), 0u);
  std::optional<sim::scanout::PipeOutput> out = bench.OutputOf(1);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->scaler.enabled);
  EXPECT_EQ(out->scaler.width, 1920u);
  EXPECT_EQ(out->scaler.height, 1080u);
  EXPECT_TRUE(out->problems.empty()) << out->problems.front().detail;
}

// Arguments are checked before any register is touched.
TEST(HdmiEnable, ArgumentChecks) {
  HdmiBench bench({.monitors = {}});
  DISPLAY_TIMING timing = Timing1080p();
  UINT32 size[2] = {1920, 1080};
  HdmiDisplay ddiA(DisplayTypeHdmi, DdiTypeA);
  HdmiDisplay mipi(DisplayTypeHdmi, DdiTypeMipiC);
  HdmiDisplay noData(DisplayTypeHdmi, DdiTypeB);
  noData.device.PrivateDataSize = sizeof(GFX_RESOURCES);
  HdmiDisplay fine(DisplayTypeHdmi, DdiTypeB);
  EXPECT_EQ(HdmiEnableDisplayDevice(nullptr, size, &timing), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HdmiEnableDisplayDevice(&ddiA.device, size, &timing), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HdmiEnableDisplayDevice(&mipi.device, size, &timing), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HdmiEnableDisplayDevice(&noData.device, size, &timing), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HdmiEnableDisplayDevice(&fine.device, nullptr, &timing), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HdmiEnableDisplayDevice(&fine.device, size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HdmiDetectDisplayDevice(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HdmiDetectDisplayDevice(&noData.device), EFI_INVALID_PARAMETER);
  HdmiDisableDisplayDevice(nullptr);
  HdmiDisableDisplayDevice(&ddiA.device);
  EXPECT_EQ(bench.trace().Size(), 0u);
}

// Programming errors (a bank naming nothing, a display of another type) are
// logged and write nothing for that step.
TEST(HdmiEnable, InvalidPipeTranscoderAndType) {
  HdmiBench bench({.monitors = {HdmiMonitor('B', MonitorEdid(Timing1080p(), Hdmi2()))}});
  HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
  ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
  bench.Restart();
  CurrentPipe = 3;
  HdmiSetAviInfoFrame();
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[HdmiSetAviInfoFrame()]:[Invalid Current Pipe]\n"));
  CurrentTranscoder = 4;
  TranscoderEnableScrambling(&display.device);
  TranscoderDisableScrambling(&display.device);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[TranscoderEnableScrambling()]:[Invalid current transcoder.]\n"));
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[TranscoderDisableScrambling()]:[Invalid current transcoder.]\n"));
  EXPECT_EQ(bench.trace().Size(), 0u);
  // Nothing reached the sink either.
  EXPECT_EQ(bench.monitor().Scdc()->Writes().size(), 2u);  // the detection's handshake only

  // The disable clears the InfoFrame of an HDMI display only; a DVI display
  // has none to clear, and a display of another type is a programming error.
  const std::string invalidType = "[EXCEPTION]:[HdmiDisableDisplayDevice()]:[Invalid Display Type]\n";
  for (DISPLAY_TYPE type : {DisplayTypeDvi, DisplayTypeDp}) {
    SCOPED_TRACE(type);
    bench.Restart();
    CurrentPipe = PIPE_B;
    CurrentTranscoder = TRANSCODER_B;
    HdmiDisplay other(type, DdiTypeB);
    HdmiDisableDisplayDevice(&other.device);
    EXPECT_EQ(bench.CountLogged(invalidType), type == DisplayTypeDvi ? 0u : 1u);
    EXPECT_EQ(bench.trace().WriteCount(DipCtl(1)), 0u);
    EXPECT_TRUE(bench.Logged("[INFO]:[HdmiDisableDisplayDevice()]:[HDMI Disable display sequence finished"));
  }
}

// The port's limit by the VBT's data rate code; DVI is single link.
TEST(HdmiMaxPixelClock, ByDataRateAndType) {
  HdmiBench bench({.monitors = {}});
  struct Case {
    DISPLAY_TYPE type;
    uint8_t rate;
    uint32_t limit;
  };
  const Case cases[] = {{DisplayTypeHdmi, 0, 594000}, {DisplayTypeHdmi, 1, 297000}, {DisplayTypeHdmi, 2, 165000},
                        {DisplayTypeHdmi, 3, 0},      {DisplayTypeDvi, 0, 165000},  {DisplayTypeDvi, 7, 165000}};
  for (const Case& c : cases) {
    HdmiDisplay display(c.type, DdiTypeB);
    display.efp.HdmiMaxDataRate = c.rate;
    bench.platform.ClearLog();
    EXPECT_EQ(HdmiGetMaxPixelClock(&display.device), c.limit);
    EXPECT_EQ(bench.Logged("[ERROR]:[HdmiGetMaxPixelClock()]:[Unsupported Data rate for HDMI]\n"), c.limit == 0);
  }
  EXPECT_EQ(HdmiGetMaxPixelClock(nullptr), 0u);
}

}  // namespace
}  // namespace hdmi_test
