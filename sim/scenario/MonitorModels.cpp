#include "sim/scenario/MonitorModels.h"

#include <stdexcept>

#include "sim/scenario/DpLinkProbe.h"
#include "sim/scenario/HdmiConnector.h"

namespace sim {

namespace {

// Hot-plug live state: PCH DDI B bit 17 and DDI C-F bits 24-27; north
// Type-C bits 16-19 and FLX bits 0-3.
constexpr uint32_t kSouthLiveState = 0xC4000;
constexpr uint32_t kNorthLiveState = 0x44470;

}  // namespace

Monitor::Monitor(MonitorConfig config, AuxModel& aux, GmbusModel& gmbus, Machine& machine, PortModels* ports)
    : config_(std::move(config)), aux_(aux), gmbus_(gmbus), machine_(machine), ports_(ports) {
  if (config_.UsesAux()) {
    sink_ = std::make_shared<DpSink>(config_.edid);
    if (config_.branch) {
      // A converter with one monitor behind it.
      sink_->SetDpcd(0x005, {static_cast<uint8_t>(0x01 | static_cast<uint8_t>(*config_.branch) << 1)});
      sink_->SetDpcd(0x200, {0x01});
    }
    for (const auto& [address, bytes] : config_.dpcd) {
      sink_->SetDpcd(address, bytes);
    }
    sink_->SetTrainingScript(config_.training);
    if (config_.edid.empty()) {
      // No EDID device behind the AUX channel: its I2C address goes unanswered.
      sink_->I2c().Detach(kEdidI2cAddress);
      sink_->I2c().Detach(kSegmentPointerI2cAddress);
    }
  } else {
    eeprom_ = std::make_shared<EdidEeprom>(config_.edid);
    if (config_.scdc)
      scdc_ = std::make_shared<ScdcDevice>(config_.scdcBehaviour);
    if (config_.adaptor)
      adaptor_ = std::make_shared<DualModeAdaptor>(*config_.adaptor, config_.adaptorMaxTmdsKhz);
    hdmiSink_ = std::make_unique<HdmiSink>(config_.kind == MonitorKind::Dvi, config_.edid, scdc_.get(), adaptor_.get());
  }
  if (config_.plugged) {
    Plug();
  }
}

void Monitor::Plug() {
  if (plugged_)
    return;
  plugged_ = true;
  if (plugObserver_)
    plugObserver_(true);
  if (sink_) {
    aux_.Connect(config_.auxChannel, sink_);
    ShowDpConnection(true);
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
  if (plugObserver_)
    plugObserver_(false);
  if (sink_) {
    aux_.Disconnect(config_.auxChannel);
    ShowDpConnection(false);
    return;
  }
  I2cBus& bus = gmbus_.Bus(config_.gmbusPin);
  for (uint8_t address : {kEdidI2cAddress, kSegmentPointerI2cAddress, kScdcI2cAddress, kDualModeI2cAddress}) {
    bus.Detach(address);
  }
}

void Monitor::ShowDpConnection(bool plugged) {
  if (config_.kind != MonitorKind::Dp) {
    return;
  }
  RegisterFile& registers = machine_.Registers();
  if (config_.port == 'B') {
    registers.PokeBits(kSouthLiveState, plugged ? 1u << 17 : 0, 1u << 17);
    return;
  }
  if (config_.port < 'C') {
    return;
  }
  const unsigned port = static_cast<unsigned>(config_.port - 'C');
  const DpConnection connection = config_.connection;
  const bool legacy = plugged && connection == DpConnection::Legacy;
  const bool alternateMode = plugged && connection == DpConnection::AlternateMode;
  const bool flx = plugged && connection == DpConnection::Flx;
  registers.PokeBits(kSouthLiveState, legacy ? 1u << (24 + port) : 0, 1u << (24 + port));
  registers.PokeBits(kNorthLiveState, alternateMode ? 1u << (16 + port) : 0, 1u << (16 + port));
  registers.PokeBits(kNorthLiveState, flx ? 1u << port : 0, 1u << port);
  if (ports_ != nullptr) {
    TypeCConnection fia = legacy          ? TypeCConnection::Legacy
                          : alternateMode ? TypeCConnection::TypeC
                          : flx           ? TypeCConnection::Flx
                                          : TypeCConnection::None;
    ports_->Connect(port, fia, config_.fiaLanes);
  }
}

namespace {

PortModels* FindPortModels(Machine& machine) {
  try {
    return &PortModelsOf(machine);
  } catch (const std::logic_error&) {
    return nullptr;
  }
}

}  // namespace

MonitorModels::MonitorModels(Machine& machine, const std::vector<MonitorConfig>& monitors)
    : aux_(InstallAuxModel(machine)), gmbus_(InstallGmbusModel(machine)) {
  PortModels* ports = FindPortModels(machine);
  for (const MonitorConfig& config : monitors) {
    monitors_.push_back(std::make_unique<Monitor>(config, aux_, gmbus_, machine, ports));
    if (monitors_.back()->HdmiSinkModel() != nullptr) {
      ConnectHdmiMonitor(machine, *monitors_.back());
    }
    if (DpSink* sink = monitors_.back()->Sink()) {
      sink->SetLinkView(std::make_shared<DpLinkProbe>(machine, static_cast<unsigned>(config.port - 'A')));
    }
  }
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
