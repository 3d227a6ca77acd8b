/*
 * Turns a scenario's event list into ScenarioEvent records with absolute times, and refuses an
 * event that could not happen at its place in the list. ParseScenarioEvents fills a map of ports
 * from the scenario's monitors, then passes each entry to ReadEvent with that map and the time of
 * the entry before. ReadEvent settles the time and the kind and hands the value to the reader for
 * that kind. Plug and unplug update the map, so entries have to be read in list order. The code
 * after a Fail call relies on Fail not returning.
 */
#include "sim/scenario/ScenarioEvents.h"

#include <map>

#include "sim/common/Hex.h"
#include "sim/scenario/Scenario.h"
#include "sim/yaml/YamlRead.h"

namespace sim {

namespace {

using Field = yaml::Field<ScenarioError>;

// Used when an entry has neither at: nor after:, so a first entry without a time happens at
// 2000000 us.
constexpr uint64_t kDefaultDelayUs = 2ULL * 1000 * 1000;
// The largest transfer an aux event asks for: beyond what the protocol
// takes, so that its refusal can be shown.
constexpr uint64_t kMaxAuxBytes = 64;

// A key added here also needs a place in ReadEvent's ExpectMap list and a branch of its own there,
// since the last branch takes whatever is left as aux.
const char* const kEventKeys[] = {"plug", "unplug", "lid", "dock", "brightness", "bist", "aux"};

// What the events so far have made of each port.
struct PortState {
  // Kept while the port is unplugged, so that a later plug without a description has a monitor to
  // bring back.
  MonitorConfig monitor;
  bool plugged = false;
};
using Ports = std::map<char, PortState>;

char PortLetter(const Field& node) {
  const std::string text = node.Text();
  if (text.size() != 1 || text[0] < 'A' || text[0] > 'F') {
    node.Fail("\"" + text + "\" is not a port letter A to F");
  }
  return text[0];
}

// The limit here is on one duration: 3600s passes and 3601s fails. ReadEvent checks the summed
// time again.
uint64_t ReadDuration(const Field& node) {
  const std::optional<uint64_t> us = ParseEventDuration(node.Text());
  if (!us) {
    node.Fail("\"" + node.Text() + "\" is not a time such as 2s, 1500ms or 250us");
  }
  if (*us > kMaxEventDelayUs) {
    node.Fail("more than an hour of virtual time");
  }
  return *us;
}

// A new monitor must have wires of its own.
void CheckWires(const Field& node, const MonitorConfig& added, const Ports& ports) {
  // The map also holds monitors that are unplugged at this point, and they count too, since a
  // later event may plug them in again.
  for (const auto& [port, state] : ports) {
    const MonitorConfig& other = state.monitor;
    // The port's own entry is about to be replaced by the new monitor, so sharing wires with it is
    // no clash.
    if (port == added.port) {
      continue;
    }
    // Only monitors of the same wiring are compared: one on AUX and one on GMBUS cannot clash.
    if (other.UsesAux() && added.UsesAux() && other.auxChannel == added.auxChannel) {
      node.Fail("AUX channel " + std::string(1, added.auxChannel) + " already reaches the monitor on port " +
                std::string(1, port));
    }
    if (!other.UsesAux() && !added.UsesAux() && other.gmbusPin == added.gmbusPin) {
      node.Fail("GMBUS pin pair " + std::to_string(added.gmbusPin) + " is already wired to the monitor on port " +
                std::string(1, port));
    }
  }
}

// A bare letter plugs in the monitor the map already has for the port; the mapping form may
// describe another one. The map is changed only after the checks have passed.
void ReadPlug(const Field& node, ScenarioEvent& event, Ports& ports) {
  if (node.IsScalar()) {
    event.port = PortLetter(node);
  } else {
    node.ExpectMap({"port", "monitor"});
    if (!node.Has("port")) {
      node["port"].Fail("missing (a port letter A to F)");
    }
    event.port = PortLetter(node["port"]);
    if (node.Has("monitor")) {
      const Field description = node["monitor"];
      try {
        MonitorConfig monitor =
            ParseMonitorEntry(description.Node(), description.Path(), description.Source(), event.port);
        // The map is keyed by the event's port, so a description parsed to a different port would
        // end up under the wrong key.
        if (monitor.port != event.port) {
          description["port"].Fail("the monitor is plugged into port " + std::string(1, event.port));
        }
        monitor.plugged = true;
        event.monitor = std::move(monitor);
      } catch (const MonitorConfigError& error) {
        // Callers expect ScenarioError, so the monitor parser's error is passed on as one with its
        // text unchanged.
        throw ScenarioError(error.what());
      }
      CheckWires(description, *event.monitor, ports);
    }
  }
  const std::string port(1, event.port);
  auto found = ports.find(event.port);
  // The else branch below dereferences found without a test; this check is what makes that valid.
  if (!event.monitor && found == ports.end()) {
    node.Fail("port " + port + " has no monitor in the scenario; describe one with monitor:");
  }
  // This holds for a newly described monitor too: replacing one takes an unplug event first.
  if (found != ports.end() && found->second.plugged) {
    node.Fail("the monitor on port " + port + " is plugged in already; unplug it first");
  }
  if (event.monitor) {
    // Replaces what the map knew of the port, so later events are checked against this monitor and
    // no longer against the scenario's own.
    ports[event.port] = {*event.monitor, true};
    event.text = "plug " + port + " (" + MonitorKindName(event.monitor->kind) + " monitor)";
  } else {
    found->second.plugged = true;
    event.text = "plug " + port;
  }
}

void ReadUnplug(const Field& node, ScenarioEvent& event, Ports& ports) {
  event.port = PortLetter(node);
  auto found = ports.find(event.port);
  if (found == ports.end() || !found->second.plugged) {
    node.Fail("no monitor is plugged into port " + std::string(1, event.port) + " then");
  }
  // Only the flag is cleared; erasing the entry would make a later plain plug of this port fail.
  found->second.plugged = false;
  event.text = "unplug " + std::string(1, event.port);
}

void ReadLid(const Field& node, ScenarioEvent& event, const std::optional<PolicySettings>& policy) {
  const std::string text = node.Text();
  if (text != "open" && text != "closed") {
    node.Fail("\"" + text + "\" is not open or closed");
  }
  if (!policy || !policy->lidStatus) {
    node.Fail("the platform does not report its lid (policy lid: unsupported, or no policy)");
  }
  event.status = text == "open" ? 1 : 0;
  event.text = "lid " + text;
}

void ReadDock(const Field& node, ScenarioEvent& event, const std::optional<PolicySettings>& policy) {
  const std::string text = node.Text();
  if (text != "docked" && text != "undocked") {
    node.Fail("\"" + text + "\" is not docked or undocked");
  }
  if (!policy || !policy->dockStatus || policy->revision < 2) {
    node.Fail("the platform does not report docking (a policy of revision 2 or later with a dock status)");
  }
  // The driver reads 0 as docked.
  event.status = text == "docked" ? 0 : 1;
  event.text = "dock " + text;
}

void ReadAux(const Field& node, ScenarioEvent& event) {
  node.ExpectMap({"read", "write", "length", "data", "port", "aux-port"});
  AuxEventRequest& aux = event.aux;
  // Equal answers mean both keys or neither, so one comparison refuses both mistakes. The port
  // keys below are tested the same way.
  if (node.Has("read") == node.Has("write")) {
    node.Fail("give one of read: or write: (the DPCD address)");
  }
  if (node.Has("port") == node.Has("aux-port")) {
    node.Fail("give one of port: (a letter A to F) or aux-port: (the protocol's AuxPort number)");
  }
  aux.write = node.Has("write");
  aux.address = static_cast<uint32_t>(node[aux.write ? "write" : "read"].Number(0xFFFFFFFF));
  std::string where;
  if (node.Has("port")) {
    const char port = PortLetter(node["port"]);
    // Letters map to even numbers: C is 2 past A and gives 4. Other numbers can only be asked for
    // with aux-port:.
    aux.auxPort = 2u * static_cast<uint32_t>(port - 'A');
    where = "port " + std::string(1, port);
  } else {
    aux.auxPort = static_cast<uint32_t>(node["aux-port"].Number(0xFFFFFFFF));
    where = "AuxPort " + std::to_string(aux.auxPort);
  }
  if (aux.write) {
    if (node.Has("length")) {
      node["length"].Fail("a write sends its data: (its length is the data's)");
    }
    const Field data = node["data"];
    // A single byte may be written without a list: data: 0x01 gives a length of 1.
    if (data.IsSequence()) {
      for (const Field& byte : data.Sequence()) {
        aux.data.push_back(static_cast<uint8_t>(byte.Number(0xFF)));
      }
    } else {
      aux.data.push_back(static_cast<uint8_t>(data.Number(0xFF)));
    }
    if (aux.data.size() > kMaxAuxBytes) {
      data.Fail("more than " + std::to_string(kMaxAuxBytes) + " bytes");
    }
    aux.length = static_cast<uint32_t>(aux.data.size());
    event.text = "aux write " + Hex(aux.address) + " (" + std::to_string(aux.length) + " bytes) on " + where;
  } else {
    if (node.Has("data")) {
      node["data"].Fail("a read has no data: (give its length:)");
    }
    aux.length = static_cast<uint32_t>(node["length"].Number(kMaxAuxBytes));
    event.text = "aux read " + Hex(aux.address) + " (" + std::to_string(aux.length) + " bytes) on " + where;
  }
}

ScenarioEvent ReadEvent(const Field& entry, uint64_t previousUs, Ports& ports,
                        const std::optional<PolicySettings>& policy) {
  entry.ExpectMap({"at", "after", "plug", "unplug", "lid", "dock", "brightness", "bist", "aux"});
  ScenarioEvent event;
  event.line = yaml::LineOf(entry.Node());
  if (entry.Has("at") && entry.Has("after")) {
    entry.Fail("give at: or after:, not both");
  }
  if (entry.Has("at")) {
    // An equal time is allowed, so several events can happen at the same moment.
    event.atUs = ReadDuration(entry["at"]);
    if (event.atUs < previousUs) {
      entry["at"].Fail("before the event before it");
    }
  } else {
    // Relative to the entry before: after an event at 2s, after: 1500ms gives 3500000 us.
    event.atUs = previousUs + (entry.Has("after") ? ReadDuration(entry["after"]) : kDefaultDelayUs);
  }
  const char* kind = nullptr;
  // Goes through all keys even after a match, so that a second event in the entry is found and
  // refused.
  for (const char* key : kEventKeys) {
    if (entry.Has(key)) {
      if (kind != nullptr) {
        entry.Fail(std::string("one event per entry (") + kind + " and " + key + ")");
      }
      kind = key;
    }
  }
  if (kind == nullptr) {
    entry.Fail("no event (plug, unplug, lid, dock, brightness, bist or aux)");
  }
  const Field value = entry[kind];
  const std::string name = kind;
  if (name == "plug") {
    event.kind = ScenarioEventKind::Plug;
    ReadPlug(value, event, ports);
  } else if (name == "unplug") {
    event.kind = ScenarioEventKind::Unplug;
    ReadUnplug(value, event, ports);
  } else if (name == "lid") {
    event.kind = ScenarioEventKind::Lid;
    ReadLid(value, event, policy);
  } else if (name == "dock") {
    event.kind = ScenarioEventKind::Dock;
    ReadDock(value, event, policy);
  } else if (name == "brightness") {
    event.kind = ScenarioEventKind::Brightness;
    event.level = static_cast<uint32_t>(value.Number(0xFFFFFFFF));
    event.text = "brightness " + std::to_string(event.level);
  } else if (name == "bist") {
    event.kind = ScenarioEventKind::Bist;
    event.on = value.Flag();
    event.text = std::string("bist ") + (event.on ? "on" : "off");
  } else {
    event.kind = ScenarioEventKind::Aux;
    ReadAux(value, event);
  }
  // An at: time is already within the limit, but after: times add up: 3000s followed by after:
  // 1000s is refused here. Both terms are at most an hour, so the sum cannot overflow.
  if (event.atUs > kMaxEventDelayUs) {
    entry.Fail("later than an hour of virtual time after the start");
  }
  return event;
}

}  // namespace

// Takes whole numbers with a unit. A bare 0 is the only number allowed without one, and "5" or
// "1.5s" gives nullopt.
std::optional<uint64_t> ParseEventDuration(const std::string& text) {
  static const std::pair<const char*, uint64_t> kUnits[] = {{"us", 1}, {"ms", 1000}, {"s", 1000 * 1000}};
  if (text == "0") {
    return 0;
  }
  // "s" has to be tried last, because "us" and "ms" end in it too: "1500ms" would leave "1500m"
  // and be refused.
  for (const auto& [unit, scale] : kUnits) {
    const std::string suffix = unit;
    if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
      const std::string digits = text.substr(0, text.size() - suffix.size());
      // Twelve digits at most keep stoull from throwing and the product within 64 bits:
      // 999999999999 s is just under 10^18 us.
      if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      return std::stoull(digits) * scale;
    }
  }
  return std::nullopt;
}

std::vector<ScenarioEvent> ParseScenarioEvents(const YAML::Node& node, const std::string& source,
                                               const std::vector<MonitorConfig>& monitors,
                                               const std::optional<PolicySettings>& policy) {
  std::vector<ScenarioEvent> events;
  const Field list(node, "events", source);
  if (!list.IsGiven()) {
    return events;
  }
  Ports ports;
  for (const MonitorConfig& monitor : monitors) {
    // Monitors that start out unplugged are entered as well, so an event can plug them in by
    // letter alone.
    ports[monitor.port] = {monitor, monitor.plugged};
  }
  uint64_t previousUs = 0;
  for (const Field& entry : list.Sequence()) {
    events.push_back(ReadEvent(entry, previousUs, ports, policy));
    previousUs = events.back().atUs;
  }
  return events;
}

}  // namespace sim
