// Encoders that stand in for the eDP, DP, HDMI/DVI and MIPI encoders in the
// mode set's tests. They light a display the way an encoder does, with the
// driver's own block operations on the machine models: power well 4 for pipe
// C, display buffer and MBUS credits, DDI IO power, the port PLL, transcoder
// clock, pipe and plane sizes, scaler, timings, colour depth, DDI function,
// transcoder, lane power, drive levels, DDI buffer and plane; and switch it
// off in the reverse order. eDP and DP drive DisplayPort SST (the link M/N
// values written as the link needs them, no link training: the sink is not
// asked), HDMI and DVI drive TMDS at the pixel clock, 8 bits per colour.
//
// Each enable and disable is recorded with the entry that ran it, so a test
// sees the dispatch. An entry can be made to fail before it writes anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/DisplayDevice.h"
#include "gal/clock/PortPll.h"
#include "gal/clock/Watermark.h"
#include "gal/core/GalModeSet.h"
#include "gal/core/GfxMmio.h"
#include "gal/pipeline/CurrentBank.h"
#include "gal/pipeline/Pipe.h"
#include "gal/pipeline/Plane.h"
#include "gal/pipeline/Port.h"
#include "gal/pipeline/Scaler.h"
#include "gal/pipeline/Transcoder.h"
#include "gal/power/PowerWell.h"

namespace modeset_test {

// The DisplayPort link every stand-in DP or eDP display runs: 4 lanes at
// 2.7 Gbit/s (symbol clock 270,000 kHz), 24 bits per pixel.
constexpr uint32_t kDpLanes = 4;
constexpr uint32_t kDpSymbolClockKhz = 270000;
constexpr uint32_t kBpc8Code = 0x02;

struct StandInEncoders {
  struct Call {
    std::string entry;  // "Edp", "Dp", "Hdmi", "MipiDsi"
    bool enable;
    DISPLAY_DEVICE* display;
    uint32_t width = 0, height = 0;
  };
  static inline std::vector<Call> calls;
  // Entry name whose enable fails (before writing anything) with failStatus.
  static inline std::string failing;
  static inline EFI_STATUS failStatus = EFI_DEVICE_ERROR;

  static void Install() {
    calls.clear();
    failing.clear();
    mGalEncoderOperations = {{EnableAs<kEdp>, DisableAs<kEdp>},
                             {EnableAs<kDp>, DisableAs<kDp>},
                             {EnableAs<kHdmi>, DisableAs<kHdmi>},
                             {EnableAs<kMipi>, DisableAs<kMipi>},
                             LinkLimit,
                             LinkLimit};
  }
  static size_t Enables() { return Count(true); }
  static size_t Disables() { return Count(false); }

 private:
  enum Entry { kEdp, kDp, kHdmi, kMipi };
  static const char* Name(Entry e) {
    static const char* const kNames[] = {"Edp", "Dp", "Hdmi", "MipiDsi"};
    return kNames[e];
  }
  static size_t Count(bool enable) {
    size_t n = 0;
    for (const Call& c : calls) {
      n += c.enable == enable ? 1 : 0;
    }
    return n;
  }
  // 4 lanes at 2.7 Gbit/s carry 360,000 kHz of 24-bit pixels.
  static UINT32 LinkLimit(DISPLAY_DEVICE*) { return kDpLanes * kDpSymbolClockKhz * 8 / 24; }

  template <Entry E>
  static EFI_STATUS EnableAs(DISPLAY_DEVICE* display, UINT32* size, DISPLAY_TIMING* timing) {
    calls.push_back({Name(E), true, display, size[0], size[1]});
    if (failing == Name(E)) {
      return failStatus;
    }
    if (E == kMipi) {
      return EFI_UNSUPPORTED;  // no DSI transport here
    }
    return Light(display, size, timing, E == kEdp || E == kDp);
  }
  template <Entry E>
  static VOID DisableAs(DISPLAY_DEVICE* display) {
    calls.push_back({Name(E), false, display});
    if (E != kMipi) {
      SwitchOff(display);
    }
  }

  static uint32_t PipeOf(DISPLAY_DEVICE* display) { return GalDisplayResources(display)->Pipe; }

  // Link M/N of the transcoder (data M carries the transfer unit, 64, in
  // bits 30:25): data M / N = bits per pixel x pixel clock / (8 x lanes x
  // symbol clock), link M / N = pixel clock / symbol clock, with N = 2^23
  // and 2^19.
  static void ProgramLinkMn(uint32_t pixelKhz) {
    const uint32_t base = TranscoderTimingBase(CurrentTranscoder);
    const uint64_t dataN = 1u << 23, linkN = 1u << 19;
    const uint64_t dataM = 24ull * pixelKhz * dataN / (8ull * kDpLanes * kDpSymbolClockKhz);
    const uint64_t linkM = uint64_t{pixelKhz} * linkN / kDpSymbolClockKhz;
    GfxMmioWrite32(base + 0x30, (63u << 25) | static_cast<uint32_t>(dataM));
    GfxMmioWrite32(base + 0x34, static_cast<uint32_t>(dataN));
    GfxMmioWrite32(base + 0x40, static_cast<uint32_t>(linkM));
    GfxMmioWrite32(base + 0x44, static_cast<uint32_t>(linkN));
  }

  static EFI_STATUS Light(DISPLAY_DEVICE* display, UINT32* size, DISPLAY_TIMING* timing, bool dp) {
    const uint32_t ddi = display->DdiType;
    if (PipeOf(display) == PIPE_C && EFI_ERROR(EnablePowerWell4())) {
      return EFI_DEVICE_ERROR;
    }
    PlaneProgramDisplayBuffers();
    PipeProgramMbusDboxCredits();
    if (EFI_ERROR(EnableDdiIOPower(ddi))) {
      return EFI_DEVICE_ERROR;
    }
    if (EFI_ERROR(PortPllConfiguration(display, dp ? kDpSymbolClockKhz : timing->PixelClock))) {
      return EFI_DEVICE_ERROR;
    }
    TranscoderClockSelect(display);
    PipeProgramWatermarkValues();
    PipeProgramSourceImageSize(size[0], size[1]);
    PlaneProgramSourceImageSize(size[0], size[1]);
    PipeScalarEnable(timing);
    UnmaskPipeVblankInterrupt();
    if (dp) {
      ProgramLinkMn(timing->PixelClock);
    }
    TranscoderSetTimings(display, 0, timing);
    TranscoderSetPanelColorDepth(kBpc8Code);
    PipeEnableDithering(0, kBpc8Code);
    TranscoderProgramSyncPolarity(timing);
    if (dp) {
      TranscoderSetMsa(0, kBpc8Code);
    }
    TranscoderDdiFuncCtrlEnable(display, 0, 0, dp ? kDpLanes : 0);
    TranscoderEnable();
    if (!dp) {
      const EFP_PRIVATE_DATA* efp = static_cast<const EFP_PRIVATE_DATA*>(display->PrivateData);
      SetComboPhyVswingPreEmphValues(display, 4, 0, 0, efp->HdmiLevelShifter, timing->PixelClock * 10);
    }
    GalPowerUpDdiLanes(ddi, dp ? kDpLanes : 4, 0);
    if (dp) {
      GfxMmioAndThenOr32(DDI_BUF_CTL(ddi), 0xFFFFFFF1, kDpLanes * 2 - 2);
    }
    if (EFI_ERROR(PortEnable(ddi))) {
      return EFI_DEVICE_ERROR;
    }
    PlaneEnable();
    return EFI_SUCCESS;
  }

  static void SwitchOff(DISPLAY_DEVICE* display) {
    const uint32_t ddi = display->DdiType;
    PlaneDisable();
    TranscoderDisable();
    TranscoderDdiFuncCtrlDisable();
    PipeScalarDisable();
    TranscoderNoClockSelect();
    PortDisable(ddi);
    PortWaitForIdle(ddi);
    DisableDdiIOPower(ddi);
    PortPllDisable(display);
    if (PipeOf(display) == PIPE_C) {
      DisablePowerWell4();
    }
  }
};

}  // namespace modeset_test
