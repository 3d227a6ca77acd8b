// What a DisplayPort sink receives on its main link, as the sink sees it: the
// signal on each lane (pattern, lane bit rate, drive levels) and, once the
// source sends pixels, the main stream (its M/N values and timing).
//
// The sink model does not read the machine itself (the machine sits on top
// of the sinks); whoever installs the sink gives it a DpLinkView that reads
// the source's hardware (sim/scenario/DpLinkProbe). Without a view the sink
// trusts its DPCD: it takes the source to send what TRAINING_PATTERN_SET says
// at the rate and levels LINK_BW_SET and TRAINING_LANEx_SET give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct DpDriveLevel {
  uint8_t swing = 0;        // voltage swing level 0..3
  uint8_t preEmphasis = 0;  // pre-emphasis level 0..3
  bool operator==(const DpDriveLevel&) const = default;
  // Both levels at least those of `needed`.
  bool Reaches(const DpDriveLevel& needed) const { return swing >= needed.swing && preEmphasis >= needed.preEmphasis; }
};

enum class DpSourcePattern { Tps1, Tps2, Tps3, Tps4, Idle, Normal, Undefined };
const char* DpSourcePatternName(DpSourcePattern pattern);

// The source's main link at the sink's connector.
struct DpSourceLink {
  bool transportEnabled = false;
  DpSourcePattern pattern = DpSourcePattern::Tps1;
  bool enhancedFraming = false;
  bool fecEnabled = false;
  bool bufferEnabled = false;  // the DDI buffer drives its lanes
  uint32_t bufferLanes = 0;    // lanes it drives
  bool clockRunning = false;   // the DDI's clock is on from a locked PLL
  uint64_t bitRateKbps = 0;    // nominal lane bit rate of that clock
  bool spreadSpectrum = false;
  // The link leaves through a tunnel (FLX), not through this port's PHY:
  // there are no PHY levels to judge.
  bool tunnelled = false;
  // Drive levels per DP lane (lane 0 first); nullopt for a lane whose PHY
  // registers give no level of the drive tables.
  std::vector<std::optional<DpDriveLevel>> laneLevels;
};

// The main stream the source sends, from the scan-out decode of the
// transcoder that drives the port.
struct DpStream {
  uint32_t lanes = 0;             // DP lanes in DDI function control
  uint32_t bitsPerColor = 0;      // on the wire
  uint32_t msaBitsPerColor = 0;   // announced in the main-stream attributes
  uint32_t linkM = 0, linkN = 0;  // pixel clock / symbol clock
  uint32_t dataM = 0, dataN = 0;  // stream bits / link capacity
  uint32_t tuSize = 0;
  double pixelClockKhz = 0;  // regenerated from link M/N and the link clock
  uint32_t hActive = 0, hBlank = 0, vActive = 0, vBlank = 0;
  bool interlaced = false;
  // The decode's findings about the port and its link values.
  std::vector<std::string> problems;
};

class DpLinkView {
 public:
  virtual ~DpLinkView() = default;
  virtual uint64_t NowUs() const = 0;
  virtual DpSourceLink Source() const = 0;
  // The stream sent to this sink, or nullopt while no transcoder drives it.
  virtual std::optional<DpStream> Stream() const = 0;
};

}  // namespace sim
