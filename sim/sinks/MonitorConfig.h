// Monitors and panels described by a scenario's `monitors:` list, and their
// installation on a machine: a DisplayPort / eDP sink on its AUX channel, an
// HDMI / DVI monitor's DDC devices on its GMBUS pin pair.
//
//   monitors:
//     - kind: dp                 # dp, edp, hdmi or dvi
//       port: B                  # DDI letter A-F
//       aux: B                   # dp/edp: AUX channel (default: the port's letter)
//       edid: monitors/dell.bin  # EDID file, relative to the scenario file ...
//       dpcd: {0x001: 0x14, 0x002: [0x84, 0x01]}   # DPCD bytes over the defaults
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
//       scdc: true               # hdmi: SCDC registers at 0x54
//       adaptor: type2           # behind a DP dual-mode adaptor (type1 or type2) at 0x40
//       plugged: true
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "sim/machine/Machine.h"
#include "sim/sinks/DdcDevices.h"
#include "sim/sinks/DpSink.h"

namespace sim {

class AuxModel;
class GmbusModel;

// Bad monitor description; the message names the key (e.g.
// "monitors[1].port: ..."). The scenario loader adds the file name.
class MonitorConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class MonitorKind { Dp, Edp, Hdmi, Dvi };
const char* MonitorKindName(MonitorKind kind);

struct MonitorConfig {
  MonitorKind kind = MonitorKind::Dp;
  char port = 'A';
  char auxChannel = 'A';      // dp, edp
  uint8_t gmbusPin = 0;       // hdmi, dvi
  std::vector<uint8_t> edid;  // empty: the monitor has no EDID device
  std::string edidSource;     // the file, or "built"
  std::map<uint32_t, std::vector<uint8_t>> dpcd;
  bool scdc = false;
  std::optional<DualModeAdaptor::Type> adaptor;
  bool plugged = true;

  bool UsesAux() const { return kind == MonitorKind::Dp || kind == MonitorKind::Edp; }
};

// Pin-pair code a port's DDC wires use unless the scenario says otherwise.
uint8_t DefaultGmbusPin(char port);

// Parses the `monitors:` node (a null node gives no monitors). EDID paths
// are relative to baseDirectory.
std::vector<MonitorConfig> ParseMonitors(const YAML::Node& monitors, const std::string& baseDirectory);

// A monitor as installed: plug and unplug it, reach its sink.
class Monitor {
 public:
  Monitor(MonitorConfig config, AuxModel& aux, GmbusModel& gmbus);
  const MonitorConfig& Config() const { return config_; }
  bool Plugged() const { return plugged_; }
  void Plug();
  void Unplug();
  // The DP/eDP sink (also while unplugged); nullptr for HDMI/DVI.
  DpSink* Sink() const { return sink_.get(); }
  EdidEeprom* Eeprom() const { return eeprom_.get(); }
  ScdcDevice* Scdc() const { return scdc_.get(); }

 private:
  MonitorConfig config_;
  AuxModel& aux_;
  GmbusModel& gmbus_;
  bool plugged_ = false;
  std::shared_ptr<DpSink> sink_;
  std::shared_ptr<EdidEeprom> eeprom_;
  std::shared_ptr<ScdcDevice> scdc_;
  std::shared_ptr<DualModeAdaptor> adaptor_;
};

// The AUX and GMBUS models with the monitors on them. Owned by the machine
// (as one more device model); the references stay valid as long as it.
class MonitorModels : public DeviceModel {
 public:
  MonitorModels(Machine& machine, const std::vector<MonitorConfig>& monitors);
  const char* Name() const override { return "monitors"; }
  AuxModel& Aux() { return aux_; }
  GmbusModel& Gmbus() { return gmbus_; }
  std::vector<std::unique_ptr<Monitor>>& Monitors() { return monitors_; }
  // The first monitor on a port, or nullptr.
  Monitor* OnPort(char port);

 private:
  AuxModel& aux_;
  GmbusModel& gmbus_;
  std::vector<std::unique_ptr<Monitor>> monitors_;
};

// Installs the AUX and GMBUS models and the monitors on a machine (once:
// the registers can be declared only once).
MonitorModels& InstallMonitorModels(Machine& machine, const std::vector<MonitorConfig>& monitors);
// The models installed on the machine, or nullptr.
MonitorModels* FindMonitorModels(Machine& machine);

}  // namespace sim
