// What a scenario asks for after the platform is built: the RemainingDevicePath
// Start is given (`connect:`) and the GOP calls made once Start has returned
// (`actions:`), in order. The keys are documented in docs/scenarios.md.
//
//   connect: {adr: 0x80011400}            # one _ADR, or [a, b] for a pair
//   connect: {child: "EDP1 + HDMI1"}      # the child of that name
//   actions:
//     - set-mode: 1
//     - blt-fill: {x: 0, y: 0, w: 640, h: 480, color: 0x0000FF}
//     - blt-image: {file: logo.png, x: 100, y: 100}
//     - blt-copy: {source_x: 0, source_y: 16, x: 0, y: 0, w: 640, h: 464}
//     - screenshot: after-logo
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "sim/scanout/Image.h"

namespace sim {

// GOP.SetMode(mode).
struct SetModeAction {
  uint32_t mode = 0;
};

// GOP.Blt(EfiBltVideoFill) of one colour, 0xRRGGBB.
struct BltFillAction {
  uint64_t x = 0, y = 0, width = 0, height = 0;
  uint32_t color = 0;
};

// GOP.Blt(EfiBltBufferToVideo) of a whole PNG picture, its top left corner at
// (x, y). The picture is read when the scenario is.
struct BltImageAction {
  std::string file;  // as the scenario names it
  std::shared_ptr<const scanout::Image> image;
  uint64_t x = 0, y = 0;
};

// GOP.Blt(EfiBltVideoToVideo): the rectangle at (sourceX, sourceY) copied to (x, y).
struct BltCopyAction {
  uint64_t sourceX = 0, sourceY = 0, x = 0, y = 0, width = 0, height = 0;
};

// The pictures of the scanning pipes now, named NAME (a plain file name).
struct ScreenshotAction {
  std::string name;
};

struct GopAction {
  std::variant<SetModeAction, BltFillAction, BltImageAction, BltCopyAction, ScreenshotAction> call;
  int line = 0;  // in the scenario file
};

// The action as the report shows it: "set-mode 1", "blt-fill x=0 y=0 w=640
// h=480 color=0x0000FF", ...
std::string DescribeAction(const GopAction& action);

// The child whose GOP Start is asked for: an ACPI _ADR device-path node with
// one _ADR per display, given as numbers or found by the child's name (which
// needs the displays of the VBT, so the tool resolves it).
struct ConnectTarget {
  std::vector<uint32_t> adr;  // one or two; empty when `child` names it
  std::string child;
  int line = 0;
};

// The `actions:` list (absent or null: none) and the `connect:` mapping
// (absent: Start gets no RemainingDevicePath) of the scenario file `source`.
// Errors are ScenarioError with the file, the line and the key.
std::vector<GopAction> ParseActions(const YAML::Node& actions, const std::string& source);
std::optional<ConnectTarget> ParseConnect(const YAML::Node& connect, const std::string& source);

// The RemainingDevicePath of a target given by _ADR values: the ACPI _ADR node
// and the end node.
std::vector<uint8_t> AdrDevicePath(const std::vector<uint32_t>& adr);

}  // namespace sim
