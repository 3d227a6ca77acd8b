// A soak of the hot-plug poll: 10,000 plug, unplug and lid events in virtual
// time on the default laptop, the firmware's console drawing through the GOP
// after each. Every event must end in exactly one rebuild of the children
// with the console on a live GOP; after the final Stop no pool, handle or
// event of the driver may be left, and the unload leaves nothing at all. Run
// it under the sanitizer build as well (cmake -DTAVIX_SANITIZE=ON with clang),
// where a freed child touched or a leak stops it. It prints events per second
// of host time; the exit status is 1 when a check failed.
//
//   build/bench/hotplug_soak [--events N] [--seed S]
//
// Until the encoders' detection and the mode set run on the simulated
// machine, detection is the tests' stand-in (the monitor plugged into a port
// is there) and mode sets are recorded, not run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "driver/HotPlug.h"
#include "scenario/HotplugStandIns.h"
#include "sim/firmware/EmulatorConsole.h"
#include "sim/tooling/SimPlatform.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "unit/modes/ModesTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRebuildLine[] = "Number of installed child handles after handling Hot plug event";
// Long enough for a pulse to latch and a tick of the once-a-second poll.
constexpr uint64_t kEventSpacingUs = 1500 * 1000;

struct Options {
  unsigned events = 10000;
  unsigned seed = 1;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) {
      options.events = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      options.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: %s [--events N] [--seed S]\n", argv[0]);
      std::exit(2);
    }
  }
  return options;
}

class Soak {
 public:
  explicit Soak(const Options& options) : options_(options), random_(options.seed) {}

  int Run() {
    platform_ = std::make_unique<sim::SimPlatform>(sim::SimPlatformOptions{.traceAccesses = false});
    sim::Firmware& fw = platform_->firmware();
    const size_t poolBeforeLoad = fw.OutstandingBytes();
    if (EFI_ERROR(platform_->LoadDriver())) {
      return Fail("the driver did not load");
    }
    tavix::test::MonitorDetection::Install(*platform_);
    tavix::test::ModeSetStandIn::Install();
    const size_t poolAfterLoad = fw.OutstandingBytes();
    const size_t handlesAfterLoad = platform_->Handles().size();
    const size_t eventsAfterLoad = fw.OpenEvents();
    if (EFI_ERROR(platform_->ConnectGraphics())) {
      return Fail("Start failed");
    }
    console_ = std::make_unique<sim::EmulatorConsole>(fw);
    ConnectConsole();
    if (!console_->HasLiveGop()) {
      return Fail("no GOP after Start");
    }

    const Clock::time_point start = Clock::now();
    for (unsigned i = 0; i < options_.events && failures_ == 0; i++) {
      Step(i);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    console_.reset();
    if (EFI_ERROR(platform_->DisconnectGraphics())) {
      Fail("the final Stop failed");
    }
    const size_t poolLeft = fw.OutstandingBytes() - poolAfterLoad;
    const size_t handlesLeft = platform_->Handles().size() - handlesAfterLoad;
    const size_t eventsLeft = fw.OpenEvents() - eventsAfterLoad;
    Check(fw.OutstandingBytes() == poolAfterLoad,
          std::to_string(fw.OutstandingBytes() - poolAfterLoad) + " bytes of pool left after the final Stop");
    Check(platform_->Handles().size() == handlesAfterLoad, std::to_string(platform_->Handles().size()) +
                                                               " handles after Stop, " +
                                                               std::to_string(handlesAfterLoad) + " after the load");
    Check(fw.OpenEvents() == eventsAfterLoad, std::to_string(fw.OpenEvents()) + " events open after Stop, " +
                                                  std::to_string(eventsAfterLoad) + " after the load");
    Check(mHotplugContext == nullptr, "the hot-plug context outlived Stop");
    if (EFI_ERROR(platform_->UnloadDriver())) {
      Fail("the unload failed");
    }
    Check(fw.OutstandingBytes() == poolBeforeLoad, "pool left after the unload");

    std::printf(
        "hotplug soak: %u events (%u plugs, %u unplugs, %u lid changes), %u rebuilds, %.1f s of virtual "
        "time\n",
        eventsRun_, plugs_, unplugs_, lids_, rebuilds_, static_cast<double>(fw.NowUs()) / 1e6);
    std::printf("  %.0f events per second of host time (%.3f s)\n", eventsRun_ / seconds, seconds);
    std::printf("  after the final Stop: %zu bytes of pool, %zu handles and %zu events beyond the load's\n", poolLeft,
                handlesLeft, eventsLeft);
    std::printf("  %s\n", failures_ == 0 ? "every rebuild ended with a live GOP" : "FAILED");
    return failures_ == 0 ? 0 : 1;
  }

 private:
  // The console is connected to the GOP child as the boot manager does it.
  void ConnectConsole() {
    for (EFI_HANDLE handle : platform_->firmware().HandlesWith(gEfiGraphicsOutputProtocolGuid)) {
      platform_->firmware().ConnectController(handle, nullptr, true);
    }
  }

  // One event that leaves at least one display to show: the panel behind an
  // open lid, or a monitor on B or C.
  void Step(unsigned index) {
    sim::Monitor* hdmi = platform_->monitors().OnPort('B');
    sim::Monitor* dp = platform_->monitors().OnPort('C');
    const bool panel = lidOpen_;
    const unsigned shown = (panel ? 1 : 0) + (hdmi->Plugged() ? 1 : 0) + (dp->Plugged() ? 1 : 0);
    std::string what;
    for (;;) {
      const unsigned choice = random_() % 3;
      if (choice == 0 && (!hdmi->Plugged() || shown > 1)) {
        hdmi->Plugged() ? hdmi->Unplug() : hdmi->Plug();
        what = hdmi->Plugged() ? "plug B" : "unplug B";
        break;
      }
      if (choice == 1 && (!dp->Plugged() || shown > 1)) {
        dp->Plugged() ? dp->Unplug() : dp->Plug();
        what = dp->Plugged() ? "plug C" : "unplug C";
        break;
      }
      if (choice == 2 && (!lidOpen_ || shown > 1)) {
        lidOpen_ = !lidOpen_;
        platform_->policy()->SetLidStatus(lidOpen_ ? 1u : 0u);
        what = lidOpen_ ? "lid open" : "lid closed";
        lids_++;
        break;
      }
    }
    if (what.rfind("plug", 0) == 0) {
      plugs_++;
    } else if (what.rfind("unplug", 0) == 0) {
      unplugs_++;
    }
    platform_->ClearLog();
    platform_->firmware().AdvanceUs(kEventSpacingUs);
    const size_t rebuilds = platform_->LogLinesWith(kRebuildLine).size();
    rebuilds_ += static_cast<unsigned>(rebuilds);
    eventsRun_++;
    const std::string where = "event " + std::to_string(index + 1) + " (" + what + ")";
    Check(rebuilds == 1, where + ": " + std::to_string(rebuilds) + " rebuilds");
    Check(console_->HasLiveGop(), where + ": the console has no live GOP");
    Check(!EFI_ERROR(console_->Redraw()), where + ": the console could not draw");
  }

  void Check(bool ok, const std::string& problem) {
    if (!ok) {
      Fail(problem);
    }
  }
  int Fail(const std::string& problem) {
    std::fprintf(stderr, "hotplug soak: %s\n", problem.c_str());
    failures_++;
    return 1;
  }

  Options options_;
  std::minstd_rand random_;
  std::unique_ptr<sim::SimPlatform> platform_;
  std::unique_ptr<sim::EmulatorConsole> console_;
  bool lidOpen_ = true;
  unsigned failures_ = 0, eventsRun_ = 0, rebuilds_ = 0, plugs_ = 0, unplugs_ = 0, lids_ = 0;
};

}  // namespace

int main(int argc, char** argv) { return Soak(ParseOptions(argc, argv)).Run(); }
