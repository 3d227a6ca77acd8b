// A bare machine whose display registers are written directly, as the driver
// leaves them after a mode set: global GTT over stolen memory, a pattern in
// the frame buffer, and the plane -> pipe -> transcoder -> DDI -> PLL path of
// one display. The scan-out tests and the scan-out benchmark use it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

#include "sim/machine/Machine.h"
#include "sim/machine/models/engine/EngineModels.h"
#include "sim/scanout/Image.h"

namespace scanout_test {

using sim::scanout::Image;
using sim::scanout::Rgba;

// A timing in DISPLAY_TIMING terms (lines per field when interlaced); the
// sync polarities are part of DDI function control.
struct Timing {
  uint32_t pixelKhz, hActive, hBlank, hSyncOffset, hSyncWidth, vActive, vBlank, vSyncOffset, vSyncWidth;
  bool interlaced = false;
};
inline constexpr Timing k1080p{148500, 1920, 280, 88, 44, 1080, 45, 4, 5};
inline constexpr Timing k2160p{594000, 3840, 560, 176, 88, 2160, 90, 8, 10};
inline constexpr Timing k1080i{74250, 1920, 280, 88, 44, 540, 22, 2, 5, true};

// A pattern that tells pixels apart (and rows and columns from each other).
inline Rgba PatternAt(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>((y * 3) ^ x), static_cast<uint8_t>((x >> 3) + (y << 2)),
          255};
}

class Rig {
 public:
  static constexpr uint64_t kStolenBase = 0x7C000000;
  static constexpr uint32_t kStolenPages = 64 * 256;  // 64 MB (size code 0x02)

  // Bare machine: the display registers are plain storage. With the engine
  // models, strict mode is on and the GTT is their table, written through
  // the CPU face as the engine's start-up writes it.
  explicit Rig(bool engineModels = false) : machine_(Config(engineModels)), engineModels_(engineModels) {
    if (engineModels) {
      sim::InstallEngineModels(machine_);
    }
    for (uint32_t i = 0; i < kStolenPages; i++) {
      SetGttEntry(i, (kStolenBase + 4096ull * i) | 1);
    }
  }

  sim::Machine& machine() { return machine_; }
  uint32_t Peek(uint32_t offset) { return machine_.Registers().Peek(offset); }
  void Poke(uint32_t offset, uint32_t value) { machine_.Registers().Poke(offset, value); }
  void SetGttEntry(uint32_t index, uint64_t entry) {
    if (engineModels_) {
      machine_.Registers().Write64(0x800000 + 8 * index, entry);
      return;
    }
    Poke(0x800000 + 8 * index, static_cast<uint32_t>(entry));
    Poke(0x800000 + 8 * index + 4, static_cast<uint32_t>(entry >> 32));
  }

  // Writes pixel (x, y) of a width x height picture as XRGB8888 (bytes B, G,
  // R, X) at stolen-memory offset base + y * stride + 4 x.
  void FillSurface(uint32_t base, uint32_t width, uint32_t height, uint32_t stride,
                   const std::function<Rgba(uint32_t, uint32_t)>& pattern = PatternAt) {
    for (uint32_t y = 0; y < height; y++) {
      uint8_t* row = machine_.FrameBuffer() + base + static_cast<size_t>(y) * stride;
      for (uint32_t x = 0; x < width; x++) {
        const Rgba p = pattern(x, y);
        const uint8_t bgrx[4] = {p.b, p.g, p.r, 0x5A};  // the unused byte must not show
        std::memcpy(row + 4 * x, bgrx, 4);
      }
    }
  }

  // Transcoder timing registers (transcoder 0..2, 3 = EDP) and its
  // configuration (enabled, running, interlace mode), encoded the way the
  // hardware defines them: (end - 1) << 16 | (start - 1), frame lines when
  // interlaced.
  void ProgramTiming(uint32_t transcoder, const Timing& t) {
    const uint32_t base = transcoder == 3 ? 0x6F000 : 0x60000 + 0x1000 * transcoder;
    const uint32_t f = t.interlaced ? 2 : 1;
    const uint32_t hTotal = (t.hActive + t.hBlank - 1) << 16 | (t.hActive - 1);
    const uint32_t vActive = t.vActive * f;
    const uint32_t vTotal = (vActive + t.vBlank * f - 1) << 16 | (vActive - 1);
    Poke(base + 0x00, hTotal);
    Poke(base + 0x04, hTotal);
    Poke(base + 0x08, (t.hActive - 1 + t.hSyncOffset + t.hSyncWidth) << 16 | (t.hActive - 1 + t.hSyncOffset));
    Poke(base + 0x0C, vTotal);
    Poke(base + 0x10, vTotal);
    Poke(base + 0x14, (vActive - 1 + (t.vSyncOffset + t.vSyncWidth) * f) << 16 | (vActive - 1 + t.vSyncOffset * f));
    if (t.interlaced) {
      Poke(base + 0x28, (t.hActive - 1 + t.hSyncOffset) - ((t.hActive + t.hBlank - 1) >> 1));
    }
    Poke(transcoder == 3 ? 0x7F008 : 0x70008 + 0x1000 * transcoder, 0xC0000000u | (t.interlaced ? 1u << 21 : 0u));
  }

  // Plane 1 of `pipe` on at XRGB8888 with gamma off, its watermark and its
  // third of the display buffer; line time of the pipe.
  void ProgramPlane(uint32_t pipe, uint32_t width, uint32_t height, uint32_t strideBytes, uint32_t surface,
                    bool rotate180 = false, uint32_t watermark = 0x80004011, uint32_t lineTime = 119) {
    const uint32_t bank = 0x1000 * pipe;
    static constexpr uint32_t kBuffer[] = {0x02A90000, 0x055302AA, 0x07FF0554};
    Poke(0x70180 + bank, 0x84000000u | (rotate180 ? 2u : 0u));
    Poke(0x70184 + bank, 0);
    Poke(0x70188 + bank, strideBytes / 64);
    Poke(0x70190 + bank, (height - 1) << 16 | (width - 1));
    Poke(0x7019C + bank, surface);
    Poke(0x701CC + bank, 0x2000);
    Poke(0x70240 + bank, watermark);
    Poke(0x7027C + bank, kBuffer[pipe]);
    Poke(0x45270 + 4 * pipe, lineTime);
  }

  // Pipe source size and, when the window is not empty, the scaler.
  void ProgramPipe(uint32_t pipe, uint32_t width, uint32_t height, uint32_t ditherMisc = 0, uint32_t windowX = 0,
                   uint32_t windowY = 0, uint32_t windowWidth = 0, uint32_t windowHeight = 0) {
    Poke(0x6001C + 0x1000 * pipe, (width - 1) << 16 | (height - 1));
    Poke(0x70030 + 0x1000 * pipe, ditherMisc);
    const uint32_t scaler = 0x800 * pipe;
    Poke(0x68180 + scaler, windowWidth != 0 ? 0x80000000 : 0);
    Poke(0x68170 + scaler, windowX << 16 | windowY);
    Poke(0x68174 + scaler, windowWidth << 16 | windowHeight);
  }

  // HDMI 8 bpc on DDI B through transcoder A and DPLL0 (38.4 MHz reference,
  // combo PLL at ref' 19.2 MHz). `cfgcr0`/`cfgcr1` are the PLL's dividers.
  void ProgramHdmiOnDdiB(uint32_t cfgcr0, uint32_t cfgcr1) {
    Poke(0x51004, 2u << 29);     // DSSM: 38.4 MHz
    Poke(0x60400, 0x90030000);   // DDI function control: on, DDI B, HDMI, 8 bpc, H+ V+
    Poke(0x46140, 0x40000000);   // transcoder A clock from DDI B
    Poke(0x64100, 0x80000000);   // DDI B buffer on
    Poke(0x164280, 0x00207400);  // DDI B from DPLL0, clock on; the other DDI clocks off
    Poke(0x46010, 0xCC000000);   // DPLL0 powered, enabled, locked
    Poke(0x164000, cfgcr0);
    Poke(0x164004, cfgcr1);
  }

  // The picture and signal of the HDMI example: 1920x1080 at 148.5 MHz on
  // pipe A, scaler window over the whole active area, the pattern at
  // stolen offset 0. The PLL: TMDS 148,500 kHz, DCO 8,910,000 kHz = 19200 *
  // (464 + 0x800 / 32768), divider 12 = P 2 * Q 3 * K 2.
  void ProgramHdmi1080p() {
    FillSurface(0, 1920, 1080, 7680);
    ProgramTiming(0, k1080p);
    ProgramPipe(0, 1920, 1080, 0, 0, 0, 1920, 1080);
    ProgramPlane(0, 1920, 1080, 7680, 0);
    ProgramHdmiOnDdiB(0x002001D0, 0xE84);
  }

  // 3840x2160 at 594 MHz on the same path: TMDS 594,000 kHz, the same DCO,
  // divider 3 = P 3. `mode` is the picture's size, scaled to the whole
  // active area when it is smaller.
  void ProgramHdmi2160p(uint32_t modeWidth = 3840, uint32_t modeHeight = 2160) {
    FillSurface(0, modeWidth, modeHeight, modeWidth * 4);
    ProgramTiming(0, k2160p);
    ProgramPipe(0, modeWidth, modeHeight, 0, 0, 0, 3840, 2160);
    ProgramPlane(0, modeWidth, modeHeight, modeWidth * 4, 0, false, 0x80004020, 60);
    ProgramHdmiOnDdiB(0x002001D0, 0x48);
  }

  // DP on Type-C DDI C through transcoder B and TC1_CLOCK_PLL (19.2 MHz
  // reference): 4 lanes at 2.7 Gbit/s, 8 bpc, the 1080p timing; a 720x540
  // mode on pipe B scaled 2x into a 1440x1080 window at x = 240.
  void ProgramDpTypeCScaled() {
    FillSurface(0, 720, 540, 2880);
    ProgramTiming(1, k1080p);
    ProgramPipe(1, 720, 540, 0, 240, 0, 1440, 1080);
    ProgramPlane(1, 720, 540, 2880, 0, false, 0x80004008);
    Poke(0x51004, 0);           // DSSM: 19.2 MHz
    Poke(0x61400, 0xA2030006);  // on, DDI C, DP SST, 8 bpc, H+ V+, 4 lanes
    Poke(0x61410, 0x21);        // MSA: 8 bpc, synchronous clock
    // M/N for 148,500 kHz at symbol clock 270,000 kHz, 24 bpp on 4 lanes.
    Poke(0x61030, 0x7E000000 | 3460300);
    Poke(0x61034, 0x800000);
    Poke(0x61040, 288358);
    Poke(0x61044, 0x80000);
    Poke(0x46144, 0x60000000);   // transcoder B clock from DDI C
    Poke(0x64200, 0x80000006);   // DDI C buffer on, 4 lanes
    Poke(0x46108, 0x80000000);   // DDI C from its Type-C PHY PLL
    Poke(0x164280, 0x00206C00);  // DDI C clock on
    Poke(0x1638C0, 0xF);         // FIA: DDI C asks for 4 lanes
    Poke(0x46030, 0xCC000000);   // TC1 powered, enabled, locked
    // div1 3, div2 2: DCO 8,100,000 = 2 * 19200 * (210 + 0x3C0000 / 2^22).
    Poke(0x168000 + 0x8D4, 0x9200);
    Poke(0x168000 + 0xA00, 0x7C0000D2);
    Poke(0x168000 + 0xA04, 0x11012);
    Poke(0x168000 + 0xA10, 0x8001200);
  }

  // eDP on DDI A through the EDP transcoder from pipe C and DPLL1 (24 MHz
  // reference): 2 lanes at 2.7 Gbit/s, 6 bpc with dithering, negative syncs,
  // the panel mounted upside down (180 degree rotation), no scaler.
  void ProgramEdpRotated() {
    FillSurface(0, 1920, 1080, 7680);
    ProgramTiming(3, k1080p);
    ProgramPipe(2, 1920, 1080, 0x50);  // dither to 6 bpc
    ProgramPlane(2, 1920, 1080, 7680, 0, true);
    Poke(0x51004, 1u << 29);    // DSSM: 24 MHz
    Poke(0x6F400, 0x82206002);  // on, DDI A, DP SST, 6 bpc, pipe C input, 2 lanes, H- V-
    Poke(0x6F410, 0x01);        // MSA: 6 bpc
    Poke(0x6F030, 0x7E000000 | 5190451);
    Poke(0x6F034, 0x800000);
    Poke(0x6F040, 288358);
    Poke(0x6F044, 0x80000);
    Poke(0x64000, 0x80000002);   // DDI A buffer on, 2 lanes
    Poke(0x164280, 0x00207801);  // DDI A from DPLL1, clock on
    Poke(0x46014, 0xCC000000);
    Poke(0x164080, 0x01000151);  // DCO 24000 * (337 + 16384 / 32768) = 8,100,000
    Poke(0x164084, 0x88);        // P 3, K 2
  }

 private:
  static sim::PlatformConfig Config(bool strict) {
    sim::PlatformConfig config;
    config.strict = strict;
    config.dsmSizeCode = 0x02;
    config.gttSizeCode = 3;
    config.stolenBase = kStolenBase;
    return config;
  }

  sim::Machine machine_;
  bool engineModels_;
};

// The picture whose pixel (x, y) is pixel(x, y).
inline Image Expected(uint32_t width, uint32_t height, const std::function<Rgba(uint32_t, uint32_t)>& pixel) {
  Image image(width, height);
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      image.Set(x, y, pixel(x, y));
    }
  }
  return image;
}

}  // namespace scanout_test
