// The monitors of a scenario installed on a machine: each DisplayPort / eDP
// sink on its AUX channel, each HDMI / DVI monitor's DDC devices on its GMBUS
// pin pair. Sits above both the machine's bus models and the sinks.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine/Machine.h"
#include "sim/machine/models/aux/AuxModel.h"
#include "sim/machine/models/gmbus/GmbusModel.h"
#include "sim/machine/models/panel/PanelModels.h"
#include "sim/machine/models/port/PortModels.h"
#include "sim/sinks/HdmiSink.h"
#include "sim/sinks/MonitorConfig.h"

namespace sim {

// Told of every plug and unplug, with the monitor's port letter.
using HotplugListener = std::function<void(char port, bool plugged)>;

// A monitor as installed: plug and unplug it, reach its sink.
class Monitor {
 public:
  // Ports: the port models of the machine, or nullptr on a machine without
  // them (the Type-C connection of a DP monitor is then not shown). An eDP
  // panel is wired to the panel power and PWM models of `machine` (installed
  // before the monitors) as well as to its AUX channel.
  Monitor(MonitorConfig config, AuxModel& aux, GmbusModel& gmbus, Machine& machine, PortModels* ports);
  // The port's hot-plug line follows Plug and Unplug from now on (an eDP
  // panel drives its line itself, through the panel power model).
  void SetHotplugListener(HotplugListener listener) { hotplug_ = std::move(listener); }
  const MonitorConfig& Config() const { return config_; }
  bool Plugged() const { return plugged_; }
  void Plug();
  void Unplug();
  // Sends a DisplayPort monitor's hot-plug line on DDI C-F where its
  // connection wires it (on the machine's hot-plug model; also done by Plug).
  void RouteDpHotplug();
  // The DP/eDP sink (also while unplugged); nullptr for HDMI/DVI.
  DpSink* Sink() const { return sink_.get(); }
  // The eDP panel; nullptr for other monitors.
  EdpPanel* Panel() const { return panel_.get(); }
  EdidEeprom* Eeprom() const { return eeprom_.get(); }
  ScdcDevice* Scdc() const { return scdc_.get(); }
  DualModeAdaptor* Adaptor() const { return adaptor_.get(); }
  // The HDMI / DVI monitor's receiver (also while unplugged); nullptr for DP/eDP.
  HdmiSink* HdmiSinkModel() const { return hdmiSink_.get(); }
  // What reached the monitor and what it makes of it, for the run report
  // (MonitorStatus.cpp): the traffic its wires carried (EDID reads, AUX
  // transactions, SCDC) and the status of its sink model.
  nlohmann::json Status() const;

 private:
  // A DisplayPort monitor's Type-C connection as the FIA shows it: made while
  // plugged, gone while not.
  void ShowDpConnection(bool plugged);
  void ConnectPanel(bool connect);

  MonitorConfig config_;
  AuxModel& aux_;
  GmbusModel& gmbus_;
  Machine& machine_;
  PortModels* ports_;
  bool plugged_ = false;
  std::shared_ptr<EdpPanel> panel_;
  std::shared_ptr<DpSink> sink_;
  std::shared_ptr<EdidEeprom> eeprom_;
  std::shared_ptr<ScdcDevice> scdc_;
  std::shared_ptr<DualModeAdaptor> adaptor_;
  std::unique_ptr<HdmiSink> hdmiSink_;
  HotplugListener hotplug_;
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
  // Every monitor, present and later ones, reports its plugs and unplugs.
  void SetHotplugListener(HotplugListener listener);
  // Puts a new monitor on config.port in place of the one there (unplugged
  // first, which its listener hears); it is plugged when config.plugged.
  Monitor& Replace(const MonitorConfig& config);

 private:
  // Builds a monitor (unplugged when its config says so) and wires it to the
  // machine's port, HDMI and DP link models.
  Monitor& Add(const MonitorConfig& config);

  Machine& machine_;
  AuxModel& aux_;
  GmbusModel& gmbus_;
  std::vector<std::unique_ptr<Monitor>> monitors_;
  HotplugListener hotplug_;
};

// Installs the AUX and GMBUS models and the monitors on a machine (once:
// the registers can be declared only once).
MonitorModels& InstallMonitorModels(Machine& machine, const std::vector<MonitorConfig>& monitors);
// The models installed on the machine, or nullptr.
MonitorModels* FindMonitorModels(Machine& machine);

}  // namespace sim
