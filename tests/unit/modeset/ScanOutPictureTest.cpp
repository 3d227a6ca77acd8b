// What the monitors show after the driver's own mode set: the default laptop
// boots on a strict machine with its panel and HDMI monitor detected, the GOP
// is installed on the pair and mode 0 set through GalSetMode with the
// stand-in encoders; a pattern drawn with the GOP's Blt is then read back
// from the register state alone (sim/scanout) and compared pixel for pixel,
// and the decoded signal field for field with the timing of the monitor's
// EDID. The same after a quick mode change to a smaller mode (the pipe
// scaler stretches it), with the panel mounted upside down, and with a mode
// whose rows are padded (stride wider than the row).
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/MemoryAllocation.h"
#include "driver/ChildDevice.h"
#include "gal/core/GalDetect.h"
#include "sim/scanout/ScanOut.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "unit/modeset/ModeSetBench.h"

namespace {

using namespace modeset_test;
using sim::scanout::Image;
using sim::scanout::PipeOutput;
using sim::scanout::Rgba;

// A pattern that tells pixels, rows and columns apart.
Rgba PatternAt(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>((y * 3) ^ x), static_cast<uint8_t>((x >> 3) + (y << 2)),
          255};
}

// Bilinear on pixel centres in double precision: the filter the scan-out
// documents for the pipe scaler.
Rgba Bilinear(uint32_t sw, uint32_t sh, uint32_t ww, uint32_t wh, uint32_t x, uint32_t y) {
  auto axis = [](uint32_t i, uint32_t s, uint32_t w, uint32_t* i0, uint32_t* i1, double* f) {
    double pos = std::clamp((i + 0.5) * s / w - 0.5, 0.0, s - 1.0);
    *i0 = static_cast<uint32_t>(pos);
    *i1 = std::min(*i0 + 1, s - 1);
    *f = pos - *i0;
  };
  uint32_t x0, x1, y0, y1;
  double fx, fy;
  axis(x, sw, ww, &x0, &x1, &fx);
  axis(y, sh, wh, &y0, &y1, &fy);
  auto mix = [&](uint8_t Rgba::*c) {
    double top = PatternAt(x0, y0).*c * (1 - fx) + PatternAt(x1, y0).*c * fx;
    double bottom = PatternAt(x0, y1).*c * (1 - fx) + PatternAt(x1, y1).*c * fx;
    return static_cast<uint8_t>(std::floor(top * (1 - fy) + bottom * fy + 0.5));
  };
  return {mix(&Rgba::r), mix(&Rgba::g), mix(&Rgba::b), 255};
}

// Every pixel equal, or, with a tolerance, every colour within it (the pipe
// scaler weighs with 16-bit fractions: at a ratio such as 1024 to 1920 it can
// round one step away from the double-precision filter).
::testing::AssertionResult ShowsPicture(const Image& actual, uint32_t width, uint32_t height,
                                        const std::function<Rgba(uint32_t, uint32_t)>& expected, int tolerance = 0) {
  if (actual.width != width || actual.height != height) {
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height;
  }
  auto near = [tolerance](Rgba a, Rgba e) {
    return std::abs(a.r - e.r) <= tolerance && std::abs(a.g - e.g) <= tolerance && std::abs(a.b - e.b) <= tolerance;
  };
  uint64_t differing = 0;
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      if (!near(actual.At(x, y), expected(x, y)) && differing++ == 0) {
        const Rgba a = actual.At(x, y), e = expected(x, y);
        std::cerr << "first difference at (" << x << "," << y << "): " << int{a.r} << "," << int{a.g} << "," << int{a.b}
                  << " instead of " << int{e.r} << "," << int{e.g} << "," << int{e.b} << "\n";
      }
    }
  }
  if (differing != 0) {
    return ::testing::AssertionFailure() << differing << " pixels differ";
  }
  return ::testing::AssertionSuccess();
}

std::string Problems(const PipeOutput& out) {
  std::string text;
  for (const auto& problem : out.problems) {
    text += std::string(sim::scanout::ProblemKindName(problem.kind)) + ": " + problem.detail + "\n";
  }
  return text;
}

// A monitor timing as its EDID descriptor gives it (the mode tests' packer:
// sync offset 48 / 3, width 32 / 5, both syncs positive).
struct MonitorTiming {
  uint32_t pixelKhz, hActive, hBlank, vActive, vBlank;
};
constexpr MonitorTiming k1080p{148500, 1920, 280, 1080, 45};
constexpr MonitorTiming k1366x768{85500, 1366, 426, 768, 30};

// The signal, field for field. The panel's DisplayPort link carries the
// pixel clock as link M/N: the clock it decodes to may differ from the
// timing's by the quantisation of M (less than 0.5 kHz, 1 mHz of refresh).
void ExpectSignal(const PipeOutput& out, const MonitorTiming& t) {
  const auto& s = out.signal;
  EXPECT_EQ(s.timing.PixelClock, t.pixelKhz);
  EXPECT_EQ(s.timing.HActive, t.hActive);
  EXPECT_EQ(s.timing.HBlank, t.hBlank);
  EXPECT_EQ(s.timing.HSyncOffset, 48u);
  EXPECT_EQ(s.timing.HSyncWidth, 32u);
  EXPECT_EQ(s.timing.VActive, t.vActive);
  EXPECT_EQ(s.timing.VBlank, t.vBlank);
  EXPECT_EQ(s.timing.VSyncOffset, 3u);
  EXPECT_EQ(s.timing.VSyncWidth, 5u);
  EXPECT_EQ(s.timing.Interlaced, 0u);
  EXPECT_EQ(s.timing.HSyncPolarity, 2u);
  EXPECT_EQ(s.timing.VSyncPolarity, 2u);
  EXPECT_EQ(s.hTotal, t.hActive + t.hBlank);
  EXPECT_EQ(s.vTotal, t.vActive + t.vBlank);
  const double refresh = t.pixelKhz * 1e6 / (static_cast<double>(s.hTotal) * s.vTotal);
  EXPECT_LE(std::fabs(static_cast<double>(s.refreshMilliHz) - refresh), 1.0) << s.refreshMilliHz;
  EXPECT_EQ(s.bpc, 8u);
}

// The laptop's panel on DDI A (pipe A, eDP transcoder, DisplayPort) and its
// HDMI monitor on DDI B (slot 1: pipe C, transcoder C, TMDS).
void ExpectPorts(const std::vector<PipeOutput>& outputs) {
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].pipe, 'A');
  EXPECT_EQ(outputs[0].transcoder, "EDP");
  EXPECT_EQ(outputs[0].signal.port, 0);
  EXPECT_EQ(outputs[0].signal.mode, sim::scanout::PortMode::DpSst);
  EXPECT_EQ(outputs[0].signal.lanes, 4u);
  EXPECT_EQ(outputs[0].pll.bitRate, 2700000u);
  EXPECT_EQ(outputs[1].pipe, 'C');
  EXPECT_EQ(outputs[1].transcoder, "C");
  EXPECT_EQ(outputs[1].signal.port, 1);
  EXPECT_EQ(outputs[1].signal.mode, sim::scanout::PortMode::Hdmi);
}

// Detection stand-in: the panel and the HDMI monitor are there with the
// EDID of the timing given.
struct Detection {
  static inline std::vector<uint8_t> edid;
  static EFI_STATUS Detect(DISPLAY_DEVICE* display) {
    if (display->DisplayType != DisplayTypeEdp && display->DisplayType != DisplayTypeHdmi) {
      return EFI_NOT_FOUND;
    }
    display->Attached = 1;
    display->Edid = static_cast<UINT8*>(AllocateCopyPool(edid.size(), edid.data()));
    display->EdidSize = static_cast<UINT32>(edid.size());
    display->EdidValid = 1;
    return EFI_SUCCESS;
  }
};

// The default laptop, with its panel upside down when asked.
std::string Laptop(bool rotated) {
  if (!rotated) {
    return "";
  }
  std::ifstream in(std::string(TAVIX_SOURCE_DIR) + "/scenarios/default-laptop.yaml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "features: {";
  text.insert(text.find(key) + key.size(), "rotate_180: true, ");
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tavix-modeset-rotated-" + std::to_string(::getpid()) + ".yaml");
  std::ofstream(file) << text;
  return file.string();
}

class Picture : public ::testing::Test {
 protected:
  void Boot(const MonitorTiming& timing, bool rotated = false) {
    const std::string scenario = Laptop(rotated);
    sim::PlatformConfig strict;
    strict.strict = true;
    platform = std::make_unique<sim::SimPlatform>(
        sim::SimPlatformOptions{.scenarioFile = scenario, .simulationSetting = std::string("0"), .platform = strict});
    if (rotated) {
      std::filesystem::remove(scenario);
    }
    ASSERT_EQ(platform->LoadDriver(), EFI_SUCCESS);
    Detection::edid = tavix::test::MakeEdid(
        {tavix::test::Dtd(timing.pixelKhz, timing.hActive, timing.hBlank, timing.vActive, timing.vBlank)});
    mGalDetectOperations = {Detection::Detect, Detection::Detect, Detection::Detect, Detection::Detect};
    StandInEncoders::Install();
    ASSERT_EQ(platform->ConnectGraphics(), EFI_SUCCESS);
    const std::vector<EFI_HANDLE> gops = platform->firmware().HandlesWith(gEfiGraphicsOutputProtocolGuid);
    ASSERT_EQ(gops.size(), 1u);
    gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(
        platform->firmware().InterfaceOn(gops[0], gEfiGraphicsOutputProtocolGuid));
    ASSERT_EQ(platform->HandleName(gops[0]), "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80011400,0x80012310)");
  }
  void TearDown() override {
    if (platform) {
      EXPECT_TRUE(platform->machine().Faults().Empty());
    }
  }

  // Draws the pattern over the whole screen of the current mode with Blt.
  void DrawPattern() {
    const UINT32 w = gop->Mode->Info->HorizontalResolution, h = gop->Mode->Info->VerticalResolution;
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels(size_t{w} * h);
    for (UINT32 y = 0; y < h; y++) {
      for (UINT32 x = 0; x < w; x++) {
        const Rgba p = PatternAt(x, y);
        pixels[size_t{y} * w + x] = {p.b, p.g, p.r, 0x5A};  // the unused byte must not show
      }
    }
    ASSERT_EQ(gop->Blt(gop, pixels.data(), EfiBltBufferToVideo, 0, 0, 0, 0, w, h, 0), EFI_SUCCESS);
  }
  // The GOP mode number of a size.
  UINT32 ModeOf(UINT32 width, UINT32 height) {
    for (UINT32 n = 0; n < gop->Mode->MaxMode; n++) {
      UINTN size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
      EXPECT_EQ(gop->QueryMode(gop, n, &size, &info), EFI_SUCCESS);
      const bool match = info->HorizontalResolution == width && info->VerticalResolution == height;
      platform->firmware().FreePool(info);
      if (match) {
        return n;
      }
    }
    ADD_FAILURE() << "no mode " << width << "x" << height;
    return 0;
  }

  std::unique_ptr<sim::SimPlatform> platform;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
};

TEST_F(Picture, A1080pPatternDrawnWithBltReachesBothMonitors) {
  Boot(k1080p);
  ASSERT_EQ(gop->Mode->Info->HorizontalResolution, 1920u);
  DrawPattern();
  const std::vector<PipeOutput> outputs = sim::scanout::ScanOut(platform->machine());
  ExpectPorts(outputs);
  for (const PipeOutput& out : outputs) {
    SCOPED_TRACE(out.pipe);
    EXPECT_TRUE(out.problems.empty()) << Problems(out);
    ExpectSignal(out, k1080p);
    EXPECT_EQ(out.plane.strideBytes, 7680u);
    EXPECT_EQ(out.plane.rotation, 0u);
    EXPECT_FALSE(out.scaler.enabled && (out.scaler.width != 1920 || out.scaler.height != 1080));
    EXPECT_TRUE(ShowsPicture(out.image, 1920, 1080, PatternAt));
  }
}

TEST_F(Picture, AQuickChangeToASmallerModeIsStretchedOverTheWholeScreen) {
  Boot(k1080p);
  StandInEncoders::calls.clear();
  ASSERT_EQ(gop->SetMode(gop, ModeOf(1024, 768)), EFI_SUCCESS);
  EXPECT_TRUE(StandInEncoders::calls.empty()) << "the quick path: no encoder, the link stays";
  DrawPattern();
  const std::vector<PipeOutput> outputs = sim::scanout::ScanOut(platform->machine());
  ExpectPorts(outputs);
  for (const PipeOutput& out : outputs) {
    SCOPED_TRACE(out.pipe);
    EXPECT_TRUE(out.problems.empty()) << Problems(out);
    ExpectSignal(out, k1080p);
    EXPECT_EQ(out.pipeSourceWidth, 1024u);
    EXPECT_EQ(out.pipeSourceHeight, 768u);
    EXPECT_TRUE(out.scaler.enabled);
    EXPECT_EQ(out.scaler.width, 1920u);
    EXPECT_EQ(out.scaler.height, 1080u);
    EXPECT_TRUE(ShowsPicture(
        out.image, 1920, 1080, [](uint32_t x, uint32_t y) { return Bilinear(1024, 768, 1920, 1080, x, y); }, 1));
  }
}

TEST_F(Picture, TheUpsideDownPanelShowsThePatternRotated) {
  Boot(k1080p, /*rotated=*/true);
  DrawPattern();
  const std::vector<PipeOutput> outputs = sim::scanout::ScanOut(platform->machine());
  ExpectPorts(outputs);
  ASSERT_EQ(outputs.size(), 2u);
  for (const PipeOutput& out : outputs) {
    EXPECT_TRUE(out.problems.empty()) << Problems(out);
    ExpectSignal(out, k1080p);
  }
  EXPECT_EQ(outputs[0].plane.rotation, 180u);
  EXPECT_TRUE(
      ShowsPicture(outputs[0].image, 1920, 1080, [](uint32_t x, uint32_t y) { return PatternAt(1919 - x, 1079 - y); }));
  EXPECT_EQ(outputs[1].plane.rotation, 0u) << "only the panel is mounted upside down";
  EXPECT_TRUE(ShowsPicture(outputs[1].image, 1920, 1080, PatternAt));
}

TEST_F(Picture, RowsPaddedTo64BytesAreSkippedBetweenRows) {
  Boot(k1366x768);
  ASSERT_EQ(gop->Mode->Info->HorizontalResolution, 1366u);
  // 1366 x 4 = 5464 bytes, padded to 5504: 1376 pixels per row.
  ASSERT_EQ(gop->Mode->Info->PixelsPerScanLine, 1376u);
  // The padding is painted and must not show.
  for (UINT32 y = 0; y < 768; y++) {
    std::memset(platform->machine().FrameBuffer() + size_t{y} * 5504 + 5464, 0xFF, 40);
  }
  DrawPattern();
  const std::vector<PipeOutput> outputs = sim::scanout::ScanOut(platform->machine());
  ExpectPorts(outputs);
  for (const PipeOutput& out : outputs) {
    SCOPED_TRACE(out.pipe);
    EXPECT_TRUE(out.problems.empty()) << Problems(out);
    ExpectSignal(out, k1366x768);
    EXPECT_EQ(out.plane.strideBytes, 5504u);
    EXPECT_EQ(out.plane.width, 1366u);
    EXPECT_TRUE(ShowsPicture(out.image, 1366, 768, PatternAt));
  }
}

}  // namespace
