#include "sim/scenario/Scenario.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "sim/vbt/VbtBuilder.h"
#include "sim/vbt/VbtYaml.h"
#include "sim/yaml/YamlRead.h"

namespace sim {
namespace {

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  [[noreturn]] void Fail(const YAML::Node& node, const std::string& key, const std::string& problem) const {
    std::string where = path_;
    if (node.IsDefined() && node.Mark().line >= 0) {
      where += ":" + std::to_string(node.Mark().line + 1);
    }
    throw ScenarioError(where + ": " + key + ": " + problem);
  }

  void ExpectKeys(const YAML::Node& node, const std::string& key, std::initializer_list<const char*> allowed) const {
    if (!node.IsMap()) {
      Fail(node, key, "expected a mapping");
    }
    if (const auto unknown = yaml::FirstUnknownKey(node, allowed)) {
      Fail(*unknown, key + "." + unknown->as<std::string>(), "unknown key");
    }
  }

  uint64_t Number(const YAML::Node& node, const std::string& key, uint64_t max) const {
    if (!node.IsScalar()) {
      Fail(node, key, "expected a number");
    }
    uint64_t value = 0;
    const std::string problem = yaml::NumberProblem(node.Scalar(), max, value);
    if (!problem.empty()) {
      Fail(node, key, problem);
    }
    return value;
  }

  template <typename T>
  void Read(const YAML::Node& map, const char* name, const std::string& key, T& out) const {
    if (map[name]) {
      out = static_cast<T>(Number(map[name], key + "." + name, std::numeric_limits<T>::max()));
    }
  }

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void ReadPlatform(const Reader& r, const YAML::Node& node, PlatformConfig& config) {
  r.ExpectKeys(node, "platform", {"gfx", "pch"});
  if (const YAML::Node gfx = node["gfx"]) {
    r.ExpectKeys(gfx, "platform.gfx", {"vendor_id", "device_id", "revision", "subsystem_vendor_id", "subsystem_id"});
    r.Read(gfx, "vendor_id", "platform.gfx", config.gfxVendorId);
    r.Read(gfx, "device_id", "platform.gfx", config.gfxDeviceId);
    r.Read(gfx, "revision", "platform.gfx", config.gfxRevision);
    r.Read(gfx, "subsystem_vendor_id", "platform.gfx", config.gfxSubsystemVendorId);
    r.Read(gfx, "subsystem_id", "platform.gfx", config.gfxSubsystemId);
  }
  if (const YAML::Node pch = node["pch"]) {
    r.ExpectKeys(pch, "platform.pch", {"vendor_id", "device_id", "revision"});
    r.Read(pch, "vendor_id", "platform.pch", config.pchVendorId);
    r.Read(pch, "device_id", "platform.pch", config.pchDeviceId);
    r.Read(pch, "revision", "platform.pch", config.pchRevision);
  }
}

std::vector<uint8_t> ReadFileBytes(const Reader& r, const YAML::Node& node, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    r.Fail(node, "vbt", "cannot read " + file);
  }
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file (a description, built on the fly, or VBT bytes), relative to the
// scenario, or an inline description.
std::vector<uint8_t> ReadVbt(const Reader& r, const YAML::Node& node) {
  try {
    if (node.IsScalar()) {
      const std::filesystem::path file =
          std::filesystem::path(r.Path()).parent_path() / std::filesystem::path(node.Scalar());
      const std::string extension = file.extension().string();
      if (extension == ".yaml" || extension == ".yml") {
        return vbt::BuildVbt(vbt::LoadVbtDescriptionFile(file.string()));
      }
      return ReadFileBytes(r, node, file.string());
    }
    return vbt::BuildVbt(vbt::ParseVbtDescription(node, r.Path()));
  } catch (const vbt::VbtError& error) {
    throw ScenarioError(r.Path() + ": vbt: " + error.what());
  }
}

std::optional<uint32_t> ReadStatus(const Reader& r, const YAML::Node& node, const std::string& key, const char* one,
                                   const char* zero) {
  if (!node.IsScalar()) {
    r.Fail(node, key, "expected a value");
  }
  const std::string text = node.Scalar();
  if (text == one)
    return 1;
  if (text == zero)
    return 0;
  if (text == "unsupported")
    return std::nullopt;
  return static_cast<uint32_t>(r.Number(node, key, 0xFFFFFFFF));
}

EFI_GUID ReadGuid(const Reader& r, const YAML::Node& node, const std::string& key) {
  const std::string text = node.IsScalar() ? node.Scalar() : "";
  // xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
  const bool shaped = text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
  std::string digits;
  for (char c : text) {
    if (c != '-')
      digits.push_back(c);
  }
  if (!shaped || digits.size() != 32 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    r.Fail(node, key, "expected a GUID such as 12345678-9ABC-DEF0-0123-456789ABCDEF");
  }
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

std::optional<PolicySettings> ReadPolicy(const Reader& r, const YAML::Node& node) {
  if (node.IsScalar() && node.Scalar() == "none") {
    return std::nullopt;
  }
  r.ExpectKeys(node, "policy", {"revision", "lid", "dock", "override_guid", "vbt_size", "vbt"});
  PolicySettings settings;
  r.Read(node, "revision", "policy", settings.revision);
  if (node["lid"])
    settings.lidStatus = ReadStatus(r, node["lid"], "policy.lid", "open", "closed");
  if (node["dock"])
    settings.dockStatus = ReadStatus(r, node["dock"], "policy.dock", "docked", "undocked");
  if (node["override_guid"])
    settings.overrideGuid = ReadGuid(r, node["override_guid"], "policy.override_guid");
  if (node["vbt_size"]) {
    settings.reportedVbtSize = static_cast<uint32_t>(r.Number(node["vbt_size"], "policy.vbt_size", 0xFFFFFFFF));
  }
  if (const YAML::Node vbt = node["vbt"]) {
    if (!vbt.IsScalar() || vbt.Scalar() != "missing") {
      r.Fail(vbt, "policy.vbt", "the only value is \"missing\" (GetVbtData fails with EFI_NOT_FOUND)");
    }
    settings.vbtError = EFI_NOT_FOUND;
  }
  return settings;
}

}  // namespace

Scenario ParseScenario(const YAML::Node& document, const std::string& path) {
  const Reader r(path);
  if (!document.IsMap()) {
    r.Fail(document, "scenario", "expected a mapping");
  }
  // Sections parsed by the engine and monitor models are listed too, so that a
  // misspelt section name is an error instead of a silently default platform.
  r.ExpectKeys(document, "scenario", {"description", "platform", "vbt", "policy", "engine", "monitors"});
  Scenario scenario;
  scenario.path = path;
  scenario.document = document;
  if (const YAML::Node description = document["description"]) {
    scenario.description = description.as<std::string>();
  }
  if (const YAML::Node platform = document["platform"]) {
    ReadPlatform(r, platform, scenario.platform);
  }
  if (const YAML::Node vbt = document["vbt"]) {
    scenario.vbt = ReadVbt(r, vbt);
  }
  scenario.policy = PolicySettings{};
  if (const YAML::Node policy = document["policy"]) {
    scenario.policy = ReadPolicy(r, policy);
  }
  return scenario;
}

Scenario LoadScenarioFile(const std::string& path) { return ParseScenario(yaml::LoadFile<ScenarioError>(path), path); }

std::string DefaultScenarioPath() {
  if (const char* folder = std::getenv("TAVIX_SCENARIO_DIR")) {
    return std::string(folder) + "/default-laptop.yaml";
  }
  return std::string(TAVIX_SCENARIO_DIR) + "/default-laptop.yaml";
}

}  // namespace sim
