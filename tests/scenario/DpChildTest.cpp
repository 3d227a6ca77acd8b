// The shipped DP child scenario on a strict machine: the default laptop with
// Start given the DisplayPort child lights the Type-C monitor through the
// driver's mode set and DP encoder, and what the GOP draws reaches the
// monitor pixel for pixel over the link the monitor accepted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/scanout/Image.h"
#include "sim/scanout/ScanOut.h"
#include "sim/tooling/GopActions.h"
#include "sim/tooling/SimPlatform.h"

namespace {

TEST(DpChild, GopDrawingReachesTheTypeCMonitor) {
  const std::filesystem::path shots =
      std::filesystem::temp_directory_path() / ("tavix-dp-child-" + std::to_string(getpid()));
  sim::PlatformConfig strict;
  strict.strict = true;
  sim::SimPlatform platform(sim::SimPlatformOptions{
      .scenarioFile = std::string(TAVIX_SOURCE_DIR) + "/scenarios/laptop-dp-child.yaml", .platform = strict});
  ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(platform.ConnectAsScenarioSays(), EFI_SUCCESS);
  const std::vector<sim::ActionResult> results = sim::RunGopActions(platform, platform.scenario().actions, shots);
  ASSERT_EQ(results.size(), 4u);
  for (const sim::ActionResult& result : results) {
    EXPECT_EQ(result.status, "Success") << result.action;
  }

  // The monitor trained at the port's highest rate on four lanes and takes
  // the stream of its own 1440p timing.
  const nlohmann::json status = platform.monitors().OnPort('C')->Sink()->Status();
  EXPECT_EQ(status["verdict"], "accepted") << status.dump(2);
  EXPECT_EQ(status["link"]["rateKbps"], 5400000);
  EXPECT_EQ(status["link"]["lanes"], 4);
  EXPECT_EQ(status["trainingRounds"], 1);
  EXPECT_EQ(status["stream"]["hActive"], 2560);
  EXPECT_EQ(status["stream"]["vActive"], 1440);
  EXPECT_EQ(status["stream"]["bitsPerColor"], 10);

  // The scenario's three rectangles over the cleared frame buffer.
  sim::scanout::Image expected(2560, 1440);
  struct Fill {
    uint32_t x, y, w, h;
    sim::scanout::Rgba colour;
  };
  for (const Fill& f :
       {Fill{0, 0, 1280, 720, {0x1E, 0x3A, 0x5F, 0xFF}}, Fill{160, 120, 640, 360, {0xF0, 0xB0, 0x30, 0xFF}},
        Fill{480, 300, 640, 360, {0x30, 0xC0, 0x70, 0xFF}}}) {
    for (uint32_t y = f.y; y < f.y + f.h; y++) {
      for (uint32_t x = f.x; x < f.x + f.w; x++) {
        expected.Set(x, y, f.colour);
      }
    }
  }
  const std::vector<sim::scanout::PipeOutput> pipes = sim::scanout::ScanOut(platform.machine());
  ASSERT_EQ(pipes.size(), 1u);
  EXPECT_TRUE(pipes[0].problems.empty());
  EXPECT_EQ(pipes[0].pipe, 'B');
  EXPECT_EQ(pipes[0].signal.port, 2);
  const sim::scanout::Image picture = sim::scanout::ReadPng(shots / "drawn" / "pipe-B.png");
  ASSERT_EQ(picture.width, expected.width);
  ASSERT_EQ(picture.height, expected.height);
  EXPECT_TRUE(picture.rgba == expected.rgba);
  std::filesystem::remove_all(shots);
}

}  // namespace
