// Scenario files: platform identity, the VBT by path or inline, the policy,
// and clear errors; the shipped default scenario and the documented examples
// load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "sim/firmware/Firmware.h"
#include "sim/scenario/PolicyStandIn.h"
#include "sim/scenario/Scenario.h"
#include "sim/tooling/SimPlatform.h"
#include "sim/tooling/VbtDecoder.h"
#include "sim/vbt/VbtBuilder.h"
#include "sim/vbt/VbtYaml.h"
#include "unit/vbt/DriverVbtBench.h"

namespace {

using nlohmann::json;

// Stream buffer iterators keep whitespace and line ends as they are. A file that cannot be opened
// yields an empty string, not an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first ```yaml block of a document.
std::string FirstYamlBlock(const std::string& markdown) {
  // The opening fence is 8 characters long: three backticks, the word yaml and the newline. The
  // block's text therefore starts at start + 8, and the same 8 is taken off its length. The
  // document must contain such a fence, since the search result is used unchecked.
  const size_t start = markdown.find("```yaml\n");
  const size_t end = markdown.find("```", start + 8);
  return markdown.substr(start + 8, end - start - 8);
}

// Returns the refusal's message, or an empty string when the scenario is accepted, so a search for
// an expected fragment fails in that case too. The path does not have to exist: it appears in
// messages and is the base for relative VBT paths. Exceptions of other types pass through to the
// calling test.
std::string ErrorOf(const std::string& yaml, const std::string& path = "/tmp/scenario.yaml") {
  try {
    sim::ParseScenario(YAML::Load(yaml), path);
  } catch (const sim::ScenarioError& error) {
    return error.what();
  }
  return "";
}

TEST(Scenario, DefaultLaptopHasTheDocumentedDisplays) {
  const sim::Scenario s = sim::LoadScenarioFile(sim::DefaultScenarioPath());
  EXPECT_EQ(s.platform.gfxDeviceId, 0x7A00);
  EXPECT_EQ(s.platform.pchDeviceId, 0x7B40);
  ASSERT_TRUE(s.policy.has_value());
  EXPECT_EQ(s.policy->revision, 3u);
  // Comparing with an optional fails both on a wrong number and on an absent value, without a
  // separate check.
  EXPECT_EQ(s.policy->lidStatus, std::optional<uint32_t>(1));
  EXPECT_EQ(s.policy->dockStatus, std::optional<uint32_t>(1));  // undocked
  // The VBT is checked through the decoder's report and not byte by byte, so the scenario may
  // change its layout as long as the same displays come out.
  const json report = sim::vbt::DecodeVbt(s.vbt);
  EXPECT_TRUE(report["problems"].empty());
  const json& displays = report["displays"];
  ASSERT_EQ(displays.size(), 4u);  // eDP; HDMI and DVI of the HDMI connector; DP
  // In the order given above, DisplayType 1 is eDP, 2 is HDMI and 3 is DP. Entry 2, the DVI half
  // of the HDMI connector, is covered only by the count.
  EXPECT_EQ(displays[0]["DisplayType"], 1);
  EXPECT_EQ(displays[0]["DdiType"], 0);
  EXPECT_EQ(displays[1]["DisplayType"], 2);
  EXPECT_EQ(displays[1]["DdiType"], 1);
  EXPECT_EQ(displays[3]["DisplayType"], 3);
  EXPECT_EQ(displays[3]["DdiType"], 2);
  EXPECT_EQ(displays[3]["PrivateData"]["TypeCPort"], 1);
  EXPECT_EQ(report["displayPairs"]["count"], 4);
  EXPECT_TRUE(s.document["vbt"].IsMap()) << "the whole document is kept";
}

TEST(Scenario, VbtByRelativePathAsDescriptionOrBytes) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavix-scenario-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "boards");
  const std::string fixture = std::string(TAVIX_SOURCE_DIR) + "/tests/fixtures/vbt/dp-hdmi-dvi-port9.yaml";
  std::filesystem::copy_file(fixture, dir / "boards" / "board.yaml", std::filesystem::copy_options::overwrite_existing);
  // Built straight from the fixture, as the common expectation: the description and the binary
  // file must both lead to these bytes.
  const std::vector<uint8_t> bytes = sim::vbt::BuildVbt(sim::vbt::LoadVbtDescriptionFile(fixture));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(dir / "boards" / "board.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // This file is never written. Only its directory matters, as the base for the boards/ paths.
  const std::string scenario = (dir / "scenario.yaml").string();
  EXPECT_EQ(sim::ParseScenario(YAML::Load("vbt: boards/board.yaml"), scenario).vbt, bytes);
  EXPECT_EQ(sim::ParseScenario(YAML::Load("vbt: boards/board.bin"), scenario).vbt, bytes);
  EXPECT_NE(ErrorOf("vbt: boards/missing.bin", scenario).find("cannot read"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// The driver reads as many bytes as the platform reports: every one of them
// is there (zeros past the VBT's own), under the address sanitizer too.
TEST(Scenario, PolicyStandInBacksEverySizeItReports) {
  sim::Firmware firmware;
  const std::vector<uint8_t> vbt = {'$', 'V', 'B', 'T', 0xAB, 0xCD};
  // One size above and one below the six bytes of the VBT, to cover both padding and truncation.
  for (uint32_t reported : {4096u, 3u}) {
    SCOPED_TRACE(reported);
    sim::PolicySettings settings;
    settings.reportedVbtSize = reported;
    sim::PolicyStandIn standIn(settings, vbt);
    ASSERT_EQ(standIn.Install(firmware.BootServices()), EFI_SUCCESS);
    EFI_PHYSICAL_ADDRESS address = 0;
    UINT32 size = 0;
    ASSERT_EQ(standIn.Protocol()->GetVbtData(&address, &size), EFI_SUCCESS);
    EXPECT_EQ(size, reported);
    EXPECT_EQ(standIn.VbtByteCount(), reported);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(address);
    // Copying size bytes touches each reported byte, so a buffer shorter than the report would be
    // caught here.
    const std::vector<uint8_t> seen(bytes, bytes + size);
    // For 4096 this takes all 6 bytes and the resize adds 4090 zeros; for 3 it takes the first
    // three and the resize changes nothing.
    std::vector<uint8_t> expected(vbt.begin(), vbt.begin() + std::min<size_t>(reported, vbt.size()));
    expected.resize(reported, 0);
    EXPECT_EQ(seen, expected);
  }
  sim::PolicySettings tooLarge;
  // One past the limit. The constructor itself must throw, before anything is installed.
  tooLarge.reportedVbtSize = sim::PolicyStandIn::kMaxReportedVbtSize + 1;
  EXPECT_THROW(sim::PolicyStandIn(tooLarge, vbt), std::invalid_argument);
}

TEST(Scenario, PolicySettings) {
  // The word none leaves the policy empty, which differs from a policy with default settings.
  const sim::Scenario none = sim::ParseScenario(YAML::Load("policy: none"), "s.yaml");
  EXPECT_FALSE(none.policy.has_value());
  const sim::Scenario s = sim::ParseScenario(
      YAML::Load(
          "policy: {revision: 1, lid: unsupported, dock: 7, override_guid: 00000000-9ABC-DEF0-0123-456789ABCDEF, "
          "vbt_size: 100, vbt: missing}"),
      "s.yaml");
  ASSERT_TRUE(s.policy.has_value());
  EXPECT_EQ(s.policy->revision, 1u);
  // The word unsupported is stored as an absent value, while a plain number such as dock 7 is kept
  // as given.
  EXPECT_FALSE(s.policy->lidStatus.has_value());
  EXPECT_EQ(s.policy->dockStatus, std::optional<uint32_t>(7));
  // The first three GUID groups are read as numbers. Data4 holds the last eight bytes in written
  // order, so its final element is the closing EF.
  EXPECT_EQ(s.policy->overrideGuid.Data1, 0u);
  EXPECT_EQ(s.policy->overrideGuid.Data2, 0x9ABC);
  EXPECT_EQ(s.policy->overrideGuid.Data4[7], 0xEF);
  EXPECT_EQ(s.policy->reportedVbtSize, std::optional<uint32_t>(100));
  EXPECT_EQ(s.policy->vbtError, std::optional<EFI_STATUS>(EFI_NOT_FOUND));
}

TEST(Scenario, BadEntriesNameFileKeyAndLine) {
  struct Case {
    const char* yaml;
    const char* expected;
  };
  const Case cases[] = {
      {"platform:\n  gfx: {device: 1}", "/tmp/scenario.yaml:2: platform.gfx.device: unknown key"},
      {"platform: {pch: {revision: 256}}", "platform.pch.revision: 256 is above the largest value 255"},
      {"policy: {lid: ajar}", "policy.lid: \"ajar\" is not a number"},
      {"policy: {override_guid: 1234}", "policy.override_guid: expected a GUID"},
      {"policy: {vbt: gone}", "policy.vbt: the only value is \"missing\""},
      {"vbt: {child_devices: [{slot: efp9}]}", "/tmp/scenario.yaml:1: vbt.child_devices[0].slot"},
      {"policy: {vbt_size: 99999999}", "/tmp/scenario.yaml:1: policy.vbt_size: 99999999 is above the largest value"},
      {"policy: {revision: +3}", "policy.revision: \"+3\" is not a number"},
      {"description: {a: 1}", "/tmp/scenario.yaml:1: scenario.description: expected a single value"},
      {"platform: [1]", "/tmp/scenario.yaml:1: platform: expected a mapping"},
      {"platform: {gfx: 3}", "platform.gfx: expected a mapping"},
      {"policy: [none]", "policy: expected a mapping"},
      {"policy: {lid: [open]}", "policy.lid: expected a single value"},
      {"policy: none\npolicy: none", "/tmp/scenario.yaml:2: policy: given twice (first at line 1)"},
      {"vbt: /dev/zero", "/tmp/scenario.yaml:1: vbt: /dev/zero: not a regular file (a character device)"},
      {"vbt: /tmp", "vbt: /tmp: not a regular file (a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const std::string error = ErrorOf(c.yaml);
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  // A list at the top has no key to name, so only the wording is checked.
  EXPECT_NE(ErrorOf("- a list").find("expected a mapping"), std::string::npos);
  EXPECT_THROW(sim::LoadScenarioFile("/nonexistent/scenario.yaml"), sim::ScenarioError);
}

// Both file loaders report a missing file and a YAML syntax error with the
// path, the latter with its line, in their own error type.
TEST(Scenario, UnreadableFilesNameTheirPathAndLine) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavix-yaml-load-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string broken = (dir / "broken.yaml").string();
  std::ofstream(broken) << "description: fine\nplatform: [1, 2\n";
  const std::string missing = (dir / "missing.yaml").string();
  // Each helper catches only its own loader's error type. A loader that let another type out would
  // end the test with an uncaught exception.
  auto scenarioError = [](const std::string& path) -> std::string {
    try {
      sim::LoadScenarioFile(path);
    } catch (const sim::ScenarioError& error) {
      return error.what();
    }
    return "";
  };
  auto vbtError = [](const std::string& path) -> std::string {
    try {
      sim::vbt::LoadVbtDescriptionFile(path);
    } catch (const sim::vbt::VbtError& error) {
      return error.what();
    }
    return "";
  };
  EXPECT_EQ(scenarioError(missing), missing + ": cannot read the file (No such file or directory)");
  EXPECT_EQ(vbtError(missing), missing + ": cannot read the file (No such file or directory)");
  // Only the start is compared, because the rest of the message is not fixed by this test.
  EXPECT_EQ(scenarioError(broken).rfind(broken + ":3: not valid YAML", 0), 0u) << scenarioError(broken);
  EXPECT_EQ(vbtError(broken).rfind(broken + ":3: not valid YAML", 0), 0u) << vbtError(broken);
  // Only one document, from a regular file.
  const std::string twoDocuments = (dir / "two.yaml").string();
  std::ofstream(twoDocuments) << "description: one\n---\ndescription: two\n";
  EXPECT_EQ(scenarioError(twoDocuments), twoDocuments + ":3: a second YAML document starts here; a file holds one");
  EXPECT_EQ(vbtError(dir.string()), dir.string() + ": not a regular file (a directory)");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
  // loader has to look at the file type first, or this test would hang.
  const std::string fifo = (dir / "fifo.yaml").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(scenarioError(fifo), fifo + ": not a regular file (a FIFO)");
  EXPECT_EQ(scenarioError("/dev/zero"), "/dev/zero: not a regular file (a character device)");
  std::filesystem::remove_all(dir);
}

TEST(Scenario, DocumentedExamplesLoad) {
  // The scenario keys example (its VBT path points nowhere: drop it).
  YAML::Node scenario = YAML::Load(FirstYamlBlock(ReadText(std::string(TAVIX_SOURCE_DIR) + "/docs/scenarios.md")));
  // Parsing must therefore also accept a scenario with no VBT entry.
  scenario.remove("vbt");
  EXPECT_NO_THROW(sim::ParseScenario(scenario, "docs/scenarios.md"));
  // The commented VBT description builds and decodes without problems.
  const YAML::Node description =
      YAML::Load(FirstYamlBlock(ReadText(std::string(TAVIX_SOURCE_DIR) + "/docs/vbt-description.md")));
  const std::vector<uint8_t> bytes = sim::vbt::BuildVbt(sim::vbt::ParseVbtDescription(description, "doc"));
  const json report = sim::vbt::DecodeVbt(bytes);
  EXPECT_TRUE(report["problems"].empty());
  // Tied to the example in the document: adding or removing a display there changes this count.
  EXPECT_EQ(report["displays"].size(), 4u);
}

}  // namespace

namespace campaign {

// Every place of a document, as the steps from its root.
struct Step {
  // An empty key marks a sequence step, so the walked documents must not use an empty map key.
  std::string key;  // map key, or "" for a sequence index
  size_t index = 0;
};
using Place = std::vector<Step>;

// Walks depth first and records containers as well as leaves: {a: [5]} gives the places a and
// a[0]. The root is not recorded, so each place has at least one step. The place argument is a
// shared working path; each push is matched by a pop, and it returns to the caller unchanged.
void CollectPlaces(const YAML::Node& node, Place& place, std::vector<Place>& places) {
  if (node.IsMap()) {
    for (const auto& entry : node) {
      place.push_back({entry.first.Scalar()});
      // Stores a copy, since the recursion below goes on changing the working path.
      places.push_back(place);
      CollectPlaces(entry.second, place, places);
      place.pop_back();
    }
  } else if (node.IsSequence()) {
    for (size_t i = 0; i < node.size(); i++) {
      place.push_back({"", i});
      places.push_back(place);
      CollectPlaces(node[i], place, places);
      place.pop_back();
    }
  }
}

// Returns a changed copy of the document. The place must not be empty, because its last step is
// where the value is written.
YAML::Node Replaced(const YAML::Node& document, const Place& place, const YAML::Node& value) {
  // YAML nodes are handles to shared data. Without the clone, the assignment below would alter the
  // caller's document and spoil the later cases.
  YAML::Node copy = YAML::Clone(document);
  YAML::Node node = copy;
  for (size_t i = 0; i + 1 < place.size(); i++) {
    // Using reset moves the handle to the child. A plain assignment would overwrite the current
    // node's content instead. The loop stops one step early: for a[0] it moves to a, and index 0
    // is then assigned below.
    node.reset(place[i].key.empty() ? node[place[i].index] : node[place[i].key]);
  }
  if (place.back().key.empty()) {
    node[place.back().index] = value;
  } else {
    node[place.back().key] = value;
  }
  // The handle named node now points inside the tree, so the root handle is returned.
  return copy;
}

}  // namespace campaign

// Each value of the shipped scenario (its VBT description and monitors
// included) replaced in turn by a value of another kind or a malformed
// number: the platform is built, or refused with a message that names the
// file (and, outside the engine section, the line) in the tool's own words;
// nothing else escapes.
TEST(Scenario, EveryValueOfTheWrongKindIsRefusedByName) {
  const YAML::Node document = YAML::LoadFile(sim::DefaultScenarioPath());
  std::vector<campaign::Place> places;
  campaign::Place root;
  campaign::CollectPlaces(document, root, places);
  // In turn a plain word, a number with a space and a sign, a nested list, a mapping with an
  // unknown key, and null.
  const YAML::Node replacements[] = {YAML::Load("x"), YAML::Load("' -5'"), YAML::Load("[1, [2]]"),
                                     YAML::Load("{zz: 1}"), YAML::Node(YAML::NodeType::Null)};
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavix-scenario-campaign-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "mutated.yaml").string();
  size_t refused = 0;
  for (const campaign::Place& place : places) {
    for (const YAML::Node& replacement : replacements) {
      // Each variant is written out as text and loaded from a real file, so the line numbers in
      // messages come from the normal loading path.
      YAML::Emitter out;
      out << campaign::Replaced(document, place, replacement);
      std::ofstream(file) << out.c_str();
      try {
        // Building the platform without an exception is a pass as well: a plain word, for
        // instance, is a valid description.
        sim::SimPlatform platform({.scenarioFile = file});
      } catch (const sim::ScenarioError& error) {
        const std::string message = error.what();
        SCOPED_TRACE(out.c_str());
        EXPECT_EQ(message.rfind(file + ":", 0), 0u) << message;
        const bool engine = !place.empty() && place[0].key == "engine";
        if (!engine) {
          // The file name and its colon are followed by the line number, so the next character
          // must be a digit. The size is tested first to keep the index in range.
          EXPECT_TRUE(message.size() > file.size() + 1 && std::isdigit(message[file.size() + 1])) << message;
        }
        // Wording typical of the YAML library; finding it would mean that a library message
        // reached the user.
        for (const char* library : {"bad conversion", "invalid node", "operator[]", "yaml-cpp"}) {
          EXPECT_EQ(message.find(library), std::string::npos) << message;
        }
        refused++;
      } catch (const std::exception& error) {
        // Records the failure and goes on, so one run reports all variants that end this way.
        ADD_FAILURE() << "not a scenario error: " << error.what() << "\n" << out.c_str();
      }
    }
  }
  // Keeps the test from passing when hardly anything is refused. With five replacements for each
  // place, 100 places make 500 attempts, of which at least 101 must be refused. An empty list of
  // places fails too.
  EXPECT_GT(refused, places.size());
  std::filesystem::remove_all(dir);
}
