// The GOP members on a child record of their own: Blt against a pixel-by-pixel
// model of each operation (clipping, Delta, overlapping moves, the large
// transfers that bypass the caches), the task priority around the copy, and
// QueryMode and SetMode through the mode manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/MemoryAllocation.h"
#include "driver/ChildDevice.h"
#include "driver/ModeManager.h"
#include "driver/TavixGop.h"
#include "gal/core/GalBase.h"
#include "gal/core/GalModeSet.h"
#include "unit/modes/ModesTestSupport.h"
#include "unit/vbt/DriverVbtBench.h"

namespace {

using tavix::test::DriverVbtBench;
using tavix::test::EncoderRecorder;

constexpr uint32_t kGuard = 0x6B6B6B6B;
constexpr size_t kGuardPixels = 64;

// A screen of Width x Height pixels whose rows are Pitch pixels apart (the
// padding beyond Width must never be written), with guard pixels around it.
struct Screen {
  Screen(UINT32 width, UINT32 height, UINT32 pitch)
      : width(width), height(height), pitch(pitch), memory(2 * kGuardPixels + size_t(pitch) * height, kGuard) {
    std::mt19937 random(width * 7919 + height);
    for (size_t i = 0; i < size_t(pitch) * height; i++) {
      Pixels()[i] = random();
    }
  }
  uint32_t* Pixels() { return memory.data() + kGuardPixels; }
  uint32_t& At(UINTN x, UINTN y) { return Pixels()[y * pitch + x]; }

  UINT32 width, height, pitch;
  std::vector<uint32_t> memory;
};

// The GOP instance of a child record, on a mode record of the test's screen.
struct GopChild {
  explicit GopChild(Screen& screen) {
    child.Signature = DXE_GFX_CHILD_DEVICE_SIGNATURE;
    child.Gop = {TavixGopQueryMode, TavixGopSetMode, TavixGopBlt, &mode};
    // Only the child that carries the GOP serves it.
    mActiveGopChild = &child;
    child.GfxChildInfo = &info;
    info.DisplayDevice[0] = &display;
    // A DVI monitor without EDID: every mode set lights it in full, through
    // its encoder.
    display.Signature = DISPLAY_DEVICE_SIGNATURE;
    display.DeviceClass = DeviceClassEfp;
    display.DisplayType = DisplayTypeDvi;
    display.DdiType = DdiTypeB;
    display.PrivateData = &efp;
    display.PrivateDataSize = sizeof efp;
    modeInfo.HorizontalResolution = screen.width;
    modeInfo.VerticalResolution = screen.height;
    modeInfo.PixelsPerScanLine = screen.pitch;
    modeInfo.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    mode.MaxMode = 1;
    mode.Mode = 0;
    mode.Info = &modeInfo;
    mode.SizeOfInfo = sizeof modeInfo;
    mode.FrameBufferBase = reinterpret_cast<UINTN>(screen.Pixels());
    mode.FrameBufferSize = size_t(screen.pitch) * screen.height * 4;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() { return &child.Gop; }

  DXE_GFX_CHILD_DEVICE child{};
  GFX_CHILD_INFO info{};
  DISPLAY_DEVICE display{};
  EFP_PRIVATE_DATA efp{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION modeInfo{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
};

// What each operation does, pixel by pixel: the source rectangle is read
// whole before the destination is written.
void ModelBlt(Screen& screen, std::vector<uint32_t>& buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy,
              UINTN dx, UINTN dy, UINTN w, UINTN h, UINTN delta) {
  const UINTN deltaPixels = (delta == 0 ? w * 4 : delta) / 4;
  std::vector<uint32_t> source(w * h);
  for (UINTN y = 0; y < h; y++) {
    for (UINTN x = 0; x < w; x++) {
      switch (op) {
        case EfiBltVideoFill: source[y * w + x] = buffer[0]; break;
        case EfiBltBufferToVideo: source[y * w + x] = buffer[(sy + y) * deltaPixels + sx + x]; break;
        default: source[y * w + x] = screen.At(sx + x, sy + y); break;
      }
    }
  }
  for (UINTN y = 0; y < h; y++) {
    for (UINTN x = 0; x < w; x++) {
      if (op == EfiBltVideoToBltBuffer) {
        buffer[(dy + y) * deltaPixels + dx + x] = source[y * w + x];
      } else {
        screen.At(dx + x, dy + y) = source[y * w + x];
      }
    }
  }
}

class Gop : public ::testing::Test {
 protected:
  void SetUp() override {
    DsmSize = 64;
    GfxFrameBufferBase = reinterpret_cast<UINT64>(bench.Platform().machine().FrameBuffer());
    EncoderRecorder::Install(&bench.Platform().machine());
  }
  void TearDown() override {
    FreeGopModeRecord();
    EXPECT_EQ(bench.OutstandingAllocations(), 0u);
  }
  DriverVbtBench bench;
};

struct BltCase {
  const char* name;
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION op;
  UINTN sx, sy, dx, dy, w, h, delta;
  EFI_STATUS expected = EFI_SUCCESS;
};

// Runs each case on a fresh screen and buffer and compares the outcome with
// the model, including the guard pixels, the row padding and the buffer
// around the rectangle.
void RunCases(DriverVbtBench& bench, UINT32 width, UINT32 height, UINT32 pitch, const std::vector<BltCase>& cases) {
  for (const BltCase& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(width, height, pitch);
    GopChild gop(screen);
    std::vector<uint32_t> buffer(size_t(width + 16) * (height + 16) + 64);
    std::mt19937 random(7);
    std::generate(buffer.begin(), buffer.end(), random);
    Screen expectedScreen = screen;
    std::vector<uint32_t> expectedBuffer = buffer;
    if (c.expected == EFI_SUCCESS) {
      ModelBlt(expectedScreen, expectedBuffer, c.op, c.sx, c.sy, c.dx, c.dy, c.w, c.h, c.delta);
    }
    const EFI_STATUS status = TavixGopBlt(gop.Gop(), reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(buffer.data()),
                                          c.op, c.sx, c.sy, c.dx, c.dy, c.w, c.h, c.delta);
    EXPECT_EQ(status, c.expected);
    EXPECT_TRUE(screen.memory == expectedScreen.memory) << "frame buffer differs from the model";
    EXPECT_TRUE(buffer == expectedBuffer) << "Blt buffer differs from the model";
    EXPECT_EQ(bench.Firmware().CurrentTpl(), TPL_APPLICATION);
  }
}

// 10 pixels wide with rows of 16 (the pitch of a 10-pixel mode): the padding
// is there to be left alone.
TEST_F(Gop, BltOperationsMatchTheModelAndStopAtTheScreenEdge) {
  const UINTN kHuge = ~UINTN(0);
  RunCases(
      bench, 10, 8, 16,
      {
          {"fill all", EfiBltVideoFill, 0, 0, 0, 0, 10, 8, 0},
          {"fill to the corner", EfiBltVideoFill, 0, 0, 7, 5, 3, 3, 0},
          {"fill one pixel too wide", EfiBltVideoFill, 0, 0, 7, 5, 4, 3, 0, EFI_INVALID_PARAMETER},
          {"fill one row too high", EfiBltVideoFill, 0, 0, 7, 5, 3, 4, 0, EFI_INVALID_PARAMETER},
          {"fill ignores the source", EfiBltVideoFill, 99, 99, 0, 0, 2, 2, 0},
          {"to buffer, Delta 0 packs rows", EfiBltVideoToBltBuffer, 2, 1, 0, 0, 5, 4, 0},
          {"to buffer with an 8-pixel gap", EfiBltVideoToBltBuffer, 2, 1, 3, 2, 5, 4, 4 * (5 + 8)},
          {"to buffer from the corner", EfiBltVideoToBltBuffer, 9, 7, 0, 0, 1, 1, 0},
          {"to buffer past the right edge", EfiBltVideoToBltBuffer, 9, 7, 0, 0, 2, 1, 0, EFI_INVALID_PARAMETER},
          {"to buffer past the bottom", EfiBltVideoToBltBuffer, 0, 7, 0, 0, 1, 2, 0, EFI_INVALID_PARAMETER},
          {"to buffer beyond the screen's size", EfiBltVideoToBltBuffer, 0, 0, 12, 3, 2, 2, 4 * 30},
          {"from buffer, Delta 0", EfiBltBufferToVideo, 0, 0, 1, 1, 9, 7, 0},
          {"from buffer with a pitch", EfiBltBufferToVideo, 3, 2, 0, 0, 4, 5, 4 * 12},
          {"from buffer past the edge", EfiBltBufferToVideo, 0, 0, 1, 0, 10, 1, 0, EFI_INVALID_PARAMETER},
          {"from buffer beyond the screen's size", EfiBltBufferToVideo, 12, 9, 0, 0, 2, 2, 4 * 30},
          {"move up one row", EfiBltVideoToVideo, 0, 1, 0, 0, 10, 7, 0},
          {"move down one row", EfiBltVideoToVideo, 0, 0, 0, 1, 10, 7, 0},
          {"move down and right", EfiBltVideoToVideo, 1, 2, 4, 4, 5, 4, 0},
          {"move up and left", EfiBltVideoToVideo, 4, 4, 1, 2, 5, 4, 0},
          {"move right by a pixel", EfiBltVideoToVideo, 0, 2, 1, 2, 9, 3, 0},
          {"move left by a pixel", EfiBltVideoToVideo, 1, 2, 0, 2, 9, 3, 0},
          {"move right within the rows", EfiBltVideoToVideo, 0, 0, 6, 0, 4, 8, 0},
          {"move onto itself", EfiBltVideoToVideo, 2, 2, 2, 2, 5, 5, 0},
          {"move with the source past the edge", EfiBltVideoToVideo, 1, 0, 0, 0, 10, 1, 0, EFI_INVALID_PARAMETER},
          {"move with the destination past the edge", EfiBltVideoToVideo, 0, 0, 0, 1, 1, 8, 0, EFI_INVALID_PARAMETER},
          // Sums that wrap around to small numbers are still outside.
          {"x wraps", EfiBltVideoFill, 0, 0, kHuge, 0, 2, 1, 0, EFI_INVALID_PARAMETER},
          {"y wraps", EfiBltBufferToVideo, 0, 0, 0, kHuge - 1, 1, 3, 0, EFI_INVALID_PARAMETER},
          {"width wraps", EfiBltVideoToBltBuffer, 5, 0, 0, 0, kHuge - 3, 1, 0, EFI_INVALID_PARAMETER},
          {"height wraps", EfiBltVideoToVideo, 0, 2, 0, 0, 1, kHuge - 1, 0, EFI_INVALID_PARAMETER},
          {"width 0", EfiBltVideoFill, 0, 0, 0, 0, 0, 1, 0, EFI_INVALID_PARAMETER},
          {"height 0", EfiBltVideoFill, 0, 0, 0, 0, 1, 0, 0, EFI_INVALID_PARAMETER},
          {"unknown operation", EfiGraphicsOutputBltOperationMax, 0, 0, 0, 0, 1, 1, 0, EFI_INVALID_PARAMETER},
      });
}

// Screen-sized transfers, whole and with unaligned starts and lengths: the
// string moves and stores take whole rows, or the whole frame where rows have
// no padding; a move down goes in runs of the distance moved.
TEST_F(Gop, ScreenSizedTransfersMatchTheModel) {
  RunCases(bench, 1030, 300, 1040,
           {
               {"whole screen from buffer", EfiBltBufferToVideo, 0, 0, 0, 0, 1030, 300, 0},
               {"offset from buffer", EfiBltBufferToVideo, 1, 1, 1, 3, 1026, 297, 4 * 1030},
               {"whole screen fill", EfiBltVideoFill, 0, 0, 0, 0, 1030, 300, 0},
               {"offset fill", EfiBltVideoFill, 0, 0, 3, 1, 1022, 299, 0},
               {"whole screen to buffer", EfiBltVideoToBltBuffer, 0, 0, 0, 0, 1030, 300, 0},
               {"scroll up a text row", EfiBltVideoToVideo, 0, 16, 0, 0, 1030, 284, 0},
               {"scroll down a text row", EfiBltVideoToVideo, 0, 0, 0, 16, 1030, 284, 0},
           });
  // Rows without padding are one run; a move down by three rows goes in runs
  // of three rows and a shorter last one.
  RunCases(bench, 1024, 512, 1024,
           {
               {"contiguous from buffer", EfiBltBufferToVideo, 0, 0, 0, 0, 1024, 512, 0},
               {"contiguous fill", EfiBltVideoFill, 0, 0, 0, 0, 1024, 512, 0},
               {"contiguous scroll up", EfiBltVideoToVideo, 0, 1, 0, 0, 1024, 511, 0},
               {"contiguous scroll down", EfiBltVideoToVideo, 0, 0, 0, 1, 1024, 511, 0},
               {"contiguous scroll down three rows", EfiBltVideoToVideo, 0, 0, 0, 3, 1024, 509, 0},
               {"contiguous to buffer", EfiBltVideoToBltBuffer, 0, 0, 0, 0, 1024, 512, 0},
           });
  // Rows just long enough for string moves, moved sideways onto themselves.
  RunCases(bench, 70, 6, 80,
           {
               {"long rows right by a pixel", EfiBltVideoToVideo, 0, 1, 1, 1, 69, 5, 0},
               {"long rows left by a pixel", EfiBltVideoToVideo, 1, 0, 0, 0, 69, 6, 0},
               {"long rows down a line", EfiBltVideoToVideo, 2, 0, 0, 1, 68, 5, 0},
           });
}

TEST_F(Gop, FillUsesOnlyTheFirstPixelAndCopiesNoFormat) {
  Screen screen(10, 8, 16);
  GopChild gop(screen);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixels[2] = {{0x11, 0x22, 0x33, 0x44}, {0x55, 0x66, 0x77, 0x88}};
  ASSERT_EQ(TavixGopBlt(gop.Gop(), pixels, EfiBltVideoFill, 0, 0, 0, 0, 2, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(screen.At(0, 0), 0x44332211u) << "blue, green, red, reserved in memory order";
  EXPECT_EQ(screen.At(1, 0), 0x44332211u);
}

TEST_F(Gop, BltRaisesToNotifyAroundTheCopyOnly) {
  Screen screen(10, 8, 16);
  GopChild gop(screen);
  std::vector<EFI_TPL> levels;
  bench.Firmware().AddTplObserver([&](EFI_TPL tpl) { levels.push_back(tpl); });
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel = {1, 2, 3, 4};

  ASSERT_EQ(TavixGopBlt(gop.Gop(), &pixel, EfiBltBufferToVideo, 0, 0, 0, 0, 1, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(levels, (std::vector<EFI_TPL>{TPL_NOTIFY, TPL_APPLICATION}));

  // Refused before the level is touched.
  levels.clear();
  EXPECT_EQ(TavixGopBlt(gop.Gop(), &pixel, EfiBltBufferToVideo, 0, 0, 10, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TavixGopBlt(nullptr, &pixel, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TavixGopBlt(gop.Gop(), nullptr, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TavixGopBlt(gop.Gop(), nullptr, EfiBltBufferToVideo, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TavixGopBlt(gop.Gop(), nullptr, EfiBltVideoToBltBuffer, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(levels.empty());
  // A move within the screen needs no buffer.
  EXPECT_EQ(TavixGopBlt(gop.Gop(), nullptr, EfiBltVideoToVideo, 0, 0, 1, 1, 1, 1, 0), EFI_SUCCESS);

  // A fill stages no row in pool memory: it cannot run out of it.
  const uint64_t requests = bench.Firmware().AllocationsMade();
  bench.FailAllocationNumber(1);
  EXPECT_EQ(TavixGopBlt(gop.Gop(), &pixel, EfiBltVideoFill, 0, 0, 0, 0, 10, 8, 0), EFI_SUCCESS);
  bench.FailAllocationNumber(0);
  EXPECT_EQ(bench.Firmware().AllocationsMade(), requests);
}

// ---- QueryMode and SetMode ---------------------------------------------------

class GopModes : public Gop {
 protected:
  void SetUp() override {
    Gop::SetUp();
    gop.info.SupportedModes = modes.data();
    gop.info.NumberOfModes = static_cast<UINT32>(modes.size());
    ASSERT_EQ(SetMode(&gop.info, &gop.child.Gop.Mode, 0), EFI_SUCCESS);
    gop.child.Gop.Mode->FrameBufferBase = reinterpret_cast<UINTN>(screen.Pixels());
    EncoderRecorder::enables.clear();
    EncoderRecorder::disables.clear();
  }
  // Mode 0 is the test's screen: 20 pixels wide, rows of 32.
  std::vector<SUPPORTED_MODE> modes = {{20, 10, 32}, {10, 8, 32}, {640, 480, 32}};
  Screen screen{20, 10, 32};
  GopChild gop{screen};
};

TEST_F(GopModes, QueryModeGivesACallerOwnedRecordForEveryModeUpToMaxModeMinusOne) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* g = gop.Gop();
  ASSERT_EQ(g->Mode->MaxMode, 3u);
  for (UINT32 number = 0; number < 3; number++) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    ASSERT_EQ(g->QueryMode(g, number, &size, &info), EFI_SUCCESS);
    EXPECT_EQ(size, 36u);
    EXPECT_EQ(info->Version, 0u);
    EXPECT_EQ(info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
    EXPECT_EQ(info->HorizontalResolution, modes[number].HActive);
    EXPECT_EQ(info->VerticalResolution, modes[number].VActive);
    EXPECT_EQ(info->PixelsPerScanLine, PixelsPerScanLineOf(modes[number].HActive));
    EXPECT_NE(info, g->Mode->Info) << "a record of the caller's own";
    EXPECT_EQ(bench.Firmware().FreePool(info), EFI_SUCCESS);
  }
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  EXPECT_EQ(g->QueryMode(g, 3, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(g->QueryMode(g, 0, nullptr, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(g->QueryMode(g, 0, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(g->QueryMode(nullptr, 0, &size, &info), EFI_INVALID_PARAMETER);

  // No modes at all: no number is valid (MaxMode - 1 must not wrap).
  g->Mode->MaxMode = 0;
  EXPECT_EQ(g->QueryMode(g, 0xFFFFFFFF, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(g->SetMode(g, 0xFFFFFFFF), EFI_UNSUPPORTED);
  g->Mode->MaxMode = 3;

  // An instance in a record without the child signature is not ours.
  DXE_GFX_CHILD_DEVICE foreign = gop.child;
  foreign.Signature = DISPLAY_DEVICE_SIGNATURE;
  EXPECT_EQ(g->QueryMode(&foreign.Gop, 0, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(g->SetMode(&foreign.Gop, 1), EFI_UNSUPPORTED);

  bench.FailAllocationNumber(1);
  EXPECT_EQ(g->QueryMode(g, 0, &size, &info), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(bench.log.Contains(
      "[ERROR]:[TavixGopQueryMode()]:[AllocateZeroPool() for EFI_GRAPHICS_OUTPUT_MODE_INFORMATION failed]\n"));
}

TEST_F(GopModes, SetModeToTheCurrentModeClearsTheScreenAndLeavesTheHardware) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* g = gop.Gop();
  const size_t writesBefore = bench.Platform().machine().AccessTrace().Entries().size();
  const uint32_t padding = screen.At(25, 9);
  ASSERT_EQ(g->SetMode(g, 0), EFI_SUCCESS);
  for (UINTN y = 0; y < 10; y++) {
    for (UINTN x = 0; x < 20; x++) {
      ASSERT_EQ(screen.At(x, y), 0u) << x << "," << y;
    }
  }
  EXPECT_EQ(screen.At(25, 9), padding) << "the row padding is no part of the screen";
  EXPECT_EQ(screen.memory.back(), kGuard);
  EXPECT_TRUE(EncoderRecorder::enables.empty()) << "no mode set";
  EXPECT_TRUE(EncoderRecorder::disables.empty());
  EXPECT_EQ(bench.Platform().machine().AccessTrace().Entries().size(), writesBefore) << "no register access";
  EXPECT_TRUE(bench.log.Contains("[INFO]:[TavixGopSetMode()]:[Set mode call for mode number: 0x0]\n"));
}

TEST_F(GopModes, SetModeToAnotherModeGoesThroughTheModeManager) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* g = gop.Gop();
  const size_t outstanding = bench.OutstandingAllocations();
  ASSERT_EQ(g->SetMode(g, 2), EFI_SUCCESS);
  ASSERT_EQ(EncoderRecorder::enables.size(), 1u);
  EXPECT_EQ(EncoderRecorder::enables[0].width, 640u);
  EXPECT_EQ(EncoderRecorder::enables[0].height, 480u);
  EXPECT_EQ(EncoderRecorder::enables[0].timing.PixelClock, 25180u) << "the internal timing of 640 x 480";
  EXPECT_EQ(g->Mode->Mode, 2u);
  EXPECT_EQ(g->Mode->Info->HorizontalResolution, 640u);
  EXPECT_EQ(bench.OutstandingAllocations(), outstanding) << "the queried record is freed";

  EXPECT_EQ(g->SetMode(g, 3), EFI_UNSUPPORTED) << "MaxMode itself is no mode";
  EXPECT_EQ(g->SetMode(nullptr, 0), EFI_UNSUPPORTED);

  EncoderRecorder::result = EFI_UNSUPPORTED;
  EXPECT_EQ(g->SetMode(g, 1), EFI_DEVICE_ERROR) << "a failed mode set is a device error";

  // A mode whose frame buffer does not fit fails its query first.
  EncoderRecorder::result = EFI_SUCCESS;
  DsmSize = 0;
  bench.log.Clear();
  EXPECT_EQ(g->SetMode(g, 0), EFI_UNSUPPORTED);
  EXPECT_TRUE(bench.log.Contains("[ERROR]:[TavixGopSetMode()]:[The mode is not supported.]\n"));
}

}  // namespace
