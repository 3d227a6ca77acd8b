/*
 * Turns a scenario's YAML document into a Scenario, section by section. ParseScenario checks the
 * top-level names, hands the platform, VBT, policy and simulation setting to the readers above it,
 * and passes connect and actions to ParseConnect and ParseActions. The engine, monitors and events
 * sections are only accepted by name here and stay available in the stored document. Readers
 * report bad input through Field::Fail, which ties the message to the key being read.
 */
#include "sim/scenario/Scenario.h"

#include <cstdlib>
#include <filesystem>

#include "sim/common/InputFile.h"
#include "sim/vbt/VbtBuilder.h"
#include "sim/vbt/VbtYaml.h"
#include "sim/yaml/YamlRead.h"

namespace sim {
namespace {

using Field = yaml::Field<ScenarioError>;

constexpr size_t kMaxSimulationSettingLength = 7;

// Both maps are optional: without gfx or pch, that device keeps the identity config came in with.
void ReadPlatform(const Field& node, PlatformConfig& config) {
  node.ExpectMap({"gfx", "pch"});
  if (node.Has("gfx")) {
    const Field gfx = node["gfx"];
    gfx.ExpectMap({"vendor_id", "device_id", "revision", "subsystem_vendor_id", "subsystem_id"});
    yaml::ReadNumber(gfx, "vendor_id", config.gfxVendorId);
    yaml::ReadNumber(gfx, "device_id", config.gfxDeviceId);
    yaml::ReadNumber(gfx, "revision", config.gfxRevision);
    yaml::ReadNumber(gfx, "subsystem_vendor_id", config.gfxSubsystemVendorId);
    yaml::ReadNumber(gfx, "subsystem_id", config.gfxSubsystemId);
  }
  if (node.Has("pch")) {
    const Field pch = node["pch"];
    pch.ExpectMap({"vendor_id", "device_id", "revision"});
    yaml::ReadNumber(pch, "vendor_id", config.pchVendorId);
    yaml::ReadNumber(pch, "device_id", config.pchDeviceId);
    yaml::ReadNumber(pch, "revision", config.pchRevision);
  }
}

// A file (a description, built on the fly, or VBT bytes), relative to the
// scenario, or an inline description.
std::vector<uint8_t> ReadVbt(const Field& node) {
  try {
    if (node.IsScalar()) {
      // In a scenario at /s/a.yaml, the text vbt/x.bin gives /s/vbt/x.bin. An absolute path
      // replaces the scenario's folder altogether.
      const std::filesystem::path file =
          std::filesystem::path(node.Source()).parent_path() / std::filesystem::path(node.Text());
      const std::string extension = file.extension().string();
      // The comparison is case-sensitive, so a file ending in .YAML is taken as raw VBT bytes.
      if (extension == ".yaml" || extension == ".yml") {
        return vbt::BuildVbt(vbt::LoadVbtDescriptionFile(file.string()));
      }
      std::vector<uint8_t> bytes;
      // ReadInputFile returns the problem as text, and an empty text means that bytes holds the
      // file.
      if (const std::string problem = ReadInputFile(file.string(), vbt::kMaxVbtBytes, "a VBT", bytes);
          !problem.empty()) {
        node.Fail(problem);
      }
      return bytes;
    }
    // Any node that is not a scalar is taken as an inline description.
    return vbt::BuildVbt(vbt::ParseVbtDescription(node.Node(), node.Source()));
  } catch (const vbt::VbtError& error) {
    // Rethrown through the node, so a fault in the description surfaces as a ScenarioError like
    // other bad input.
    node.Fail(error.what());
  }
}

std::optional<uint32_t> ReadStatus(const Field& node, const char* one, const char* zero) {
  const std::string text = node.Text();
  if (text == one)
    return 1;
  if (text == zero)
    return 0;
  if (text == "unsupported")
    return std::nullopt;
  return static_cast<uint32_t>(node.Number(0xFFFFFFFF));
}

EFI_GUID ReadGuid(const Field& node) {
  // A map or list becomes an empty text, which fails the shape check below.
  const std::string text = node.IsScalar() ? node.Text() : "";
  // xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
  const bool shaped = text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
  std::string digits;
  for (char c : text) {
    if (c != '-')
      digits.push_back(c);
  }
  // Both checks are needed: a 36-character text with a fifth hyphen passes the shape test but
  // leaves only 31 digits. Checking the characters first also keeps std::stoull from accepting a
  // sign or blank, or throwing an exception of its own.
  if (!shaped || digits.size() != 32 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    node.Fail("expected a GUID such as 12345678-9ABC-DEF0-0123-456789ABCDEF");
  }
  // Offsets count digits without hyphens. For 12345678-9ABC-DEF0-0123-456789ABCDEF, Data1 is
  // 0x12345678, Data2 0x9ABC, Data3 0xDEF0, and Data4 starts at digit 16 with the bytes 0x01,
  // 0x23, 0x45.
  auto hex = [&](size_t at, size_t n) { return std::stoull(digits.substr(at, n), nullptr, 16); };
  EFI_GUID guid{};
  guid.Data1 = static_cast<uint32_t>(hex(0, 8));
  guid.Data2 = static_cast<uint16_t>(hex(8, 4));
  guid.Data3 = static_cast<uint16_t>(hex(12, 4));
  for (size_t i = 0; i < 8; i++) {
    guid.Data4[i] = static_cast<uint8_t>(hex(16 + 2 * i, 2));
  }
  return guid;
}

// Starts from the defaults of PolicySettings and overrides what the section gives. An empty result
// means no policy protocol at all, which differs from a policy whose statuses are unsupported.
std::optional<PolicySettings> ReadPolicy(const Field& node) {
  if (node.IsScalar() && node.Text() == "none") {
    return std::nullopt;
  }
  node.ExpectMap({"revision", "lid", "dock", "override_guid", "vbt_size", "vbt"});
  PolicySettings settings;
  yaml::ReadNumber(node, "revision", settings.revision);
  if (node.Has("lid"))
    settings.lidStatus = ReadStatus(node["lid"], "open", "closed");
  if (node.Has("dock"))
    // The driver reads dock status 0 as docked and anything else (also the
    // 1 it assumes when the platform does not report it) as undocked.
    settings.dockStatus = ReadStatus(node["dock"], "undocked", "docked");
  if (node.Has("override_guid"))
    settings.overrideGuid = ReadGuid(node["override_guid"]);
  if (node.Has("vbt_size")) {
    // The same limit as in the PolicyStandIn constructor, so an oversized value is reported
    // against its key here instead of as std::invalid_argument there.
    settings.reportedVbtSize = static_cast<uint32_t>(node["vbt_size"].Number(PolicyStandIn::kMaxReportedVbtSize));
  }
  if (node.Has("vbt")) {
    const Field vbt = node["vbt"];
    if (!vbt.IsScalar() || vbt.Text() != "missing") {
      vbt.Fail("the only value is \"missing\" (GetVbtData fails with EFI_NOT_FOUND)");
    }
    settings.vbtError = EFI_NOT_FOUND;
  }
  return settings;
}

// The text the image holds in its setting (a NUL-terminated string of at
// most seven characters): "1" selects simulation mode.
std::string ReadSimulationSetting(const Field& node) {
  const std::string text = node.Text();
  if (text.empty() || text.size() > kMaxSimulationSettingLength) {
    node.Fail("\"" + text + "\": the image's setting holds 1 to " + std::to_string(kMaxSimulationSettingLength) +
              " characters");
  }
  return text;
}

}  // namespace

Scenario ParseScenario(const YAML::Node& document, const std::string& path) {
  yaml::CheckDocument<ScenarioError>(document, path);
  const Field root(document, "scenario", path);
  // Sections parsed by the engine and monitor models are listed too, so that a
  // misspelt section name is an error instead of a silently default platform.
  root.ExpectMap({"description", "platform", "vbt", "policy", "engine", "monitors", "simulation_setting", "connect",
                  "actions",
                  // sim/scenario/ScenarioEvents.h
                  "events"});
  Scenario scenario;
  scenario.path = path;
  scenario.document = document;
  if (root.Has("description")) {
    scenario.description = root["description"].Text();
  }
  if (root.Has("platform")) {
    ReadPlatform(Field(document["platform"], "platform", path), scenario.platform);
  }
  if (root.Has("vbt")) {
    scenario.vbt = ReadVbt(Field(document["vbt"], "vbt", path));
  }
  // Set before the section is looked at, because an empty policy means "none": a scenario without
  // a policy section gets the default policy, and only `policy: none` clears it.
  scenario.policy = PolicySettings{};
  if (root.Has("policy")) {
    scenario.policy = ReadPolicy(Field(document["policy"], "policy", path));
  }
  if (root.Has("simulation_setting")) {
    scenario.simulationSetting =
        ReadSimulationSetting(Field(document["simulation_setting"], "simulation_setting", path));
  }
  // A missing key yields an undefined node on this const document, without adding the key;
  // ParseConnect and ParseActions turn that into an empty result.
  scenario.connect = ParseConnect(document["connect"], path);
  scenario.actions = ParseActions(document["actions"], path);
  return scenario;
}

Scenario LoadScenarioFile(const std::string& path) { return ParseScenario(yaml::LoadFile<ScenarioError>(path), path); }

std::string DefaultScenarioPath() {
  // The environment variable is read at run time and wins over the folder compiled in through the
  // macro of the same name.
  if (const char* folder = std::getenv("TAVIX_SCENARIO_DIR")) {
    return std::string(folder) + "/default-laptop.yaml";
  }
  return std::string(TAVIX_SCENARIO_DIR) + "/default-laptop.yaml";
}

}  // namespace sim
