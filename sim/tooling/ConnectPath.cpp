/*
 * Works out the device path to the display child a scenario asks to connect. ScenarioRemainingPath
 * takes the target's explicit _ADR values when there are some; otherwise AdrOfName splits the
 * child's name into displays and looks each one up among those VbtDisplays finds in the VBT. The
 * names come from BuildChildDeviceName, so the spelling a scenario must use follows that function.
 * A name that cannot be resolved ends in a ScenarioError.
 */
#include "sim/tooling/ConnectPath.h"

#include <string>

#include "driver/ChildDevice.h"
#include "sim/tooling/VbtDecoder.h"
#include "sim/vbt/VbtDescription.h"

namespace sim {
namespace {

// A child shows one display or a pair.
constexpr size_t kMaxDisplaysPerChild = 2;

struct NamedDisplay {
  std::string name;
  uint32_t adr = 0;
};

std::string Narrow(const CHAR16* text) {
  std::string result;
  for (; *text != 0; text++) {
    // Keeps the low byte of each character, which loses nothing for ASCII names.
    result += static_cast<char>(*text);
  }
  return result;
}

// Each display of the VBT with the name and _ADR the driver gives it as a
// child of its own.
std::vector<NamedDisplay> VbtDisplays(const Scenario& scenario) {
  const nlohmann::json report = vbt::DecodeVbt(scenario.vbt);
  std::vector<NamedDisplay> displays;
  for (const auto& entry : report["displays"]) {
    DISPLAY_DEVICE display{};
    display.DeviceClass = entry["DeviceClass"].get<uint64_t>();
    display.DisplayType = entry["DisplayType"].get<uint32_t>();
    display.DdiType = entry["DdiType"].get<uint32_t>();
    display.EfpIndex = entry["EfpIndex"].get<uint64_t>();
    GFX_CHILD_INFO info{};
    info.DisplayDevice[0] = &display;
    DXE_GFX_CHILD_DEVICE child{};
    child.GfxChildInfo = &info;
    CHAR16 name[CHILD_DEVICE_NAME_MAX_LENGTH + 1] = {};
    // A display that gets no name is left out, so it cannot be picked by name.
    if (!EFI_ERROR(BuildChildDeviceName(&child, name, CHILD_DEVICE_NAME_MAX_LENGTH + 1))) {
      displays.push_back({Narrow(name), AcpiAdrOfDisplay(&display)});
    }
  }
  return displays;
}

[[noreturn]] void Fail(const Scenario& scenario, int line, const std::string& problem) {
  throw ScenarioError(scenario.path + (line > 0 ? ":" + std::to_string(line) : "") + ": connect.child: " + problem);
}

// "EDP1 + HDMI1" -> {"EDP1", "HDMI1"}.
std::vector<std::string> NameParts(const std::string& name) {
  std::vector<std::string> parts;
  size_t from = 0;
  // The separator includes its spaces: "EDP1 + HDMI1" breaks at 4 and continues at 7, while
  // "EDP1+HDMI1" stays one part.
  for (size_t plus; (plus = name.find(" + ", from)) != std::string::npos; from = plus + 3) {
    parts.push_back(name.substr(from, plus - from));
  }
  parts.push_back(name.substr(from));
  return parts;
}

std::vector<uint32_t> AdrOfName(const Scenario& scenario, const ConnectTarget& target) {
  std::vector<NamedDisplay> displays;
  try {
    displays = VbtDisplays(scenario);
  } catch (const vbt::VbtError& error) {
    Fail(scenario, target.line, std::string("the VBT names no child: ") + error.what());
  }
  std::string known;
  for (const NamedDisplay& display : displays) {
    known += (known.empty() ? "" : ", ") + display.name;
  }
  const std::vector<std::string> parts = NameParts(target.child);
  if (parts.size() > kMaxDisplaysPerChild) {
    Fail(scenario, target.line, "\"" + target.child + "\": a child shows one or two displays");
  }
  std::vector<uint32_t> adr;
  for (const std::string& part : parts) {
    const NamedDisplay* found = nullptr;
    for (const NamedDisplay& display : displays) {
      if (display.name != part) {
        continue;
      }
      // The search goes on after a match to notice a second one. Duplicate names matter only when
      // the scenario asks for one of them, as the name alone cannot tell them apart.
      if (found != nullptr) {
        Fail(scenario, target.line, "two displays of the VBT are named \"" + part + "\"; give connect.adr instead");
      }
      found = &display;
    }
    if (found == nullptr) {
      Fail(scenario, target.line,
           "no display of the VBT is named \"" + part + "\" (its displays: " + (known.empty() ? "none" : known) + ")");
    }
    // Values follow the order of the names in connect.child, not the order in the VBT.
    adr.push_back(found->adr);
  }
  return adr;
}

}  // namespace

std::vector<uint8_t> ScenarioRemainingPath(const Scenario& scenario) {
  if (!scenario.connect) {
    return {};
  }
  const ConnectTarget& target = *scenario.connect;
  return AdrDevicePath(target.adr.empty() ? AdrOfName(scenario, target) : target.adr);
}

}  // namespace sim
