#include "sim/scenario/MonitorModels.h"

namespace sim {

Monitor::Monitor(MonitorConfig config, AuxModel& aux, GmbusModel& gmbus)
    : config_(std::move(config)), aux_(aux), gmbus_(gmbus) {
  if (config_.UsesAux()) {
    sink_ = std::make_shared<DpSink>(config_.edid);
    for (const auto& [address, bytes] : config_.dpcd) {
      sink_->SetDpcd(address, bytes);
    }
  } else {
    eeprom_ = std::make_shared<EdidEeprom>(config_.edid);
    if (config_.scdc)
      scdc_ = std::make_shared<ScdcDevice>();
    if (config_.adaptor)
      adaptor_ = std::make_shared<DualModeAdaptor>(*config_.adaptor);
  }
  if (config_.plugged) {
    Plug();
  }
}

void Monitor::Plug() {
  if (plugged_)
    return;
  plugged_ = true;
  if (hotplug_)
    hotplug_(config_.port, true);
  if (sink_) {
    aux_.Connect(config_.auxChannel, sink_);
    return;
  }
  I2cBus& bus = gmbus_.Bus(config_.gmbusPin);
  if (!config_.edid.empty()) {
    EdidEeprom::Attach(bus, eeprom_);
  }
  if (scdc_)
    bus.AttachShared(kScdcI2cAddress, scdc_);
  if (adaptor_)
    bus.AttachShared(kDualModeI2cAddress, adaptor_);
}

void Monitor::Unplug() {
  if (!plugged_)
    return;
  plugged_ = false;
  if (hotplug_)
    hotplug_(config_.port, false);
  if (sink_) {
    aux_.Disconnect(config_.auxChannel);
    return;
  }
  I2cBus& bus = gmbus_.Bus(config_.gmbusPin);
  for (uint8_t address : {kEdidI2cAddress, kSegmentPointerI2cAddress, kScdcI2cAddress, kDualModeI2cAddress}) {
    bus.Detach(address);
  }
}

MonitorModels::MonitorModels(Machine& machine, const std::vector<MonitorConfig>& monitors)
    : aux_(InstallAuxModel(machine)), gmbus_(InstallGmbusModel(machine)) {
  for (const MonitorConfig& config : monitors) {
    monitors_.push_back(std::make_unique<Monitor>(config, aux_, gmbus_));
  }
}

void MonitorModels::SetHotplugListener(HotplugListener listener) {
  hotplug_ = std::move(listener);
  for (auto& monitor : monitors_) {
    monitor->SetHotplugListener(hotplug_);
  }
}

Monitor& MonitorModels::Replace(const MonitorConfig& config) {
  for (auto it = monitors_.begin(); it != monitors_.end(); ++it) {
    if ((*it)->Config().port == config.port) {
      (*it)->Unplug();
      monitors_.erase(it);
      break;
    }
  }
  MonitorConfig unplugged = config;
  unplugged.plugged = false;
  monitors_.push_back(std::make_unique<Monitor>(unplugged, aux_, gmbus_));
  Monitor& monitor = *monitors_.back();
  monitor.SetHotplugListener(hotplug_);
  if (config.plugged)
    monitor.Plug();
  return monitor;
}

Monitor* MonitorModels::OnPort(char port) {
  for (auto& monitor : monitors_) {
    if (monitor->Config().port == port)
      return monitor.get();
  }
  return nullptr;
}

MonitorModels& InstallMonitorModels(Machine& machine, const std::vector<MonitorConfig>& monitors) {
  return machine.EmplaceModel<MonitorModels>(monitors);
}

MonitorModels* FindMonitorModels(Machine& machine) {
  for (const auto& model : machine.Models()) {
    if (auto* monitors = dynamic_cast<MonitorModels*>(model.get())) {
      return monitors;
    }
  }
  return nullptr;
}

}  // namespace sim
