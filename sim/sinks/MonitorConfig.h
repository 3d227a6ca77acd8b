// Monitors and panels described by a scenario's `monitors:` list: what each
// one is, which wires reach it (a DisplayPort / eDP sink's AUX channel, an
// HDMI / DVI monitor's GMBUS pin pair) and its EDID. sim/scenario/MonitorModels.h
// installs them on a machine.
//
//   monitors:
//     - kind: dp                 # dp, edp, hdmi or dvi
//       port: B                  # DDI letter A-F
//       aux: B                   # dp/edp: AUX channel (default: the port's letter)
//       edid: monitors/dell.bin  # EDID file, relative to the scenario file ...
//       dpcd: {0x001: 0x14, 0x002: [0x84, 0x01]}   # DPCD bytes over the defaults
//       training:                # dp/edp: a scripted link-training responder
//         clock-recovery-needs: {swing: 2, pre-emphasis: 0}
//         no-clock-recovery-lanes: [3]
//     - kind: hdmi
//       port: C
//       gmbus-pin: 3             # hdmi/dvi: pin-pair code (default: by port, see docs/monitors.md)
//       edid:                    # ... or an EDID built from a description
//         timing: {PixelClock: 148500, HActive: 1920, HBlank: 280, HSyncOffset: 88,
//                  HSyncWidth: 44, VActive: 1080, VBlank: 45, VSyncOffset: 4, VSyncWidth: 5,
//                  HSyncPolarity: 2, VSyncPolarity: 2}
//         name: SIM HDMI
//         revision: 4
//         color-depth: 30
//         cea:                   # hdmi: a CEA-861 extension (sim/sinks/HdmiEdid.h)
//           vics: [16]
//           audio: true
//           hdmi-max-tmds-clock: 300000
//           hf-vsdb: {max-tmds-character-rate: 600000, scdc: true, lte-340-scramble: false}
//       scdc: true               # hdmi: SCDC registers at 0x54, or a map (present):
//                                #   {refuse-writes: true, scrambler-lock-us: 150000,
//                                #    scrambler-never-locks: true}
//       adaptor: type2           # behind a DP dual-mode adaptor (type1 or type2) at 0x40,
//                                # or {type: type2, max-tmds-clock: 165000} (kHz)
//       plugged: true
//     - kind: dp
//       port: D
//       connection: alternate-mode   # dp on DDI C-F: legacy (default), alternate-mode or flx
//       fia-lanes: 0x3           # alternate mode: the lanes the FIA grants (mask, default 0xF)
//       branch: vga              # a branch device (converter): vga, tmds, dp or other
//                                # downstream port, one sink behind it (dpcd: overrides)
//     - kind: edp
//       port: A
//       edp-revision: 3          # edp: EDP_DPCD_REV (eDP 1.4), link-rates: [8100, 13500]
//       panel-power: {hpd-us: 90000, t8-us: 1000, t12-us: 500000}   # see docs/monitors.md
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "sim/sinks/DdcDevices.h"
#include "sim/sinks/DpSink.h"
#include "sim/sinks/EdpPanel.h"

namespace sim {

// Bad monitor description; the message names the file, the line and the key
// ("board.yaml:12: monitors[1].port: ...").
class MonitorConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class MonitorKind { Dp, Edp, Hdmi, Dvi };
const char* MonitorKindName(MonitorKind kind);

// How a DisplayPort monitor on a Type-C capable DDI (C-F) reaches the port:
// a plain DisplayPort connector wired to the PHY, USB Type-C in DP
// alternate mode, or tunnelled through FLX.
enum class DpConnection { Legacy, AlternateMode, Flx };
const char* DpConnectionName(DpConnection connection);
// DOWN_STREAM_PORT_PRESENT port types (bits 2:1) of a branch device.
enum class DpBranch { Dp = 0, Vga = 1, Tmds = 2, Other = 3 };

struct MonitorConfig {
  MonitorKind kind = MonitorKind::Dp;
  char port = 'A';
  char auxChannel = 'A';      // dp, edp
  uint8_t gmbusPin = 0;       // hdmi, dvi
  std::vector<uint8_t> edid;  // empty: the monitor has no EDID device
  std::string edidSource;     // the file, or "built"
  std::map<uint32_t, std::vector<uint8_t>> dpcd;
  DpTrainingScript training;  // dp, edp: how the sink trains
  bool scdc = false;
  ScdcBehaviour scdcBehaviour;  // hdmi: how the SCDC registers answer
  std::optional<DualModeAdaptor::Type> adaptor;
  uint32_t adaptorMaxTmdsKhz = 0;  // type 2 adaptor's limit; 0: its default
  bool plugged = true;
  DpConnection connection = DpConnection::Legacy;  // dp on DDI C-F
  uint8_t fiaLanes = 0xF;                          // alternate mode
  std::optional<DpBranch> branch;                  // dp: behind a branch device
  // edp: the panel's eDP capabilities and the power timing it needs.
  EdpPanelCapabilities edpCapabilities;
  EdpPanelTimings edpTimings;

  bool UsesAux() const { return kind == MonitorKind::Dp || kind == MonitorKind::Edp; }
};

// Pin-pair code a port's DDC wires use unless the scenario says otherwise.
uint8_t DefaultGmbusPin(char port);

// Parses the `monitors:` node of the scenario file `source` (an absent or
// null node gives no monitors). EDID paths are relative to the file's folder.
// Two monitors on one port, AUX channel or GMBUS pin pair are refused.
std::vector<MonitorConfig> ParseMonitors(const YAML::Node& monitors, const std::string& source);
// One monitor described like an entry of the list, at key path `path` of the
// file `source`; `port` is its port when the entry gives none.
MonitorConfig ParseMonitorEntry(const YAML::Node& node, const std::string& path, const std::string& source, char port);

}  // namespace sim
