// The shipped HDMI desktop boots on a strict machine: its HDMI 2.0 monitor
// is the first child and is lit at 3840x2160, 594 MHz, scrambled with the
// 1/40 TMDS bit clock ratio; a pattern drawn through the GOP's Blt is what
// the HDMI pipe shows, read back from the registers alone, and the monitor
// takes the signal with the AVI InfoFrame. Through the tool, the scenario's
// own actions draw colour bars that its screenshot shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scenario/RunTool.h"
#include "sim/scanout/Image.h"
#include "sim/scanout/ScanOut.h"
#include "sim/sinks/HdmiSink.h"
#include "sim/tooling/SimPlatform.h"
#include "uefi/Protocol/GraphicsOutput.h"

namespace {

EFI_GRAPHICS_OUTPUT_BLT_PIXEL PatternAt(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x ^ (y >> 2)), static_cast<uint8_t>(y * 5 + (x >> 4)), static_cast<uint8_t>(x * 3 + y),
          0};
}

TEST(HdmiDesktop, BootsAndShowsWhatTheGopDraws) {
  sim::SimPlatform platform({.scenarioFile = std::string(TAVIX_SOURCE_DIR) + "/scenarios/hdmi-desktop.yaml"});
  ASSERT_TRUE(platform.machine().Faults().Strict());
  ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
  const EFI_STATUS started = platform.ConnectGraphics();
  if (EFI_ERROR(started) && !platform.LogLinesWith("is not part of this build").empty()) {
    GTEST_SKIP() << "the mode set that calls the encoders is not in this build yet";
  }
  ASSERT_EQ(started, EFI_SUCCESS);
  EXPECT_FALSE(
      platform.LogLinesWith("[HdmiEnableDisplayDevice()]:[HDMI Enable display sequence completed for Port: Ddi-B]")
          .empty());

  const std::vector<EFI_HANDLE> gops = platform.firmware().HandlesWith(gEfiGraphicsOutputProtocolGuid);
  ASSERT_EQ(gops.size(), 1u);
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(
      platform.firmware().InterfaceOn(gops[0], gEfiGraphicsOutputProtocolGuid));
  ASSERT_NE(gop, nullptr);
  const uint32_t width = gop->Mode->Info->HorizontalResolution;
  const uint32_t height = gop->Mode->Info->VerticalResolution;
  EXPECT_EQ(width, 3840u);
  EXPECT_EQ(height, 2160u);

  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pattern(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      pattern[static_cast<size_t>(y) * width + x] = PatternAt(x, y);
    }
  }
  ASSERT_EQ(gop->Blt(gop, pattern.data(), EfiBltBufferToVideo, 0, 0, 0, 0, width, height, 0), EFI_SUCCESS);

  const std::vector<sim::scanout::PipeOutput> outputs = sim::scanout::ScanOut(platform.machine());
  ASSERT_EQ(outputs.size(), 1u);
  const sim::scanout::PipeOutput& out = outputs[0];
  EXPECT_EQ(out.signal.port, 1);
  EXPECT_EQ(out.signal.mode, sim::scanout::PortMode::Hdmi);
  EXPECT_EQ(out.signal.timing.PixelClock, 594000u);
  EXPECT_EQ(out.link.tmdsCharacterRateKhz, 594000u);
  EXPECT_TRUE(out.problems.empty()) << out.problems.front().detail;
  ASSERT_EQ(out.image.width, width);
  ASSERT_EQ(out.image.height, height);
  uint64_t differing = 0;
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL p = PatternAt(x, y);
      differing += out.image.At(x, y) == sim::scanout::Rgba{p.Red, p.Green, p.Blue, 255} ? 0 : 1;
    }
  }
  EXPECT_EQ(differing, 0u);

  sim::HdmiSink& sink = *platform.monitors().Monitors().at(0)->HdmiSinkModel();
  const sim::HdmiSignal signal = sink.Signal();
  EXPECT_TRUE(signal.scrambling);
  EXPECT_TRUE(signal.bitClockRatio40);
  const sim::HdmiSinkVerdict verdict = sink.Evaluate();
  EXPECT_TRUE(verdict.picture) << (verdict.problems.empty() ? "" : verdict.problems.front());
  ASSERT_TRUE(verdict.aviInfoFrame.has_value());
  EXPECT_TRUE(verdict.aviInfoFrame->checksumValid);
  EXPECT_TRUE(platform.machine().Faults().Empty());
}

// The shipped scenario's actions through the tool: the colour bars it draws
// are what the screenshot of the HDMI pipe shows, and the report says the
// monitor takes the signal.
TEST(HdmiDesktop, ToolDrawsTheBarsAndWritesTheirPicture) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavix-hdmi-desktop-" + std::to_string(getpid()));
  const ToolResult result = RunTool("run " + std::string(TAVIX_SOURCE_DIR) + "/scenarios/hdmi-desktop.yaml --json " +
                                    "--screenshot " + dir.string());
  if (result.exitCode == 3 && result.out.find("is not part of this build") != std::string::npos) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "the mode set that calls the encoders is not in this build yet";
  }
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  const nlohmann::json& sink = report["monitors"][0]["sink"];
  EXPECT_EQ(sink["verdict"], "picture") << sink.dump(2);
  EXPECT_EQ(sink["Signal"]["TmdsCharacterRate"], 594000);
  EXPECT_EQ(sink["Signal"]["Scrambling"], true);
  EXPECT_EQ(sink["Signal"]["TmdsBitClockRatio"], "1/40");
  EXPECT_EQ(sink["AviInfoFrame"]["ChecksumValid"], true) << sink.dump(2);

  const sim::scanout::Image picture = sim::scanout::ReadPng(dir / "bars" / "pipe-B.png");
  std::filesystem::remove_all(dir);
  ASSERT_EQ(picture.width, 3840u);
  ASSERT_EQ(picture.height, 2160u);
  const uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  uint64_t differing = 0;
  for (uint32_t y = 0; y < 2160; y++) {
    for (uint32_t x = 0; x < 3840; x++) {
      // The bottom quarter shows the bars one to the right (the first bar
      // stays where it was filled).
      const uint32_t bar = y >= 1620 && x >= 480 ? x / 480 - 1 : x / 480;
      const uint32_t rgb = bars[bar];
      const sim::scanout::Rgba expected{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                        static_cast<uint8_t>(rgb), 255};
      differing += picture.At(x, y) == expected ? 0 : 1;
    }
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace
