#include "sim/scenario/MonitorModels.h"

#include <algorithm>
#include <optional>

#include "sim/scenario/DpLinkProbe.h"

namespace sim {

namespace {

// The panel power sequencer register the panel's timing reports name.
constexpr uint32_t kPanelPowerControl = 0xC7204;

// The source's scan-out towards the eDP panel at a moment: the EDP
// transcoder and DDI A both running, from the machine's event log.
PanelVideoSource EdpVideoAt(const ModelEventLog& log, uint64_t atUs) {
  struct Last {
    std::optional<size_t> on, off;
  };
  Last transcoder, ddi;
  const std::vector<ModelEvent>& events = log.All();
  for (size_t i = 0; i < events.size() && events[i].timeUs <= atUs; i++) {
    const ModelEvent& e = events[i];
    Last* last = e.model == "transcoder EDP" ? &transcoder : e.model == "DDI A" ? &ddi : nullptr;
    if (last == nullptr) {
      continue;
    }
    if (e.event == "enabled" || e.event.rfind("enabled lanes", 0) == 0) {
      last->on = i;
    } else if (e.event == "disabled") {
      last->off = i;
    }
  }
  PanelVideoSource video;
  if (!transcoder.on || !ddi.on) {
    return video;
  }
  size_t start = std::max(*transcoder.on, *ddi.on);
  std::optional<size_t> end;
  for (const std::optional<size_t>& off : {transcoder.off, ddi.off}) {
    if (off && *off > start && (!end || *off < *end)) {
      end = off;
    }
  }
  bool transcoderOn = !transcoder.off || *transcoder.off < *transcoder.on;
  bool ddiOn = !ddi.off || *ddi.off < *ddi.on;
  video.running = transcoderOn && ddiOn;
  video.sinceUs = events[start].timeUs;
  if (!video.running && end) {
    video.endedAtUs = events[*end].timeUs;
  }
  return video;
}

}  // namespace

Monitor::Monitor(MonitorConfig config, AuxModel& aux, GmbusModel& gmbus, Machine* machine)
    : config_(std::move(config)), aux_(aux), gmbus_(gmbus), machine_(machine) {
  if (config_.kind == MonitorKind::Edp) {
    panel_ = std::make_shared<EdpPanel>(config_.edid, config_.edpCapabilities, config_.edpTimings);
    sink_ = panel_;
    for (const auto& [address, bytes] : config_.dpcd) {
      sink_->SetDpcd(address, bytes);
    }
    sink_->SetTrainingScript(config_.training);
  } else if (config_.UsesAux()) {
    sink_ = std::make_shared<DpSink>(config_.edid);
    for (const auto& [address, bytes] : config_.dpcd) {
      sink_->SetDpcd(address, bytes);
    }
    sink_->SetTrainingScript(config_.training);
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
  if (panel_) {
    ConnectPanel(true);
  }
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
  if (panel_) {
    ConnectPanel(false);
  }
  if (sink_) {
    aux_.Disconnect(config_.auxChannel);
    return;
  }
  I2cBus& bus = gmbus_.Bus(config_.gmbusPin);
  for (uint8_t address : {kEdidI2cAddress, kSegmentPointerI2cAddress, kScdcI2cAddress, kDualModeI2cAddress}) {
    bus.Detach(address);
  }
}

// The panel's pins on the panel power and PWM models, its clock, its view of
// the scan-out and its reports into the machine's event and fault logs.
void Monitor::ConnectPanel(bool connect) {
  PanelModels* power = machine_ != nullptr ? FindPanelModels(*machine_) : nullptr;
  if (power == nullptr) {
    return;
  }
  if (!connect) {
    power->ConnectPanel({});
    return;
  }
  Machine* machine = machine_;
  EdpPanel* panel = panel_.get();
  panel->SetClock([machine] { return machine->AccessTrace().Now(); });
  panel->SetInputSettler([power] { power->Settle(); });
  panel->SetVideoSource([machine](uint64_t atUs) { return EdpVideoAt(machine->Events(), atUs); });
  panel->SetEventSink(
      [machine](const std::string& event, uint64_t atUs) { machine->Events().RecordAt("eDP panel", event, atUs); });
  panel->SetViolationSink([machine](const std::string& delay, const std::string& text) {
    machine->Faults().ReportRule(kPanelPowerControl, "eDP panel", "panel timing " + delay + ": " + text);
  });
  PanelPinSinks pins;
  pins.vdd = [panel](bool on, uint64_t atUs) { panel->SetVdd(on, atUs); };
  pins.backlightEnable = [panel](bool on, uint64_t atUs) { panel->SetBacklightEnable(on, atUs); };
  pins.pwm = [panel](bool enabled, bool inverted, uint64_t period, uint64_t duty, uint32_t clockKhz, uint64_t atUs) {
    panel->SetPwm(PanelPwm{enabled, inverted, period, duty, clockKhz}, atUs);
  };
  pins.hotPlug = [panel](uint64_t nowUs) { return panel->HotPlug(nowUs); };
  pins.ownPicture = [panel](uint32_t width, uint32_t height, std::vector<uint8_t>& rgba) {
    if (!panel->SelfTestOn()) {
      return false;
    }
    EdpPanel::SelfTestPattern(width, height, rgba);
    return true;
  };
  power->ConnectPanel(std::move(pins));
}

MonitorModels::MonitorModels(Machine& machine, const std::vector<MonitorConfig>& monitors)
    : aux_(InstallAuxModel(machine)), gmbus_(InstallGmbusModel(machine)) {
  for (const MonitorConfig& config : monitors) {
    monitors_.push_back(std::make_unique<Monitor>(config, aux_, gmbus_, &machine));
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
