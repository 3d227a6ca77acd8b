/*
 * Builds simulated monitors from their configurations and attaches them to the machine's AUX,
 * GMBUS, panel power and port models. A monitor is an eDP panel, an AUX sink, or an EDID EEPROM
 * with optional SCDC device and adaptor on a GMBUS pin. Plug and Unplug make and break its
 * connections, with plugged_ turning repeats into no-ops. MonitorModels owns the monitors, gives
 * their sinks a view of the source and passes on the hot-plug listener, which has to be set before
 * a plug for that plug to be announced.
 */
#include "sim/scenario/MonitorModels.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "sim/machine/models/hotplug/HotplugModel.h"
#include "sim/scenario/DpLinkProbe.h"
#include "sim/scenario/HdmiConnector.h"

namespace sim {

namespace {

// The panel power sequencer register the panel's timing reports name.
constexpr uint32_t kPanelPowerControl = 0xC7204;

// The source's scan-out towards the eDP panel at a moment: the EDP
// transcoder and DDI A both running, from the machine's event log.
PanelVideoSource EdpVideoAt(const ModelEventLog& log, uint64_t atUs) {
  // Positions in the event log of the latest enable and disable seen; empty if there was none.
  // Comparing positions also orders events that share a time.
  struct Last {
    std::optional<size_t> on, off;
  };
  Last transcoder, ddi;
  const std::vector<ModelEvent>& events = log.All();
  // Stops at the first event later than atUs, which relies on the log being in time order.
  for (size_t i = 0; i < events.size() && events[i].timeUs <= atUs; i++) {
    const ModelEvent& e = events[i];
    Last* last = e.model == "transcoder EDP" ? &transcoder : e.model == "DDI A" ? &ddi : nullptr;
    if (last == nullptr) {
      continue;
    }
    // The prefix match also takes events that go on after "enabled lanes", as a DDI's enable may
    // carry more text.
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
  // Video starts when the second of the two comes on. With the transcoder enabled at event 3 and
  // the DDI at event 5, the start is event 5.
  size_t start = std::max(*transcoder.on, *ddi.on);
  std::optional<size_t> end;
  for (const std::optional<size_t>& off : {transcoder.off, ddi.off}) {
    // Finds the earliest disable after that start, since losing either one ends the video. If the
    // DDI goes off at event 8 and the transcoder at 9, the end is event 8. A disable before the
    // start belongs to an earlier stretch and is passed over.
    if (off && *off > start && (!end || *off < *end)) {
      end = off;
    }
  }
  // On means that the latest enable has no later disable.
  bool transcoderOn = !transcoder.off || *transcoder.off < *transcoder.on;
  bool ddiOn = !ddi.off || *ddi.off < *ddi.on;
  video.running = transcoderOn && ddiOn;
  video.sinceUs = events[start].timeUs;
  // If no disable follows the start, the two were not on together in this stretch, and endedAtUs
  // keeps its default.
  if (!video.running && end) {
    video.endedAtUs = events[*end].timeUs;
  }
  return video;
}

}  // namespace

// Builds the devices the monitor kind needs and plugs last, because Plug() chooses its connections
// by which of panel_, sink_, eeprom_, scdc_ and adaptor_ exist.
Monitor::Monitor(MonitorConfig config, AuxModel& aux, GmbusModel& gmbus, Machine& machine, PortModels* ports)
    : config_(std::move(config)), aux_(aux), gmbus_(gmbus), machine_(machine), ports_(ports) {
  if (config_.kind == MonitorKind::Edp) {
    panel_ = std::make_shared<EdpPanel>(config_.edid, config_.edpCapabilities, config_.edpTimings);
    sink_ = panel_;
    // The configured DPCD bytes are written after the sink is built, so they are applied on top of
    // what its constructor sets up.
    for (const auto& [address, bytes] : config_.dpcd) {
      sink_->SetDpcd(address, bytes);
    }
    sink_->SetTrainingScript(config_.training);
  } else if (config_.UsesAux()) {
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
    // The sink gets plain pointers to the SCDC device and adaptor, null where the configuration
    // has none. They must be created first, and this monitor keeps them alive through its shared
    // pointers.
    hdmiSink_ = std::make_unique<HdmiSink>(config_.kind == MonitorKind::Dvi, config_.edid, scdc_.get(), adaptor_.get());
  }
  if (config_.plugged) {
    Plug();
  }
}

// Connects by kind: an eDP panel goes to its pins and the AUX channel, other AUX sinks to the AUX
// channel and the port, the rest to the I2C bus of their GMBUS pin. Without a listener a monitor
// that is not a panel is connected without announcing it.
void Monitor::Plug() {
  if (plugged_)
    return;
  plugged_ = true;
  if (panel_) {
    // The panel drives its hot-plug line itself, once it has power.
    ConnectPanel(true);
  } else if (hotplug_) {
    // The route is set before the line is raised, so the plug is reported on the path this
    // connection uses, not on one left from before.
    RouteDpHotplug();
    hotplug_(config_.port, true);
  }
  if (sink_) {
    aux_.Connect(config_.auxChannel, sink_);
    ShowDpConnection(true);
    return;
  }
  I2cBus& bus = gmbus_.Bus(config_.gmbusPin);
  // An empty EDID stands for a monitor whose EDID address does not answer, so no EEPROM goes on
  // the bus.
  if (!config_.edid.empty()) {
    EdidEeprom::Attach(bus, eeprom_);
  }
  if (scdc_)
    bus.AttachShared(kScdcI2cAddress, scdc_);
  if (adaptor_)
    bus.AttachShared(kDualModeI2cAddress, adaptor_);
}

// Mirrors Plug(), but leaves the hot-plug route as it was; the next Plug() with a listener sets it
// again.
void Monitor::Unplug() {
  if (!plugged_)
    return;
  plugged_ = false;
  if (panel_) {
    ConnectPanel(false);
  } else if (hotplug_) {
    hotplug_(config_.port, false);
  }
  if (sink_) {
    aux_.Disconnect(config_.auxChannel);
    ShowDpConnection(false);
    return;
  }
  I2cBus& bus = gmbus_.Bus(config_.gmbusPin);
  // Detaches by address, without checking which of the devices this monitor had put there.
  for (uint8_t address : {kEdidI2cAddress, kSegmentPointerI2cAddress, kScdcI2cAddress, kDualModeI2cAddress}) {
    bus.Detach(address);
  }
}

// A Type-C port's hot-plug line goes where the connection made on it sends
// it: a plain connector's to the PCH, an alternate-mode or tunnelled one's to
// the display engine's Type-C or FLX detect logic.
void Monitor::RouteDpHotplug() {
  HotplugModel* hotplug = FindHotplugModel(machine_);
  // Leaves the route alone for other monitor kinds, for ports A and B, and on a machine without a
  // hot-plug model.
  if (config_.kind != MonitorKind::Dp || config_.port < 'C' || hotplug == nullptr) {
    return;
  }
  const HpdRoute route = config_.connection == DpConnection::AlternateMode ? HpdRoute::TypeC
                         : config_.connection == DpConnection::Flx         ? HpdRoute::Flx
                                                                           : HpdRoute::Legacy;
  hotplug->SetRoute(config_.port - 'A', route);
}

// Reports the connection on a Type-C port to the port models, counting ports from C: 'D' becomes
// port 1. An unplug makes the three flags false and so reports None.
void Monitor::ShowDpConnection(bool plugged) {
  if (config_.kind != MonitorKind::Dp) {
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
  if (ports_ != nullptr) {
    TypeCConnection fia = legacy          ? TypeCConnection::Legacy
                          : alternateMode ? TypeCConnection::TypeC
                          : flx           ? TypeCConnection::Flx
                                          : TypeCConnection::None;
    ports_->Connect(port, fia, config_.fiaLanes);
  }
}

namespace {

// Turns the exception of a machine without port models into a null pointer, which
// ShowDpConnection() checks for.
PortModels* FindPortModels(Machine& machine) {
  try {
    return &PortModelsOf(machine);
  } catch (const std::logic_error&) {
    return nullptr;
  }
}

}  // namespace

// The panel's pins on the panel power and PWM models, its clock, its view of
// the scan-out and its reports into the machine's event and fault logs.
void Monitor::ConnectPanel(bool connect) {
  PanelModels* power = FindPanelModels(machine_);
  if (power == nullptr) {
    return;
  }
  // Empty sinks replace the callbacks, which hold a plain pointer to the panel. This has to happen
  // before the monitor is destroyed, and Replace() does it by unplugging before it erases.
  if (!connect) {
    power->ConnectPanel({});
    return;
  }
  Machine* machine = &machine_;
  EdpPanel* panel = panel_.get();
  panel->SetClock([machine] { return machine->AccessTrace().Now(); });
  panel->SetInputSettler([power] { power->Settle(); });
  // The panel asks about a given moment, not just the present, so the answer is worked out from
  // the event log each time.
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
  pins.hotPlug = [panel](uint64_t nowUs) { return panel->HotPlugSince(nowUs); };
  // The panel supplies its own picture while its self-test is on. Returning false leaves rgba
  // untouched and tells the caller there is none.
  pins.ownPicture = [panel](uint32_t width, uint32_t height, std::vector<uint8_t>& rgba) {
    if (!panel->SelfTestOn()) {
      return false;
    }
    EdpPanel::SelfTestPattern(width, height, rgba);
    return true;
  };
  power->ConnectPanel(std::move(pins));
}

// The AUX and GMBUS models are installed in the initializer list, as Add() passes them to each
// Monitor it creates.
MonitorModels::MonitorModels(Machine& machine, const std::vector<MonitorConfig>& monitors)
    : machine_(machine), aux_(InstallAuxModel(machine)), gmbus_(InstallGmbusModel(machine)) {
  for (const MonitorConfig& config : monitors) {
    Add(config);
  }
}

Monitor& MonitorModels::Add(const MonitorConfig& config) {
  // Monitors are held by pointer so that their addresses stay fixed when the vector grows; the
  // HDMI callbacks and the returned reference depend on that.
  monitors_.push_back(std::make_unique<Monitor>(config, aux_, gmbus_, machine_, FindPortModels(machine_)));
  Monitor& monitor = *monitors_.back();
  if (monitor.HdmiSinkModel() != nullptr) {
    ConnectHdmiMonitor(machine_, monitor);
  }
  if (DpSink* sink = monitor.Sink()) {
    // The probe takes the DDI as an index from 0, so port 'C' becomes DDI 2.
    sink->SetLinkView(std::make_shared<DpLinkProbe>(machine_, static_cast<unsigned>(config.port - 'A')));
  }
  return monitor;
}

// The listener is kept as well as handed to the present monitors, so Replace() can give it to a
// monitor made later. Monitors already plugged in are not announced by this call.
void MonitorModels::SetHotplugListener(HotplugListener listener) {
  hotplug_ = std::move(listener);
  for (auto& monitor : monitors_) {
    monitor->SetHotplugListener(hotplug_);
  }
}

// Swaps the monitor on a port, or adds one if the port has none. The old monitor is destroyed, so
// pointers and references to it end here, and the new one goes to the end of the list.
Monitor& MonitorModels::Replace(const MonitorConfig& config) {
  for (auto it = monitors_.begin(); it != monitors_.end(); ++it) {
    if ((*it)->Config().port == config.port) {
      (*it)->Unplug();
      monitors_.erase(it);
      break;
    }
  }
  MonitorConfig unplugged = config;
  // Built unplugged because the constructor would otherwise plug it before it has a listener, and
  // the plug would not be announced. The listener is set next, and then Plug() runs if the
  // configuration asks for it.
  unplugged.plugged = false;
  Monitor& monitor = Add(unplugged);
  monitor.SetHotplugListener(hotplug_);
  if (config.plugged)
    monitor.Plug();
  return monitor;
}

// Returns the first monitor configured for the port, plugged in or not, and null if there is none.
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

// Searches the machine's models by type and returns null when no MonitorModels has been installed.
MonitorModels* FindMonitorModels(Machine& machine) {
  for (const auto& model : machine.Models()) {
    if (auto* monitors = dynamic_cast<MonitorModels*>(model.get())) {
      return monitors;
    }
  }
  return nullptr;
}

}  // namespace sim
