// The scan-out read back from register state alone: a known pattern in the
// frame buffer and the registers of plane -> pipe -> transcoder -> DDI -> PLL
// as a mode set leaves them give the picture pixel for pixel and the signal
// field for field; every state the hardware leaves undefined is reported.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <set>

#include "sim/scanout/ScanOut.h"
#include "unit/scanout/ScanOutRig.h"

namespace {

using namespace scanout_test;
using sim::scanout::PipeOutput;
using sim::scanout::PortMode;
using sim::scanout::ProblemKind;
using sim::scanout::ScanOut;

::testing::AssertionResult SameImage(const Image& actual, const Image& expected) {
  // Sizes are compared first because the loops below run over the actual size and index both
  // pictures with it; unequal sizes would read outside the smaller one.
  if (actual.width != expected.width || actual.height != expected.height) {
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                         << expected.width << "x" << expected.height;
  }
  uint64_t differing = 0;
  uint32_t firstX = 0, firstY = 0;
  for (uint32_t y = 0; y < actual.height; y++) {
    for (uint32_t x = 0; x < actual.width; x++) {
      // The increment sits behind &&, so it counts differing pixels only, and its old value is 0
      // just once: at the first difference in row order, whose position is kept for the message.
      if (actual.At(x, y) != expected.At(x, y) && differing++ == 0) {
        firstX = x;
        firstY = y;
      }
    }
  }
  if (differing == 0) {
    return ::testing::AssertionSuccess();
  }
  const Rgba a = actual.At(firstX, firstY);
  const Rgba e = expected.At(firstX, firstY);
  // The channels are 8-bit integers, which a stream would print as characters; int{} makes them
  // print as numbers. Alpha is left out of the message.
  return ::testing::AssertionFailure() << differing << " pixels differ, first at (" << firstX << "," << firstY
                                       << "): " << int{a.r} << "," << int{a.g} << "," << int{a.b} << " instead of "
                                       << int{e.r} << "," << int{e.g} << "," << int{e.b};
}

// One line per problem in the form "kind: detail". Tests search it for part of a detail, compare
// it whole where nothing else may be reported, and print it when a check fails.
std::string Problems(const PipeOutput& out) {
  std::string text;
  for (const auto& problem : out.problems) {
    text += std::string(sim::scanout::ProblemKindName(problem.kind)) + ": " + problem.detail + "\n";
  }
  return text;
}

// A set drops order and repetition, so comparing it pins which kinds were reported but not how
// often. Tests that care about the number look at problems.size() instead.
std::set<ProblemKind> Kinds(const PipeOutput& out) {
  std::set<ProblemKind> kinds;
  for (const auto& problem : out.problems) {
    kinds.insert(problem.kind);
  }
  return kinds;
}

// One row of a field table. Both values are widened to 64 bits so that fields of different types
// fit in one list; signed fields such as the port need a cast in the row, because braces refuse a
// narrowing conversion.
struct SignalCase {
  const char* field;
  uint64_t actual;
  uint64_t expected;
};

// Uses EXPECT rather than ASSERT, so one run names every field that is wrong instead of stopping
// at the first. Line numbers reported here are those of this helper, so the field name is what
// identifies the row.
void ExpectFields(const std::vector<SignalCase>& cases) {
  for (const SignalCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.field;
  }
}

// The signal fields every 1920x1080 CEA timing shares.
std::vector<SignalCase> Fields1080p(const PipeOutput& out) {
  // Sync polarities, port, lanes and depth are left to the callers, since the HDMI, Type-C and eDP
  // examples share this timing but differ in those. The three reach the same 148,500 kHz in
  // different ways: from the TMDS rate, or from link M/N.
  const auto& s = out.signal;
  const auto& t = s.timing;
  return {{"PixelClock", t.PixelClock, 148500},
          {"HActive", t.HActive, 1920},
          {"HBlank", t.HBlank, 280},
          {"HSyncOffset", t.HSyncOffset, 88},
          {"HSyncWidth", t.HSyncWidth, 44},
          {"VActive", t.VActive, 1080},
          {"VBlank", t.VBlank, 45},
          {"VSyncOffset", t.VSyncOffset, 4},
          {"VSyncWidth", t.VSyncWidth, 5},
          {"Interlaced", t.Interlaced, 0},
          {"HTotal", s.hTotal, 2200},
          {"VTotal", s.vTotal, 1125},
          {"RefreshRateMilliHz", s.refreshMilliHz, 60000}};
}

// The process id keeps parallel test processes apart. Nothing here deletes the file, so the caller
// has to remove it.
std::filesystem::path TempPng(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string("scanout-") + std::to_string(getpid()) + "-" + name);
}

// Bilinear on pixel centres in double precision: the filter the scan-out
// documents, computed independently of its fixed-point form.
Rgba Bilinear(const std::function<Rgba(uint32_t, uint32_t)>& source, uint32_t sw, uint32_t sh, uint32_t ww, uint32_t wh,
              uint32_t x, uint32_t y) {
  auto axis = [](uint32_t i, uint32_t s, uint32_t w, uint32_t* i0, uint32_t* i1, double* f) {
    // Maps the centre of output pixel i back to a source position and clamps it, so the edges
    // repeat the outermost pixel. With s = 720 and w = 1440, i = 201 gives 201.5 / 2 - 0.5 =
    // 100.25: pixels 100 and 101, with weight 0.25 on the second. With s equal to w the position
    // is i itself, and the source pixel comes through unchanged.
    double pos = std::clamp((i + 0.5) * s / w - 0.5, 0.0, s - 1.0);
    *i0 = static_cast<uint32_t>(pos);
    *i1 = std::min(*i0 + 1, s - 1);
    *f = pos - *i0;
  };
  uint32_t x0, x1, y0, y1;
  double fx, fy;
  axis(x, sw, ww, &x0, &x1, &fx);
  axis(y, sh, wh, &y0, &y1, &fy);
  // Takes a pointer to a channel so that one formula serves red, green and blue. It blends along x
  // on the two source rows first, then blends the two results along y.
  auto mix = [&](uint8_t Rgba::*c) {
    double top = source(x0, y0).*c * (1 - fx) + source(x1, y0).*c * fx;
    double bottom = source(x0, y1).*c * (1 - fx) + source(x1, y1).*c * fx;
    // Rounds to nearest with halves going up. Pictures are compared for equality, so rounding
    // differently here would fail tests even where the filter itself is right.
    return static_cast<uint8_t>(std::floor(top * (1 - fy) + bottom * fy + 0.5));
  };
  return {mix(&Rgba::r), mix(&Rgba::g), mix(&Rgba::b), 255};
}

// Starts by checking what the rig wrote, so that a mistake in the rig's encoding is not taken for
// one in the scan-out, then compares the fields read back and finally the picture.
TEST(ScanOut, HdmiPictureAndSignalMatchWhatWasProgrammed) {
  Rig rig;
  rig.ProgramHdmi1080p();
  // The registers as a 1920x1080 mode set leaves them.
  EXPECT_EQ(rig.Peek(0x60000), 0x0897077Fu);
  EXPECT_EQ(rig.Peek(0x60004), 0x0897077Fu);
  // Sync starts at 1920 - 1 + 88 = 2007 (0x7D7) and ends 44 pixels later at 2051 (0x803); the end
  // goes in the upper half.
  EXPECT_EQ(rig.Peek(0x60008), 0x080307D7u);
  EXPECT_EQ(rig.Peek(0x6000C), 0x04640437u);
  EXPECT_EQ(rig.Peek(0x60014), 0x0440043Bu);
  // Size registers do not agree on their layout. Pipe source has width - 1 in the upper half, the
  // plane size two checks below has height - 1 there, and the scaler window has the plain width
  // 0x780 and height 0x438 without the minus one.
  EXPECT_EQ(rig.Peek(0x6001C), 0x077F0437u);
  EXPECT_EQ(rig.Peek(0x70188), 0x78u);
  EXPECT_EQ(rig.Peek(0x70190), 0x0437077Fu);
  EXPECT_EQ(rig.Peek(0x68174), 0x07800438u);
  rig.Poke(0x1638C0, 0xFFFFFFFF);  // FIA lanes belong to the Type-C ports only

  std::vector<PipeOutput> outputs = ScanOut(rig.machine());
  ASSERT_EQ(outputs.size(), 1u);
  const PipeOutput& out = outputs[0];
  EXPECT_TRUE(out.problems.empty()) << Problems(out);
  EXPECT_EQ(out.pipe, 'A');
  EXPECT_EQ(out.transcoder, "A");
  ExpectFields(Fields1080p(out));
  const auto& s = out.signal;
  // The rate follows from the dividers: 2 * 8,910,000 / 12 = 1,485,000, which is ten times the
  // TMDS character rate of 148,500. The FIA mask has to read 0 although the register was just
  // filled with ones, because DDI B is not a Type-C port.
  ExpectFields({{"HSyncPolarity", s.timing.HSyncPolarity, 2},
                {"VSyncPolarity", s.timing.VSyncPolarity, 2},
                {"port", static_cast<uint64_t>(s.port), 1},
                {"lanes", s.lanes, 4},
                {"bpc", s.bpc, 8},
                {"BitRate", out.pll.bitRate, 1485000},
                {"DCO", static_cast<uint64_t>(std::llround(out.pll.dcoKhz)), 8910000},
                {"P", out.pll.p, 2},
                {"Q", out.pll.q, 3},
                {"K", out.pll.k, 2},
                {"TmdsCharacterRate", out.link.tmdsCharacterRateKhz, 148500},
                {"Stride", out.plane.strideBytes, 7680},
                {"LineTime", out.watermarks.lineTime, 119},
                {"Blocks", out.watermarks.blocks, 17},
                {"Lines", out.watermarks.lines, 1},
                {"BufferEnd", out.watermarks.bufferEnd, 681},
                {"DitherEnabled", out.dithering.enabled, 0},
                {"FiaLaneMask", s.fiaLaneMask, 0}});
  EXPECT_EQ(s.mode, PortMode::Hdmi);
  EXPECT_EQ(out.pll.name, "DPLL0");
  EXPECT_EQ(out.plane.format, "XRGB8888");

  // What a user opens: the PNG, read back.
  const std::filesystem::path png = TempPng("hdmi.png");
  // PNG is lossless, so the file read back can be held to the same exact comparison as a picture
  // in memory.
  sim::scanout::WritePng(out.image, png);
  EXPECT_TRUE(SameImage(sim::scanout::ReadPng(png), Expected(1920, 1080, PatternAt)));
  std::filesystem::remove(png);
}

TEST(ScanOut, ReadsTheGlobalGttOfTheEngineModelsInStrictMode) {
  Rig rig(/*engineModels=*/true);
  rig.ProgramHdmi1080p();
  // Counted after programming, so that faults the register writes may have raised in strict mode
  // are not blamed on the scan-out.
  const size_t faults = rig.machine().Faults().All().size();
  std::vector<PipeOutput> outputs = ScanOut(rig.machine());
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(outputs[0].problems.empty()) << Problems(outputs[0]);
  EXPECT_TRUE(SameImage(outputs[0].image, Expected(1920, 1080, PatternAt)));
  EXPECT_EQ(rig.machine().Faults().All().size(), faults);  // the scan-out touches nothing
}

TEST(ScanOut, ScalerStretchesThePipeSourceIntoItsWindowAndLeavesTheRestBlack) {
  Rig rig;
  rig.ProgramDpTypeCScaled();
  std::vector<PipeOutput> outputs = ScanOut(rig.machine());
  ASSERT_EQ(outputs.size(), 1u);
  const PipeOutput& out = outputs[0];
  EXPECT_TRUE(out.problems.empty()) << Problems(out);
  EXPECT_EQ(out.pipe, 'B');
  ExpectFields(Fields1080p(out));
  // 2 * 8,100,000 / (3 * 2) gives the 2,700,000 bit rate, and a tenth of that is the symbol clock.
  // Port 2 is DDI C, for which the FIA lane mask does count.
  ExpectFields({{"port", static_cast<uint64_t>(out.signal.port), 2},
                {"lanes", out.signal.lanes, 4},
                {"bpc", out.signal.bpc, 8},
                {"BitRate", out.pll.bitRate, 2700000},
                {"SymbolClock", out.link.symbolClockKhz, 270000},
                {"HsDivider", out.pll.hsDivider, 3},
                {"DsDivider", out.pll.dsDivider, 2},
                {"FiaLaneMask", out.signal.fiaLaneMask, 0xF}});
  EXPECT_EQ(out.signal.mode, PortMode::DpSst);
  EXPECT_EQ(out.pll.name, "TC1_CLOCK_PLL");

  // The 1440-pixel window begins at column 240, which leaves 240 black columns on either side. It
  // is as high as the active area, so no black rows are expected.
  Image expected = Expected(1920, 1080, [](uint32_t x, uint32_t y) {
    if (x < 240 || x >= 240 + 1440) {
      return Rgba{0, 0, 0, 255};
    }
    // Bilinear works in window coordinates, hence the shift by the window's left edge.
    return Bilinear(PatternAt, 720, 540, 1440, 1080, x - 240, y);
  });
  EXPECT_TRUE(SameImage(out.image, expected));
  // 2x: output column 2k + 1 is 3/4 of source column k and 1/4 of k + 1.
  const Rgba a = PatternAt(100, 50), b = PatternAt(101, 50);
  // A check by hand that does not go through Bilinear. Red is 238 in column 100 and 245 in column
  // 101, so 0.75 * 238 + 0.25 * 245 = 239.75, which rounds to 240. Output row 101 also takes a
  // quarter of source row 51; that adds 0.25 to red and still gives 240.
  EXPECT_EQ(out.image.At(240 + 201, 101).r, static_cast<uint8_t>(std::floor(0.75 * a.r + 0.25 * b.r + 0.5)));
}

// Here pipe and transcoder have different names: pipe C feeds the EDP transcoder, so the scan-out
// has to follow the transcoder's input select to find the plane.
TEST(ScanOut, RotatedPanelShowsTheFrameBufferUpsideDown) {
  Rig rig;
  rig.ProgramEdpRotated();
  std::vector<PipeOutput> outputs = ScanOut(rig.machine());
  ASSERT_EQ(outputs.size(), 1u);
  const PipeOutput& out = outputs[0];
  EXPECT_TRUE(out.problems.empty()) << Problems(out);
  EXPECT_EQ(out.pipe, 'C');
  EXPECT_EQ(out.transcoder, "EDP");
  ExpectFields(Fields1080p(out));
  // Polarity 1 is negative and 2, as in the HDMI test, positive. Six bits per colour appear twice
  // because the port's depth and the pipe's dithering depth come from separate registers that have
  // to agree.
  ExpectFields({{"HSyncPolarity", out.signal.timing.HSyncPolarity, 1},
                {"VSyncPolarity", out.signal.timing.VSyncPolarity, 1},
                {"port", static_cast<uint64_t>(out.signal.port), 0},
                {"lanes", out.signal.lanes, 2},
                {"bpc", out.signal.bpc, 6},
                {"BitRate", out.pll.bitRate, 2700000},
                {"Rotation", out.plane.rotation, 180},
                {"DitherBpc", out.dithering.bpc, 6},
                {"DitherEnabled", out.dithering.enabled, 1}});
  EXPECT_EQ(out.pll.name, "DPLL1");
  EXPECT_EQ(sim::scanout::PortName(out.signal.port), "DDI A");
  // A half turn reverses both axes, so output (0, 0) is the last pixel of the last row, (1919,
  // 1079).
  EXPECT_TRUE(
      SameImage(out.image, Expected(1920, 1080, [](uint32_t x, uint32_t y) { return PatternAt(1919 - x, 1079 - y); })));
}

TEST(ScanOut, StrideWiderThanARowSkipsTheGapBetweenRows) {
  Rig rig;
  rig.ProgramHdmi1080p();
  // Rows 8192 bytes apart at graphics address 8 MB; the gap is painted and must not show.
  rig.FillSurface(0x800000, 2048, 1080, 8192, [](uint32_t x, uint32_t y) {
    // A row of 2048 pixels is exactly the 8192-byte stride, so columns 1920 to 2047 are the gap.
    // They are magenta, so that reading with the wrong row length puts a visible colour into the
    // picture.
    return x < 1920 ? PatternAt(x, y) : Rgba{255, 0, 255, 255};
  });
  // Moves the plane away from the copy of the pattern at address 0, which stays in memory. The new
  // surface begins at 8,388,608, just past the 8,294,400 bytes of the old one.
  rig.ProgramPlane(0, 1920, 1080, 8192, 0x800000);
  std::vector<PipeOutput> outputs = ScanOut(rig.machine());
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(outputs[0].problems.empty()) << Problems(outputs[0]);
  EXPECT_EQ(outputs[0].plane.strideBytes, 8192u);
  EXPECT_EQ(outputs[0].plane.surfaceBase, 0x800000u);
  EXPECT_TRUE(SameImage(outputs[0].image, Expected(1920, 1080, PatternAt)));
}

// The registers describe whole frames while the reported timing is per field, so vertical values
// have to be halved on the way out; the picture keeps the full frame height.
TEST(ScanOut, InterlacedTimingIsReportedPerFieldAndDrawnPerFrame) {
  Rig rig;
  rig.ProgramHdmi1080p();
  rig.ProgramTiming(0, k1080i);
  EXPECT_EQ(rig.Peek(0x6000C), 0x04630437u);  // frame: 1080 active, 1124 total
  // Sync starts at 1079 + 2 * 2 = 1083 (0x43B) and ends at 1083 + 5 * 2 = 1093 (0x445): field
  // lines count double in the registers.
  EXPECT_EQ(rig.Peek(0x60014), 0x0445043Bu);
  // TMDS 74,250 kHz: same DCO, divider 24 = P 2 * Q 6 * K 2.
  rig.Poke(0x164004, 0x1A84);
  std::vector<PipeOutput> outputs = ScanOut(rig.machine());
  ASSERT_EQ(outputs.size(), 1u);
  const PipeOutput& out = outputs[0];
  EXPECT_TRUE(out.problems.empty()) << Problems(out);
  const auto& t = out.signal.timing;
  // The vertical numbers are those of k1080i again. The shift is the difference ProgramTiming
  // stores: sync start 2007 less half a line, 2199 >> 1 = 1099, which gives 908.
  ExpectFields({{"PixelClock", t.PixelClock, 74250},
                {"VActive", t.VActive, 540},
                {"VBlank", t.VBlank, 22},
                {"VSyncOffset", t.VSyncOffset, 2},
                {"VSyncWidth", t.VSyncWidth, 5},
                {"Interlaced", t.Interlaced, 0x80},
                {"VTotal", out.signal.vTotal, 562},
                // 74,250,000 / (2200 * 562) fields per second
                {"RefreshRateMilliHz", out.signal.refreshMilliHz, 60053},
                {"VSyncShift", out.signal.vSyncShift, 2007 - 1099},
                {"ImageHeight", out.image.height, 1080}});
}

TEST(ScanOut, StolenMemorySizeCodeBoundsWhatThePlaneReads) {
  struct Case {
    uint16_t code;
    uint64_t megabytes;
  };
  // Up to 0x40 the listed codes count units of 32 MB, so 0x10 is 16 * 32 = 512. From 0xF0 they
  // count units of 4 MB beginning at one, so 0xFE is 15 * 4 = 60.
  const Case cases[] = {{0x01, 32}, {0x10, 512}, {0x20, 1024}, {0x30, 1536}, {0x40, 2048}, {0xF0, 4}, {0xFE, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Rig rig;
    rig.ProgramHdmi1080p();
    // The upper byte holds the stolen-memory code, bits 7:6 the GTT size code. The 3 repeats what
    // the rig configured, so only the stolen size changes.
    rig.machine().Gfx().Poke16(0x50, static_cast<uint16_t>(c.code << 8 | 3 << 6));
    const uint64_t end = Rig::kStolenBase + (c.megabytes << 20);
    // Entries 0 and 1 straddle the end of stolen memory: the first page has to be accepted as
    // stolen and the second refused, which catches a size wrong by a single page in either
    // direction.
    rig.SetGttEntry(0, (end - 4096) | 1);  // the last page of stolen memory
    rig.SetGttEntry(1, end | 1);           // the first page after it
    std::vector<PipeOutput> outputs = ScanOut(rig.machine());
    ASSERT_EQ(outputs.size(), 1u);
    const std::string problems = Problems(outputs[0]);
    // The text is matched without its pixel count because that varies. At 4 MB the pages from
    // entry 1024 on lie outside too and are added to the same problem; with the larger sizes it is
    // the 1024 pixels of one page.
    EXPECT_NE(problems.find("pixels from graphics address 0x1000 map outside stolen memory"), std::string::npos)
        << problems;
    // The aperture's 256 MB of host memory hold the first 256 MB of stolen memory.
    EXPECT_EQ(
        problems.find("1024 pixels from graphics address 0x0 map past the frame-buffer memory") != std::string::npos,
        c.megabytes > 256)
        << problems;
    // The exact number shows that the two boundaries are reported separately and that nothing else
    // is. Up to 256 MB the last stolen page still has host memory behind it, so only the page
    // after the end is reported.
    EXPECT_EQ(outputs[0].problems.size(), c.megabytes > 256 ? 2u : 1u) << problems;
  }
  // Codes between and beyond the defined groups. No memory counts as stolen then, so the whole
  // picture is reported: 1920 * 1080 = 2,073,600 pixels.
  for (uint16_t undefined : {0x11, 0x1F, 0x21, 0x41, 0x80, 0xEF, 0xFF}) {
    SCOPED_TRACE(undefined);
    Rig rig;
    rig.ProgramHdmi1080p();
    rig.machine().Gfx().Poke16(0x50, static_cast<uint16_t>(undefined << 8 | 3 << 6));
    std::vector<PipeOutput> outputs = ScanOut(rig.machine());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_NE(Problems(outputs[0]).find("2073600 pixels from graphics address 0x0 map outside stolen memory"),
              std::string::npos)
        << Problems(outputs[0]);
  }
  // 512 MB: the last page of the aperture's host memory is read, the next is not.
  {
    Rig rig;
    rig.ProgramHdmi1080p();
    rig.machine().Gfx().Poke16(0x50, 0x10 << 8 | 3 << 6);
    // Entries 2 and 3 straddle the 256 MB of host memory in the same way, while both stay inside
    // the 512 MB of stolen memory.
    rig.SetGttEntry(2, (Rig::kStolenBase + (256 << 20) - 4096) | 1);
    rig.SetGttEntry(3, (Rig::kStolenBase + (256 << 20)) | 1);
    const std::string problems = Problems(ScanOut(rig.machine())[0]);
    // Compares the whole text, so a complaint about address 0x2000, the last page with memory
    // behind it, would fail the test as well.
    EXPECT_EQ(problems,
              "SurfaceOutsideMemory: 1024 pixels from graphics address 0x3000 map past the frame-buffer memory that "
              "backs stolen memory and are black\n");
  }
  // 4 MB: the last stolen page is inside the pattern (row 545, column 1152).
  Rig rig;
  rig.ProgramHdmi1080p();
  rig.machine().Gfx().Poke16(0x50, 0xF0 << 8 | 3 << 6);
  rig.SetGttEntry(0, (Rig::kStolenBase + (4 << 20) - 4096) | 1);
  // The page begins at byte 4,190,208. Row 545 starts at 545 * 7680 = 4,185,600, and the remaining
  // 4608 bytes are 1152 pixels. Later pages are outside the 4 MB, so only this pixel is checked.
  EXPECT_EQ(ScanOut(rig.machine())[0].image.At(0, 0), PatternAt(1152, 545));
}

// Selects the working example a case starts from: ProgramHdmi1080p or ProgramDpTypeCScaled.
enum class Base { Hdmi, Dp };

// One departure from a working example and what it must lead to. Rows without designators depend
// on the order of these members. An empty expected set states that the change is legal and must
// not be reported.
struct UndefinedCase {
  const char* name;
  Base base;
  // Written in list order after the example is programmed and before setUp runs, so setUp
  // overwrites a poke to the same register.
  std::vector<std::pair<uint32_t, uint32_t>> pokes{};  // register, value
  std::set<ProblemKind> expected;
  const char* detail = nullptr;               // part of the problem list
  std::function<void(Rig&)> setUp = nullptr;  // beyond the pokes
  std::function<void(const PipeOutput&)> check = nullptr;
};

// Black means opaque black: pixels that could not be read still have alpha 255.
void ExpectBlackAt(const PipeOutput& out, uint32_t x, uint32_t y) {
  EXPECT_EQ(out.image.At(x, y), (Rgba{0, 0, 0, 255})) << x << "," << y;
}

// When the clock cannot be worked out, the scan-out must report zero for the pixel clock and the
// refresh rate rather than a number taken from bad dividers.
void ExpectNoPixelClock(const PipeOutput& out) {
  EXPECT_EQ(out.signal.timing.PixelClock, 0u);
  EXPECT_EQ(out.signal.refreshMilliHz, 0u);
}

// Replaces the whole 16-bit word, so both codes have to be given even when one stays the same.
// SetGgc(r, 0x02, 1) writes 0x0240.
void SetGgc(Rig& rig, uint16_t stolenCode, uint16_t gttCode) {
  rig.machine().Gfx().Poke16(0x50, static_cast<uint16_t>(stolenCode << 8 | gttCode << 6));
}

// From the HDMI or DP example, one change each: what the scan-out reports
// (exactly these kinds) and, where it matters, what it draws.
TEST(ScanOut, StatesTheHardwareLeavesUndefinedAreReported) {
  using K = ProblemKind;
  const std::vector<UndefinedCase> cases = {
      // --- picture ---
      {.name = "plane larger than the pipe",
       .base = Base::Hdmi,
       .expected = {K::PlaneLargerThanPipe},
       .detail = "plane 1A 2000x1100 is larger than the pipe source 1920x1080: cropped",
       .setUp =
           [](Rig& r) {
             // The stride register counts 64-byte units. 2000 pixels take 8000 bytes, which is
             // exactly 125 units, so the larger plane has no gap between rows.
             r.FillSurface(0, 2000, 1100, 8000);
             r.ProgramPlane(0, 2000, 1100, 8000, 0);
           },
       .check = [](const PipeOutput& o) { EXPECT_EQ(o.image.At(1919, 1079), PatternAt(1919, 1079)); }},
      {.name = "rotated plane larger than the pipe",
       .base = Base::Hdmi,
       .pokes = {{0x70180, 0x84000002}},
       .expected = {K::PlaneLargerThanPipe},
       .setUp =
           [](Rig& r) {
             r.FillSurface(0, 2000, 1100, 8000);
             r.ProgramPlane(0, 2000, 1100, 8000, 0, true);
           },
       .check =
           [](const PipeOutput& o) {
             // The whole plane turns; the pipe shows its top left.
             EXPECT_EQ(o.image.At(0, 0), PatternAt(1999, 1099));
             // The turn is about the plane's own 2000x1100 size: 1999 - 1919 = 80 and 1099 - 1079
             // = 20. Turning after the crop would put pixel (0, 0) here.
             EXPECT_EQ(o.image.At(1919, 1079), PatternAt(80, 20));
           }},
      {.name = "stride smaller than a row",
       .base = Base::Hdmi,
       .pokes = {{0x70188, 100}},
       .expected = {K::StrideSmallerThanRow},
       .detail = "stride 6400 bytes is smaller than a row of 1920 pixels (7680 bytes)",
       .check =
           [](const PipeOutput& o) {
             // Row y starts 6400 bytes after row y - 1 in memory filled 7680 bytes a row.
             EXPECT_EQ(o.image.At(0, 1), PatternAt(1600, 0));
             // The pixel is read at 1079 * 6400 + 1919 * 4 = 6,913,276. In the memory as filled,
             // 900 rows of 7680 end at 6,912,000, and the other 1276 bytes are 319 pixels.
             EXPECT_EQ(o.image.At(1919, 1079), PatternAt(319, 900));
           }},
      {.name = "invalid GTT entry",
       .base = Base::Hdmi,
       .expected = {K::SurfaceOutsideMemory},
       .detail = "1024 pixels from graphics address 0x5000 have an invalid GTT entry",
       .setUp = [](Rig& r) { r.SetGttEntry(5, 0); },
       .check =
           [](const PipeOutput& o) {
             // Page 5 begins at byte 20,480, which is two rows of 7680 and 1280 pixels. It ends at
             // 24,576, three rows and 384 pixels, so the neighbours checked below have to be drawn
             // from the pages around it.
             ExpectBlackAt(o, 1280, 2);
             EXPECT_EQ(o.image.At(1279, 2), PatternAt(1279, 2));
             EXPECT_EQ(o.image.At(384, 3), PatternAt(384, 3));
           }},
      {.name = "GTT entry outside stolen memory",
       .base = Base::Hdmi,
       .expected = {K::SurfaceOutsideMemory},
       .detail = "1024 pixels from graphics address 0x6000 map outside stolen memory",
       .setUp = [](Rig& r) { r.SetGttEntry(6, 0x1000 | 1); },
       .check = [](const PipeOutput& o) { ExpectBlackAt(o, 384, 3); }},
      {.name = "surface beyond the GTT",
       .base = Base::Hdmi,
       .pokes = {{0x7019C, 0x40000000}},
       .expected = {K::SurfaceOutsideMemory},
       .detail = "pixels from graphics address 0x40000000 lie beyond the GTT",
       .setUp = [](Rig& r) { SetGgc(r, 0x02, 1); },  // 2 MB GTT: 1 GB of graphics addresses
       .check = [](const PipeOutput& o) { ExpectBlackAt(o, 0, 0); }},
      {.name = "stolen memory size not defined",
       .base = Base::Hdmi,
       .expected = {K::SurfaceOutsideMemory},
       .detail = "stolen memory size code 0x11 is not defined",
       .setUp = [](Rig& r) { SetGgc(r, 0x11, 3); }},
      {.name = "stolen memory above 4 GB",
       .base = Base::Hdmi,
       .expected = {},
       .setUp =
           [](Rig& r) {
             r.machine().Gfx().Poke32(0x60, 1);  // BDSM bits 63:32
             // 2025 pages of 4096 bytes are exactly the 8,294,400 bytes of the picture. The
             // entries must move up by 4 GB together with the base, or they would no longer point
             // into stolen memory.
             for (uint32_t page = 0; page < 2025; page++) {
               r.SetGttEntry(page, (Rig::kStolenBase + (1ull << 32) + 4096ull * page) | 1);
             }
           },
       .check = [](const PipeOutput& o) { EXPECT_TRUE(SameImage(o.image, Expected(1920, 1080, PatternAt))); }},
      {.name = "plane off: the pipe shows black",
       .base = Base::Hdmi,
       .pokes = {{0x70180, 0x04000000}, {0x70240, 0}},
       .expected = {},
       .check = [](const PipeOutput& o) { ExpectBlackAt(o, 5, 5); }},
      {.name = "pixel format not decoded",
       .base = Base::Hdmi,
       .pokes = {{0x70180, 0x82000000}},
       .expected = {K::PixelFormatUnsupported},
       .check = [](const PipeOutput& o) { ExpectBlackAt(o, 100, 100); }},
      {"pixel format bit 23 set", Base::Hdmi, {{0x70180, 0x84800000}}, {K::PixelFormatUnsupported}},
      {.name = "90 degree rotation",
       .base = Base::Hdmi,
       .pokes = {{0x70180, 0x84000001}},
       .expected = {K::RotationUnsupported},
       .check = [](const PipeOutput& o) { ExpectBlackAt(o, 100, 100); }},
      {"plane offset word", Base::Hdmi, {{0x70184, 0x10}}, {K::PlaneOffsetIgnored}},
      {.name = "surface address low bits",
       .base = Base::Hdmi,
       .pokes = {{0x7019C, 0x10}},
       .expected = {K::SurfaceMisaligned},
       .check = [](const PipeOutput& o) { EXPECT_EQ(o.image.At(5, 5), PatternAt(5, 5)); }},
      {"plane gamma on", Base::Hdmi, {{0x701CC, 0}}, {K::GammaEnabled}},
      {.name = "pipe source narrower than the active area without the scaler",
       .base = Base::Hdmi,
       .pokes = {{0x68180, 0}, {0x6001C, 0x04FF0437}},  // 1280x1080
       .expected = {K::PipeSizeMismatch, K::PlaneLargerThanPipe},
       .check =
           [](const PipeOutput& o) {
             // The last column inside the pipe source is still drawn, and the rest of the active
             // area stays black. The plane keeps its 1920 pixels, which is why it is also reported
             // as larger than the pipe.
             EXPECT_EQ(o.image.At(1279, 1079), PatternAt(1279, 1079));
             ExpectBlackAt(o, 1280, 0);
           }},
      {.name = "pipe source shorter than the active area without the scaler",
       .base = Base::Hdmi,
       .pokes = {{0x68180, 0}, {0x6001C, 0x077F02CF}},  // 1920x720
       .expected = {K::PipeSizeMismatch, K::PlaneLargerThanPipe},
       .check =
           [](const PipeOutput& o) {
             // The same pair of problems on the vertical axis: row 719 is the last one drawn.
             EXPECT_EQ(o.image.At(1919, 719), PatternAt(1919, 719));
             ExpectBlackAt(o, 0, 720);
           }},
      {.name = "horizontal-only scaling",
       .base = Base::Hdmi,
       .expected = {},
       .setUp =
           [](Rig& r) {
             // 960 pixels of 4 bytes make the 3840-byte stride. The source already has all 1080
             // lines, so only the width is doubled and an error in treating the axes separately
             // would show.
             r.FillSurface(0, 960, 1080, 3840);
             r.ProgramPipe(0, 960, 1080, 0, 0, 0, 1920, 1080);
             r.ProgramPlane(0, 960, 1080, 3840, 0);
           },
       .check =
           [](const PipeOutput& o) {
             EXPECT_TRUE(SameImage(o.image, Expected(1920, 1080, [](uint32_t x, uint32_t y) {
                                     return Bilinear(PatternAt, 960, 1080, 1920, 1080, x, y);
                                   })));
           }},
      {.name = "scaler window beyond the active area",
       .base = Base::Hdmi,
       .pokes = {{0x68170, 100u << 16}},
       .expected = {K::ScalerWindowInvalid},
       .check =
           [](const PipeOutput& o) {
             ExpectBlackAt(o, 99, 0);
             // The window is cut off at the right edge, not squeezed to fit: column 100 shows
             // source column 0 at the original scale.
             EXPECT_EQ(o.image.At(100, 0), PatternAt(0, 0));
           }},
      {.name = "scaler window wholly outside the active area",
       .base = Base::Hdmi,
       .pokes = {{0x68170, 2000u << 16}},
       .expected = {K::ScalerWindowInvalid},
       .check = [](const PipeOutput& o) { ExpectBlackAt(o, 1919, 0); }},
      {.name = "scaler shrinking the picture into part of the active area",
       .base = Base::Hdmi,
       .pokes = {{0x68170, 480u << 16 | 270}, {0x68174, 960u << 16 | 540}},
       .expected = {},
       .check =
           [](const PipeOutput& o) {
             EXPECT_TRUE(SameImage(o.image, Expected(1920, 1080, [](uint32_t x, uint32_t y) {
                                     // The window covers columns 480 to 1439 and rows 270 to 809,
                                     // so 1440 and 810 are the first ones outside it.
                                     if (x < 480 || x >= 1440 || y < 270 || y >= 810) {
                                       return Rgba{0, 0, 0, 255};
                                     }
                                     // At half size the source position is 2i + 0.5, so each
                                     // output pixel is the average of a 2x2 block.
                                     return Bilinear(PatternAt, 1920, 1080, 960, 540, x - 480, y - 270);
                                   })));
           }},
      {.name = "scaler window no pixels wide",
       .base = Base::Hdmi,
       .pokes = {{0x68174, 1080}},
       .expected = {K::ScalerWindowInvalid},
       .detail = "scaler window 0x1080 at 0,0 is empty",
       .check = [](const PipeOutput& o) { ExpectBlackAt(o, 960, 540); }},
      {.name = "scaler window no lines high",
       .base = Base::Hdmi,
       .pokes = {{0x68174, 1920u << 16}},
       .expected = {K::ScalerWindowInvalid},
       .detail = "scaler window 1920x0 at 0,0 is empty",
       .check = [](const PipeOutput& o) { ExpectBlackAt(o, 960, 540); }},
      {.name = "scaler window moved down",
       .base = Base::Hdmi,
       .pokes = {{0x68170, 100}},
       .expected = {K::ScalerWindowInvalid},
       .check =
           [](const PipeOutput& o) {
             ExpectBlackAt(o, 0, 99);
             // The offset moves the picture as a whole: row 100 shows source row 0, and the last
             // 100 lines fall off the bottom.
             EXPECT_EQ(o.image.At(0, 100), PatternAt(0, 0));
           }},
      {.name = "scaler squeezing the width only",
       .base = Base::Hdmi,
       .pokes = {{0x68174, 960u << 16 | 1080}},
       .expected = {},
       .check =
           [](const PipeOutput& o) {
             EXPECT_TRUE(
                 SameImage(o.image, Expected(1920, 1080, [](uint32_t x, uint32_t y) {
                             // The window keeps its origin at 0,0 with half the width, so the
                             // right half is black. Rows map one to one, which leaves averaging of
                             // neighbouring columns only.
                             return x < 960 ? Bilinear(PatternAt, 1920, 1080, 960, 1080, x, y) : Rgba{0, 0, 0, 255};
                           })));
           }},
      {.name = "scaler squeezing the height only",
       .base = Base::Hdmi,
       .pokes = {{0x68174, 1920u << 16 | 540}},
       .expected = {},
       .check =
           [](const PipeOutput& o) {
             EXPECT_TRUE(
                 SameImage(o.image, Expected(1920, 1080, [](uint32_t x, uint32_t y) {
                             // The counterpart for the height: neighbouring rows are averaged,
                             // columns map one to one, and the lower half is black.
                             return y < 540 ? Bilinear(PatternAt, 1920, 1080, 1920, 540, x, y) : Rgba{0, 0, 0, 255};
                           })));
           }},
      // --- watermarks and pipe ---
      {"level-0 watermark off", Base::Hdmi, {{0x70240, 0x00004011}}, {K::WatermarkInvalid}},
      {"watermark beyond the display buffer", Base::Hdmi, {{0x70240, 0x80004000 | 700}}, {K::WatermarkInvalid}},
      {"watermark filling the display buffer exactly", Base::Hdmi, {{0x70240, 0x80004000 | 682}}, {}},
      {"watermark one block more than the display buffer",
       Base::Hdmi,
       {{0x70240, 0x80004000 | 683}},
       {K::WatermarkInvalid},
       "watermark needs 683 blocks, its display buffer has 682"},
      {"display buffer start after its end", Base::Hdmi, {{0x7027C, 0x00100020}}, {K::WatermarkInvalid}},
      {"a one-block display buffer holds a one-block watermark",
       Base::Hdmi,
       {{0x7027C, 0x00050005}, {0x70240, 0x80004001}},
       {}},
      {"line time not programmed", Base::Hdmi, {{0x45270, 0}}, {K::WatermarkInvalid}, "line time is not programmed"},
      {"line time one unit above the signal's is tolerated", Base::Hdmi, {{0x45270, 120}}, {}},
      {"line time one unit below the signal's is tolerated", Base::Hdmi, {{0x45270, 118}}, {}},
      {"line time two units above the signal's", Base::Hdmi, {{0x45270, 121}}, {K::WatermarkInvalid}},
      {"line time two units below the signal's", Base::Hdmi, {{0x45270, 117}}, {K::WatermarkInvalid}},
      {"line time not the signal's", Base::Hdmi, {{0x45270, 60}}, {K::WatermarkInvalid}, "line time 60/8 us"},
      {"dithering to another depth", Base::Hdmi, {{0x70030, 0x50}}, {K::DitherMismatch}},
      {"dithering depth code not defined",
       Base::Hdmi,
       {{0x70030, 0x80}},
       {K::DitherMismatch},
       "outputs undefined bits per colour"},
      // --- timing ---
      {"interlace mode not defined", Base::Hdmi, {{0x70008, 0xC0400000}}, {K::InterlaceModeUnknown}},
      {"horizontal blank not the active end", Base::Hdmi, {{0x60004, 0x0897076F}}, {K::TimingInvalid}},
      {"horizontal total not beyond the active area",
       Base::Hdmi,
       {{0x60000, 0x077F077F}, {0x60004, 0x077F077F}},
       {K::TimingInvalid, K::WatermarkInvalid},
       "horizontal total 1920 is not beyond the 1920 active pixels"},
      {.name = "horizontal sync right after the active area is valid",
       .base = Base::Hdmi,
       .pokes = {{0x60008, 0x07AB077F}},
       .expected = {},
       .check = [](const PipeOutput& o) { EXPECT_EQ(o.signal.timing.HSyncOffset, 0u); }},
      {.name = "horizontal sync ending with the line is valid",
       .base = Base::Hdmi,
       .pokes = {{0x60008, 0x089707D7}},
       .expected = {},
       .check = [](const PipeOutput& o) { EXPECT_EQ(o.signal.timing.HSyncWidth, 2200u - 2008u); }},
      {"zero-width horizontal sync", Base::Hdmi, {{0x60008, 0x07D707D7}}, {K::TimingInvalid}},
      {"vertical sync past the total", Base::Hdmi, {{0x60014, 0x0470043B}}, {K::TimingInvalid}},
      {.name = "interlaced with a one-line total",
       .base = Base::Hdmi,
       .pokes = {{0x70008, 0xC0200000}, {0x6000C, 0}},
       .expected = {K::TimingInvalid, K::ScalerWindowInvalid},
       .check = [](const PipeOutput& o) { EXPECT_EQ(o.signal.refreshMilliHz, 0u); }},
      {.name = "an active area 8192 pixels wide is still rendered",
       .base = Base::Hdmi,
       .pokes = {{0x60000, 0x206B1FFF}, {0x60004, 0x206B1FFF}, {0x60008, 0x20392007}},
       .expected = {K::WatermarkInvalid},
       .check = [](const PipeOutput& o) { EXPECT_EQ(o.image.width, 8192u); }},
      {.name = "active area too large to render",
       .base = Base::Hdmi,
       .pokes = {{0x60000, 0xFFFF2000}},
       .expected = {K::TimingInvalid, K::SizeTooLarge, K::WatermarkInvalid},
       .check = [](const PipeOutput& o) { EXPECT_TRUE(o.image.Empty()); }},
      // --- port ---
      {"transcoder without a clock",
       Base::Hdmi,
       {{0x46140, 0}},
       {K::NoTranscoderClock},
       "transcoder A has no clock: its clock select is 0"},
      {"transcoder clocked from another DDI",
       Base::Hdmi,
       {{0x46140, 3u << 29}},
       {K::NoTranscoderClock},
       "clocked from DDI C but drives DDI B"},
      {"DDI buffer not enabled", Base::Hdmi, {{0x64100, 0}}, {K::DdiNotEnabled}},
      {.name = "DDI function control off",
       .base = Base::Hdmi,
       .pokes = {{0x60400, 0x10030000}},
       .expected = {K::DdiFunctionDisabled},
       .check =
           [](const PipeOutput& o) {
             // With the function off, the port bits left in the register must not be used; -1
             // stands for no port, since 0 is DDI A.
             EXPECT_EQ(o.signal.port, -1);
             ExpectNoPixelClock(o);
           }},
      {"DDI select out of range", Base::Hdmi, {{0x60400, 0xF0030000}}, {K::PortInvalid}},
      {.name = "DDI mode not defined",
       .base = Base::Hdmi,
       .pokes = {{0x60400, 0x95030000}},
       .expected = {K::ModeUnknown},
       .check = ExpectNoPixelClock},
      {.name = "bits-per-colour code not defined",
       .base = Base::Hdmi,
       .pokes = {{0x60400, 0x90430000}},
       .expected = {K::BpcInvalid},
       .check = ExpectNoPixelClock},
      {.name = "HDMI deep colour at 12 bits per colour",
       .base = Base::Hdmi,
       // The pipe dithers to 12 bpc; TMDS 222,750 kHz: divider 8 = P 2 * Q 2 * K 2.
       .pokes = {{0x60400, 0x90330000}, {0x70030, 0x70}, {0x164004, 0xA84}},
       .expected = {},
       .check =
           [](const PipeOutput& o) {
             EXPECT_EQ(o.signal.bpc, 12u);
             // The character rate grows with the depth: 148,500 * 12 / 8 = 222,750. The pixel
             // clock is that rate scaled back by 8 / 12, so it has to stay at 148,500.
             EXPECT_EQ(o.link.tmdsCharacterRateKhz, 222750u);
             EXPECT_EQ(o.signal.timing.PixelClock, 148500u);
           }},
      {.name = "DVI at 8 bits per colour",
       .base = Base::Hdmi,
       .pokes = {{0x60400, 0x91030000}},
       .expected = {},
       .check =
           [](const PipeOutput& o) {
             EXPECT_EQ(o.signal.mode, PortMode::Dvi);
             // At 8 bits per colour the character rate equals the pixel clock, and the same PLL
             // settings serve as for HDMI.
             EXPECT_EQ(o.signal.timing.PixelClock, 148500u);
           }},
      {.name = "DVI at 10 bits per colour",
       .base = Base::Hdmi,
       .pokes = {{0x60400, 0x91130000}, {0x70030, 0x30}},
       .expected = {K::BpcInvalid},
       .check = ExpectNoPixelClock},
      {.name = "HDMI at 6 bits per colour",
       .base = Base::Hdmi,
       .pokes = {{0x60400, 0x90230000}},
       .expected = {K::BpcInvalid},
       .check = ExpectNoPixelClock},
      // --- clocks ---
      {.name = "DDI clock gated",
       .base = Base::Hdmi,
       .pokes = {{0x164280, 0x00207C00}},
       .expected = {K::DdiClockGated},
       .detail = "DDI B clock is off (DPCLKA_CFCR0 0x207C00)",
       .check = ExpectNoPixelClock},
      {.name = "PLL not locked",
       .base = Base::Hdmi,
       .pokes = {{0x46010, 0x8C000000}},
       .expected = {K::PllNotRunning},
       .check = ExpectNoPixelClock},
      {.name = "PLL locked but not enabled",
       .base = Base::Hdmi,
       .pokes = {{0x46010, 0x4C000000}},
       .expected = {K::PllNotRunning},
       .check = ExpectNoPixelClock},
      {.name = "PLL not powered",
       .base = Base::Hdmi,
       .pokes = {{0x46010, 0xC8000000}},
       .expected = {K::PllNotRunning},
       .check = ExpectNoPixelClock},
      {.name = "DDI B clock source names no PLL",
       .base = Base::Hdmi,
       .pokes = {{0x164280, 0x00207408}},
       .expected = {K::NoPll},
       .check = ExpectNoPixelClock},
      {.name = "PLL P divider code not a divider",
       .base = Base::Hdmi,
       .pokes = {{0x164004, 0xE8C}},
       .expected = {K::PllDividersInvalid},
       .check = ExpectNoPixelClock},
      {"PLL DCO at the bottom of its range",
       Base::Hdmi,
       {{0x164000, 0x012001A0}},
       {K::WatermarkInvalid},
       "line time 119/8 us differs from the signal's 133/8 us"},  // 19200 * (416 + 18432 / 32768) = 7,998,000
      {"PLL DCO out of range",
       Base::Hdmi,
       {{0x164000, 0x002001A0}},
       {K::PllOutOfRange, K::WatermarkInvalid},
       "DPLL0 DCO 7988400 kHz is outside 7998000..10000000 kHz"},
      {.name = "combo PLL with spread spectrum runs 0.25% slow on average",
       .base = Base::Hdmi,
       .pokes = {{0x164000, 0x002001D0 | 1u << 25}},
       .expected = {},
       .check =
           [](const PipeOutput& o) {
             EXPECT_TRUE(o.pll.ssc);
             // The bit rate stays the nominal value; only the pixel clock below contains the
             // average slowdown.
             EXPECT_EQ(o.pll.bitRate, 1485000u);
             EXPECT_EQ(o.signal.timing.PixelClock, 148129u);  // 148,500 * 0.9975
           }},
      {.name = "reference clock code not defined",
       .base = Base::Hdmi,
       .pokes = {{0x51004, 3u << 29}},
       .expected = {K::ReferenceClockInvalid},
       .check = ExpectNoPixelClock},
      // --- DisplayPort on the Type-C port ---
      {"DP data M/N for another depth",
       Base::Dp,
       {{0x61030, 0x7E000000 | 4325375}},
       {K::LinkMnInvalid},
       "data M/N carry 30 bits per pixel on 4 lanes, the DDI sends 24"},
      {.name = "DP with down-spread: M/N make up for the slower link",
       .base = Base::Dp,
       .pokes = {{0x168000 + 0xA10, 0x18001200}, {0x61040, 289079}, {0x61030, 0x7E000000 | 3468950}},
       .expected = {},
       .check =
           [](const PipeOutput& o) {
             EXPECT_TRUE(o.pll.ssc);
             // 270,000 kHz * 0.9975 * 289,079 / 2^19
             EXPECT_EQ(o.signal.timing.PixelClock, 148499u);
             // 148,499 kHz over 2200 * 1125 is 59.9996 Hz, which rounds to 60,000 mHz, so
             // down-spread with matching M/N does not disturb the refresh rate.
             EXPECT_EQ(o.signal.refreshMilliHz, 60000u);
           }},
      {.name = "DP through the FLX PLL",
       .base = Base::Dp,
       // DDI C at 2.7 Gbit/s from the FLX PLL (DCO 19200 * (421 + 28672 / 32768)); no FIA lanes in FLX mode.
       .pokes =
           {{0x46108, 0xD0000000}, {0x46020, 0xCC000000}, {0x164100, 0x01C001A5}, {0x164104, 0x450}, {0x1638C0, 0}},
       .expected = {},
       .check =
           [](const PipeOutput& o) {
             EXPECT_EQ(o.pll.name, "FLXPLL");
             EXPECT_EQ(o.pll.flxClockSelect, 0xDu);
             // The link rate is the same 2.7 Gbit/s as with the Type-C PLL and the M/N are
             // untouched, so the pixel clock has to come out the same.
             EXPECT_EQ(o.signal.timing.PixelClock, 148500u);
           }},
      {.name = "DP through the FLX PLL at 1.62 Gbit/s",
       .base = Base::Dp,
       .pokes = {{0x46108, 0xC0000000}, {0x46020, 0xCC000000}, {0x164100, 0x01C001A5}, {0x164104, 0x450}},
       .expected = {K::WatermarkInvalid},  // the M/N stay those of 2.7 Gbit/s: a slower pixel clock
       .check = [](const PipeOutput& o) { EXPECT_EQ(o.pll.bitRate, 1620000u); }},
      {"FLX PLL DCO not 8.1 GHz",
       Base::Dp,
       {{0x46108, 0xD0000000}, {0x46020, 0xCC000000}, {0x164100, 0x01C001A4}, {0x164104, 0x450}},
       {K::PllOutOfRange},
       "FLXPLL DCO is 8080800 kHz; its DDI clock codes need 8100000 kHz"},
      {"DP bits-per-colour code not defined", Base::Dp, {{0x61400, 0xA2530006}}, {K::BpcInvalid}},
      {"DP main-stream attributes for another depth", Base::Dp, {{0x61410, 0x41}}, {K::LinkMnInvalid}},
      {.name = "DP link N zero",
       .base = Base::Dp,
       .pokes = {{0x61044, 0}},
       .expected = {K::LinkMnInvalid},
       .check = ExpectNoPixelClock},
      {"DP buffer narrower than the link", Base::Dp, {{0x64200, 0x80000002}}, {K::LaneMismatch}},
      {"DP link width code 3 lanes",
       Base::Dp,
       {{0x61400, 0xA2030004}},
       {K::LaneMismatch, K::LinkMnInvalid},
       "DP lane code 2 is not a link width"},
      {"FIA gives fewer lanes", Base::Dp, {{0x1638C0, 0x3}}, {K::LaneMismatch}},
      {"Type-C PLL clock tree set up for HDMI", Base::Dp, {{0x168000 + 0x8D4, 0x19200}}, {K::PllModeMismatch}},
      {.name = "Type-C PLL fraction without its enable",
       .base = Base::Dp,
       .pokes = {{0x168000 + 0xA00, 0x3C0000D2}},
       .expected = {},
       .check = [](const PipeOutput& o) { EXPECT_EQ(o.pll.bitRate, 2 * 2 * 19200u * 210 / 6); }},
      {.name = "Type-C DDI clock select names no PLL",
       .base = Base::Dp,
       .pokes = {{0x46108, 0}},
       .expected = {K::NoPll},
       .check = ExpectNoPixelClock},
      {.name = "Type-C PLL without a DS divider",
       .base = Base::Dp,
       .pokes = {{0x168000 + 0x8D4, 0x9000}},
       .expected = {K::PllDividersInvalid},
       .check = ExpectNoPixelClock},
  };
  for (const UndefinedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each row, so registers and GTT entries changed by one case cannot reach
    // the next.
    Rig rig;
    if (c.base == Base::Hdmi) {
      rig.ProgramHdmi1080p();
    } else {
      rig.ProgramDpTypeCScaled();
    }
    // The example comes first, because its Program calls write many of the same registers and
    // would undo the change.
    for (const auto& [offset, value] : c.pokes) {
      rig.Poke(offset, value);
    }
    if (c.setUp) {
      c.setUp(rig);
    }
    std::vector<PipeOutput> outputs = ScanOut(rig.machine());
    // A failure here ends the whole table, not just this row, because the checks below index the
    // first output.
    ASSERT_EQ(outputs.size(), 1u);
    // Equality, not inclusion: an extra kind fails as much as a missing one. Cases that cause a
    // secondary problem, such as a line time that no longer fits, have to list it.
    EXPECT_EQ(Kinds(outputs[0]), c.expected) << Problems(outputs[0]);
    if (c.detail != nullptr) {
      EXPECT_NE(Problems(outputs[0]).find(c.detail), std::string::npos) << Problems(outputs[0]);
    }
    if (c.check) {
      c.check(outputs[0]);
    }
  }
}

TEST(ScanOut, OnlyPipesAnEnabledTranscoderTakesAreScannedOut) {
  // The rig has filled the GTT but no transcoder is enabled, so there is nothing to scan out.
  Rig idle;
  EXPECT_TRUE(ScanOut(idle.machine()).empty());

  // The EDP transcoder on pipe A while transcoder A also runs.
  Rig both;
  both.ProgramHdmi1080p();
  both.ProgramTiming(3, k1080p);
  // An input select of 0 is pipe A, which transcoder A already takes. One pipe gives one output;
  // it is listed under the EDP transcoder, with the conflict as a problem.
  both.Poke(0x6F400, 0x82000002);
  std::vector<PipeOutput> outputs = ScanOut(both.machine());
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].transcoder, "EDP");
  EXPECT_TRUE(outputs[0].Has(ProblemKind::TranscoderConflict)) << Problems(outputs[0]);

  // An EDP transcoder input select that names no pipe gives no picture.
  Rig lost;
  lost.ProgramTiming(3, k1080p);
  lost.Poke(0x6F400, 0x82003002);
  outputs = ScanOut(lost.machine());
  ASSERT_EQ(outputs.size(), 1u);
  // pipe is a character, and 0 means none. Code that prints it has to handle that value
  // separately, as the report does with its "pipe-none.png".
  EXPECT_EQ(outputs[0].pipe, 0);
  EXPECT_TRUE(outputs[0].Has(ProblemKind::EdpInputPipeInvalid));
  EXPECT_TRUE(outputs[0].image.Empty());

  // Two planes sharing display buffer blocks.
  Rig shared;
  shared.ProgramHdmi1080p();
  shared.ProgramEdpRotated();
  // Both examples write this register as a whole, and the eDP one, which ran last, leaves the DDI
  // B clock off. The examples also share the reference clock register, so DPLL0 now runs from
  // another reference and the checks below look only for the shared blocks.
  shared.Poke(0x164280, 0x00207001);  // DDI A from DPLL1, DDI B from DPLL0, both clocks on
  // Plane 1A has blocks 0..681; plane 1C's share touches it at either end.
  for (uint32_t bufferC : {0x07FF02A9u, 0x00000000u}) {
    // Start is in the lower half and end in the upper, both inclusive. 0x07FF02A9 begins at block
    // 681, the last one of plane 1A; 0x00000000 is block 0 alone, its first. One common block is
    // enough to be reported.
    shared.Poke(0x7227C, bufferC);
    outputs = ScanOut(shared.machine());
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_NE(Problems(outputs[0]).find("planes 1A and 1C share display buffer blocks"), std::string::npos)
        << Problems(outputs[0]);
    // The overlap counts against both planes, so pipe C has to carry a watermark problem as well.
    EXPECT_TRUE(outputs[1].Has(ProblemKind::WatermarkInvalid)) << Problems(outputs[1]);
  }
}

}  // namespace
