// Whole first starts on described platforms: what each platform-configuration
// failure does to Start, and that Stop then Start begins again from the VBT.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine/PciIoDevice.h"
#include "sim/tooling/SimPlatform.h"
#include "sim/vbt/VbtBuilder.h"
#include "sim/vbt/VbtYaml.h"
#include "uefi/Protocol/DevicePath.h"
#include "uefi/Protocol/PciIo.h"

namespace {

// A scenario that reuses the default laptop's VBT with another policy section.
std::string WriteScenario(const std::string& name, const std::string& policy) {
  // The name goes into both the file name and the description, so scenarios with different names
  // do not overwrite each other. The policy text is appended at column 0 and must therefore be a
  // complete top-level section.
  std::string path = testing::TempDir() + "/" + name + ".yaml";
  std::ofstream out(path);
  out << "description: default laptop with " << name << "\n"
      << "vbt: " << TAVIX_SOURCE_DIR << "/tests/fixtures/vbt/laptop-edp-hdmi-typec.yaml\n"
      << policy;
  return path;
}

bool Logged(const sim::SimPlatform& platform, const std::string& text) { return !platform.LogLinesWith(text).empty(); }

// The graphics controller's PCI I/O as the bus driver installed it.
sim::PciIoDevice* PciIoOf(sim::SimPlatform& platform) {
  // The firmware returns the interface as an untyped pointer. FromProtocol leads from it to the
  // simulated device, where a test can set an enable fault.
  auto* protocol = static_cast<EFI_PCI_IO_PROTOCOL*>(
      platform.firmware().InterfaceOn(platform.GraphicsController(), gEfiPciIoProtocolGuid));
  return sim::PciIoDevice::FromProtocol(protocol);
}

// Everything a Start can leave open in the firmware: pool, events, handles
// with their protocols, the controller's open-protocol records, the TPL.
struct FirmwareRecords {
  size_t pool = 0;
  size_t events = 0;
  // Compared in the order the platform reports them, so a handle left behind, a lost one or a
  // changed protocol list makes two records differ.
  std::vector<std::pair<std::string, std::vector<std::string>>> handles;
  size_t controllerOpens = 0;
  EFI_TPL tpl = 0;
  // Memberwise comparison lets one EXPECT_EQ cover every kind of record at once.
  bool operator==(const FirmwareRecords&) const = default;
};

FirmwareRecords RecordsOf(sim::SimPlatform& platform) {
  FirmwareRecords records;
  sim::Firmware& firmware = platform.firmware();
  records.pool = firmware.OutstandingAllocations();
  records.events = firmware.OpenEvents();
  for (const sim::HandleReport& handle : platform.Handles()) {
    records.handles.emplace_back(handle.name, handle.protocols);
  }
  // Adds up the opens of the two protocols on the graphics controller; which agent holds them is
  // not kept.
  records.controllerOpens = firmware.OpenRecords(platform.GraphicsController(), gEfiPciIoProtocolGuid).size() +
                            firmware.OpenRecords(platform.GraphicsController(), gEfiDevicePathProtocolGuid).size();
  records.tpl = firmware.CurrentTpl();
  return records;
}

// The TPL changes the firmware saw, and the TPL of every Stall.
struct TplWatch {
  // Both observers capture this and are not removed again, so the object must stay in place for as
  // long as the firmware can report a change or a stall.
  explicit TplWatch(sim::Firmware& firmware) : firmware_(firmware) {
    firmware.AddTplObserver([this](EFI_TPL tpl) { changes.push_back(tpl); });
    // The length of the stall is ignored; what counts is the level in force at that moment.
    firmware.AddStallObserver([this](uint64_t) { stallTpls.push_back(firmware_.CurrentTpl()); });
  }
  std::vector<EFI_TPL> changes;
  std::vector<EFI_TPL> stallTpls;

 private:
  sim::Firmware& firmware_;
};

TEST(StartChain, DefaultLaptopStartsAndEnumeratesItsDisplays) {
  sim::SimPlatform platform;
  ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  // One Start asks the policy for the VBT once. StopThenStartObtainsTheVbtAgain relies on the same
  // count to see the second query.
  EXPECT_EQ(platform.policy()->VbtQueries(), 1u);
  EXPECT_TRUE(Logged(platform, "[INFO]:[EnumerateSupportedDisplays()]:[Display class is: EDP only.]\n"));
  EXPECT_FALSE(Logged(platform, "[ERROR]:[TavixGopDriverBindingStartWorker()]"));
}

// The two cases stop at successive steps: without a policy PlatformPolicyInit() fails, while a
// policy without a VBT gets past it and fails in InitializeVbtManager().
TEST(StartChain, PlatformConfigurationFailuresEndStartThroughTheErrorExit) {
  const struct {
    const char* name;
    const char* policy;
    const char* line;
  } cases[] = {
      {"no-policy", "policy: none\n", "[ERROR]:[TavixGopDriverBindingStartWorker()]:[PlatformPolicyInit() failed]\n"},
      {"vbt-missing", "policy: {revision: 3, vbt: missing}\n",
       "[ERROR]:[TavixGopDriverBindingStartWorker()]:[InitializeVbtManager() failed]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPlatform platform({.scenarioFile = WriteScenario(c.name, c.policy)});
    ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
    EXPECT_TRUE(EFI_ERROR(platform.ConnectGraphics()));
    EXPECT_TRUE(Logged(platform, c.line));
    EXPECT_TRUE(Logged(platform,
                       "[INFO]:[TavixGopDriverBindingStart()]:[TavixGopDriverBindingStartWorker() has "
                       "failed.]\n"));
    // The error exit disabled the device and let go of the controller.
    EXPECT_EQ(platform.machine().Gfx().Command() & 0x7, 0);
    EXPECT_TRUE(platform.firmware().OpenRecords(platform.GraphicsController(), gEfiPciIoProtocolGuid).empty());
    EXPECT_FALSE(Logged(platform, "[INFO]:[InitializeGfxMmioBase()]"));  // the engine was never touched
  }
}

// A failure at each step of the first start: Start ends with it (or, for the
// steps whose failure does not end Start, goes on), nothing it opened stays
// open, Start ran at TPL_NOTIFY and gave the caller's level back, and the
// controller connects once the cause is gone.
TEST(StartChain, FailureAtEachFirstStartStepLeavesNothingOpenAndReconnectSucceeds) {
  struct Case {
    const char* name;
    std::string policy;  // scenario policy section
    // Empty leaves the machine configuration to SimPlatform.
    std::optional<sim::PlatformConfig> platform;
    // Runs after the driver is loaded and before the baseline is taken, so its own effects are not
    // counted as leaks.
    std::function<void(sim::SimPlatform&)> fault;
    // Removes the cause on the same platform. A null entry means there is nothing to remove, or
    // that the case has no repair.
    std::function<void(sim::SimPlatform&)> mend;
    bool startFails;
    // Null when the case expects no particular log line.
    const char* line;
  };
  // The same description the scenarios use, so a policy installed late supplies the same VBT and
  // leads to the same display class.
  const sim::vbt::VbtDescription laptop = sim::vbt::LoadVbtDescriptionFile(
      std::string(TAVIX_SOURCE_DIR) + "/tests/fixtures/vbt/laptop-edp-hdmi-typec.yaml");
  // Declared outside the loop because the mend callback creates the policy and the Start that
  // follows still needs it after the callback has returned.
  std::unique_ptr<sim::PolicyStandIn> latePolicy;
  // Whole boots take the machine's own strictness.
  sim::PlatformConfig noBar;
  noBar.registerBar = 0;
  const Case cases[] = {
      {"policy", "policy: none\n", std::nullopt, nullptr,
       [&](sim::SimPlatform& p) {
         latePolicy = std::make_unique<sim::PolicyStandIn>(sim::PolicySettings{}, sim::vbt::BuildVbt(laptop));
         // A failed ASSERT leaves only this lambda, not the test; the failure is still recorded.
         ASSERT_EQ(latePolicy->Install(p.firmware().BootServices()), EFI_SUCCESS);
       },
       true, "[ERROR]:[TavixGopDriverBindingStartWorker()]:[PlatformPolicyInit() failed]\n"},
      {"VBT", "policy: {revision: 3, vbt: missing}\n", std::nullopt, nullptr, nullptr, true,
       "[ERROR]:[TavixGopDriverBindingStartWorker()]:[InitializeVbtManager() failed]\n"},
      {"platform parameters", "policy: {revision: 3, lid: unsupported, dock: unsupported}\n", std::nullopt, nullptr,
       nullptr, false,
       "[INFO]:[InitializePlatformParams()]:[mGopPolicy->GetPlatformLidStatus() with Status = Unsupported and "
       "LidStatus = 1 ]\n"},
      {"InitializeGal", "", noBar, nullptr,
       [](sim::SimPlatform& p) {
         // Config offsets 0x10 and 0x14 are the low and high halves of a 64-bit BAR. The 4 in the
         // low half is the 64-bit type bit, so the address becomes 0xA000000000.
         p.machine().Gfx().Write(0x10, 4, 0x00000004);
         p.machine().Gfx().Write(0x14, 4, 0x000000A0);
       },
       true, "[ERROR]:[TavixGopDriverBindingStartWorker()]:[InitializeGal() failed]\n"},
      {"PCI attributes", "", std::nullopt, [](sim::SimPlatform& p) { PciIoOf(p)->SetEnableFault(EFI_DEVICE_ERROR); },
       [](sim::SimPlatform& p) { PciIoOf(p)->SetEnableFault(EFI_SUCCESS); }, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    latePolicy.reset();
    sim::SimPlatform platform(
        {.scenarioFile = c.policy.empty() ? std::string() : WriteScenario(c.name, c.policy), .platform = c.platform});
    ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
    if (c.fault) {
      c.fault(platform);
    }
    // Taken after LoadDriver, so what the loaded driver itself holds is part of the baseline.
    const FirmwareRecords before = RecordsOf(platform);
    TplWatch watch(platform.firmware());
    const EFI_STATUS status = platform.ConnectGraphics();
    EXPECT_EQ(EFI_ERROR(status), c.startFails) << status;
    if (c.line != nullptr) {
      EXPECT_TRUE(Logged(platform, c.line));
    }
    // Exactly one raise and one return are allowed. This is checked before DisconnectGraphics,
    // whose level changes would otherwise join the list.
    EXPECT_EQ(watch.changes, (std::vector<EFI_TPL>{TPL_NOTIFY, before.tpl}));
    // A start that fails before its first Stall leaves this list empty, and that passes.
    for (EFI_TPL tpl : watch.stallTpls) {
      EXPECT_EQ(tpl, TPL_NOTIFY);
    }
    // A running driver rightly keeps memory and protocols open, so a successful Start is stopped
    // before the comparison. A failed Start must have cleaned up by itself.
    if (!c.startFails) {
      ASSERT_EQ(platform.DisconnectGraphics(), EFI_SUCCESS);
    }
    EXPECT_EQ(RecordsOf(platform), before) << platform.firmware().DescribeHandles();
    // The low three bits of the PCI command register enable I/O decoding, memory decoding and bus
    // mastering.
    EXPECT_EQ(platform.machine().Gfx().Command() & 0x7, 0) << "the device is disabled again";

    if (c.mend) {
      c.mend(platform);
    }
    // Only the VBT case skips this part: its Start fails and it has no mend.
    if (c.mend || !c.startFails) {
      // A new baseline is needed because mending can add records of its own, such as the protocol
      // of the late policy.
      const FirmwareRecords mended = RecordsOf(platform);
      // Without this, lines from the first attempt could satisfy the checks below.
      platform.ClearLog();
      EXPECT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
      EXPECT_TRUE(
          Logged(platform, "[INFO]:[TavixGopDriverBindingStartWorker()]:[Driver is starting for the first time]\n"));
      EXPECT_TRUE(Logged(platform, "[INFO]:[EnumerateSupportedDisplays()]:[Display class is: EDP only.]\n"));
      ASSERT_EQ(platform.DisconnectGraphics(), EFI_SUCCESS);
      EXPECT_EQ(RecordsOf(platform), mended);
    }
    // The platform is destroyed at the end of this pass, so the policy is dropped here while the
    // firmware it was installed in still exists.
    latePolicy.reset();
  }
}

// Every allocation of a first start failing in turn (the display manager's
// records among them): whatever Start returns, Stop leaves nothing behind
// and the next Start brings the controller up.
TEST(StartChain, AllocationFailureDuringStartLeavesNothingAfterStop) {
  uint64_t allocations = 0;
  {
    // A trial run counts the allocations of one undisturbed Start: a counter going from 40 to 52
    // gives 12, and the loop then runs k from 1 to 12.
    sim::SimPlatform probe;
    ASSERT_EQ(probe.LoadDriver(), EFI_SUCCESS);
    const uint64_t start = probe.firmware().AllocationsMade();
    ASSERT_EQ(probe.ConnectGraphics(), EFI_SUCCESS);
    allocations = probe.firmware().AllocationsMade() - start;
  }
  // Guards against a count near zero, with which the loop would pass while testing next to
  // nothing.
  ASSERT_GT(allocations, 5u);
  for (uint64_t k = 1; k <= allocations; k++) {
    SCOPED_TRACE(k);
    sim::SimPlatform platform;
    ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
    const FirmwareRecords before = RecordsOf(platform);
    // Armed right before ConnectGraphics, so that k picks one of the allocations counted in the
    // trial run.
    platform.firmware().FailAllocationNumber(k);
    const EFI_STATUS status = platform.ConnectGraphics();
    // Start may survive a failed allocation. Only then is there something to stop; otherwise its
    // error exit must already have released everything.
    if (!EFI_ERROR(status)) {
      ASSERT_EQ(platform.DisconnectGraphics(), EFI_SUCCESS);
    }
    EXPECT_EQ(RecordsOf(platform), before) << platform.firmware().DescribeHandles();
    // The same platform connects again without a new fault, which shows that the failed attempt
    // left no state in the way.
    EXPECT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
    ASSERT_EQ(platform.DisconnectGraphics(), EFI_SUCCESS);
    EXPECT_EQ(RecordsOf(platform), before);
  }
}

TEST(StartChain, StopThenStartObtainsTheVbtAgain) {
  sim::SimPlatform platform;
  ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  ASSERT_EQ(platform.DisconnectGraphics(), EFI_SUCCESS);
  // The log is emptied so that the lines below must come from the second Start; the query count is
  // not affected and goes on to 2.
  platform.ClearLog();
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  EXPECT_EQ(platform.policy()->VbtQueries(), 2u);
  EXPECT_TRUE(Logged(platform, "Driver is starting for the first time"));
  EXPECT_TRUE(Logged(platform, "[INFO]:[EnumerateSupportedDisplays()]:[Display class is: EDP only.]\n"));
  ASSERT_EQ(platform.UnloadDriver(), EFI_SUCCESS);
  // Checked after unloading, when the driver has had its last chance to give things back.
  EXPECT_EQ(platform.firmware().CheckInvariants(), std::vector<std::string>{});
}

TEST(StartChain, BothSimulationModesBringTheDefaultLaptopUp) {
  for (const char* setting : {"0", "1"}) {
    SCOPED_TRACE(setting);
    sim::SimPlatform platform({.simulationSetting = setting});
    ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
    EXPECT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
    EXPECT_TRUE(Logged(platform, "[INFO]:[WatermarkInit()]:[Watermark Init is done]\n"));  // last engine step
    EXPECT_FALSE(Logged(platform, "[ERROR]:[TavixGopDriverBindingStartWorker()]"));
  }
}

}  // namespace
