// The default laptop boots on a strict machine with its first child lit: the
// panel and the HDMI monitor in clone, one GOP for both. A pattern drawn
// through the GOP's Blt is what both pipes show, read back from the registers
// alone, each with its own display's timing, and the panel takes its link.
// (The GOP moved to the DisplayPort child is DpChildTest's.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/scanout/ScanOut.h"
#include "sim/tooling/SimPlatform.h"
#include "uefi/Protocol/GraphicsOutput.h"

namespace {

EFI_GRAPHICS_OUTPUT_BLT_PIXEL PatternAt(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y ^ (x >> 3)), static_cast<uint8_t>(x + y * 3), 0};
}

TEST(DefaultLaptop, PanelAndHdmiMonitorShowWhatTheGopDraws) {
  sim::SimPlatform platform;
  ASSERT_TRUE(platform.machine().Faults().Strict());
  ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);

  const std::vector<EFI_HANDLE> gops = platform.firmware().HandlesWith(gEfiGraphicsOutputProtocolGuid);
  ASSERT_EQ(gops.size(), 1u);
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(
      platform.firmware().InterfaceOn(gops[0], gEfiGraphicsOutputProtocolGuid));
  ASSERT_NE(gop, nullptr);
  const uint32_t width = gop->Mode->Info->HorizontalResolution;
  const uint32_t height = gop->Mode->Info->VerticalResolution;
  ASSERT_EQ(width, 1920u);
  ASSERT_EQ(height, 1080u);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pattern(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      pattern[static_cast<size_t>(y) * width + x] = PatternAt(x, y);
    }
  }
  ASSERT_EQ(gop->Blt(gop, pattern.data(), EfiBltBufferToVideo, 0, 0, 0, 0, width, height, 0), EFI_SUCCESS);

  const std::vector<sim::scanout::PipeOutput> outputs = sim::scanout::ScanOut(platform.machine());
  ASSERT_EQ(outputs.size(), 2u);
  // The panel on DDI A at its own 138.78 MHz, the monitor on DDI B at 148.5 MHz.
  const struct {
    int port;
    sim::scanout::PortMode mode;
    uint32_t pixelClock;
  } expected[] = {{0, sim::scanout::PortMode::DpSst, 138780}, {1, sim::scanout::PortMode::Hdmi, 148500}};
  for (const auto& want : expected) {
    SCOPED_TRACE(want.port);
    const sim::scanout::PipeOutput* out = nullptr;
    for (const sim::scanout::PipeOutput& candidate : outputs) {
      out = candidate.signal.port == want.port ? &candidate : out;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->signal.mode, want.mode);
    EXPECT_EQ(out->signal.timing.PixelClock, want.pixelClock);
    EXPECT_TRUE(out->problems.empty()) << out->problems.front().detail;
    ASSERT_EQ(out->image.width, width);
    ASSERT_EQ(out->image.height, height);
    uint64_t differing = 0;
    for (uint32_t y = 0; y < height; y++) {
      for (uint32_t x = 0; x < width; x++) {
        const EFI_GRAPHICS_OUTPUT_BLT_PIXEL p = PatternAt(x, y);
        differing += out->image.At(x, y) == sim::scanout::Rgba{p.Red, p.Green, p.Blue, 255} ? 0 : 1;
      }
    }
    EXPECT_EQ(differing, 0u);
  }
  EXPECT_EQ(platform.monitors().OnPort('A')->Panel()->Status()["Verdict"], "lit");
  EXPECT_TRUE(platform.machine().Faults().Empty());
}

}  // namespace
