// Device models of the scan-out pipeline: pipes A..C with their interrupt
// registers and first scaler, planes 1A..1C, transcoders A, B, C and EDP, and
// the legacy VGA display (sequencer ports and VGA control).
//
// Register behaviour (offsets from BAR0; pipes, planes and transcoder blocks
// B and C follow A at +0x1000 unless stated):
//   0x6001C  pipe source size: (width - 1) << 16 | (height - 1).
//   0x70030  pipe miscellaneous: dither bpc 7:5, dither enable 4, type 3:2.
//   0x7003C  MBUS DBOX credits: bits 15:14, 12:8, 3:0.
//   0x44404 / 0x44408 (+0x10 per pipe)  interrupt mask / identity. Bit 0 is
//            the vertical blank: the identity bit is set at the start of each
//            vertical blank of the transcoder feeding the pipe while the mask
//            bit is clear (reset: all masked), and cleared by writing 1.
//   0x68170 / 0x68174 / 0x68180 (+0x800 per pipe)  scaler 1 window position,
//            window size, control (enable bit 31).
//   0x70180.. plane control (enable 31, format 27:24 and bit 23, rotation
//            1:0), +4 offset, +8 stride (64-byte units, bits 10:0), +0x10
//            size, +0x1C surface address (bits 31:12), +0x4C colour control
//            (gamma disable bit 13). Control, offset, stride, size and colour
//            control are double buffered: a write leaves an update pending
//            until the surface address is written (armed).
//   0x46140 / 44 / 48  clock select of transcoders A, B, C: bits 31:29 the
//            DDI the clock comes from (2 = DDI B ... 6 = DDI F, 0 none).
//   0x60000 (A), 0x61000 (B), 0x62000 (C), 0x6F000 (EDP) transcoder block:
//            +0x00..+0x14 HTOTAL, HBLANK, HSYNC, VTOTAL, VBLANK, VSYNC,
//            +0x28 VSYNCSHIFT, +0x30/+0x34 data M/N, +0x40/+0x44 link M/N,
//            +0x400 DDI function control, +0x410 MSA miscellaneous.
//   0x70008, 0x71008, 0x72008, 0x7F008  transcoder configuration: enable 31,
//            state 30 (read only), interlace mode 22:21. The state follows
//            the enable at once when the transcoder has a clock; after a
//            disable it stays on until the frame being sent has ended.
//   0x41000  VGA control: bit 31 VGA display disable.
//   I/O 0x3C4 / 0x3C5  VGA sequencer index / data; clocking mode (index 1)
//            bit 5 turns the screen off.
//
// Bits the driver does not program are kept as written (the registers hold
// other fields); reserved, and refused in strict mode, are plane stride bits
// 31:11, surface address bits 11:0, the input-pipe field 14:12 of DDI
// function control A, B, C, and the M/N bits above their fields.
//
// Frames: a running transcoder sends frames of HTotal x VTotal pixels at its
// pixel clock, from the moment it was enabled (from time 0 for one left
// running at hand-over). The pixel clock comes from the source the platform
// sets (the port clock models); without one, or when the source does not
// know, a frame lasts 1/60 s. The DSI transcoders (configuration 0x7B008 /
// 0x7B808, function control 0x6B400 / 0x6BC00, timings 0x6B000 / 0x6B800)
// belong to the DSI block; they are read here only to know which pipe they
// feed.
//
//   TRANS_CONF bit 31   set (enable)                  cleared (disable)
//                       |                             |
//   frames              |<------- frame 0 ------->|<------ frame 1 ------>|
//                       | VActive lines  | vblank | VActive lines  | vblank|
//   IIR bit 0                            ^ set while IMR bit 0 is clear
//   TRANS_CONF bit 30   on ...............................................| off
//
// A frame lasts HTotal x VTotal / pixel clock; its vertical blank starts
// after HTotal x VActive pixels. A disable takes effect at the end of the
// frame being sent.
//
// In strict mode the models report, as scenario errors naming register and
// rule: a plane enabled on a pipe that no running transcoder feeds; timings,
// interlace mode, DDI function or clock source changed while the transcoder
// is enabled; a transcoder enabled without its DDI function enabled, without
// a clock source (A, B, C), with the clock of another DDI than the one it
// drives, while its DDI's clock is off (DPCLKA_CFGCR0, 0x164280), with a DDI
// function field that names nothing, on a pipe or DDI another transcoder
// already has; a write to pipe C, plane 1C, scaler C or transcoder C while
// power well 4 is off (the write is dropped); the VGA display disabled before
// the sequencer turned the screen off or less than 100 us after it.
//
// State changes go to machine.Events(): "transcoder A".."transcoder EDP"
// ("enabled", "disabled", "DDI function enabled", "DDI function disabled",
// "clock from DDI B", "no clock"), "plane 1A".. ("enabled", "disabled",
// "armed"), "scaler A".. ("enabled", "disabled"), "pipe A".. ("vblank
// unmasked", "vblank masked"), "VGA" ("screen off", "screen on", "display
// disabled", "display enabled").
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/machine/Machine.h"

namespace sim {

namespace pipeline {

constexpr unsigned kPipes = 3;
constexpr unsigned kPlanes = 3;
// Transcoders A, B, C, EDP; the DSI transcoders 0 and 1 follow as 4 and 5
// where a transcoder index names a source of frames.
constexpr unsigned kTranscoders = 4;
constexpr unsigned kTranscoderEdp = 3;
constexpr unsigned kDsiTranscoder0 = 4;
constexpr unsigned kFrameSources = 6;

// "A", "B", "C", "EDP", "DSI 0", "DSI 1".
std::string TranscoderName(unsigned transcoder);

}  // namespace pipeline

class PipelineModels : public DeviceModel {
 public:
  explicit PipelineModels(Machine& machine);
  const char* Name() const override { return "pipes, planes, scalers and transcoders"; }

  // --- fault switches ---
  // The state bit never comes on after an enable.
  void SetTranscoderNeverReportsEnabled(unsigned transcoder, bool on);
  // The state bit stays on after a disable.
  void SetTranscoderNeverReportsDisabled(unsigned transcoder, bool on);
  // The pipe never signals a vertical blank.
  void SetNoVblank(unsigned pipe, bool on);

  // --- clocks ---
  // Pixel clock in kHz of a source of frames (pipeline::kFrameSources
  // indices); 0 when it has no clock, nullopt when the source does not know
  // (frames then last 1/60 s).
  using PixelClockSource = std::function<std::optional<uint32_t>(unsigned transcoder)>;
  void SetPixelClockSource(PixelClockSource source) { pixelClock_ = std::move(source); }

  // --- observations for tests and reports (no side effects) ---
  // The state bit as a read would show it now.
  bool TranscoderStateOn(unsigned transcoder) const;
  // The source of frames that feeds the pipe now, if any.
  std::optional<unsigned> PipeFeeder(unsigned pipe) const;
  // Frame length and the start of vertical blank within a frame (µs) of a
  // source of frames, from its programmed timing and clock.
  struct FrameTiming {
    double periodUs = 0;
    double vblankStartUs = 0;
  };
  std::optional<FrameTiming> Frame(unsigned transcoder) const;
  // Double-buffered plane registers written since the surface address was.
  bool PlaneUpdatePending(unsigned plane) const { return planes_[plane].pending; }

 private:
  struct TranscoderState {
    double originUs = 0;              // start of the first frame
    std::optional<double> stopsAtUs;  // a disable is completing
    bool stuckOn = false;             // disabled while NeverReportsDisabled
    bool neverOn = false;             // fault switch
    bool neverOff = false;            // fault switch
  };
  struct PipeState {
    double settledUs = 0;  // vertical blanks up to here are in the identity bit
    bool noVblank = false;
  };
  struct PlaneState {
    bool pending = false;
  };
  struct VgaState {
    uint8_t index = 0;
    std::array<uint8_t, 8> sequencer{};
    std::optional<double> screenOffUs;
  };

  double Now() const;
  RegisterFile& Regs() const { return machine_.Registers(); }
  void Rule(uint32_t offset, const std::string& rule) const;
  void Event(const std::string& model, const std::string& event) const;

  // Power well 4 feeds pipe C; a write to its registers while the well is off
  // is refused and dropped.
  bool PipeCWriteRefused(const RegisterWrite& write) const;
  RegisterDecl PipeCDecl(RegisterDecl decl, unsigned instance);

  // pipes, scalers, interrupts (PipeModel.cpp)
  void DeclarePipes();
  uint32_t SettleVblank(unsigned pipe, uint32_t identity);
  void SettleAllVblanks();
  bool VblankBetween(unsigned pipe, double fromUs, double toUs) const;

  // planes and the VGA display (PlaneModel.cpp)
  void DeclarePlanes();
  void DeclareVga();
  uint32_t OnPlaneControl(unsigned plane, const RegisterWrite& write);
  uint32_t OnVgaControl(const RegisterWrite& write);
  uint32_t SequencerIn(uint16_t port, unsigned width);
  void SequencerOut(uint16_t port, unsigned width, uint32_t value);

  // transcoders (TranscoderModel.cpp)
  void DeclareTranscoders();
  bool Clocked(unsigned transcoder) const;
  bool Running(unsigned transcoder) const;
  std::optional<unsigned> InputPipe(unsigned transcoder) const;
  uint32_t OnConfiguration(unsigned transcoder, const RegisterWrite& write);
  uint32_t OnFunctionControl(unsigned transcoder, const RegisterWrite& write);
  uint32_t OnClockSelect(unsigned transcoder, const RegisterWrite& write);
  uint32_t OnTiming(unsigned transcoder, const RegisterWrite& write);
  void CheckEnable(unsigned transcoder, uint32_t confOffset);
  void CheckFunctionFields(unsigned transcoder, uint32_t function, uint32_t confOffset) const;
  void CheckSharing(unsigned transcoder, uint32_t confOffset) const;
  bool EnabledBit(unsigned transcoder) const;

  Machine& machine_;
  PixelClockSource pixelClock_;
  std::array<TranscoderState, pipeline::kTranscoders> transcoders_{};
  std::array<PipeState, pipeline::kPipes> pipes_{};
  std::array<PlaneState, pipeline::kPlanes> planes_{};
  VgaState vga_;
};

// Declares the models' registers and ports on the machine and returns them
// (owned by the machine). A transcoder C left enabled by the engine's
// hand-over state keeps its enable.
PipelineModels& InstallPipelineModels(Machine& machine);
// The installed models of a machine; throws std::logic_error if none.
PipelineModels& PipelineModelsOf(Machine& machine);

}  // namespace sim
