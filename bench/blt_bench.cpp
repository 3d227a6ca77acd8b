// How fast the GOP's Blt is against the C library on the same buffers, in
// one run: whole-frame copies to and from the frame buffer, a whole-frame
// fill, scrolling one 16-pixel text row up and down, and an 8 x 16 glyph.
// The frame buffer is ordinary memory here (on hardware it is the graphics
// aperture). Each figure is the best of many interleaved rounds of both
// sides, printed with its goal; the exit status is 0 either way.
//
//   build/bench/blt_bench [--rounds N]
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/UefiLib.h"
#include "display/DisplayDevice.h"
#include "driver/ChildDevice.h"
#include "driver/ModeManager.h"
#include "driver/TavixGop.h"
#include "sim/firmware/Firmware.h"

namespace {

using Clock = std::chrono::steady_clock;

// Page-aligned, pre-faulted memory, as a frame buffer or a large buffer is.
struct Memory {
  explicit Memory(size_t bytes) : size(bytes) {
    data = static_cast<uint8_t*>(
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0));
    if (data == MAP_FAILED) {
      std::perror("mmap");
      std::exit(1);
    }
    for (size_t i = 0; i < bytes; i++) {
      data[i] = static_cast<uint8_t>(i * 131);
    }
  }
  ~Memory() { munmap(data, size); }
  Memory(const Memory&) = delete;
  uint8_t* data;
  size_t size;
};

// A child's GOP on a mode of Width x Height whose frame buffer is `frame`.
struct Screen {
  Screen(UINT32 width, UINT32 height, Memory& frame) {
    child.Signature = DXE_GFX_CHILD_DEVICE_SIGNATURE;
    child.Gop = {TavixGopQueryMode, TavixGopSetMode, TavixGopBlt, &mode};
    // Only the child that carries the GOP serves it.
    mActiveGopChild = &child;
    info.HorizontalResolution = width;
    info.VerticalResolution = height;
    info.PixelsPerScanLine = PixelsPerScanLineOf(width);
    info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    mode.Info = &info;
    mode.SizeOfInfo = sizeof info;
    mode.FrameBufferBase = reinterpret_cast<UINTN>(frame.data);
    mode.FrameBufferSize = FrameBufferSizeOf(width, height);
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() { return &child.Gop; }
  size_t Pitch() const { return size_t(info.PixelsPerScanLine) * 4; }

  DXE_GFX_CHILD_DEVICE child{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
};

double Seconds(const std::function<void()>& work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Pair {
  double blt = 1e30;
  double library = 1e30;
};

// Alternates the two sides so that both see the same machine, and keeps the
// best round of each.
Pair Race(int rounds, const std::function<void()>& blt, const std::function<void()>& library) {
  Pair best;
  blt();
  library();
  for (int round = 0; round < rounds; round++) {
    best.blt = std::min(best.blt, Seconds(blt));
    best.library = std::min(best.library, Seconds(library));
  }
  return best;
}

int missed = 0;

void Report(const std::string& what, const std::string& against, const Pair& times, double goal) {
  const double ratio = times.library / times.blt;
  const bool met = ratio >= goal;
  missed += met ? 0 : 1;
  std::printf("%-44s %9.3f ms  %-8s %9.3f ms  %6.3fx  goal >= %.2fx  %s\n", what.c_str(), times.blt * 1e3,
              against.c_str(), times.library * 1e3, ratio, goal, met ? "met" : "MISSED");
}

void Check(EFI_STATUS status, const char* what) {
  if (status != EFI_SUCCESS) {
    std::fprintf(stderr, "Blt %s failed: 0x%llx\n", what, static_cast<unsigned long long>(status));
    std::exit(1);
  }
}

void Frame(int rounds, UINT32 width, UINT32 height, double copyGoal, double fillGoal) {
  const size_t bytes = size_t(width) * height * 4;
  Memory frame(bytes);
  Memory buffer(bytes);
  Screen screen(width, height, frame);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = screen.Gop();
  auto* pixels = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(buffer.data);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);

  Report("BufferToVideo, whole frame " + size, "memcpy",
         Race(
             rounds,
             [&] { Check(gop->Blt(gop, pixels, EfiBltBufferToVideo, 0, 0, 0, 0, width, height, 0), "BufferToVideo"); },
             [&] { std::memcpy(frame.data, buffer.data, bytes); }),
         copyGoal);
  Report("VideoToBltBuffer, whole frame " + size, "memcpy",
         Race(
             rounds,
             [&] {
               Check(gop->Blt(gop, pixels, EfiBltVideoToBltBuffer, 0, 0, 0, 0, width, height, 0), "VideoToBltBuffer");
             },
             [&] { std::memcpy(buffer.data, frame.data, bytes); }),
         copyGoal);
  // A pixel whose four bytes are equal, so memset draws the same picture.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL grey = {0x5A, 0x5A, 0x5A, 0x5A};
  Report("VideoFill, whole frame " + size, "memset",
         Race(
             rounds, [&] { Check(gop->Blt(gop, &grey, EfiBltVideoFill, 0, 0, 0, 0, width, height, 0), "VideoFill"); },
             [&] { std::memset(frame.data, 0x5A, bytes); }),
         fillGoal);

  // One 16-pixel text row of the console scrolls up, then down.
  constexpr UINT32 kTextRow = 16;
  const size_t scrolled = size_t(height - kTextRow) * screen.Pitch();
  const size_t row = kTextRow * screen.Pitch();
  Report("VideoToVideo, text row up " + size, "memmove",
         Race(
             rounds,
             [&] {
               Check(gop->Blt(gop, nullptr, EfiBltVideoToVideo, 0, kTextRow, 0, 0, width, height - kTextRow, 0),
                     "scroll up");
             },
             [&] { std::memmove(frame.data, frame.data + row, scrolled); }),
         0.97);
  Report("VideoToVideo, text row down " + size, "memmove",
         Race(
             rounds,
             [&] {
               Check(gop->Blt(gop, nullptr, EfiBltVideoToVideo, 0, 0, 0, kTextRow, width, height - kTextRow, 0),
                     "scroll down");
             },
             [&] { std::memmove(frame.data + row, frame.data, scrolled); }),
         0.97);
}

void Glyph(int rounds) {
  constexpr UINT32 kWidth = 1920, kHeight = 1080;
  Memory frame(size_t(kWidth) * kHeight * 4);
  Screen screen(kWidth, kHeight, frame);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = screen.Gop();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL glyph[8 * 16];
  std::memset(glyph, 0xC3, sizeof glyph);
  // A line of text: glyph after glyph along the first text row.
  constexpr int kCalls = 240 * 100;
  double best = 1e30;
  for (int round = 0; round < rounds; round++) {
    best = std::min(best, Seconds([&] {
                      for (int call = 0; call < kCalls; call++) {
                        gop->Blt(gop, glyph, EfiBltBufferToVideo, 0, 0, (call % 240) * 8, 0, 8, 16, 0);
                      }
                    }));
  }
  const double ns = best / kCalls * 1e9;
  const bool met = ns <= 20.0;
  missed += met ? 0 : 1;
  std::printf("%-44s %9.1f ns per call%31s goal <= 20 ns  %s\n", "BufferToVideo, 8x16 glyph", ns, "",
              met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 40;
  for (int i = 1; i < argc; i++) {
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  // The firmware emulator provides the boot services Blt calls (the task
  // priority level around each copy).
  sim::Firmware firmware;
  EFI_HANDLE image = firmware.CreateHandle("blt_bench");
  UefiLibConstructor(image, firmware.SystemTable());

  std::printf("%-44s %12s  %-8s %12s  %6s\n", "Blt operation", "Blt", "library", "library", "ratio");
  Frame(rounds, 1920, 1080, 1.0, 1.0);
  Frame(rounds, 3840, 2160, 1.5, 1.1);
  Glyph(rounds);
  std::printf("%d goal(s) missed\n", missed);
  return 0;
}
