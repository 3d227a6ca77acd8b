// The mode manager: the internal timing table, descriptor decoding, the best
// fit, the child's mode table, SetMode and QueryMode with the shared record.
#include <gtest/gtest.h>

#include <string>

#include "base/MemoryAllocation.h"
#include "driver/ModeManager.h"
#include "driver/VbtManager.h"
#include "gal/clock/CdClock.h"
#include "gal/core/GalBase.h"
#include "gal/core/GalModeSet.h"
#include "unit/modes/ModesTestSupport.h"
#include "unit/vbt/DriverVbtBench.h"

namespace {

using tavix::test::DriverVbtBench;
using tavix::test::Dtd;
using tavix::test::Dvi;
using tavix::test::EdpPanel;
using tavix::test::EncoderRecorder;
using tavix::test::Fixture;
using tavix::test::Hdmi;
using tavix::test::MakeEdid;
using tavix::test::StandardTiming;
using tavix::test::TestDisplay;

struct Size {
  UINT32 h, v;
  bool operator==(const Size&) const = default;
};
// Lets a failed comparison print 1280x1024 in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const Size& s) { return out << s.h << "x" << s.v; }

// Copies the child's table in its own order, so comparisons with the result check the order of the
// modes as well as the set. A child without modes gives an empty list, and its table pointer is
// not followed.
std::vector<Size> ModesOf(const GFX_CHILD_INFO& info) {
  std::vector<Size> modes;
  for (UINT32 i = 0; i < info.NumberOfModes; i++) {
    EXPECT_EQ(info.SupportedModes[i].BitsPerPixel, 32u);
    modes.push_back({info.SupportedModes[i].HActive, info.SupportedModes[i].VActive});
  }
  return modes;
}

// Returns a pointer into the driver's own table, so tests can compare addresses and know exactly
// which row was chosen. A null result means there is no such row.
const UINT8* TableDtd(UINT32 h, UINT32 v, UINT32 refresh) {
  for (const MODES_TABLE_ENTRY& row : mModesTable) {
    if (row.HActive == h && row.VActive == v && row.RefreshRate == refresh) {
      return row.Dtd;
    }
  }
  return nullptr;
}

// A driver image on a simulated platform with a VBT, a CD clock of 652 MHz
// (1,290,960 kHz pixel-clock limit), 64 MB of stolen memory behind the
// machine's frame-buffer aperture and the encoders replaced by a recorder.
class Modes : public ::testing::Test {
 protected:
  void SetUp() override { Load(Fixture("laptop-edp-hdmi-typec")); }
  // Tests that need another VBT call this again. The clock and memory globals are set after the
  // load, so each test starts from the same values whichever VBT it uses. DsmSize is in megabytes.
  void Load(const sim::vbt::VbtDescription& description) {
    ASSERT_EQ(bench.Load(description), EFI_SUCCESS);
    CurrentCdClock = 652;
    MaxCdClock = 652;
    DsmSize = 64;
    GfxFrameBufferBase = FrameBufferAddress();
    EncoderRecorder::Install(&bench.Platform().machine());
  }
  // Frees what the driver leaves allocated on success, the shared record and the children's mode
  // tables, so that anything still outstanding is a leak. The check runs after every test,
  // including those that make allocations fail.
  void TearDown() override {
    FreeGopModeRecord();
    for (GFX_CHILD_INFO* info : built) {
      // A child whose table could not be built has nothing to free.
      if (info->SupportedModes != nullptr) {
        FreePool(info->SupportedModes);
      }
    }
    EXPECT_EQ(bench.OutstandingAllocations(), 0u) << "the mode manager leaked pool";
  }
  UINT64 FrameBufferAddress() { return reinterpret_cast<UINT64>(bench.Platform().machine().FrameBuffer()); }
  // Makes a child for one or two displays. Each one has its own heap allocation, so references
  // handed out earlier stay valid when the vector grows.
  GFX_CHILD_INFO& Child(DISPLAY_DEVICE* first, DISPLAY_DEVICE* second = nullptr) {
    infos.push_back(std::make_unique<GFX_CHILD_INFO>());
    GFX_CHILD_INFO& info = *infos.back();
    info.IsDualDisplay = second != nullptr ? 1 : 0;
    info.DisplayDevice[0] = first;
    info.DisplayDevice[1] = second;
    built.push_back(&info);
    return info;
  }

  DriverVbtBench bench;
  std::vector<std::unique_ptr<GFX_CHILD_INFO>> infos;
  // Children whose mode table came from the driver's pool and must be returned to it; the objects
  // themselves belong to infos.
  std::vector<GFX_CHILD_INFO*> built;
};

// ---- The internal table --------------------------------------------------

TEST_F(Modes, TableRowsAreTheStandardEncodingOfTheirTimings) {
  struct Row {
    UINT32 refresh;
    // In order: clock, horizontal active and blank, vertical active and blank, horizontal sync
    // offset and width, vertical sync offset and width, two values left 0, and the flags. For
    // 1024x768, 65,000 kHz over 1344 x 806 total pixels is 60 Hz.
    sim::DetailedTimingFields fields;  // pixel clock in 10 kHz
  };
  const Row rows[] = {
      {60, {2518, 640, 144, 480, 29, 8, 96, 2, 2, 0, 0, 0x1E}},
      {60, {4000, 800, 256, 600, 28, 40, 128, 1, 4, 0, 0, 0x1E}},
      {60, {6500, 1024, 320, 768, 38, 24, 136, 3, 6, 0, 0, 0x18}},
      {75, {7875, 1024, 288, 768, 32, 16, 96, 1, 3, 0, 0, 0x1E}},
      {60, {10800, 1280, 408, 1024, 42, 48, 112, 1, 3, 0, 0, 0x1E}},
      {75, {13500, 1280, 408, 1024, 42, 16, 144, 1, 3, 0, 0, 0x1E}},
      {60, {16200, 1600, 560, 1200, 50, 64, 192, 1, 3, 0, 0, 0x1E}},
      {60, {23400, 1920, 680, 1440, 60, 128, 208, 1, 3, 0, 0, 0x1C}},
  };
  // Stops here on a mismatch, because the loop below uses the index for both tables.
  ASSERT_EQ(std::size(rows), MODES_TABLE_SIZE);
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(i);
    // The expected bytes come from the simulator's encoder, so a mistyped byte in the driver's
    // table shows up as a difference.
    uint8_t expected[18];
    sim::PackDetailedTiming(rows[i].fields, expected);
    EXPECT_EQ(mModesTable[i].HActive, rows[i].fields.hActive);
    EXPECT_EQ(mModesTable[i].VActive, rows[i].fields.vActive);
    EXPECT_EQ(mModesTable[i].RefreshRate, rows[i].refresh);
    EXPECT_EQ(std::vector<uint8_t>(mModesTable[i].Dtd, mModesTable[i].Dtd + 18),
              std::vector<uint8_t>(expected, expected + 18));
  }
  // The order counts too: a child's mode table lists the standard sizes in this sequence.
  const Size standard[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}, {1920, 1440}};
  for (size_t i = 0; i < STANDARD_MODE_COUNT; i++) {
    EXPECT_EQ((Size{mStandardModes[i].HActive, mStandardModes[i].VActive}), standard[i]);
    EXPECT_NE(TableDtd(standard[i].h, standard[i].v, 60), nullptr) << "every standard size has a 60 Hz row";
  }
}

TEST_F(Modes, TableLookupNeedsSizeAndRefreshToMatch) {
  const UINT8* dtd = nullptr;
  EXPECT_EQ(GetDtdFromModesTable(1024, 768, 75, &dtd), EFI_SUCCESS);
  // Compares addresses, so the 75 Hz and the 60 Hz row of the same size cannot be mistaken for
  // each other.
  EXPECT_EQ(dtd, TableDtd(1024, 768, 75));
  EXPECT_EQ(GetDtdFromModesTable(1024, 768, 60, &dtd), EFI_SUCCESS);
  EXPECT_EQ(dtd, TableDtd(1024, 768, 60));
  for (Size missing : {Size{1024, 767}, Size{1023, 768}, Size{1920, 1080}}) {
    // Cleared each round, so the line found below belongs to this lookup.
    bench.log.Clear();
    EXPECT_EQ(GetDtdFromModesTable(missing.h, missing.v, 60, &dtd), EFI_NOT_FOUND) << missing;
    EXPECT_TRUE(bench.log.Contains("[ERROR]:[GetDtdFromModesTable()]:[No matching mode found in the database.]\n"));
  }
  // The size exists at 60 and 75 Hz; a refresh rate in between is not rounded to either.
  EXPECT_EQ(GetDtdFromModesTable(1024, 768, 70, &dtd), EFI_NOT_FOUND);
}

// ---- Descriptor decoding -------------------------------------------------

TEST_F(Modes, DecodeUnpacksEveryFieldAndThePolarities) {
  // Every field has its high bits set and a value of its own, so a wrong
  // shift or mask lands on another field.
  const sim::DetailedTimingFields fields = {0xFEDC, 0xABC, 0x5DE, 0x9F1, 0x3A2, 0x3C5, 0x2B7, 0x2D, 0x1E, 0, 0, 0};
  // Flag bits 4 and 3 must both be set for the polarities to count. Then bit 1 gives the
  // horizontal and bit 2 the vertical one, 2 for positive and 1 for negative. 0x1A is 11010 in
  // binary: bit 1 set, bit 2 clear, hence 2 and 1. 0x16 lacks bit 3, so both are 0. Bit 7 marks
  // interlacing.
  struct Case {
    uint8_t flags;
    UINT32 interlaced, hPolarity, vPolarity;
  } cases[] = {
      {0x1E, 0, 2, 2}, {0x18, 0, 1, 1}, {0x1A, 0, 2, 1},    {0x1C, 0, 1, 2},    {0x16, 0, 0, 0},
      {0x0E, 0, 0, 0}, {0x00, 0, 0, 0}, {0x9E, 0x80, 2, 2}, {0x80, 0x80, 0, 0},
  };
  auto display = Hdmi();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    sim::DetailedTimingFields f = fields;
    f.flags = c.flags;
    uint8_t dtd[18];
    sim::PackDetailedTiming(f, dtd);
    DecodeDtdToTiming(dtd, display.get());
    const DISPLAY_TIMING& t = display->Timing;
    // Descriptors count in 10 kHz units and the timing in kHz: 65,244 becomes 652,440, which no
    // longer fits in 16 bits.
    EXPECT_EQ(t.PixelClock, 0xFEDCu * 10);
    EXPECT_EQ(t.HActive, 0xABCu);
    EXPECT_EQ(t.HBlank, 0x5DEu);
    EXPECT_EQ(t.HSyncOffset, 0x3C5u);
    EXPECT_EQ(t.HSyncWidth, 0x2B7u);
    EXPECT_EQ(t.VActive, 0x9F1u);
    EXPECT_EQ(t.VBlank, 0x3A2u);
    EXPECT_EQ(t.VSyncOffset, 0x2Du);
    EXPECT_EQ(t.VSyncWidth, 0x1Eu);
    // The interlace flag is kept as the descriptor's bit 7, so it is 0x80 and not 1.
    EXPECT_EQ(t.Interlaced, c.interlaced);
    EXPECT_EQ(t.HSyncPolarity, c.hPolarity);
    EXPECT_EQ(t.VSyncPolarity, c.vPolarity);
  }
}

TEST_F(Modes, MsoSegmentsWidenTheHorizontalTimingOfAnEdpPanelOnly) {
  // One segment of 960 pixels, interlaced. The helper takes the clock in kHz, unlike the 10 kHz
  // fields packed above.
  const std::vector<uint8_t> dtd = Dtd(138780, 960, 80, 1080, 31, 0x9E);
  struct Case {
    std::unique_ptr<TestDisplay> display;
    // The first byte switches segments on and the second is their number. With the first at 0, a
    // count of 2 has no effect, and the third byte does not change the factor.
    UINT8 mso[3];
    UINT32 factor;
  };
  Case cases[] = {{EdpPanel(), {1, 2, 0}, 2},
                  {EdpPanel(), {1, 4, 1}, 4},
                  {EdpPanel(), {0, 2, 0}, 1},
                  {std::make_unique<TestDisplay>(DisplayTypeMipi, DdiTypeMipiA, 0), {1, 2, 0}, 1}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.factor);
    std::memcpy(c.display->lfp.MsoCaps, c.mso, 3);
    DecodeDtdToTiming(dtd.data(), c.display.get());
    const DISPLAY_TIMING& t = c.display->Timing;
    // The clock grows with the width, so the refresh rate stays the same: two segments give
    // 277,560 kHz for 1920 pixels.
    EXPECT_EQ(t.PixelClock, 138780 * c.factor);
    EXPECT_EQ(t.HActive, 960 * c.factor);
    // The sync offset of 48 and width of 32 come from the Dtd helper, which is not given any here.
    EXPECT_EQ(t.HBlank, 80 * c.factor);
    EXPECT_EQ(t.HSyncOffset, 48 * c.factor);
    EXPECT_EQ(t.HSyncWidth, 32 * c.factor);
    // Vertical values are not scaled, since the segments lie side by side.
    EXPECT_EQ(t.VActive, 1080u);
    EXPECT_EQ(t.VBlank, 31u);
    UINT32 h = 0, v = 0;
    // Unlike the timing, the active size covers the whole frame: 1080 lines per field times 2 is
    // 2160.
    GetDtdActiveSize(dtd.data(), c.display.get(), &h, &v);
    EXPECT_EQ(h, 960 * c.factor);
    EXPECT_EQ(v, 2160u) << "an interlaced descriptor gives one field";
  }
  UINT32 h = 0, v = 0;
  const std::vector<uint8_t> progressive = Dtd(148500, 1920, 280, 1080, 45, 0x1E);
  // Without a display there are no segments to consider, so the descriptor's size is returned as
  // it stands.
  GetDtdActiveSize(progressive.data(), nullptr, &h, &v);
  EXPECT_EQ((Size{h, v}), (Size{1920, 1080}));
}

// ---- Best fit --------------------------------------------------------------

struct BestFitCase {
  const char* name;
  // The two EDID established timing bytes, the first in the low half. 0x0001 is 800x600 and 0x0020
  // is 640x480, both at 60 Hz; 0x0100 is 1280x1024 at 75, 0x0200 is 1024x768 at 75 and 0x0800 is
  // 1024x768 at 60.
  uint16_t established;
  // Raw EDID byte pairs, made by StandardTiming from width, aspect code and refresh rate. Code 0
  // is 16:10, 1 is 4:3, 2 is 5:4 and 3 is 16:9, so width 1280 with code 2 is 1280x1024.
  std::vector<std::pair<uint8_t, uint8_t>> standard;
  // In kHz and exclusive: 1280x1024 at 75 Hz needs 135,000, so it fails at a limit of 135,000 and
  // passes at 135,001.
  UINT32 limit;
  // Multiplies the clock held against the limit: 800x600 with two segments needs 2 x 40,000 =
  // 80,000 kHz, too much for 70,000 but fine below 80,001.
  UINT8 segments;  // MSO segments of an eDP panel (0: none)
  std::optional<Size> expected;
};

// Modes already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in that base a second time.
class BestFit : public Modes, public ::testing::WithParamInterface<BestFitCase> {};

TEST_P(BestFit, PicksTheLargestNamedSizeBelowTheLimitAt60Hz) {
  const BestFitCase& c = GetParam();
  auto display = EdpPanel();
  if (c.segments != 0) {
    display->lfp.MsoCaps[0] = 1;
    display->lfp.MsoCaps[1] = c.segments;
  }
  display->WithEdid(MakeEdid({}, c.established, c.standard));
  const UINT8* dtd = nullptr;
  // Among the established timings, the first set bit in order of preference decides, even if it
  // fails. 0x0800 with 0x0001 at a limit of 65,000 picks 1024x768, which needs exactly 65,000 and
  // is refused; 800x600 is not tried. Standard timings are then looked at in turn, and a larger
  // one within the limit replaces the best so far.
  EFI_STATUS status = ModesGetBestFitDtd(display->Edid, &dtd, c.limit, display.get());
  if (!c.expected) {
    EXPECT_EQ(status, EFI_NOT_FOUND);
    // With no candidate the best size is still 0 x 0, which is what the final lookup reports.
    EXPECT_TRUE(
        bench.log.Contains("[ERROR]:[ModesGetBestFitDtd()]:[GetDtdFromModesTable() has failed for best "
                           "obtained mode: 0 x 0\n"));
    // The expected size is empty here and must not be read below.
    return;
  }
  ASSERT_EQ(status, EFI_SUCCESS);
  // The 60 Hz row is returned even when the EDID named the size at 75 Hz.
  EXPECT_EQ(dtd, TableDtd(c.expected->h, c.expected->v, 60));
}

// The clocks behind the standard timing cases: 1600x1200 needs 162,000 kHz and is passed over at a
// limit of 150,000, while 1280x1024 with 108,000 is kept. 1920x1440 needs 234,000 and fails at
// exactly that limit. At 75 Hz 1280x1024 is checked with its own 135,000 against 140,000, though
// the row returned is the one with 108,000.
INSTANTIATE_TEST_SUITE_P(
    Timings, BestFit,
    ::testing::Values(
        BestFitCase{"Established1280At75FirstGivesIts60HzRow", 0x0100 | 0x0001, {}, 200000, 0, Size{1280, 1024}},
        BestFitCase{"OnlyTheFirstSetEstablishedBitCounts", 0x0800 | 0x0001, {}, 65000, 0, std::nullopt},
        BestFitCase{"EstablishedLimitIsStrict", 0x0100, {}, 135000, 0, std::nullopt},
        BestFitCase{"EstablishedJustBelowTheLimit", 0x0100, {}, 135001, 0, Size{1280, 1024}},
        BestFitCase{"Established1024At75BeforeAt60", 0x0200 | 0x0800, {}, 200000, 0, Size{1024, 768}},
        BestFitCase{"Established800Before640", 0x0020 | 0x0001, {}, 200000, 0, Size{800, 600}},
        BestFitCase{"Established640Alone", 0x0020, {}, 200000, 0, Size{640, 480}},
        BestFitCase{
            "StandardLargerReplacesEstablished", 0x0001, {StandardTiming(1600, 1, 60)}, 200000, 0, Size{1600, 1200}},
        BestFitCase{"StandardOverTheLimitIsPassed",
                    0,
                    {StandardTiming(1280, 2, 60), StandardTiming(1600, 1, 60)},
                    150000,
                    0,
                    Size{1280, 1024}},
        BestFitCase{"StandardSmallerThanTheBestIsSkipped",
                    0,
                    {StandardTiming(1600, 1, 60), StandardTiming(1280, 2, 60)},
                    200000,
                    0,
                    Size{1600, 1200}},
        BestFitCase{"StandardAt75HzGivesThe60HzRow", 0, {StandardTiming(1280, 2, 75)}, 140000, 0, Size{1280, 1024}},
        BestFitCase{"StandardStrictLimit", 0, {StandardTiming(1920, 1, 60)}, 234000, 0, std::nullopt},
        BestFitCase{"Standard1920x1080HasNoRow", 0, {StandardTiming(1920, 3, 60)}, 900000, 0, std::nullopt},
        BestFitCase{"Standard16x10HasNoRow", 0x0001, {StandardTiming(1280, 0, 60)}, 900000, 0, Size{800, 600}},
        BestFitCase{"MsoSegmentsCountAgainstTheLimit", 0x0001, {}, 70000, 2, std::nullopt},
        BestFitCase{"MsoSegmentsWithinTheLimit", 0x0001, {}, 80001, 2, Size{800, 600}},
        BestFitCase{"NothingNamed", 0, {}, 900000, 0, std::nullopt}),
    [](const ::testing::TestParamInfo<BestFitCase>& info) { return std::string(info.param.name); });

TEST_F(Modes, EmptyStandardTimingsAreSkippedAndUnusedOnesLookedUp) {
  auto display = EdpPanel();
  // An entry whose first byte is 0 is empty; the EDID filler 01 01 is an
  // entry like any other (256 x 160 at 61 Hz, which the table lacks).
  display->WithEdid(MakeEdid({}, 0, {{0x00, 0x40}, {0x01, 0x01}}));
  const UINT8* dtd = nullptr;
  EXPECT_EQ(ModesGetBestFitDtd(display->Edid, &dtd, 900000, display.get()), EFI_NOT_FOUND);
  EXPECT_TRUE(
      bench.log.Contains("[INFO]:[ModesGetBestFitDtd()]:[GetDtdFromModesTable() has failed for mode: 256 x 160]\n"));
  // The width is (first byte + 31) x 8, so the empty entry would have been looked up as 248 pixels
  // wide had it not been skipped.
  EXPECT_FALSE(bench.log.Contains("failed for mode: 248 x"));
}

TEST_F(Modes, BestFitNeedsAValidEdidThatHoldsItsTimings) {
  auto display = EdpPanel();
  // The 0 marks the EDID as not valid; the bytes themselves are good, as the last call of the test
  // shows.
  display->WithEdid(MakeEdid({}, 0x0001), 0);
  const UINT8* dtd = nullptr;
  EXPECT_EQ(ModesGetBestFitDtd(display->Edid, &dtd, 900000, display.get()), EFI_NOT_FOUND);
  display->EdidValid = 1;
  // The eight standard timings take two bytes each, from 38 to 53, so an EDID must have at least
  // 54 bytes to hold them all.
  display->EdidSize = 53;  // ends inside the standard timings
  EXPECT_EQ(ModesGetBestFitDtd(display->Edid, &dtd, 900000, display.get()), EFI_NOT_FOUND);
  display->EdidSize = 54;
  EXPECT_EQ(ModesGetBestFitDtd(display->Edid, &dtd, 900000, display.get()), EFI_SUCCESS);
  EXPECT_EQ(dtd, TableDtd(800, 600, 60));
}

// ---- The child's mode table ------------------------------------------------

TEST_F(Modes, PairOfDisplaysOffersWhatBothCanShow) {
  sim::vbt::VbtDescription d = Fixture("laptop-edp-hdmi-typec");
  // Each entry is an enable flag, a display mask and a size. Two of the seven get through:
  // 1152x864 and 1000x700. Mask 0x08 is too low, 1280 is not below the maximum width, 1100x800 is
  // disabled, the second 1152x864 is a duplicate and 800x600 is already there as a standard size.
  d.modes = {{true, 0x0C, 1152, 864}, {true, 0x08, 1200, 900}, {true, 0x0C, 1280, 1000}, {false, 0x0C, 1100, 800},
             {true, 0x0C, 1152, 864}, {true, 0x0C, 800, 600},  {true, 0x1C, 1000, 700}};
  // Replaces the VBT loaded by SetUp, since this list must be in place when the table is built.
  Load(d);
  auto panel = EdpPanel();
  panel->WithEdid(MakeEdid({Dtd(138780, 1920, 160, 1080, 31)}));
  auto hdmi = Hdmi(0, 0);
  hdmi->WithEdid(MakeEdid({Dtd(108000, 1280, 408, 1024, 42)}));
  GFX_CHILD_INFO& info = Child(panel.get(), hdmi.get());

  // The maximum comes first, here min(1920, 1280) x min(1080, 1024) = 1280x1024. The standard
  // sizes follow, and the VBT's modes come last.
  ASSERT_EQ(BuildSupportedModesTable(&info), EFI_SUCCESS);

  // The maximum is the smaller size per dimension; the VBT adds its modes
  // meant for both displays (mask 0x0C or more), strictly smaller in both
  // dimensions, each once.
  EXPECT_EQ(ModesOf(info),
            (std::vector<Size>{{1280, 1024}, {640, 480}, {800, 600}, {1024, 768}, {1152, 864}, {1000, 700}}));
  EXPECT_EQ(panel->Timing.HActive, 1920u) << "each display keeps its own native timing";
  EXPECT_EQ(panel->Timing.PixelClock, 138780u);
  EXPECT_EQ(hdmi->Timing.HActive, 1280u);
  EXPECT_TRUE(bench.log.Contains("[INFO]:[BuildSupportedModesTable()]:[Device 1 HActive =  1920  VActive =  1080]\n"));
  EXPECT_TRUE(bench.log.Contains("[INFO]:[BuildSupportedModesTable()]:[Device 2 HActive =  1280  VActive =  1024]\n"));

  // Built once: a second call keeps the table and its count.
  SUPPORTED_MODE* table = info.SupportedModes;
  EXPECT_EQ(BuildSupportedModesTable(&info), EFI_SUCCESS);
  // The same address proves that the table was kept. A replaced table would also turn up as a leak
  // in TearDown.
  EXPECT_EQ(info.SupportedModes, table);
  EXPECT_EQ(info.NumberOfModes, 6u);
}

TEST_F(Modes, SingleDisplayOffersItsSizeAndTheStandardSizesBelow) {
  auto panel = EdpPanel();
  panel->WithEdid(MakeEdid({Dtd(138780, 1920, 160, 1080, 31)}));
  GFX_CHILD_INFO& info = Child(panel.get());
  ASSERT_EQ(BuildSupportedModesTable(&info), EFI_SUCCESS);
  // A standard size must fit in both dimensions: 1600x1200 is narrow enough for this panel but has
  // 1200 lines against 1080, so it is left out.
  EXPECT_EQ(ModesOf(info), (std::vector<Size>{{1920, 1080}, {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}}));

  // A panel whose native size is a standard one lists it once.
  auto exact = EdpPanel();
  exact->WithEdid(MakeEdid({Dtd(108000, 1280, 408, 1024, 42)}));
  GFX_CHILD_INFO& exactInfo = Child(exact.get());
  ASSERT_EQ(BuildSupportedModesTable(&exactInfo), EFI_SUCCESS);
  // The native size is the first entry, and the standard sizes after it stop short of a repeat.
  EXPECT_EQ(ModesOf(exactInfo), (std::vector<Size>{{1280, 1024}, {640, 480}, {800, 600}, {1024, 768}}));
}

TEST_F(Modes, WithoutAnyEdidOnlyTheThreeSmallestSizesAndTheVbtModes) {
  sim::vbt::VbtDescription d = Fixture("laptop-edp-hdmi-typec");
  // Without an EDID there is no maximum to hold the VBT's sizes against, so 2560x1600 is accepted.
  // For this single display the 0x04 entry is taken and the 0x08 entry is not.
  d.modes = {{true, 0x04, 2560, 1600}, {true, 0x08, 1400, 1050}};
  Load(d);
  auto dvi = Dvi(0);
  GFX_CHILD_INFO& info = Child(dvi.get());
  ASSERT_EQ(BuildSupportedModesTable(&info), EFI_SUCCESS);
  EXPECT_EQ(ModesOf(info), (std::vector<Size>{{640, 480}, {800, 600}, {1024, 768}, {2560, 1600}}));
}

TEST_F(Modes, OneDisplayWithoutEdidDropsTheMaximumEntry) {
  auto panel = EdpPanel();
  panel->WithEdid(MakeEdid({Dtd(108000, 1280, 408, 1024, 42)}));
  auto dvi = Dvi(0);
  GFX_CHILD_INFO& info = Child(panel.get(), dvi.get());
  ASSERT_EQ(BuildSupportedModesTable(&info), EFI_SUCCESS);
  // The panel alone would have put 1280x1024 first. With the other display's size unknown there is
  // no common maximum, so the list starts at the smallest standard size and ends after three.
  EXPECT_EQ(ModesOf(info), (std::vector<Size>{{640, 480}, {800, 600}, {1024, 768}}));
}

TEST_F(Modes, FirstDescriptorWithinThePixelClockLimitWins) {
  // HDMI at data rate code 1 is limited to 297,000 kHz.
  auto hdmi = Hdmi(0, 1);
  // 533,250 kHz is over the limit, 297,000 equals it and is taken, and the third descriptor is not
  // needed. The limit is inclusive here, whereas the best fit wants a clock strictly below it.
  hdmi->WithEdid(
      MakeEdid({Dtd(533250, 3840, 160, 2160, 62), Dtd(297000, 3840, 560, 2160, 90), Dtd(148500, 1920, 280, 1080, 45)}));
  GFX_CHILD_INFO& info = Child(hdmi.get());
  ASSERT_EQ(BuildSupportedModesTable(&info), EFI_SUCCESS);
  EXPECT_EQ(ModesOf(info).front(), (Size{3840, 2160}));
  EXPECT_EQ(hdmi->Timing.PixelClock, 297000u) << "the limit itself is allowed";
  // The first two descriptors have the same active size; the blanking of 560 against 160 shows
  // which one was decoded.
  EXPECT_EQ(hdmi->Timing.HBlank, 560u);
  EXPECT_TRUE(bench.log.Contains("[INFO]:[BuildSupportedModesTable()]:[DTD 1 pixel clock is 533250KHz]\n"));
  EXPECT_TRUE(bench.log.Contains(
      "[INFO]:[BuildSupportedModesTable()]:[A supported DTD is found with pixel clock = 297000KHz]\n"));
}

TEST_F(Modes, NoDescriptorWithinTheLimitFallsBackToTheBestFit) {
  // DVI is limited to 165,000 kHz; the EDID names 1280x1024 at 60 Hz as a
  // standard timing.
  auto dvi = Dvi(0);
  // Both descriptors need more than 165,000 kHz. The best fit then starts from the established
  // 800x600 and replaces it with the larger 1280x1024, which needs 108,000.
  dvi->WithEdid(MakeEdid({Dtd(533250, 3840, 160, 2160, 62), Dtd(241500, 2560, 160, 1440, 41)}, 0x0001,
                         {StandardTiming(1280, 2, 60)}));
  GFX_CHILD_INFO& info = Child(dvi.get());
  ASSERT_EQ(BuildSupportedModesTable(&info), EFI_SUCCESS);
  EXPECT_EQ(ModesOf(info).front(), (Size{1280, 1024}));
  // The timing is the internal table's 60 Hz row.
  EXPECT_EQ(dvi->Timing.PixelClock, 108000u);
  EXPECT_EQ(dvi->Timing.HBlank, 408u);
  // Polarity 2 is positive, as set by the flags 0x1E of the table row.
  EXPECT_EQ(dvi->Timing.HSyncPolarity, 2u);
}

TEST_F(Modes, InterlacedFirstDescriptorCountsBothFields) {
  auto hdmi = Hdmi(0, 0);
  // The descriptor gives the 540 lines of one field. The mode table must offer the 1080 lines of
  // the frame, while the timing keeps the field's count.
  hdmi->WithEdid(MakeEdid({Dtd(74250, 1920, 280, 540, 22, 0x9E)}));
  GFX_CHILD_INFO& info = Child(hdmi.get());
  ASSERT_EQ(BuildSupportedModesTable(&info), EFI_SUCCESS);
  EXPECT_EQ(ModesOf(info).front(), (Size{1920, 1080}));
  EXPECT_EQ(hdmi->Timing.VActive, 540u);
  EXPECT_EQ(hdmi->Timing.Interlaced, 0x80u);
}

TEST_F(Modes, DisplaysWithoutAUsableSizeGetNoTable) {
  struct Case {
    const char* name;
    std::unique_ptr<TestDisplay> display;
    std::vector<uint8_t> dtd;
    UINT32 valid;
    // A further log line that the case must produce, or null if there is none to check.
    const char* line;
  };
  const std::vector<uint8_t> fullHd = Dtd(148500, 1920, 280, 1080, 45);
  // An EDID that is present but marked invalid is treated differently from no EDID at all: the
  // latter still gets the three smallest sizes, the former gets nothing.
  Case cases[] = {
      {"EDID failed its checks", Hdmi(0, 0), fullHd, 0, nullptr},
      // Data rate code 3 gives a limit of 0: no descriptor and no best fit.
      {"no pixel clock allowed", Hdmi(0, 3), fullHd, 1,
       "[ERROR]:[BuildSupportedModesTable()]:[ModesGetBestFitDtd() has failed for device 1.]\n"},
      {"a descriptor without lines", Hdmi(0, 0), Dtd(148500, 1920, 280, 0, 45), 1, nullptr},
      {"a descriptor without columns", Hdmi(0, 0), Dtd(148500, 0, 280, 1080, 45), 1, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.log.Clear();
    // Each EDID also names 800x600 as an established timing, so the best fit has a candidate. It
    // is the limit of 0 that rules it out in the second case.
    c.display->WithEdid(MakeEdid({c.dtd}, 0x0001), c.valid);
    GFX_CHILD_INFO& info = Child(c.display.get());
    // A refused child must look untouched, with no table and a count of 0, so that neither callers
    // nor TearDown follow a stale pointer.
    EXPECT_EQ(BuildSupportedModesTable(&info), EFI_UNSUPPORTED);
    EXPECT_EQ(info.SupportedModes, nullptr);
    EXPECT_EQ(info.NumberOfModes, 0u);
    EXPECT_TRUE(
        bench.log.Contains("[EXCEPTION]:[BuildSupportedModesTable()]:[Bad displays are connected. Please "
                           "change them and reboot the system]\n"));
    if (c.line != nullptr) {
      EXPECT_TRUE(bench.log.Contains(c.line));
    }
  }
}

TEST_F(Modes, DescriptorsPastTheEndOfAShortEdidAreNotRead) {
  auto hdmi = Hdmi(0, 0);
  // A block cut after the first descriptor: only that one is looked at.
  std::vector<uint8_t> edid = MakeEdid({Dtd(900000, 3840, 160, 2160, 62), Dtd(148500, 1920, 280, 1080, 45)});
  // Descriptors start at byte 54 and take 18 bytes each, so 72 bytes end exactly where the second
  // one would begin.
  edid.resize(72);
  hdmi->WithEdid(edid, 0);
  GFX_CHILD_INFO& info = Child(hdmi.get());
  EXPECT_EQ(BuildSupportedModesTable(&info), EFI_UNSUPPORTED);
  EXPECT_FALSE(bench.log.Contains("DTD 2 pixel clock"));
}

TEST_F(Modes, TableFailuresLeaveNothingBehind) {
  auto panel = EdpPanel();
  panel->WithEdid(MakeEdid({Dtd(138780, 1920, 160, 1080, 31)}));
  // Five nodes, then the table: each allocation in turn fails.
  for (uint64_t k = 1; k <= 6; k++) {
    SCOPED_TRACE(k);
    bench.log.Clear();
    GFX_CHILD_INFO& info = Child(panel.get());
    // Fails the k-th allocation counted from here; 0 switches the failures off again.
    bench.FailAllocationNumber(k);
    EXPECT_EQ(BuildSupportedModesTable(&info), EFI_DEVICE_ERROR);
    bench.FailAllocationNumber(0);
    EXPECT_EQ(info.SupportedModes, nullptr);
    EXPECT_EQ(info.NumberOfModes, 0u);
    // With k = 4, for example, three nodes exist when the fourth fails, and all three must have
    // been freed.
    EXPECT_EQ(bench.OutstandingAllocations(), 0u);
    EXPECT_TRUE(bench.log.Contains(k < 6 ? "[ERROR]:[BuildSupportedModesTable()]:[AllocateZeroPool() for "
                                           "MODE_LIST_NODE failed]\n"
                                         : "[ERROR]:[BuildFinalSupportedModesTable()]:[AllocateZeroPool() for "
                                           "SupportedModesTable failed]\n"));
  }
  // The build reads the VBT's mode list, so without a VBT it gives up instead of offering the
  // standard sizes alone.
  ResetVbtManager();
  GFX_CHILD_INFO& info = Child(panel.get());
  EXPECT_EQ(BuildSupportedModesTable(&info), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.log.Contains(
      "[EXCEPTION]:[BuildSupportedModesTable()]:[VBT Block pointer must be present at this time.]\n"));
}

// ---- SetMode and QueryMode -------------------------------------------------

class ModeSet : public Modes {
 protected:
  // Gives the child a mode table written by the test, so that SetMode and QueryMode can be tested
  // with exact sizes and without building a table from EDIDs.
  GFX_CHILD_INFO& TableChild(std::vector<SUPPORTED_MODE> modes, DISPLAY_DEVICE* first,
                             DISPLAY_DEVICE* second = nullptr) {
    GFX_CHILD_INFO& info = Child(first, second);
    // Child has just added this entry. If it stayed, TearDown would hand a vector's memory to
    // FreePool.
    built.pop_back();  // the test owns this table
    tables.push_back(std::move(modes));
    // The address stays valid when tables grows later: the inner vectors are moved then, and a
    // moved vector keeps its buffer.
    info.SupportedModes = tables.back().data();
    info.NumberOfModes = static_cast<UINT32>(tables.back().size());
    return info;
  }
  std::vector<std::vector<SUPPORTED_MODE>> tables;
};

TEST_F(ModeSet, SetModeFillsTheSharedRecordAndAsksTheEngine) {
  auto panel = EdpPanel();
  // A display with an EDID keeps its own timing during a mode set, so the internal table plays no
  // part here.
  panel->WithEdid(MakeEdid());
  GFX_CHILD_INFO& info = TableChild({{1920, 1080, 32}, {1366, 768, 32}, {640, 480, 32}}, panel.get());

  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = nullptr;
  ASSERT_EQ(SetMode(&info, &mode, 1), EFI_SUCCESS);
  ASSERT_NE(mode, nullptr);
  // The caller gets the driver's shared record itself, not a copy of it.
  EXPECT_EQ(mode, mGopModeRecord);
  // The engine lit the child's display at the mode's size, 4 bytes per
  // pixel: 1366 x 4 = 5464 bytes per row, 86 units of 64 bytes.
  ASSERT_EQ(EncoderRecorder::enables.size(), 1u);
  EXPECT_EQ(EncoderRecorder::enables[0].display, info.DisplayDevice[0]);
  EXPECT_EQ(EncoderRecorder::enables[0].width, 1366u);
  EXPECT_EQ(EncoderRecorder::enables[0].height, 768u);
  EXPECT_EQ(mCurrentMode.HActive, 1366u);
  EXPECT_EQ(mCurrentMode.VActive, 768u);
  EXPECT_EQ(bench.Platform().machine().Registers().Peek(0x70188), 86u);

  EXPECT_EQ(mode->MaxMode, 3u);
  EXPECT_EQ(mode->Mode, 1u);
  // The size of the information structure: four 4-byte fields, a 16-byte pixel mask and the 4-byte
  // pixels per scan line.
  EXPECT_EQ(mode->SizeOfInfo, 36u);
  EXPECT_EQ(mode->FrameBufferBase, FrameBufferAddress());
  ASSERT_NE(mode->Info, nullptr);
  EXPECT_EQ(mode->Info->Version, 0u);
  EXPECT_EQ(mode->Info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
  EXPECT_EQ(mode->Info->HorizontalResolution, 1366u);
  EXPECT_EQ(mode->Info->VerticalResolution, 768u);
  // 1366 x 4 = 5464 bytes, padded to 5504 (86 x 64): 1376 pixels per row.
  EXPECT_EQ(mode->Info->PixelsPerScanLine, 1376u);
  // The size counts the padded rows: 1376 x 768 x 4 = 4,227,072 bytes, not 1366 x 768 x 4.
  EXPECT_EQ(mode->FrameBufferSize, 1376u * 768 * 4);

  // The record is shared: a second mode set reuses it.
  ASSERT_EQ(SetMode(&info, &mode, 0), EFI_SUCCESS);
  EXPECT_EQ(mode, mGopModeRecord);
  EXPECT_EQ(mCurrentMode.HActive, 1920u);
  // 1920 x 4 = 7680 bytes is 120 x 64 exactly, so this mode needs no padding.
  EXPECT_EQ(mode->Info->PixelsPerScanLine, 1920u);
  EXPECT_EQ(mode->FrameBufferSize, 1920u * 1080 * 4);
}

TEST_F(ModeSet, RecordThatCannotBeAllocatedFailsTheModeSet) {
  auto panel = EdpPanel();
  GFX_CHILD_INFO& info = TableChild({{1920, 1080, 32}}, panel.get());
  // The record is allocated in two steps, first the mode structure and then its information block.
  // If the second fails, the first has to be freed again and the shared pointer left null, or the
  // next call would find half a record.
  struct Case {
    uint64_t allocation;
    const char* line;
  } cases[] = {
      {1, "[ERROR]:[SetMode()]:[AllocateZeroPool() for EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE failed]\n"},
      {2, "[ERROR]:[SetMode()]:[AllocateZeroPool() for EFI_GRAPHICS_OUTPUT_MODE_INFORMATION failed]\n"},
  };
  for (const Case& c : cases) {
    bench.log.Clear();
    bench.FailAllocationNumber(c.allocation);
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = nullptr;
    EXPECT_EQ(SetMode(&info, &mode, 0), EFI_DEVICE_ERROR);
    bench.FailAllocationNumber(0);
    EXPECT_EQ(mode, nullptr);
    EXPECT_EQ(mGopModeRecord, nullptr);
    EXPECT_EQ(bench.OutstandingAllocations(), 0u);
    EXPECT_TRUE(bench.log.Contains(c.line));
  }
  // The record is allocated before the engine is asked, so a failure here leaves the screen as it
  // was.
  EXPECT_TRUE(EncoderRecorder::enables.empty());
  EXPECT_EQ(mCurrentMode.HActive, 0u) << "no mode set reached the engine";
}

TEST_F(ModeSet, FrameBufferMustFitTheStolenMemory) {
  auto panel = EdpPanel();
  panel->WithEdid(MakeEdid());
  // 4 MB: 1024 x 1024 fills it exactly; one line more does not fit.
  DsmSize = 4;
  // A row of 1024 pixels is 4096 bytes and needs no padding. 1024 rows make 4,194,304 bytes,
  // exactly 4 MB, and row 1025 goes 4096 bytes beyond.
  GFX_CHILD_INFO& info = TableChild({{1024, 1024, 32}, {1024, 1025, 32}}, panel.get());
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = nullptr;
  ASSERT_EQ(SetMode(&info, &mode, 0), EFI_SUCCESS);
  EXPECT_TRUE(bench.log.Contains("[INFO]:[GetMaxFrameBufferSizeInBytes()]:[Frame Buffer Size in Bytes: 4194304]\n"));

  bench.log.Clear();
  // A second pointer, so that the first one still leads to the record and can be checked after the
  // refusal.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* unchanged = nullptr;
  EXPECT_EQ(SetMode(&info, &unchanged, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(unchanged, nullptr);
  EXPECT_TRUE(
      bench.log.Contains("[EXCEPTION]:[SetMode()]:[Mode resolution greater than maximum supported framebuffersize]\n"));
  EXPECT_EQ(mCurrentMode.VActive, 1024u) << "the engine is not asked";
  EXPECT_EQ(mode->Mode, 0u) << "the record still describes the mode in effect";
  EXPECT_EQ(mode->Info->VerticalResolution, 1024u);
  EXPECT_EQ(mode->FrameBufferSize, 4194304u);

  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION query{};
  // QueryMode applies the same size limit as SetMode, so a mode that could not be set is not
  // described as available either.
  EXPECT_EQ(QueryMode(&info, &query, 1), EFI_UNSUPPORTED);
  EXPECT_TRUE(bench.log.Contains(
      "[EXCEPTION]:[QueryMode()]:[Mode resolution greater than maximum supported framebuffersize]\n"));
  ASSERT_EQ(QueryMode(&info, &query, 0), EFI_SUCCESS);
  EXPECT_EQ(query.HorizontalResolution, 1024u);

  // 1920 x 1440 in 64 MB: 1920 pixels per row, 11,059,200 bytes.
  DsmSize = 64;
  GFX_CHILD_INFO& large = TableChild({{1920, 1440, 32}}, panel.get());
  ASSERT_EQ(SetMode(&large, &mode, 0), EFI_SUCCESS);
  EXPECT_EQ(mode->FrameBufferSize, 11059200u);

  // No recognised stolen memory: nothing fits.
  DsmSize = 0;
  // The size was accepted just above; with no stolen memory the limit is 0 bytes.
  EXPECT_EQ(SetMode(&large, &mode, 0), EFI_UNSUPPORTED);
}

TEST_F(ModeSet, QueryModeReportsSizeAndPitch) {
  auto panel = EdpPanel();
  GFX_CHILD_INFO& info = TableChild({{1920, 1080, 32}, {1366, 768, 32}, {801, 600, 32}}, panel.get());
  struct Case {
    UINT32 mode;
    Size size;
    // Pixels per row after padding to 64 bytes. For 801 pixels: 3204 bytes, rounded up to 51 x 64
    // = 3264, which is 816 pixels.
    UINT32 pitch;
  } cases[] = {{0, {1920, 1080}, 1920}, {1, {1366, 768}, 1376}, {2, {801, 600}, 816}};
  for (const Case& c : cases) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION query{};
    ASSERT_EQ(QueryMode(&info, &query, c.mode), EFI_SUCCESS);
    EXPECT_EQ((Size{query.HorizontalResolution, query.VerticalResolution}), c.size);
    EXPECT_EQ(query.PixelsPerScanLine, c.pitch);
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION query{};
  // The table has modes 0 to 2, so 3 is the first number out of range.
  EXPECT_EQ(QueryMode(&info, &query, 3), EFI_UNSUPPORTED);
  EXPECT_EQ(QueryMode(&info, nullptr, 0), EFI_INVALID_PARAMETER);
  // A query only computes; no display is switched on and the current mode stays unset.
  EXPECT_TRUE(EncoderRecorder::enables.empty());
  EXPECT_EQ(mCurrentMode.HActive, 0u);
}

TEST_F(ModeSet, ModeOutsideTheTableIsRefusedBeforeTheEngine) {
  auto panel = EdpPanel();
  // With a single mode, number 1 is the first one past the end.
  GFX_CHILD_INFO& info = TableChild({{1920, 1080, 32}}, panel.get());
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = nullptr;
  EXPECT_EQ(SetMode(&info, &mode, 1), EFI_UNSUPPORTED);
  GFX_CHILD_INFO& empty = TableChild({}, panel.get());
  // An empty vector may still return a non-null address, so the pointer is cleared by hand to get
  // a child that has no table.
  empty.SupportedModes = nullptr;
  EXPECT_EQ(SetMode(&empty, &mode, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(SetMode(nullptr, &mode, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetMode(&info, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(EncoderRecorder::enables.empty());
  EXPECT_EQ(mCurrentMode.HActive, 0u);
  // None of the refused calls wrote to the caller's pointer.
  EXPECT_EQ(mode, nullptr);
}

TEST_F(ModeSet, ModeDeadSwitchesTheDisplaysOff) {
  auto panel = EdpPanel();
  GFX_CHILD_INFO& info = TableChild({{1920, 1080, 32}}, panel.get());
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = nullptr;
  ASSERT_EQ(SetMode(&info, &mode, 0), EFI_SUCCESS);

  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* after = nullptr;
  // 0xDEAD is not held to the bounds of the one-entry table. It asks the engine for no display at
  // all, and the call still hands back the shared record.
  ASSERT_EQ(SetMode(&info, &after, 0xDEAD), EFI_SUCCESS);
  // No configuration: everything off.
  ASSERT_EQ(EncoderRecorder::disables.size(), 1u);
  EXPECT_EQ(EncoderRecorder::disables[0], info.DisplayDevice[0]);
  EXPECT_EQ(mCurrentActiveDisplays[0], nullptr);
  EXPECT_EQ(mCurrentMode.HActive, 0u);
  EXPECT_EQ(mCurrentMode.VActive, 0u);
  EXPECT_EQ(after, mGopModeRecord);
  EXPECT_EQ(mode->Mode, 0u) << "the record is not touched";

  // A CD clock that cannot return to its maximum fails even this mode set.
  MaxCdClock = 0;
  bench.log.Clear();
  // Set back to null so that the check below shows whether the failed call wrote to it.
  after = nullptr;
  EXPECT_EQ(SetMode(&info, &after, 0xDEAD), EFI_DEVICE_ERROR);
  EXPECT_EQ(after, nullptr);
  EXPECT_TRUE(bench.log.Contains("[ERROR]:[SetMode()]:[GalSetMode() has failed.]\n"));
}

TEST_F(ModeSet, EngineFailureIsReturnedWithoutTheRecord) {
  auto panel = EdpPanel();
  GFX_CHILD_INFO& info = TableChild({{1920, 1080, 32}}, panel.get());
  // The encoder reports EFI_UNSUPPORTED, yet the caller sees EFI_DEVICE_ERROR: SetMode does not
  // pass on the engine's own status.
  EncoderRecorder::result = EFI_UNSUPPORTED;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = nullptr;
  EXPECT_EQ(SetMode(&info, &mode, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(mode, nullptr);
  EXPECT_TRUE(bench.log.Contains("[ERROR]:[SetMode()]:[GalSetMode() has failed.]\n"));

  // The encoders of this build are not there yet: the mode set fails and
  // says which encoder operation failed.
  EncoderRecorder::UseTheBuildsEncoders();
  bench.log.Clear();
  EXPECT_EQ(SetMode(&info, &mode, 0), EFI_DEVICE_ERROR);
  // The failure is logged at several levels, from the encoder operation up through the display to
  // the mode set, so the log tells where it began.
  EXPECT_TRUE(bench.log.Contains("[ERROR]:[EnableDisplayDevice()]:[EdpEnableDisplayDevice() failed]\n"));
  EXPECT_TRUE(bench.log.Contains("[ERROR]:[GalSetMode()]:[EnableDisplayDevice() failed.]\n"));
  // Switching off what did not come up succeeds.
  EXPECT_EQ(SetMode(&info, &mode, 0xDEAD), EFI_SUCCESS);
  EXPECT_EQ(GalSetMode(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ModeSet, DisplaysWithoutEdidTakeTheTableTimingOfEachMode) {
  auto panel = EdpPanel();
  panel->WithEdid(MakeEdid());
  panel->Timing.HActive = 1234;  // chosen when the table was built; never changed by a mode set
  auto dvi = Dvi(0);
  // The panel has an EDID and the DVI display has none, so the mode set should change the timing
  // of the second alone.
  GFX_CHILD_INFO& info = TableChild({{800, 600, 32}, {1366, 768, 32}}, panel.get(), dvi.get());
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = nullptr;

  ASSERT_EQ(SetMode(&info, &mode, 0), EFI_SUCCESS);
  // The values of the 800x600 row: 4000 units of 10 kHz, a blanking of 256 and a vertical sync of
  // 4 lines.
  EXPECT_EQ(dvi->Timing.PixelClock, 40000u);
  EXPECT_EQ(dvi->Timing.HActive, 800u);
  EXPECT_EQ(dvi->Timing.HBlank, 256u);
  EXPECT_EQ(dvi->Timing.VSyncWidth, 4u);
  EXPECT_EQ(panel->Timing.HActive, 1234u);

  // A size the internal table lacks keeps the previous timing.
  ASSERT_EQ(SetMode(&info, &mode, 1), EFI_SUCCESS);
  EXPECT_EQ(dvi->Timing.HActive, 800u);
  // The missing row is logged but does not fail the mode set.
  EXPECT_TRUE(
      bench.log.Contains("[EXCEPTION]:[SetTimingConfigForEdidLessDisplay()]:[Setmode config passed is not in "
                         "the internal mode table list.]\n"));
}

// ---- Adopted displays --------------------------------------------------------

// A running display's PLL is the one its DDI's clock comes from
// (DPCLKA_CFCR0: DDI A source bits 1:0, DDI B 3:2, 0 DPLL0, 1 DPLL1; clock-off
// bits 10 and 11); a DDI without a clock, or a source code no PLL has, gets
// the PLL choice of a new display. PLL ids: 1 DPLL0, 2 DPLL1, 4 TC1.
TEST_F(Modes, AdoptedDisplaysGetTheResourcesOfTheirSlot) {
  struct Case {
    const char* name;
    std::unique_ptr<TestDisplay> first, second;
    // Example 0x00207001: bits 1:0 are 1, so DDI A runs from DPLL1 and gets id 2; bits 3:2 are 0,
    // so DDI B runs from DPLL0 and gets id 1. In 0x00207C04 DDI B names DPLL1, but bit 11 switches
    // its clock off, so the choice for a new display applies. In 0x00207008 its source code is 2,
    // which no PLL has.
    uint32_t clockRouting;
    // Pipe, PLL, plane and transcoder for each slot. The internal panels, eDP and MIPI, expect
    // pipe 0, a lone external display pipe 1, and the external display next to a panel pipe 2.
    GFX_RESOURCES expected[2];
  };
  auto hdmiOnDdiA = Hdmi(0, 0);
  // Moves the display to DDI A. The expected transcoder is then 3, as for the eDP panel, although
  // pipe and plane stay those of an external display.
  hdmiOnDdiA->DdiType = DdiTypeA;
  auto mipi = std::make_unique<TestDisplay>(DisplayTypeMipi, DdiTypeMipiA, 0);
  // The MIPI case reads its PLL from the source bits of DDI A although bit 10 marks that clock as
  // off, so it gets DPLL1. The HDMI display beside it, whose clock is off too, falls back to the
  // choice for a new display.
  Case cases[] = {
      {"panel from DPLL1 and HDMI from DPLL0", EdpPanel(), Hdmi(0, 0), 0x00207001, {{0, 2, 0, 3}, {2, 1, 2, 2}}},
      {"HDMI without a clock", Hdmi(1, 0), nullptr, 0x00207C04, {{1, 1, 1, 1}, {}}},
      {"HDMI from a source code of no PLL", Hdmi(1, 0), nullptr, 0x00207008, {{1, 1, 1, 1}, {}}},
      {"HDMI and MIPI from DPLL1 with its DDI clock off",
       Hdmi(1, 0),
       std::move(mipi),
       0x00207C01,
       {{1, 1, 1, 1}, {0, 2, 0, 0}}},
      {"external display on DDI A", std::move(hdmiOnDdiA), nullptr, 0x00207800, {{1, 1, 1, 3}, {}}},
      {"Type-C DP", std::make_unique<TestDisplay>(DisplayTypeDp, DdiTypeC, 1), nullptr, 0x00207000, {{1, 4, 1, 1}, {}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.Platform().machine().Registers().Poke(0x164280, c.clockRouting);
    for (TestDisplay* d : {c.first.get(), c.second.get()}) {
      if (d != nullptr) {
        GFX_RESOURCES& r = *static_cast<GFX_RESOURCES*>(d->PrivateData);
        // No expected value is 7, so a field that was not assigned stands out.
        r = {7, 7, 7, 7};
      }
    }
    GFX_CHILD_INFO& info = Child(c.first.get(), c.second.get());
    GalStoreAllocatedGfxResources(&info);
    for (int slot = 0; slot < 2; slot++) {
      TestDisplay* d = slot == 0 ? c.first.get() : c.second.get();
      if (d == nullptr) {
        continue;
      }
      const GFX_RESOURCES& r = *static_cast<GFX_RESOURCES*>(d->PrivateData);
      EXPECT_EQ(r.Pipe, c.expected[slot].Pipe) << slot;
      EXPECT_EQ(r.Pll, c.expected[slot].Pll) << slot;
      EXPECT_EQ(r.Plane, c.expected[slot].Plane) << slot;
      EXPECT_EQ(r.Transcoder, c.expected[slot].Transcoder) << slot;
    }
  }
  // The log is not cleared between the cases, so these lines are gathered from all of them.
  EXPECT_TRUE(
      bench.log.Contains("[INFO]:[GalStoreAllocatedGfxResources()]:[Allocating Plane1A PipeA and TranscoderA.]\n"));
  EXPECT_TRUE(
      bench.log.Contains("[INFO]:[GalStoreAllocatedGfxResources()]:[Allocating Plane1B PipeB and TranscoderB.]\n"));
  EXPECT_TRUE(
      bench.log.Contains("[INFO]:[GalStoreAllocatedGfxResources()]:[Allocating Plane1C PipeC and TranscoderC.]\n"));
  EXPECT_FALSE(bench.log.Contains("TranscoderEdp"));

  // Private data too small for the resources is left alone.
  auto small = Hdmi(0, 0);
  GFX_RESOURCES& r = *static_cast<GFX_RESOURCES*>(small->PrivateData);
  r = {7, 7, 7, 7};
  // One byte short of the structure, which must stop the write. The full size below shows that
  // nothing else was in the way.
  small->PrivateDataSize = sizeof(GFX_RESOURCES) - 1;
  GalStoreAllocatedGfxResources(&Child(small.get()));
  EXPECT_EQ(r.Pipe, 7u);
  small->PrivateDataSize = sizeof(GFX_RESOURCES);
  GalStoreAllocatedGfxResources(&Child(small.get()));
  EXPECT_EQ(r.Pipe, 1u);
}

// ---- Pixel-clock limits ----------------------------------------------------

// The limits the eDP and the DP link put on the pixel clock.
UINT32 gEdpLinkLimit = 0;
UINT32 gDpLinkLimit = 0;
// Stand in for the encoders' link calculation. They are plain functions reading globals, because
// the operations table holds function pointers, which cannot carry a captured value.
UINT32 EdpLinkLimit(DISPLAY_DEVICE*) { return gEdpLinkLimit; }
UINT32 DpLinkLimit(DISPLAY_DEVICE*) { return gDpLinkLimit; }

TEST_F(Modes, PixelClockLimitFollowsTheCdClockAndTheDisplayType) {
  struct Case {
    const char* name;
    std::unique_ptr<TestDisplay> display;
    // The CD clock allows 1980 kHz of pixel clock per MHz, which is two pixels per cycle less 1
    // percent: 652 x 1980 = 1,290,960.
    UINT32 cdClockMhz;
    UINT32 expected;
    // The default is so high that a link limit cannot be what decides a case that does not set
    // one.
    UINT32 linkLimit = 0xFFFFFFFF;
  };
  // Makes a MIPI panel whose configuration byte 6 holds the given link bits.
  auto mipi = [](UINT8 linkBits) {
    auto d = std::make_unique<TestDisplay>(DisplayTypeMipi, DdiTypeMipiA, 0);
    d->mipiConfig[6] = linkBits;
    return d;
  };
  // The smaller of the two limits wins. DP at 307 MHz: 307 x 1980 = 607,860, below the link's
  // 720,000. HDMI at 192 MHz: 380,160, below 594,000. For MIPI the two low bits of the byte
  // matter, so 0xFC counts as 0 and gives 250,000. With 0x01 at 200 MHz the result is 396,000,
  // which is above 250,000, so that value must stand for a fast link as well.
  Case cases[] = {
      {"eDP: the CD clock below the link", EdpPanel(), 652, 652 * 1980, 1290961},
      {"eDP: the link below the CD clock", EdpPanel(), 652, 324000, 324000},
      {"DP: the CD clock below the link", std::make_unique<TestDisplay>(DisplayTypeDp, DdiTypeC, 1), 307, 307 * 1980,
       720000},
      {"DP: the link below the CD clock", std::make_unique<TestDisplay>(DisplayTypeDp, DdiTypeC, 1), 652, 720000,
       720000},
      {"DP: no link", std::make_unique<TestDisplay>(DisplayTypeDp, DdiTypeC, 1), 652, 0, 0},
      {"HDMI rate 0", Hdmi(0, 0), 652, 594000},
      {"HDMI rate 0 below the CD clock", Hdmi(0, 0), 192, 192 * 1980},
      {"HDMI rate 1", Hdmi(0, 1), 652, 297000},
      {"HDMI rate 2", Hdmi(0, 2), 652, 165000},
      {"HDMI rate 3", Hdmi(0, 3), 652, 0},
      {"DVI", Dvi(0), 652, 165000},
      {"DVI below the CD clock", Dvi(0), 50, 99000},
      {"MIPI", mipi(0x00), 652, 250000},
      {"MIPI fast link", mipi(0x02), 652, 500000},
      {"MIPI fast link, other bits", mipi(0xFC), 652, 250000},
      {"MIPI below the CD clock", mipi(0x01), 200, 200 * 1980},
      {"unknown type", std::make_unique<TestDisplay>(DisplayTypeNone, DdiTypeA, 0), 652, 0},
  };
  mGalEncoderOperations.EdpMaxPixelClock = EdpLinkLimit;
  mGalEncoderOperations.DpMaxPixelClock = DpLinkLimit;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurrentCdClock = c.cdClockMhz;
    // The other encoder's link would allow next to nothing.
    const bool edp = c.display->DisplayType == DisplayTypeEdp;
    // A limit of 1 kHz for the encoder that is not meant to be asked makes a mix-up between eDP
    // and DP visible in the result.
    gEdpLinkLimit = edp ? c.linkLimit : 1;
    gDpLinkLimit = edp ? 1 : c.linkLimit;
    EXPECT_EQ(GalGetMaxSupportedPixelClock(c.display.get()), c.expected);
  }
  EXPECT_TRUE(bench.log.Contains("[ERROR]:[GalGetMaxSupportedPixelClock()]:[Unsupported Data rate for HDMI]\n"));
  EXPECT_TRUE(bench.log.Contains("[EXCEPTION]:[GalGetMaxSupportedPixelClock()]:[Invalid display type.]\n"));
  auto bare = Hdmi(0, 0);
  // The data rate is not available without the private data, so the answer is 0, which allows no
  // mode. A null display gets the same answer.
  bare->PrivateData = nullptr;
  EXPECT_EQ(GalGetMaxSupportedPixelClock(bare.get()), 0u);
  EXPECT_EQ(GalGetMaxSupportedPixelClock(nullptr), 0u);
}

}  // namespace
