// The simulated platform for the pipe, scaler, plane and transcoder tests: a
// strict machine with the pipeline models, the driver prepared for direct
// calls, power wells 1-4 up (pipe C needs well 4) and helpers to read what
// the driver wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gal/clock/Watermark.h"
#include "gal/pipeline/CurrentBank.h"
#include "sim/machine/Machine.h"
#include "sim/machine/models/engine/Handshake.h"
#include "sim/machine/models/pipeline/PipelineModels.h"
#include "sim/tooling/SimPlatform.h"

namespace pipeline_test {

// Offsets as the hardware documents them, written here independently of the
// driver's constants.
constexpr uint32_t kPowerWells = 0x45400;
constexpr uint32_t kDdiClocks = 0x164280;  // DPCLKA_CFGCR0: clock-off bits A 10 .. E 14, F 21
constexpr uint32_t kAllDdiClocksOff = 0x00207C00;
inline uint32_t DdiClockOff(unsigned ddi) { return ddi == 5 ? 1u << 21 : 1u << (10 + ddi); }

inline uint32_t PipeSrc(unsigned p) { return 0x6001C + 0x1000 * p; }
inline uint32_t PipeMisc(unsigned p) { return 0x70030 + 0x1000 * p; }
inline uint32_t MbusDbox(unsigned p) { return 0x7003C + 0x1000 * p; }
inline uint32_t Imr(unsigned p) { return 0x44404 + 0x10 * p; }
inline uint32_t Iir(unsigned p) { return 0x44408 + 0x10 * p; }
inline uint32_t WinPos(unsigned p) { return 0x68170 + 0x800 * p; }
inline uint32_t WinSize(unsigned p) { return 0x68174 + 0x800 * p; }
inline uint32_t ScalerCtl(unsigned p) { return 0x68180 + 0x800 * p; }
inline uint32_t PlaneCtl(unsigned q) { return 0x70180 + 0x1000 * q; }
inline uint32_t PlaneOffset(unsigned q) { return 0x70184 + 0x1000 * q; }
inline uint32_t PlaneStride(unsigned q) { return 0x70188 + 0x1000 * q; }
inline uint32_t PlaneSize(unsigned q) { return 0x70190 + 0x1000 * q; }
inline uint32_t PlaneSurf(unsigned q) { return 0x7019C + 0x1000 * q; }
inline uint32_t PlaneColor(unsigned q) { return 0x701CC + 0x1000 * q; }
inline uint32_t PlaneWm0(unsigned q) { return 0x70240 + 0x1000 * q; }
inline uint32_t PlaneBufCfg(unsigned q) { return 0x7027C + 0x1000 * q; }
constexpr uint32_t kVgaControl = 0x41000;
// Transcoders 0..3 = A, B, C, EDP.
inline uint32_t TransBlock(unsigned t) { return t == 3 ? 0x6F000 : 0x60000 + 0x1000 * t; }
inline uint32_t HTotal(unsigned t) { return TransBlock(t) + 0x00; }
inline uint32_t HBlank(unsigned t) { return TransBlock(t) + 0x04; }
inline uint32_t HSync(unsigned t) { return TransBlock(t) + 0x08; }
inline uint32_t VTotal(unsigned t) { return TransBlock(t) + 0x0C; }
inline uint32_t VBlank(unsigned t) { return TransBlock(t) + 0x10; }
inline uint32_t VSync(unsigned t) { return TransBlock(t) + 0x14; }
inline uint32_t VSyncShift(unsigned t) { return TransBlock(t) + 0x28; }
inline uint32_t FuncCtl(unsigned t) { return TransBlock(t) + 0x400; }
inline uint32_t Msa(unsigned t) { return TransBlock(t) + 0x410; }
inline uint32_t Conf(unsigned t) { return t == 3 ? 0x7F008 : 0x70008 + 0x1000 * t; }
inline uint32_t ClkSel(unsigned t) { return 0x46140 + 4 * t; }

inline sim::PlatformConfig StrictPlatform() {
  sim::PlatformConfig platform;
  platform.strict = true;
  return platform;
}

// One MMIO write as the trace shows it.
struct Write {
  uint32_t offset;
  uint64_t value;
  bool operator==(const Write&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Write& w) {
  return out << std::hex << "{0x" << w.offset << " <- 0x" << w.value << "}" << std::dec;
}

struct PipelinePlatform {
  explicit PipelinePlatform(uint8_t simulationMode = 0)
      : platform({.simulationSetting = std::string(simulationMode != 0 ? "1" : "0"),
                  .platform = StrictPlatform(),
                  .monitors = std::vector<sim::MonitorConfig>{}}) {
    DeclareOtherBlocks();
    platform.PrepareDriver();
    // Wells 1 to 4 requested and up.
    regs().PokeBits(kPowerWells, 0xFF, 0);
    regs().Poke(kDdiClocks, kAllDdiClocksOff);
    for (unsigned q = 0; q < PLANE_COUNT; q++) {
      WmPlaneBlocks[q] = 0;
      WmPlaneLines[q] = 0;
    }
    CurrentPipe = PIPE_A;
    CurrentPlane = PLANE_1A;
    CurrentTranscoder = TRANSCODER_A;
    Restart();
  }

  // Registers of blocks that other models own (plane watermark and display
  // buffer, the DDI clocks), declared plainly where no model declares them.
  void DeclareOtherBlocks() {
    std::vector<uint32_t> offsets = {kDdiClocks};
    for (unsigned q = 0; q < 3; q++) {
      offsets.push_back(PlaneWm0(q));
      offsets.push_back(PlaneBufCfg(q));
    }
    for (uint32_t offset : offsets) {
      if (!regs().IsDeclared(offset)) {
        regs().Declare(sim::engine::PlainRegister(offset, "STAND_IN"));
      }
    }
  }

  // Forgets the trace, the log and the events so far.
  void Restart() {
    trace().Clear();
    platform.ClearLog();
    machine().Events().Clear();
    startUs = platform.NowUs();
  }

  sim::Machine& machine() { return platform.machine(); }
  sim::RegisterFile& regs() { return machine().Registers(); }
  sim::Trace& trace() { return machine().AccessTrace(); }
  sim::PipelineModels& models() { return sim::PipelineModelsOf(machine()); }
  sim::ModelEventLog& events() { return machine().Events(); }
  uint32_t Peek(uint32_t offset) { return regs().Peek(offset); }
  uint64_t ElapsedUs() const { return platform.NowUs() - startUs; }

  // MMIO writes since the last Restart, in order.
  std::vector<Write> Writes() {
    std::vector<Write> writes;
    for (const sim::TraceEntry& e : trace().Entries()) {
      if (e.IsWrite()) {
        writes.push_back({e.offset, e.value});
      }
    }
    return writes;
  }
  std::vector<uint64_t> WritesTo(uint32_t offset) { return trace().WrittenValues(offset); }
  size_t AccessCount() { return trace().Entries().size(); }

  bool Logged(const std::string& text) const { return CountLogged(text) != 0; }
  size_t CountLogged(const std::string& text) const {
    const std::vector<std::string>& log = platform.LogLines();
    return static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  bool HasEvent(const std::string& model, const std::string& event) {
    return events().Find({model, event}).has_value();
  }

  // A transcoder left running by the control face, feeding `pipe` (the EDP
  // transcoder through its input select): clocked from its DDI, DDI function
  // enabled, a 1920 x 1080 frame of 2200 x 1125 pixels.
  void LightTranscoder(unsigned transcoder, unsigned pipe, unsigned ddi) {
    static const uint32_t kInputField[3] = {0, 5, 6};
    regs().PokeBits(kDdiClocks, 0, DdiClockOff(ddi));
    if (transcoder != 3) {
      regs().Poke(ClkSel(transcoder), (ddi + 1) << 29);
    }
    regs().Poke(HTotal(transcoder), 0x0897077F);
    regs().Poke(VTotal(transcoder), 0x04640437);
    regs().Poke(FuncCtl(transcoder), 0x80000000 | ddi << 28 | (transcoder == 3 ? kInputField[pipe] << 12 : 0));
    // Enabled through the CPU face, so its frames start now.
    regs().Write32(Conf(transcoder), Peek(Conf(transcoder)) | 0x80000000);
  }
  // Every source of frames runs at this pixel clock.
  void SetPixelClock(uint32_t khz) {
    models().SetPixelClockSource([khz](unsigned) { return std::optional<uint32_t>(khz); });
  }

  sim::SimPlatform platform;
  uint64_t startUs = 0;
};

}  // namespace pipeline_test
