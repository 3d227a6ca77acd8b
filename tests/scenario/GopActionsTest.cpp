// A scenario's actions: and connect: on the default laptop, booted with the
// driver's own code on a strict machine and the encoders' stand-ins: every
// action reaches the GOP of the child that carries it and its status is
// reported, bad ones included; connect: picks the GOP's child once the image
// is not in simulation mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/ChildDevice.h"
#include "scenario/EncoderStandIns.h"
#include "sim/scanout/Image.h"
#include "sim/scanout/ScanOut.h"
#include "sim/tooling/DriverState.h"
#include "sim/tooling/GopActions.h"
#include "sim/tooling/RunReport.h"

namespace {

using tavix::test::EncoderStandIns;

std::string DefaultLaptopText() {
  std::ifstream in(std::string(TAVIX_SOURCE_DIR) + "/scenarios/default-laptop.yaml");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GopActions : public ::testing::Test {
 protected:
  GopActions() : dir_(std::filesystem::temp_directory_path() / ("tavix-gop-actions-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~GopActions() override { std::filesystem::remove_all(dir_); }

  // The default laptop with `extra` keys, booted: Start with the scenario's
  // RemainingDevicePath.
  void Boot(const std::string& extra, EncoderStandIns::ScanOut scanOut = EncoderStandIns::ScanOut::None) {
    const std::string file = (dir_ / "laptop.yaml").string();
    std::ofstream(file) << DefaultLaptopText() << "\n" << extra;
    platform_.reset();
    sim::PlatformConfig strict;
    strict.strict = true;
    platform_ = std::make_unique<sim::SimPlatform>(sim::SimPlatformOptions{.scenarioFile = file, .platform = strict});
    ASSERT_EQ(platform_->LoadDriver(), EFI_SUCCESS);
    EncoderStandIns::Install(*platform_, scanOut);
    ASSERT_EQ(platform_->ConnectAsScenarioSays(), EFI_SUCCESS);
  }

  std::vector<sim::ActionResult> Run(std::optional<std::filesystem::path> screenshots = std::nullopt) {
    return sim::RunGopActions(*platform_, platform_->scenario().actions, screenshots);
  }

  // The pixel the GOP's frame buffer holds, as 0xRRGGBB.
  uint32_t PixelAt(uint32_t x, uint32_t y) {
    const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = sim::ActiveGop(*platform_);
    const auto* base = reinterpret_cast<const uint8_t*>(gop->Mode->FrameBufferBase);
    const uint8_t* p = base + (static_cast<size_t>(y) * gop->Mode->Info->PixelsPerScanLine + x) * 4;
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }

  std::string GopChildName() {
    const sim::DriverState driver = sim::QueryDriverState();
    if (driver.activeGopChild == nullptr) {
      return "none";
    }
    CHAR16 name[CHILD_DEVICE_NAME_MAX_LENGTH + 1] = {};
    EXPECT_EQ(BuildChildDeviceName(driver.activeGopChild, name, CHILD_DEVICE_NAME_MAX_LENGTH + 1), EFI_SUCCESS);
    std::string text;
    for (const CHAR16* c = name; *c != 0; c++) {
      text += static_cast<char>(*c);
    }
    return text;
  }

  std::filesystem::path dir_;
  std::unique_ptr<sim::SimPlatform> platform_;
};

// The first child (panel and HDMI monitor, both 1920x1080) starts in mode 0,
// 1920x1080. A refused call draws nothing and the run goes on.
TEST_F(GopActions, EveryBadActionGetsTheGopsStatusAndTheRunGoesOn) {
  Boot("");
  const UINT32 maxMode = sim::ActiveGop(*platform_)->Mode->MaxMode;
  ASSERT_GT(maxMode, 1u);
  struct Case {
    std::string action;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"blt-fill: {x: 0, y: 0, w: 1920, h: 1080, color: 0x102030}", "Success"},
      {"set-mode: " + std::to_string(maxMode), "Unsupported"},
      {"set-mode: 0xDEAD", "Unsupported"},
      {"blt-fill: {x: 1900, y: 0, w: 21, h: 1, color: 0xFF0000}", "Invalid Parameter"},
      {"blt-fill: {x: 0, y: 1079, w: 1, h: 2, color: 0xFF0000}", "Invalid Parameter"},
      // x + w wraps to 1.
      {"blt-fill: {x: 0xFFFFFFFFFFFFFFFF, y: 0, w: 2, h: 1, color: 0xFF0000}", "Invalid Parameter"},
      {"blt-fill: {x: 0, y: 0, w: 0, h: 1, color: 0xFF0000}", "Invalid Parameter"},
      {"blt-copy: {source_x: 0, source_y: 1080, x: 0, y: 0, w: 1, h: 1}", "Invalid Parameter"},
      {"blt-copy: {source_x: 0, source_y: 0, x: 1, y: 0, w: 1920, h: 1}", "Invalid Parameter"},
      {"blt-image: {file: two.png, x: 1919, y: 0}", "Invalid Parameter"},
      {"blt-image: {file: two.png, x: 0, y: 1079}", "Invalid Parameter"},
      {"blt-fill: {x: 1919, y: 1079, w: 1, h: 1, color: 0x00FF00}", "Success"},
  };
  sim::scanout::Image two(2, 2);
  sim::scanout::WritePng(two, dir_ / "two.png");
  std::string actions = "actions:\n";
  for (const Case& c : cases) {
    actions += "  - " + c.action + "\n";
  }
  Boot(actions);
  const std::vector<sim::ActionResult> results = Run();
  ASSERT_EQ(results.size(), cases.size());
  // The list starts two lines after the default laptop's last.
  const std::string laptop = DefaultLaptopText();
  const int firstLine = static_cast<int>(std::count(laptop.begin(), laptop.end(), '\n')) + 3;
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].action);
    EXPECT_EQ(results[i].status, cases[i].status);
    EXPECT_EQ(results[i].line, firstLine + static_cast<int>(i));
  }
  EXPECT_EQ(results[1].detail["mode"]["Mode"], 0);
  EXPECT_EQ(PixelAt(0, 0), 0x102030u);
  EXPECT_EQ(PixelAt(1919, 0), 0x102030u);
  EXPECT_EQ(PixelAt(1, 0), 0x102030u);
  EXPECT_EQ(PixelAt(0, 1079), 0x102030u);
  EXPECT_EQ(PixelAt(1918, 1079), 0x102030u);
  EXPECT_EQ(PixelAt(1919, 1079), 0x00FF00u);
}

TEST_F(GopActions, FillImageCopyAndSetModeDrawWhatTheySay) {
  // A 3x2 picture with a different colour in every pixel.
  sim::scanout::Image picture(3, 2);
  for (uint32_t y = 0; y < 2; y++) {
    for (uint32_t x = 0; x < 3; x++) {
      picture.Set(x, y, {static_cast<uint8_t>(0x10 * (x + 1)), static_cast<uint8_t>(0x40 * (y + 1)), 0x99});
    }
  }
  sim::scanout::WritePng(picture, dir_ / "picture.png");
  Boot(R"(actions:
  - set-mode: 1
  - blt-fill: {x: 10, y: 20, w: 30, h: 16, color: 0xABCDEF}
  - blt-image: {file: picture.png, x: 100, y: 200}
  - blt-copy: {source_x: 10, source_y: 28, x: 10, y: 20, w: 30, h: 16}
  - blt-copy: {source_x: 100, source_y: 200, x: 101, y: 200, w: 3, h: 2}
)");
  const std::vector<sim::ActionResult> results = Run();
  ASSERT_EQ(results.size(), 5u);
  for (const sim::ActionResult& result : results) {
    EXPECT_EQ(result.status, "Success") << result.action;
  }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = sim::ActiveGop(*platform_);
  EXPECT_EQ(results[0].detail["mode"]["Mode"], 1);
  EXPECT_EQ(results[0].detail["mode"]["HorizontalResolution"], gop->Mode->Info->HorizontalResolution);
  EXPECT_EQ(gop->Mode->Mode, 1u);
  // The fill moved up by 8 rows: rows 20..27 keep the fill, 28..35 took the
  // black rows below it, and the columns beside it stayed black.
  EXPECT_EQ(PixelAt(10, 20), 0xABCDEFu);
  EXPECT_EQ(PixelAt(39, 27), 0xABCDEFu);
  EXPECT_EQ(PixelAt(10, 28), 0u);
  EXPECT_EQ(PixelAt(9, 20), 0u);
  EXPECT_EQ(PixelAt(40, 20), 0u);
  // The picture, then moved right by one pixel over itself.
  EXPECT_EQ(PixelAt(100, 200), 0x104099u);
  EXPECT_EQ(PixelAt(101, 200), 0x104099u);
  EXPECT_EQ(PixelAt(102, 200), 0x204099u);
  EXPECT_EQ(PixelAt(103, 201), 0x308099u);
  EXPECT_EQ(PixelAt(104, 201), 0u);
}

TEST_F(GopActions, ScreenshotSaysWhyNothingWasWrittenWhileNoPipeScansOut) {
  Boot("actions:\n  - screenshot: first\n");
  std::vector<sim::ActionResult> results = Run();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "nothing written: no --screenshot DIR given");
  results = Run(dir_ / "shots");
  EXPECT_EQ(results[0].status, "nothing written: no pipe scans out");
  EXPECT_TRUE(results[0].detail["pipes"].empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "shots" / "first"));
}

// With a pipe that scans the GOP's frame buffer, a screenshot shows what the
// Blt calls drew, at the pipe's size, and the report names the lit display.
TEST_F(GopActions, ScreenshotsShowWhatTheBltCallsDrewOnTheLitPipe) {
  Boot(R"(actions:
  - blt-fill: {x: 0, y: 0, w: 1920, h: 1080, color: 0x203040}
  - blt-fill: {x: 100, y: 50, w: 10, h: 5, color: 0xFF8000}
  - screenshot: drawn
  - set-mode: 1
  - screenshot: mode-1
)",
       EncoderStandIns::ScanOut::HdmiOnPipeA);
  const std::vector<sim::ActionResult> results = Run(dir_ / "shots");
  ASSERT_EQ(results.size(), 5u);
  for (const sim::ActionResult& result : results) {
    EXPECT_EQ(result.status, "Success") << result.action;
  }
  EXPECT_EQ(results[2].detail["pipes"], nlohmann::json({"pipe-A.png"}));
  EXPECT_EQ(results[2].detail["files"], nlohmann::json({(dir_ / "shots" / "drawn" / "pipe-A.png").string()}));

  const sim::scanout::Image drawn = sim::scanout::ReadPng(dir_ / "shots" / "drawn" / "pipe-A.png");
  ASSERT_EQ(drawn.width, 1920u);
  ASSERT_EQ(drawn.height, 1080u);
  const sim::scanout::Rgba background{0x20, 0x30, 0x40}, orange{0xFF, 0x80, 0x00};
  struct Pixel {
    uint32_t x, y;
    sim::scanout::Rgba colour;
  };
  for (const Pixel& p : {Pixel{0, 0, background}, Pixel{1919, 1079, background}, Pixel{100, 50, orange},
                         Pixel{109, 54, orange}, Pixel{99, 50, background}, Pixel{110, 54, background},
                         Pixel{100, 55, background}, Pixel{100, 49, background}}) {
    SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
    EXPECT_EQ(drawn.At(p.x, p.y), p.colour);
  }
  // The mode set cleared the frame buffer; the smaller mode fills the
  // active area through the scaler.
  const sim::scanout::Image cleared = sim::scanout::ReadPng(dir_ / "shots" / "mode-1" / "pipe-A.png");
  ASSERT_EQ(cleared.width, 1920u);
  EXPECT_EQ(cleared.At(0, 0), sim::scanout::Rgba{});
  EXPECT_EQ(cleared.At(105, 52), sim::scanout::Rgba{});

  const std::vector<sim::scanout::PipeOutput> pipes = sim::scanout::ScanOut(platform_->machine());
  const nlohmann::json hdmi = sim::ChildrenJson(*platform_, sim::QueryDriverState(), pipes)[0]["DisplayDevice"][1];
  EXPECT_EQ(hdmi["Lit"], true);
  EXPECT_EQ(hdmi["Pipe"], "A");
}

// In simulation mode Start installs every child and the GOP goes to the
// first; with the image's setting 0 the path picks the child.
TEST_F(GopActions, ConnectPicksTheGopsChildOutsideSimulationMode) {
  struct Case {
    std::string connect;
    std::string setting;
    std::string gopChild;
    size_t children;
  };
  const Case cases[] = {
      {"connect: {child: DP2}", "1", "EDP1 + HDMI1", 4},
      {"connect: {child: DP2}", "0", "DP2", 1},
      {"connect: {child: \"EDP1 + HDMI1\"}", "0", "EDP1 + HDMI1", 1},
      {"connect: {adr: 0x80012310}", "0", "HDMI1", 1},
      {"connect: {adr: [0x80011400, 0x80012310]}", "0", "EDP1 + HDMI1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect + " with setting " + c.setting);
    Boot(c.connect + "\nsimulation_setting: " + c.setting + "\n");
    EXPECT_EQ(platform_->SimulationSetting(), c.setting);
    EXPECT_EQ(GopChildName(), c.gopChild);
    EXPECT_EQ(platform_->firmware().HandlesWith(gGfxChildDeviceProtocolGuid).size(), c.children);
  }
}

TEST_F(GopActions, ReportShowsTheGopChildItsModesAndTheModeRecord) {
  Boot("");
  const std::vector<sim::scanout::PipeOutput> pipes;
  const sim::DriverState driver = sim::QueryDriverState();
  const nlohmann::json children = sim::ChildrenJson(*platform_, driver, pipes);
  ASSERT_EQ(children.size(), 4u);
  const nlohmann::json& first = children[0];
  EXPECT_EQ(first["Name"], "EDP1 + HDMI1");
  EXPECT_EQ(first["DevicePath"], "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80011400,0x80012310)");
  EXPECT_EQ(first["handle"], first["DevicePath"]);
  EXPECT_EQ(first["GopActive"], true);
  EXPECT_EQ(children[1]["GopActive"], false);
  // The GOP child shows the eDP panel: its brightness and self-test protocols come with the GOP.
  EXPECT_EQ(first["protocols"],
            nlohmann::json({"EFI_DEVICE_PATH_PROTOCOL", "GfxChildDeviceProtocol", "EFI_GRAPHICS_OUTPUT_PROTOCOL",
                            "DisplayBistProtocol", "DisplayBrightnessProtocol"}));
  EXPECT_EQ(first["DisplayDevice"][0]["Timing"]["HActive"], 1920);
  EXPECT_EQ(first["DisplayDevice"][0]["Timing"]["PixelClock"], 138780);
  EXPECT_EQ(first["DisplayDevice"][1]["Timing"]["PixelClock"], 148500);
  EXPECT_EQ(first["DisplayDevice"][0]["Lit"], false);
  ASSERT_GT(first["modes"].size(), 1u);
  EXPECT_EQ(
      first["modes"][0],
      nlohmann::json(
          {{"Mode", 0}, {"HorizontalResolution", 1920}, {"VerticalResolution", 1080}, {"PixelsPerScanLine", 1920}}));
  // A child the GOP has never been on has no mode table yet.
  EXPECT_TRUE(children[3]["modes"].empty());

  const nlohmann::json gop = sim::GopJson(*platform_, driver);
  const EFI_GRAPHICS_OUTPUT_PROTOCOL* live = sim::ActiveGop(*platform_);
  EXPECT_EQ(gop["Mode"], 0);
  EXPECT_EQ(gop["MaxMode"], first["modes"].size());
  EXPECT_EQ(gop["Info"]["HorizontalResolution"], 1920);
  EXPECT_EQ(gop["Info"]["PixelsPerScanLine"], 1920);
  EXPECT_EQ(gop["FrameBufferSize"], live->Mode->FrameBufferSize);
  EXPECT_EQ(gop["FrameBufferSize"], 1920u * 1080u * 4u);
  EXPECT_EQ(gop["handle"], first["handle"]);
}

}  // namespace
