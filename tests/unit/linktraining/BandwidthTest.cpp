// Link bandwidth: the port's highest rate, the colour depth that fits a link,
// and the transcoder's M/N and TU registers.
#include <gtest/gtest.h>

#include <cmath>

#include "gal/dp/DpBandwidth.h"
#include "gal/pipeline/CurrentBank.h"
#include "unit/linktraining/LinkBench.h"

namespace {

using namespace link_test;

constexpr uint32_t kTranscoderBase[] = {0x60000, 0x61000, 0x62000, 0x6F000};

TEST(PortMaxLinkRate, PhyVoltageFieldDecidesBetweenHbr2AndHbr3) {
  struct Case {
    uint32_t compDw3;
    UINT8 code;
  } cases[] = {{0x00000000, 20}, {0xFCFFFFFF, 20}, {0x01000000, 30}, {0x02000000, 30}, {0x03000000, 30}};
  for (const Case& c : cases) {
    LinkBench bench;
    bench.regs().Poke(0x16210C, c.compDw3);
    bench.Settle();
    EXPECT_EQ(CalculatePortMaxLinkRateDpcd(), c.code) << std::hex << c.compDw3;
    EXPECT_TRUE(bench.Logged("[INFO][CalculatePortMaxLinkRateDpcd ()][Maximum port link rate DPCD : 0x" +
                             std::string(c.code == 20 ? "14" : "1e") + "] \n"));
  }
}

// The walk 36, 30, 24, 18, 16, 15, 12, 10, 8 to the first depth with
// pixel clock <= lanes * symbol clock * 8 / depth; the first three steps
// are logged.
TEST(PanelColorDepth, FirstDepthThatFitsTheLink) {
  struct Case {
    UINT32 pixelClock, lanes, symbolClock, start;
    EFI_STATUS status;
    UINT32 depth;
    std::vector<std::string> fallbacks;
  } cases[] = {
      // 4 x 270,000 x 8 = 8,640,000: 594,000 fits at 12 (720,000), 300,000 at 24 (360,000).
      {594000, 4, 270000, 36, EFI_SUCCESS, 12, {"36 to 30", "30 to 24", "24 to 18"}},
      {300000, 4, 270000, 36, EFI_SUCCESS, 24, {"36 to 30", "30 to 24"}},
      {300000, 4, 270000, 30, EFI_SUCCESS, 24, {"30 to 24"}},
      {360000, 4, 270000, 24, EFI_SUCCESS, 24, {}},
      {360001, 4, 270000, 24, EFI_SUCCESS, 18, {"24 to 18"}},
      {148500, 1, 162000, 18, EFI_SUCCESS, 8, {}},
      // Not even 8 bpp fits (1,296,000 / 8 = 162,000): the last depth tried stays.
      {162001, 1, 162000, 24, EFI_UNSUPPORTED, 8, {"24 to 18"}},
      // Not a depth of the walk: refused untouched.
      {148500, 4, 270000, 20, EFI_UNSUPPORTED, 20, {}},
      {148500, 4, 270000, 0, EFI_UNSUPPORTED, 0, {}},
      // The capacity is worked out without wrapping: 663 x 810,000 x 8 is
      // past 2^32 (it would wrap to 1,272,704, too little for 36 bpp).
      {148500, 663, 810000, 36, EFI_SUCCESS, 36, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixelClock << " kHz on " << c.lanes << " x " << c.symbolClock << " from "
                                    << c.start);
    LinkBench bench;
    UINT32 pixelClock = c.pixelClock;
    UINT32 depth = c.start;
    EXPECT_EQ(DpLibGetPanelColorDepth(&pixelClock, c.lanes, c.symbolClock, &depth), c.status);
    EXPECT_EQ(depth, c.depth);
    EXPECT_EQ(pixelClock, c.pixelClock);
    EXPECT_EQ(bench.CountLogged("Bpp]"), c.fallbacks.size());
    for (const std::string& step : c.fallbacks) {
      EXPECT_TRUE(bench.Logged("[INFO]:[DpLibGetPanelColorDepth()]:[Fallback from " + step + " Bpp]\n")) << step;
    }
    EXPECT_EQ(bench.Logged("[EXCEPTION]:[DpLibGetPanelColorDepth()]:[DP/eDP Unsupported PanelColorDepth]"),
              c.status != EFI_SUCCESS);
  }
  LinkBench bench;
  UINT32 depth = 24;
  UINT32 pixelClock = 148500;
  EXPECT_EQ(DpLibGetPanelColorDepth(nullptr, 4, 270000, &depth), EFI_UNSUPPORTED);
  EXPECT_EQ(DpLibGetPanelColorDepth(&pixelClock, 4, 270000, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(bench.CountLogged("DP/eDP Unsupported PanelColorDepth"), 2u);
}

// M/N and TU of the current transcoder, written data M (with TU 64), data N,
// link M, link N in that order. The values were worked out separately from
// link M = P * 2^19 / L and data M = (bpp * P * 2^23 / (lanes * L)) / 8 with
// P = 10 x pixel clock (x 1.0025 with down-spread) and L = 10 x symbol clock.
TEST(MnTu, ValuesOfTheCurrentTranscoder) {
  struct Case {
    UINT32 transcoder, pixelClock, symbolClock, lanes, bpp;
    UINT8 downspread;
    uint32_t linkM, dataM;
  } cases[] = {
      {TRANSCODER_A, 148500, 270000, 4, 24, 0, 288358, 3460300},  // register value 0x7E34CCCC
      {TRANSCODER_A, 148500, 270000, 4, 24, 1, 289079, 3468950},  // P = 1,488,712
      {TRANSCODER_B, 594000, 540000, 4, 24, 0, 576716, 6920601},
      {TranscoderEdp, 25175, 162000, 1, 18, 0, 81475, 2933100},
      {TranscoderEdp, 241500, 810000, 2, 24, 1, 156706, 3760950},
      {TRANSCODER_B, 148500, 540000, 2, 36, 0, 144179, 5190451},
      // Any non-zero flag means down-spread.
      {TRANSCODER_B, 148500, 270000, 4, 24, 0x10, 289079, 3468950},
      // Data M of 0xFFFFFF still fits its 24 bits (3 x 5,592,405 = 2^24 - 1).
      {TRANSCODER_A, 5592405, 8388608, 1, 24, 0, 349525, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixelClock << " kHz, " << c.lanes << " x " << c.symbolClock << ", " << c.bpp
                                    << " bpp, down-spread " << +c.downspread);
    LinkBench bench;
    CurrentTranscoder = c.transcoder;
    const uint32_t base = kTranscoderBase[c.transcoder];
    bench.Settle();
    ASSERT_EQ(DpLibConfigMNTu(c.pixelClock, c.symbolClock, c.lanes, c.bpp, c.downspread), EFI_SUCCESS);
    std::vector<uint32_t> written;
    for (uint32_t offset : bench.machine().AccessTrace().WrittenOffsets()) {
      written.push_back(offset);
    }
    EXPECT_EQ(written, (std::vector<uint32_t>{base + 0x30, base + 0x34, base + 0x40, base + 0x44}));
    EXPECT_EQ(bench.Peek(base + 0x30), 0x7E000000u | c.dataM);
    EXPECT_EQ(bench.Peek(base + 0x34), 0x800000u);
    EXPECT_EQ(bench.Peek(base + 0x40), c.linkM);
    EXPECT_EQ(bench.Peek(base + 0x44), 0x80000u);
    // What they mean: link M/N is the pixel clock over the symbol clock, data
    // M/N the stream's share of the link, both truncated.
    const double pixel = c.pixelClock * (c.downspread != 0 ? 1.0025 : 1.0);
    EXPECT_NEAR(c.linkM / 524288.0 * c.symbolClock, pixel, c.symbolClock / 524288.0 + 0.1);
    EXPECT_NEAR(c.dataM / 8388608.0, c.bpp * pixel / (8.0 * c.lanes * c.symbolClock), 2e-6);
  }
}

TEST(MnTu, NothingIsWrittenWithoutATranscoderOrALink) {
  struct Case {
    UINT32 transcoder, symbolClock, lanes, pixelClock, bpp;
    const char* line;
  } cases[] = {
      {4, 270000, 4, 148500, 24, "[EXCEPTION]:[DpLibConfigMNTu()]:[Invalid current transcoder.]"},
      {0xFFFFFFFF, 270000, 4, 148500, 24, "[EXCEPTION]:[DpLibConfigMNTu()]:[Invalid current transcoder.]"},
      {TRANSCODER_A, 0, 4, 148500, 24,
       "[EXCEPTION]:[DpLibConfigMNTu()]:[No link for M/N: symbol clock 0, lane count 4]"},
      {TRANSCODER_A, 270000, 0, 148500, 24, "[EXCEPTION]:[DpLibConfigMNTu()]:[No link for M/N: symbol clock 270000"},
      // 36 bpp at 600,000 kHz on one RBR lane: data M would be 16.7 x 2^23.
      {TRANSCODER_A, 162000, 1, 600000, 36, "[EXCEPTION]:[DpLibConfigMNTu()]:[M/N do not fit"},
      // One kHz more than the largest data M that fits.
      {TRANSCODER_A, 8388608, 1, 5592406, 24, "[EXCEPTION]:[DpLibConfigMNTu()]:[M/N do not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LinkBench bench;
    CurrentTranscoder = c.transcoder;
    bench.Settle();
    EXPECT_EQ(DpLibConfigMNTu(c.pixelClock, c.symbolClock, c.lanes, c.bpp, 0), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(bench.machine().AccessTrace().WrittenOffsets().empty());
    EXPECT_TRUE(bench.Logged(c.line));
  }
}

}  // namespace
