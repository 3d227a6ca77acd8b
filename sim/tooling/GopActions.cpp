/*
 * Runs a scenario's GOP actions in order against the driver's active graphics output and records
 * one result for each. RunGopActions finds the current GOP, then Runner turns the action into a
 * protocol call and stores the returned status as text. Screenshots take a separate path that
 * reads the simulated machine's pipes and needs no GOP. A failed call or a missing GOP becomes a
 * status, and the remaining actions still run.
 */
#include "sim/tooling/GopActions.h"

#include "base/PrintLib.h"
#include "sim/common/Hex.h"
#include "sim/scanout/Report.h"
#include "sim/tooling/DriverState.h"

namespace sim {
namespace {

std::string StatusText(EFI_STATUS status) {
  // A status without a known name is shown as its hex value.
  const char* name = StatusName(status);
  return name != nullptr ? name : Hex(status);
}

EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(uint32_t rgb) {
  // The pixel's fields run blue, green, red, reserved, so the low byte goes first: 0x112233
  // becomes 33, 22, 11, 0.
  return {static_cast<UINT8>(rgb), static_cast<UINT8>(rgb >> 8), static_cast<UINT8>(rgb >> 16), 0};
}

nlohmann::json ModeJson(const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  if (gop->Mode == nullptr || gop->Mode->Info == nullptr) {
    return nullptr;
  }
  return {{"Mode", gop->Mode->Mode},
          {"HorizontalResolution", gop->Mode->Info->HorizontalResolution},
          {"VerticalResolution", gop->Mode->Info->VerticalResolution}};
}

// Holds references to the caller's objects, so it is built for a single action and used at once.
// std::visit needs an overload for each kind of action.
class Runner {
 public:
  Runner(SimPlatform& platform, EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const std::optional<std::filesystem::path>& dir,
         ActionResult& result)
      : platform_(platform), gop_(gop), dir_(dir), result_(result) {}

  void operator()(const SetModeAction& a) {
    Status(gop_->SetMode(gop_, a.mode));
    // Read after the call, so it shows the mode in force even when SetMode failed.
    result_.detail["mode"] = ModeJson(gop_);
  }
  void operator()(const BltFillAction& a) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL color = Pixel(a.color);
    Status(gop_->Blt(gop_, &color, EfiBltVideoFill, 0, 0, a.x, a.y, a.width, a.height, 0));
  }
  void operator()(const BltImageAction& a) {
    const scanout::Image& image = *a.image;
    // The cast widens the product before it can overflow 32 bits.
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels(static_cast<size_t>(image.width) * image.height);
    for (uint32_t y = 0; y < image.height; y++) {
      for (uint32_t x = 0; x < image.width; x++) {
        const scanout::Rgba p = image.At(x, y);
        pixels[static_cast<size_t>(y) * image.width + x] = {p.b, p.g, p.r, 0};
      }
    }
    // A delta of 0 tells Blt that the rows are exactly as wide as the image, which holds because
    // the buffer is packed without padding.
    Status(gop_->Blt(gop_, pixels.data(), EfiBltBufferToVideo, 0, 0, a.x, a.y, image.width, image.height, 0));
  }
  void operator()(const BltCopyAction& a) {
    // A copy within video memory uses no buffer, hence the null.
    Status(gop_->Blt(gop_, nullptr, EfiBltVideoToVideo, a.sourceX, a.sourceY, a.x, a.y, a.width, a.height, 0));
  }
  void operator()(const ScreenshotAction& a) { Screenshot(platform_, dir_, a.name, result_); }

  // Static because it must work without a GOP, when no Runner can be built.
  static void Screenshot(SimPlatform& platform, const std::optional<std::filesystem::path>& dir,
                         const std::string& name, ActionResult& result) {
    const std::vector<scanout::PipeOutput> pipes = scanout::ScanOut(platform.machine());
    nlohmann::json scanning = nlohmann::json::array();
    for (const scanout::PipeOutput& pipe : pipes) {
      if (!pipe.image.Empty()) {
        scanning.push_back(scanout::ScreenshotName(pipe));
      }
    }
    // Stored before the early returns, so the report names the scanning pipes even when nothing is
    // written.
    result.detail["pipes"] = scanning;
    if (!dir) {
      result.status = "nothing written: no --screenshot DIR given";
      return;
    }
    if (scanning.empty()) {
      result.status = "nothing written: no pipe scans out";
      return;
    }
    // A write error ends up in the status instead of stopping the run. The file list is stored
    // only after the whole write has succeeded.
    try {
      nlohmann::json files = nlohmann::json::array();
      for (const std::filesystem::path& file : scanout::WriteScreenshots(pipes, *dir / name)) {
        files.push_back(file.string());
      }
      result.detail["files"] = files;
      result.status = "Success";
    } catch (const std::exception& error) {
      result.status = std::string("nothing written: ") + error.what();
    }
  }

 private:
  void Status(EFI_STATUS status) { result_.status = StatusText(status); }

  SimPlatform& platform_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_;
  const std::optional<std::filesystem::path>& dir_;
  ActionResult& result_;
};

}  // namespace

EFI_GRAPHICS_OUTPUT_PROTOCOL* ActiveGop(SimPlatform& platform) {
  const DriverState driver = QueryDriverState();
  // A child without a handle is not installed, so there is nothing to look the protocol up on.
  if (driver.activeGopChild == nullptr || driver.activeGopChild->Handle == nullptr) {
    return nullptr;
  }
  return static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(
      platform.firmware().InterfaceOn(driver.activeGopChild->Handle, driver.gopGuid));
}

std::vector<ActionResult> RunGopActions(SimPlatform& platform, const std::vector<GopAction>& actions,
                                        const std::optional<std::filesystem::path>& screenshotDir) {
  std::vector<ActionResult> results;
  for (const GopAction& action : actions) {
    ActionResult result;
    result.action = DescribeAction(action);
    result.line = action.line;
    // Looked up for every action: one may move the GOP.
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = ActiveGop(platform);
    // Tested before the null check, so a screenshot is taken even when no child carries a GOP.
    if (const auto* screenshot = std::get_if<ScreenshotAction>(&action.call)) {
      Runner::Screenshot(platform, screenshotDir, screenshot->name, result);
    } else if (gop == nullptr) {
      result.status = "not run: no child carries a GOP";
    } else {
      std::visit(Runner(platform, gop, screenshotDir, result), action.call);
    }
    results.push_back(std::move(result));
  }
  return results;
}

nlohmann::json ActionResultsJson(const std::vector<ActionResult>& results) {
  nlohmann::json list = nlohmann::json::array();
  for (const ActionResult& result : results) {
    list.push_back(
        {{"action", result.action}, {"line", result.line}, {"status", result.status}, {"detail", result.detail}});
  }
  return list;
}

}  // namespace sim
