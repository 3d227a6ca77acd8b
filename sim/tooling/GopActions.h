// A scenario's `actions:` run after Start, in order, through the Graphics
// Output Protocol of the child that carries it, as a boot manager or a
// console would call it. Whatever an action asks for (a mode past the last,
// a rectangle off the screen, coordinates that wrap), the GOP answers with
// its status and the run goes on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/scenario/ScenarioActions.h"
#include "sim/tooling/SimPlatform.h"
#include "uefi/Protocol/GraphicsOutput.h"

namespace sim {

struct ActionResult {
  std::string action;  // DescribeAction
  int line = 0;
  // The GOP's status ("Success", "Invalid Parameter", ...); for a screenshot
  // "Success" or why nothing was written; "not run: ..." when no child
  // carries a GOP.
  std::string status;
  // set-mode: the GOP's mode afterwards; screenshot: the files written.
  nlohmann::json detail = nlohmann::json::object();
};

// screenshotDir: where `screenshot: NAME` writes NAME/pipe-<X>.png; none
// writes nothing (the result says so).
std::vector<ActionResult> RunGopActions(SimPlatform& platform, const std::vector<GopAction>& actions,
                                        const std::optional<std::filesystem::path>& screenshotDir);

// The GOP of the child that carries it (found on its handle under the GUID
// the driver installed it with), or null.
EFI_GRAPHICS_OUTPUT_PROTOCOL* ActiveGop(SimPlatform& platform);

// The results as the run report's "actions".
nlohmann::json ActionResultsJson(const std::vector<ActionResult>& results);

}  // namespace sim
