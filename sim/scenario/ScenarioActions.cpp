/*
 * Reads the connect and actions sections of a scenario into typed values, and renders those values
 * as a device path or as text. ParseActions sends each list item through ReadAction, which picks
 * the reader for its single key and stores the result in the variant GopAction::call;
 * DescribeAction later visits that variant. ParseConnect yields either a child name or one or two
 * _ADR values, the form AdrDevicePath encodes. Pictures are loaded during parsing, so a bad file
 * stops the scenario from loading.
 */
#include "sim/scenario/ScenarioActions.h"

#include <cstdio>
#include <filesystem>

#include "sim/common/InputFile.h"
#include "sim/scenario/Scenario.h"
#include "sim/yaml/YamlRead.h"
#include "uefi/Protocol/DevicePath.h"

namespace sim {
namespace {

using Field = yaml::Field<ScenarioError>;

// A PNG file larger than this is no picture for a screen (a 16384 x 16384
// picture of noise compresses to about 1 GiB; a screen's far less).
constexpr uint64_t kMaxPngFileBytes = 256u << 20;
constexpr size_t kMaxScreenshotName = 64;
constexpr uint64_t kMaxCoordinate = UINT64_MAX;

// Takes the full 64-bit range, so a rectangle lying outside the screen is not refused here.
uint64_t Coordinate(const Field& map, const char* key) { return map[key].Number(kMaxCoordinate); }

SetModeAction ReadSetMode(const Field& node) { return {static_cast<uint32_t>(node.Number(UINT32_MAX))}; }

BltFillAction ReadBltFill(const Field& node) {
  node.ExpectMap({"x", "y", "w", "h", "color"});
  BltFillAction fill;
  fill.x = Coordinate(node, "x");
  fill.y = Coordinate(node, "y");
  fill.width = Coordinate(node, "w");
  fill.height = Coordinate(node, "h");
  // At most 24 bits, which matches the six hex digits Color prints.
  fill.color = static_cast<uint32_t>(node["color"].Number(0xFFFFFF));
  return fill;
}

// Never returns null: an unreadable file or a failed decode ends in Fail. DescribeAction relies on
// this when it reads the picture's size. Copies of the action share the one decoded picture.
std::shared_ptr<const scanout::Image> ReadPicture(const Field& node, const std::string& path) {
  std::vector<uint8_t> bytes;
  if (const std::string problem = ReadInputFile(path, kMaxPngFileBytes, "a PNG picture", bytes); !problem.empty()) {
    node.Fail(problem);
  }
  try {
    return std::make_shared<const scanout::Image>(scanout::DecodePng(bytes));
  } catch (const scanout::PngError& error) {
    node.Fail(path + ": " + error.what());
  }
}

BltImageAction ReadBltImage(const Field& node) {
  node.ExpectMap({"file", "x", "y"});
  BltImageAction image;
  image.file = node["file"].Text();
  // The path is resolved against the scenario's folder, while image.file keeps the text as written
  // for DescribeAction.
  const std::filesystem::path path = std::filesystem::path(node.Source()).parent_path() / image.file;
  image.image = ReadPicture(node["file"], path.string());
  image.x = Coordinate(node, "x");
  image.y = Coordinate(node, "y");
  return image;
}

BltCopyAction ReadBltCopy(const Field& node) {
  node.ExpectMap({"source_x", "source_y", "x", "y", "w", "h"});
  BltCopyAction copy;
  copy.sourceX = Coordinate(node, "source_x");
  copy.sourceY = Coordinate(node, "source_y");
  copy.x = Coordinate(node, "x");
  copy.y = Coordinate(node, "y");
  copy.width = Coordinate(node, "w");
  copy.height = Coordinate(node, "h");
  return copy;
}

// The name becomes part of a file name inside the screenshot folder: a plain
// name, so that a scenario can write nowhere else.
ScreenshotAction ReadScreenshot(const Field& node) {
  const std::string name = node.Text();
  // No path separator is among the allowed characters, and the ban on a leading dot rules out "."
  // and "..". A name such as "a..b" passes, since it cannot leave the folder.
  const bool plain =
      !name.empty() && name.size() <= kMaxScreenshotName && name[0] != '.' &&
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") == std::string::npos;
  if (!plain) {
    node.Fail("\"" + name + "\" is not a plain name (letters, digits, '.', '_', '-', not starting with '.', at most " +
              std::to_string(kMaxScreenshotName) + " characters)");
  }
  return {name};
}

GopAction ReadAction(const Field& item) {
  // An item is a map with exactly one key, such as `set-mode: 2`. The size check also guarantees
  // that front() below has an entry to return.
  if (!item.IsMap() || item.Node().size() != 1) {
    item.Fail("expected one action: set-mode, blt-fill, blt-image, blt-copy or screenshot");
  }
  item.ExpectMap({"set-mode", "blt-fill", "blt-image", "blt-copy", "screenshot"});
  const auto [name, value] = item.Entries().front();
  GopAction action;
  action.line = yaml::LineOf(item.Node());
  if (name == "set-mode") {
    action.call = ReadSetMode(value);
  } else if (name == "blt-fill") {
    action.call = ReadBltFill(value);
  } else if (name == "blt-image") {
    action.call = ReadBltImage(value);
  } else if (name == "blt-copy") {
    action.call = ReadBltCopy(value);
  } else {
    // ExpectMap has already refused unknown names, so only screenshot is left. An action added to
    // that list needs its own branch before this one.
    action.call = ReadScreenshot(value);
  }
  return action;
}

// Pads to six digits: 255 becomes 0x0000FF. Even a full 32-bit value takes 11 bytes with its
// terminator, so the buffer is large enough.
std::string Color(uint32_t color) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", color);
  return text;
}

}  // namespace

// Keeps the order of the list; an absent section gives no actions.
std::vector<GopAction> ParseActions(const YAML::Node& actions, const std::string& source) {
  const Field list(actions, "actions", source);
  std::vector<GopAction> parsed;
  if (!list.IsGiven()) {
    return parsed;
  }
  for (const Field& item : list.Sequence()) {
    parsed.push_back(ReadAction(item));
  }
  return parsed;
}

std::optional<ConnectTarget> ParseConnect(const YAML::Node& connect, const std::string& source) {
  const Field node(connect, "connect", source);
  if (!node.IsGiven()) {
    return std::nullopt;
  }
  node.ExpectMap({"adr", "child"});
  // The two results are equal when both keys are given or neither is, so this one test refuses
  // both cases.
  if (node.Has("adr") == node.Has("child")) {
    node.Fail("give either adr (one _ADR or a list of two) or child (the child's name)");
  }
  ConnectTarget target;
  target.line = yaml::LineOf(connect);
  if (node.Has("child")) {
    target.child = node["child"].Text();
    return target;
  }
  const Field adr = node["adr"];
  // A lone number is shorthand for a list of one.
  if (adr.IsScalar()) {
    target.adr.push_back(static_cast<uint32_t>(adr.Number(UINT32_MAX)));
    return target;
  }
  const std::vector<Field> values = adr.Sequence();
  if (values.empty() || values.size() > 2) {
    adr.Fail("a child has one or two displays: give one or two _ADR values");
  }
  for (const Field& value : values) {
    target.adr.push_back(static_cast<uint32_t>(value.Number(UINT32_MAX)));
  }
  return target;
}

// Encodes the values as one ACPI _ADR node followed by the end node. With two values the node is 4
// + 2 * 4 = 12 bytes long and the whole path 16. The length field is two bytes, low byte first,
// and the high one is fixed at 0, so the node must stay below 256 bytes, which allows 62 values;
// ParseConnect gives at most two.
std::vector<uint8_t> AdrDevicePath(const std::vector<uint32_t>& adr) {
  const size_t nodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + 4 * adr.size();
  std::vector<uint8_t> path = {ACPI_DEVICE_PATH, ACPI_ADR_DP, static_cast<uint8_t>(nodeLength), 0};
  for (uint32_t value : adr) {
    // Low byte first, as device paths require: 0x12345678 is stored as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) {
      path.push_back(static_cast<uint8_t>(value >> shift));
    }
  }
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL), 0});
  return path;
}

// std::visit needs an overload for every alternative of the variant, so a new action type must get
// one here as well as a reader and a branch in ReadAction.
std::string DescribeAction(const GopAction& action) {
  struct Text {
    std::string operator()(const SetModeAction& a) const { return "set-mode " + std::to_string(a.mode); }
    std::string operator()(const BltFillAction& a) const {
      return "blt-fill x=" + std::to_string(a.x) + " y=" + std::to_string(a.y) + " w=" + std::to_string(a.width) +
             " h=" + std::to_string(a.height) + " color=" + Color(a.color);
    }
    std::string operator()(const BltImageAction& a) const {
      return "blt-image " + a.file + " (" + std::to_string(a.image->width) + "x" + std::to_string(a.image->height) +
             ") x=" + std::to_string(a.x) + " y=" + std::to_string(a.y);
    }
    std::string operator()(const BltCopyAction& a) const {
      return "blt-copy source_x=" + std::to_string(a.sourceX) + " source_y=" + std::to_string(a.sourceY) +
             " x=" + std::to_string(a.x) + " y=" + std::to_string(a.y) + " w=" + std::to_string(a.width) +
             " h=" + std::to_string(a.height);
    }
    std::string operator()(const ScreenshotAction& a) const { return "screenshot " + a.name; }
  };
  return std::visit(Text{}, action.call);
}

}  // namespace sim
