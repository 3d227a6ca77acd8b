// An HDMI or DVI monitor's receiver: what it does with the signal that reaches
// its connector. It checks the signal the way a monitor does and shows no
// picture, saying why, when the signal is outside what it or the adaptor in
// front of it can take:
//   - a TMDS character rate above the sink's limit: the HDMI Forum VSDB's
//     maximum when it gives one, else the HDMI VSDB's Max_TMDS_Clock, else
//     165 MHz (single-link DVI and HDMI 1.x); and a pixel clock above the
//     range-limits descriptor's maximum;
//   - a rate above the DP dual-mode adaptor's limit (type 1: 165 MHz; type 2:
//     its register 0x1D);
//   - scrambling: above 340 MHz the signal must be scrambled with the 1/40
//     TMDS bit clock ratio, and at 340 MHz and below it must be scrambled
//     exactly when the sink's HDMI Forum VSDB asks for scrambling (a maximum
//     rate above 340 MHz or scrambling at 340 MHz and below), with the 1/10
//     ratio; in every case the sink's SCDC TMDS configuration (0x20) must say
//     what the source sends, as the sink descrambles by it;
//   - a DVI monitor sent HDMI-only data (HDMI mode's data islands and guard
//     bands, scrambling).
// An AVI InfoFrame that reaches an HDMI monitor is captured and decoded (VIC,
// colour format, colourimetry, quantisation, picture aspect); one with a bad
// checksum is thrown away, as a monitor does, and noted.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/sinks/DdcDevices.h"

namespace sim {

// What reaches the monitor's connector, as the source's hardware sends it.
struct HdmiSignal {
  // An enabled transcoder drives the port through its enabled DDI buffer
  // with a running clock.
  bool driven = false;
  char pipe = 0;           // 'A'..'C', 0 when unknown
  std::string transcoder;  // "A".."C", "EDP"
  std::string mode;        // "HDMI", "DVI" or what else the DDI sends ("DP SST", ...)
  uint32_t tmdsCharacterRateKhz = 0;
  uint32_t pixelClockKhz = 0;
  uint32_t bpc = 0;
  uint32_t hActive = 0, vActive = 0;
  bool interlaced = false;
  bool scrambling = false;       // the source scrambles
  bool bitClockRatio40 = false;  // the source sends the TMDS clock at 1/40 of the bit rate
  // The AVI InfoFrame buffer being sent with the signal, if any: header bytes
  // 0..2, byte 3 unused, checksum byte 4, payload bytes 1..27 from byte 5.
  std::optional<std::array<uint8_t, 32>> aviInfoFrame;
  // What the scan-out found wrong with the signal on the source's side.
  std::vector<std::string> sourceProblems;
};

// The sink's limits and capabilities, from its EDID.
struct HdmiSinkCapabilities {
  uint32_t maxTmdsCharacterRateKhz = 0;
  std::string maxTmdsFrom;        // "HF-VSDB", "HDMI VSDB", "single link"
  uint32_t maxPixelClockKhz = 0;  // range limits; 0 when the EDID gives none
  bool hfVsdb = false;            // a version 1 HDMI Forum VSDB
  uint32_t hfVsdbMaxTmdsKhz = 0;
  bool lte340Scramble = false;
  bool scdcPresent = false;
  bool audio = false;
};

// Reads the capabilities from an EDID (base block and CEA extension, as the
// monitor's EEPROM holds them). A DVI monitor is single link.
HdmiSinkCapabilities ReadHdmiSinkCapabilities(const std::vector<uint8_t>& edid, bool dvi);

// The decoded AVI InfoFrame.
struct AviInfoFrame {
  uint8_t type = 0, version = 0, length = 0;
  bool checksumValid = false;
  std::string colorFormat;    // "RGB", "YCbCr 4:2:2", "YCbCr 4:4:4", "YCbCr 4:2:0"
  std::string colorimetry;    // "no data", "SMPTE 170M", "ITU-R BT.709", "extended"
  std::string pictureAspect;  // "no data", "4:3", "16:9", "reserved"
  std::string quantization;   // "default", "limited", "full", "reserved"
  uint32_t vic = 0;
  uint32_t activeFormat = 0;  // R3..R0
  bool activeFormatValid = false;
};
AviInfoFrame DecodeAviInfoFrame(const std::array<uint8_t, 32>& bytes);

// The monitor's verdict on one signal.
struct HdmiSinkVerdict {
  bool picture = false;
  std::vector<std::string> problems;  // why there is no picture
  std::vector<std::string> notes;     // what the sink ignored (a bad InfoFrame, ...)
  std::optional<AviInfoFrame> aviInfoFrame;
};

class HdmiSink {
 public:
  // scdc and adaptor are the monitor's own devices (either may be null); they
  // must outlive the sink.
  HdmiSink(bool dvi, const std::vector<uint8_t>& edid, const ScdcDevice* scdc, const DualModeAdaptor* adaptor);

  bool Dvi() const { return dvi_; }
  const HdmiSinkCapabilities& Capabilities() const { return capabilities_; }

  // Where the signal at the connector comes from (the platform wires it to
  // the machine). Without one no signal arrives.
  using SignalSource = std::function<HdmiSignal()>;
  void SetSignalSource(SignalSource source) { source_ = std::move(source); }
  HdmiSignal Signal() const { return source_ ? source_() : HdmiSignal{}; }

  HdmiSinkVerdict Evaluate(const HdmiSignal& signal) const;
  HdmiSinkVerdict Evaluate() const { return Evaluate(Signal()); }
  // What the sink received and its verdict, for the tool's report.
  nlohmann::json Status() const;

 private:
  void CheckRates(const HdmiSignal& signal, HdmiSinkVerdict& verdict) const;
  void CheckScrambling(const HdmiSignal& signal, HdmiSinkVerdict& verdict) const;
  void CheckInfoFrame(const HdmiSignal& signal, HdmiSinkVerdict& verdict) const;

  bool dvi_;
  HdmiSinkCapabilities capabilities_;
  const ScdcDevice* scdc_;
  const DualModeAdaptor* adaptor_;
  SignalSource source_;
};

}  // namespace sim
