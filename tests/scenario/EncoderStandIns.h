// Stand-ins for the display encoders this build does not have yet, so that a
// whole boot gets children with a working GOP: detection finds the
// scenario's plugged monitor of the display's kind on the display's DDI
// (with the monitor's EDID), and the engine's mode set succeeds without
// lighting anything (no pipe scans out), or, with ScanOut::HdmiOnPipeA,
// clears the frame buffer and leaves the registers as a mode set of an HDMI
// monitor on DDI B would:
// plane 1A scans the GOP's frame buffer (graphics address 0) at the mode's
// size, scaled into 1920x1080 at 148.5 MHz on transcoder A and DPLL0.
// Installed after the image is loaded; a fresh image load restores the real
// operations.
#pragma once

#include <cstring>

#include "base/MemoryAllocation.h"
#include "display/DisplayDevice.h"
#include "driver/ModeManager.h"
#include "gal/core/GalDetect.h"
#include "gal/core/GalModeSet.h"
#include "sim/tooling/SimPlatform.h"

namespace tavix::test {

class EncoderStandIns {
 public:
  enum class ScanOut { None, HdmiOnPipeA };

  static void Install(sim::SimPlatform& platform, ScanOut scanOut = ScanOut::None) {
    platform_ = &platform;
    mGalDetectOperations = {Detect, Detect, Detect, Detect};
    mGalSetModeOperation = scanOut == ScanOut::None ? SetModeDark : SetModeHdmiOnPipeA;
    mGalEncoderOperations.EdpMaxPixelClock = NoLinkLimit;
    mGalEncoderOperations.DpMaxPixelClock = NoLinkLimit;
  }

 private:
  // A DP or eDP link that limits nothing: the CD clock's limit rules.
  static UINT32 NoLinkLimit(DISPLAY_DEVICE*) { return 0xFFFFFFFFu; }
  static EFI_STATUS SetModeDark(GFX_CHILD_INFO*, const MODE_SET_CONFIG*) { return EFI_SUCCESS; }

  // The registers as the mode set leaves them (written through the control
  // face: the order of the enable sequence is not what this stands in for).
  static EFI_STATUS SetModeHdmiOnPipeA(GFX_CHILD_INFO*, const MODE_SET_CONFIG* config) {
    sim::RegisterFile& r = platform_->machine().Registers();
    if (config == nullptr) {
      r.Poke(0x70008, 0);  // transcoder A off
      r.Poke(0x70180, 0);  // plane 1A off
      return EFI_SUCCESS;
    }
    const UINT32 w = config->HActive, h = config->VActive;
    std::memset(platform_->machine().FrameBuffer(), 0, static_cast<size_t>(PixelsPerScanLineOf(w)) * h * 4);
    // 1080p: HTOTAL/HBLANK 2200, HSYNC 2008..2052, VTOTAL/VBLANK 1125, VSYNC 1084..1089.
    r.Poke(0x60000, 2199u << 16 | 1919u);
    r.Poke(0x60004, 2199u << 16 | 1919u);
    r.Poke(0x60008, 2051u << 16 | 2007u);
    r.Poke(0x6000C, 1124u << 16 | 1079u);
    r.Poke(0x60010, 1124u << 16 | 1079u);
    r.Poke(0x60014, 1088u << 16 | 1083u);
    r.Poke(0x6001C, (w - 1) << 16 | (h - 1));  // pipe source: the mode
    r.Poke(0x68180, 0x80000000);               // scaler 1A on, window over the whole active area
    r.Poke(0x68170, 0);
    r.Poke(0x68174, 1920u << 16 | 1080u);
    r.Poke(0x70180, 0x84000000);  // plane 1A on, XRGB8888
    r.Poke(0x70188, PixelsPerScanLineOf(w) * 4 / 64);
    r.Poke(0x70190, (h - 1) << 16 | (w - 1));
    r.Poke(0x7019C, 0);            // surface: graphics address 0
    r.Poke(0x70240, 0x80004011);   // watermark level 0
    r.Poke(0x7027C, 0x02A90000);   // its third of the display buffer
    r.Poke(0x45270, 119);          // line time: 14.8 us in 1/8 us
    r.Poke(0x60400, 0x90030000);   // DDI function control: on, DDI B, HDMI, 8 bpc, H+ V+
    r.Poke(0x46140, 0x40000000);   // transcoder A clock from DDI B
    r.Poke(0x64100, 0x80000000);   // DDI B buffer on
    r.Poke(0x164280, 0x00207400);  // DDI B from DPLL0, clock on
    r.Poke(0x46010, 0xCC000000);   // DPLL0 powered, enabled, locked
    r.Poke(0x164000, 0x002001D0);  // DCO 19200 * (464 + 0x800 / 32768) = 8,910,000 kHz
    r.Poke(0x164004, 0xE84);       // divider 12: TMDS 148,500 kHz
    r.Poke(0x70008, 0xC0000000);   // transcoder A enabled and running
    return EFI_SUCCESS;
  }

  static bool Matches(sim::MonitorKind kind, UINT32 displayType) {
    switch (kind) {
      case sim::MonitorKind::Edp: return displayType == DisplayTypeEdp;
      case sim::MonitorKind::Dp: return displayType == DisplayTypeDp;
      case sim::MonitorKind::Hdmi: return displayType == DisplayTypeHdmi;
      case sim::MonitorKind::Dvi: return displayType == DisplayTypeDvi;
    }
    return false;
  }

  static EFI_STATUS Detect(DISPLAY_DEVICE* display) {
    for (const auto& monitor : platform_->monitors().Monitors()) {
      const sim::MonitorConfig& config = monitor->Config();
      if (!monitor->Plugged() || config.port != 'A' + static_cast<char>(display->DdiType) ||
          !Matches(config.kind, display->DisplayType)) {
        continue;
      }
      display->Attached = 1;
      if (!config.edid.empty()) {
        display->Edid = static_cast<UINT8*>(AllocateCopyPool(config.edid.size(), config.edid.data()));
        display->EdidSize = static_cast<UINT32>(config.edid.size());
        display->EdidValid = 1;
      }
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }

  static inline sim::SimPlatform* platform_ = nullptr;
};

}  // namespace tavix::test
