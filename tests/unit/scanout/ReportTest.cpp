// The scan-out as the tool shows it: the `pipes` JSON, the text lines, the
// screenshots, and PNG files read back.
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>

#include "sim/scanout/Report.h"
#include "unit/scanout/ScanOutRig.h"

namespace {

using namespace scanout_test;
using sim::scanout::PipeOutput;
using sim::scanout::ScanOut;

// Holds a path under the system's temporary directory made of the process id and a name, so test
// processes running side by side do not share files. The constructor does not create the
// directory: the PNG test creates it itself, and the screenshot test leaves that to
// WriteScreenshots.
class TempDir {
 public:
  explicit TempDir(const char* name)
      : path_(std::filesystem::temp_directory_path() /
              (std::string("scanout-") + std::to_string(getpid()) + "-" + name)) {
    // Process ids come round again, so whatever an earlier run left at this path goes first;
    // remove_all does nothing when the path does not exist.
    std::filesystem::remove_all(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(ScanOutReport, PipesJsonCarriesTheSignalWithTheTimingRecordNames) {
  Rig rig;
  rig.ProgramHdmi1080p();
  rig.Poke(0x701CC, 0);  // plane gamma on: one problem to show
  const nlohmann::ordered_json pipes = sim::scanout::ToJson(ScanOut(rig.machine()));
  ASSERT_EQ(pipes.size(), 1u);
  const auto& pipe = pipes[0];
  EXPECT_EQ(pipe["Pipe"], "A");
  EXPECT_EQ(pipe["Transcoder"], "A");
  EXPECT_EQ(pipe["Port"], "DDI B");
  EXPECT_EQ(pipe["Mode"], "HDMI");
  EXPECT_EQ(pipe["Lanes"], 4);
  EXPECT_EQ(pipe["Bpc"], 8);
  // ordered_json compares objects in member order, so this pins the order of the names as well as
  // the values. HTotal is 1920 + 280, VTotal is 1080 + 45, and 148,500,000 / (2200 * 1125) gives
  // 60 Hz.
  const nlohmann::ordered_json signal{{"PixelClock", 148500}, {"HActive", 1920},    {"HBlank", 280},
                                      {"HSyncOffset", 88},    {"HSyncWidth", 44},   {"VActive", 1080},
                                      {"VBlank", 45},         {"VSyncOffset", 4},   {"VSyncWidth", 5},
                                      {"Interlaced", 0},      {"HSyncPolarity", 2}, {"VSyncPolarity", 2},
                                      {"HTotal", 2200},       {"VTotal", 1125},     {"RefreshRateMilliHz", 60000},
                                      {"VSyncShift", 0}};
  EXPECT_EQ(pipe["Signal"], signal);
  EXPECT_EQ(pipe["Pll"]["Name"], "DPLL0");
  EXPECT_EQ(pipe["Pll"]["BitRate"], 1485000);
  // Compared as text because a floating-point member would print as 8910000.0, a difference that
  // comparing the numbers would not show.
  EXPECT_EQ(pipe["Pll"]["DcoKhz"].dump(), "8910000");
  EXPECT_EQ(pipe["Pll"]["Q"], 3);
  EXPECT_EQ(pipe["Link"]["TmdsCharacterRate"], 148500);
  EXPECT_EQ(pipe["Plane"]["PixelFormat"], "XRGB8888");
  EXPECT_EQ(pipe["Plane"]["Stride"], 7680);
  EXPECT_EQ(pipe["Plane"]["SurfaceBase"], "0x0");
  EXPECT_EQ(pipe["Scaler"]["Width"], 1920);
  EXPECT_EQ(pipe["Watermarks"]["LineTime"], 119);
  // 17 is the 0x11 in 0x80004011, the default watermark of ProgramPlane; the buffer end below is
  // 0x2A9, the upper half of 0x02A90000.
  EXPECT_EQ(pipe["Watermarks"]["Level0"]["Blocks"], 17);
  EXPECT_EQ(pipe["Watermarks"]["DisplayBuffer"]["End"], 681);
  ASSERT_EQ(pipe["Problems"].size(), 1u);
  EXPECT_EQ(pipe["Problems"][0]["Kind"], "GammaEnabled");
  rig.Poke(0x60400, 0x10030000);  // no port driven: no link to show
  EXPECT_EQ(sim::scanout::ToJson(ScanOut(rig.machine())[0])["Link"], nlohmann::ordered_json::object());
  // Drives the port again, because the text expected below names DDI B and HDMI.
  rig.Poke(0x60400, 0x90030000);

  const std::string text = sim::scanout::Describe(ScanOut(rig.machine())[0]);
  EXPECT_NE(text.find("pipe A -> transcoder A -> DDI B HDMI, 4 lanes, 8 bpc\n"), std::string::npos) << text;
  EXPECT_NE(text.find("signal 1920x1080 60.000 Hz, pixel clock 148500 kHz, total 2200x1125, +/+ sync"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  plane 1A on, XRGB8888 1920x1080, stride 7680, base 0x0; pipe source 1920x1080; scaler "
                      "1920x1080 at 0,0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("problem GammaEnabled: plane 1A gamma is on"), std::string::npos) << text;
}

TEST(ScanOutReport, AnEdpTranscoderWithoutAPipeIsShownAsSuch) {
  Rig rig;
  rig.ProgramTiming(3, k1080p);
  rig.Poke(0x6F400, 0x82003002);  // input select 3 names no pipe
  const std::vector<PipeOutput> outputs = ScanOut(rig.machine());
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(sim::scanout::ToJson(outputs[0])["Pipe"], "");
  EXPECT_EQ(sim::scanout::ScreenshotName(outputs[0]), "pipe-none.png");
  // With position 0, rfind can match at the start alone, so a result of 0 means the text begins
  // with this phrase.
  EXPECT_EQ(sim::scanout::Describe(outputs[0]).rfind("pipe none -> transcoder EDP -> ", 0), 0u);
  TempDir dir("none");
  EXPECT_TRUE(sim::scanout::WriteScreenshots(outputs, dir.path()).empty());  // no picture, no file
}

TEST(ScanOutReport, EachPllKindShowsItsOwnDividers) {
  Rig typeC;
  typeC.ProgramDpTypeCScaled();
  nlohmann::ordered_json pll = sim::scanout::ToJson(ScanOut(typeC.machine())[0])["Pll"];
  EXPECT_EQ(pll["Name"], "TC1_CLOCK_PLL");
  EXPECT_EQ(pll["M2Integer"], 210);
  EXPECT_EQ(pll["M2Fraction"], "0x3C0000");
  EXPECT_EQ(pll["HsDivider"], 3);
  EXPECT_FALSE(pll.contains("P"));

  typeC.Poke(0x46108, 0xD0000000);  // DDI C from the FLX PLL at 2.7 Gbit/s
  // The JSON is a snapshot, so the new clock select shows only after another scan-out. The FLX
  // PLL's own dividers are not programmed here, hence only its name and select are checked.
  pll = sim::scanout::ToJson(ScanOut(typeC.machine())[0])["Pll"];
  EXPECT_EQ(pll["Name"], "FLXPLL");
  EXPECT_EQ(pll["FlxClockSelect"], "0xD");
  EXPECT_FALSE(pll.contains("P"));
  EXPECT_FALSE(pll.contains("M1"));

  Rig edp;
  edp.ProgramEdpRotated();
  const PipeOutput out = ScanOut(edp.machine())[0];
  pll = sim::scanout::ToJson(out)["Pll"];
  EXPECT_EQ(pll["Name"], "DPLL1");
  EXPECT_EQ(pll["P"], 3);
  EXPECT_EQ(pll["K"], 2);
  EXPECT_FALSE(pll.contains("M1"));
  const std::string text = sim::scanout::Describe(out);
  EXPECT_NE(text.find("pipe C -> transcoder EDP -> DDI A DP SST, 2 lanes, 6 bpc\n"), std::string::npos) << text;
  EXPECT_NE(text.find("base 0x0, rotated 180; pipe source 1920x1080; scaler off"), std::string::npos) << text;
  EXPECT_NE(text.find("-/- sync"), std::string::npos) << text;
}

TEST(ScanOutReport, ScreenshotsAreOnePngPerScanningPipe) {
  Rig rig;
  rig.ProgramHdmi1080p();
  // A second display on pipe C: a 640x480 picture without a running port.
  rig.FillSurface(0x1000000, 640, 480, 2560, [](uint32_t x, uint32_t y) { return PatternAt(y, x); });
  rig.ProgramTiming(2, {25175, 640, 160, 16, 96, 480, 45, 10, 2});
  rig.ProgramPipe(2, 640, 480);
  // The second surface starts at 16 MB, beyond the 8,294,400 bytes of the first, so neither
  // picture overwrites the other.
  rig.ProgramPlane(2, 640, 480, 2560, 0x1000000);
  const std::vector<PipeOutput> outputs = ScanOut(rig.machine());
  ASSERT_EQ(outputs.size(), 2u);

  TempDir dir("shots");
  // Neither the temporary directory nor `new` below it exists yet, so the call has to create both
  // levels.
  const auto written = sim::scanout::WriteScreenshots(outputs, dir.path() / "new");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], dir.path() / "new" / "pipe-A.png");
  EXPECT_EQ(written[1], dir.path() / "new" / "pipe-C.png");
  const Image c = sim::scanout::ReadPng(written[1]);
  ASSERT_EQ(c.width, 640u);
  ASSERT_EQ(c.height, 480u);
  EXPECT_EQ(c.rgba, outputs[1].image.rgba);
  // The fill swapped the arguments of PatternAt, so column 639 of row 0 holds PatternAt(0, 639);
  // pipe A's picture has another value there.
  EXPECT_EQ(c.At(639, 0), PatternAt(0, 639));
}

TEST(ScanOutReport, PngFilesReadBackAndBadOnesAreRefused) {
  Image picture(3, 2);
  picture.Set(2, 1, {10, 20, 30, 40});
  EXPECT_EQ(sim::scanout::DecodePng(sim::scanout::EncodePng(picture)).rgba, picture.rgba);
  // IHDR colour type (byte 25): RGBA for a translucent picture, RGB for an opaque one.
  EXPECT_EQ(sim::scanout::EncodePng(picture).at(25), 6);
  // Offset 25 is 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4 of width, 4 of height
  // and 1 of bit depth.
  picture.Set(2, 1, {10, 20, 30, 255});
  EXPECT_EQ(sim::scanout::EncodePng(picture).at(25), 2);
  EXPECT_EQ(sim::scanout::DecodePng(sim::scanout::EncodePng(picture)).rgba, picture.rgba);

  TempDir dir("png");
  std::filesystem::create_directories(dir.path());
  const std::filesystem::path notPng = dir.path() / "not.png";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // ReadPng opens the file.
  std::ofstream(notPng) << "not a picture";
  EXPECT_THROW(sim::scanout::ReadPng(notPng), sim::scanout::PngError);
  EXPECT_THROW(sim::scanout::ReadPng(dir.path() / "missing.png"), sim::scanout::PngError);
  EXPECT_THROW(sim::scanout::WritePng(Image(), dir.path() / "empty.png"), sim::scanout::PngError);

  // 16384 pixels a side are read; a picture wider than any display is refused
  // before its pixels are allocated.
  const std::filesystem::path widest = dir.path() / "widest.png";
  sim::scanout::WritePng(Image(16384, 1), widest);
  EXPECT_EQ(sim::scanout::ReadPng(widest).width, 16384u);
  sim::scanout::WritePng(Image(1, 16384), widest);
  EXPECT_EQ(sim::scanout::ReadPng(widest).height, 16384u);
  const std::filesystem::path wide = dir.path() / "wide.png";
  // Writing has no such width limit; the refusal expected below comes from the reader.
  sim::scanout::WritePng(Image(16385, 1), wide);
  try {
    sim::scanout::ReadPng(wide);
    // EXPECT_THROW would not give access to the message, so the test catches the error itself and
    // has to fail by hand when nothing is thrown.
    ADD_FAILURE() << "a 16385-pixel-wide PNG was read";
  } catch (const sim::scanout::PngError& error) {
    EXPECT_NE(std::string(error.what()).find("16385x1 is larger than 16384"), std::string::npos) << error.what();
  }
}

}  // namespace
