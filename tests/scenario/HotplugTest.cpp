// The console follows the monitors: the default laptop booted in strict mode
// with a scenario's events run in virtual time, the driver's once-a-second
// poll rebuilding its children after each plug, unplug and lid change, and
// the emulator's console finding a live GOP after every rebuild. Detection is
// the stand-in of HotplugStandIns.h (the monitors on the ports decide) and
// the mode set is recorded, not run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/ChildDevice.h"
#include "driver/HotPlug.h"
#include "gal/core/GalModeSet.h"
#include "scenario/HotplugStandIns.h"
#include "sim/machine/models/hotplug/HotplugModel.h"
#include "sim/tooling/ScenarioEventRunner.h"
#include "sim/tooling/SimPlatform.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/TavixSideProtocols.h"
#include "unit/modes/ModesTestSupport.h"

namespace {

using tavix::test::ModeSetStandIn;
using tavix::test::MonitorDetection;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kPanel[] = "EDP1";
// Rebuilds() and SlowModeSet count rebuilds by this text in the driver's log. If the driver words
// it differently, the counts stay at zero and the tests that expect a rebuild fail.
constexpr char kRebuildLine[] = "Number of installed child handles after handling Hot plug event";
using Edits = std::vector<std::pair<std::string, std::string>>;

// A file that cannot be opened gives an empty string, not an error; Boot's search for the first
// edit then fails.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test calls Boot first, since platform and runner are null until then. Tests then either let
// the runner play the scenario's events or move monitors and virtual time by hand.
class HotplugRun : public ::testing::Test {
 protected:
  // The default laptop with `edits` made to its text and `events` as its
  // events list, loaded, started and its console connected.
  void Boot(const std::string& events, const Edits& edits = {}) {
    std::string text = ReadText(std::string(TAVIX_SOURCE_DIR) + "/scenarios/default-laptop.yaml");
    // Only the first occurrence of each text is replaced, and later edits see the result of
    // earlier ones. A text that is not found fails, so a change to the shipped laptop cannot leave
    // a test running on an unedited board.
    for (const auto& [from, to] : edits) {
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterised test holds a slash before its parameter, which in a path would
    // point into a directory that does not exist.
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string path = testing::TempDir() + "/hotplug-" + name + ".yaml";
    std::ofstream(path) << text << "\nevents:\n" << events;
    platform = std::make_unique<sim::SimPlatform>(sim::SimPlatformOptions{.scenarioFile = path});
    ASSERT_EQ(platform->LoadDriver(), EFI_SUCCESS);
    MonitorDetection::Install(*platform);
    ModeSetStandIn::Install();
    // Taken before the driver is connected, these are the levels that pool and events must return
    // to once it is disconnected again.
    poolAfterLoad = fw().OutstandingAllocations();
    eventsAfterLoad = fw().OpenEvents();
    ASSERT_EQ(platform->ConnectGraphics(), EFI_SUCCESS);
    runner = std::make_unique<sim::ScenarioEventRunner>(*platform);
  }
  // What must hold after every test, whatever it did: a firmware database in order, no wrong calls
  // from the driver and no machine faults. The platform is null when Boot failed before creating
  // it.
  void TearDown() override {
    if (platform) {
      EXPECT_EQ(fw().CheckInvariants(), std::vector<std::string>{});
      EXPECT_EQ(fw().CallerErrors(), std::vector<std::string>{});
      EXPECT_TRUE(platform->machine().Faults().Empty());
    }
  }

  sim::Firmware& fw() { return platform->firmware(); }
  // The runner's console is dereferenced without a check. The tests that use it call runner->Run()
  // first, even when their events list is empty.
  sim::EmulatorConsole& Console() { return *runner->Console(); }
  // Every child after each event, and the GOP child when the console does
  // not hold a live GOP of it.
  static std::vector<std::string> Names(const nlohmann::json& names) { return names.get<std::vector<std::string>>(); }
  // Checks what every rebuild must leave: the GOP on one child, the console
  // drawing on it.
  static void ExpectConsoleFollows(const nlohmann::json& event) {
    // Puts the whole event into the message of any failure below, as this helper is called for
    // several events of one test.
    SCOPED_TRACE(event.dump(2));
    ASSERT_FALSE(event["gopChild"].is_null());
    EXPECT_EQ(event["console"]["device"], event["gopChild"]);
    EXPECT_EQ(event["console"]["liveGop"], true);
    EXPECT_EQ(event["console"]["lastDraw"], "Success");
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* ConsoleGop() { return Console().Gop(); }
  EFI_BOOT_SERVICES* Bs() { return fw().BootServices(); }
  // Virtual time only, and the driver's poll runs within it. As the poll comes once a second, the
  // tests advance two seconds to be sure that it has seen a change.
  void AdvanceSeconds(uint64_t seconds) { fw().AdvanceUs(seconds * 1000 * 1000); }
  // Counts over the whole log since the platform was made, so tests compare with a count they took
  // beforehand, not with zero.
  size_t Rebuilds() const { return platform->LogLinesWith(kRebuildLine).size(); }
  size_t Children() { return fw().HandlesWith(gGfxChildDeviceProtocolGuid).size(); }
  // The cast is not checked: Protocol has to be the type that belongs to guid. The result is tied
  // to the child the console is on now and must be looked up again after a rebuild.
  template <typename Protocol>
  Protocol* OnConsoleDevice(const EFI_GUID& guid) {
    return static_cast<Protocol*>(fw().InterfaceOn(Console().Device(), guid));
  }

  // The runner is built on *platform, so it is declared after it and therefore destroyed first.
  std::unique_ptr<sim::SimPlatform> platform;
  std::unique_ptr<sim::ScenarioEventRunner> runner;
  size_t poolAfterLoad = 0;
  size_t eventsAfterLoad = 0;
};

// ---- Plug and unplug on each kind of port ----------------------------------

struct PortKind {
  // Also becomes the suffix of the test's name, so it must be unique and hold only letters and
  // digits.
  const char* name;
  char port;
  // Changes to the laptop's text that route the port to the wanted kind of hot-plug interrupt;
  // empty when the shipped board already does.
  Edits edits;
  const char* child;     // the child that shows the monitor alone
  const char* identity;  // the interrupt identity the poll finds the event in
};
// googletest prints a failing parameter through this; without it the struct would appear as raw
// bytes.
void PrintTo(const PortKind& kind, std::ostream* out) { *out << kind.name; }

class HotplugPorts : public HotplugRun, public ::testing::WithParamInterface<PortKind> {};

// The monitor goes at 2 s, returns at 5 s, and at 8 s comes a lid event that changes nothing. The
// last one shows that a rebuild follows a change and not merely an event.
TEST_P(HotplugPorts, UnplugAndPlugRebuildTheChildrenOnceEachAndTheConsoleFollows) {
  const PortKind& kind = GetParam();
  const std::string port(1, kind.port);
  Boot("  - {at: 2s, unplug: " + port + "}\n  - {after: 3s, plug: " + port + "}\n  - {after: 3s, lid: open}\n",
       kind.edits);
  const nlohmann::json events = runner->Run();
  ASSERT_EQ(events.size(), 3u);
  // The state before the first event is what the boot left. The replug must give back this very
  // list, in the same order.
  const std::vector<std::string> booted = Names(events[0]["childrenBefore"]);
  ASSERT_THAT(booted, ::testing::Contains(kind.child));
  const nlohmann::json& unplug = events[0];
  const nlohmann::json& plug = events[1];
  EXPECT_EQ(unplug["rebuilds"], 1) << unplug.dump(2);
  EXPECT_EQ(plug["rebuilds"], 1) << plug.dump(2);
  EXPECT_EQ(events[2]["rebuilds"], 0) << "the lid did not change";
  // The log must name the expected interrupt identity for both directions, so a rebuild set off by
  // another source does not pass.
  for (const nlohmann::json* event : {&unplug, &plug}) {
    EXPECT_THAT(Names((*event)["log"]), ::testing::Contains(::testing::HasSubstr(kind.identity))) << event->dump(2);
  }
  EXPECT_THAT(Names(unplug["childrenAfter"]), ::testing::Not(::testing::Contains(kind.child)));
  EXPECT_THAT(Names(unplug["childrenAfter"]), ::testing::Contains(kPanel));
  EXPECT_EQ(Names(plug["childrenAfter"]), booted);
  ExpectConsoleFollows(unplug);
  ExpectConsoleFollows(plug);
  EXPECT_GT(plug["console"]["draws"].get<unsigned>(), unplug["console"]["draws"].get<unsigned>());
}

// The identities match the bits that SetupHotplug unmasks. Port B is 0x20000 in the south
// register. Port C has n = 0, giving 1 << 24 = 0x01000000 in the south register, 1 << 16 =
// 0x00010000 for Type-C and 1 << 0 = 0x00000001 for FLX.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HotplugPorts,
    ::testing::Values(PortKind{"HdmiOnTheComboPortB", 'B', {}, "HDMI1", "[SOUTH HPD IIR Value Received 0x00020000]"},
                      PortKind{"DpOnTypeCPortC",
                               'C',
                               {{"kind: dp\n    port: C\n", "kind: dp\n    port: C\n    connection: alternate-mode\n"}},
                               "DP2",
                               "[TC HPD IIR Value Received 0x00010000]"},
                      PortKind{"DpOnLegacyPortC",
                               'C',
                               {{"type_c: true", "type_c: false"}},
                               "DP2",
                               "[SOUTH HPD IIR Value Received 0x01000000]"},
                      PortKind{"DpOnFlxPortC",
                               'C',
                               {{"type_c: true", "flx: true"},
                                {"kind: dp\n    port: C\n", "kind: dp\n    port: C\n    connection: flx\n"}},
                               "DP2",
                               "[FLX HPD IIR Value Received 0x00000001]"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the VBT's flag off the set-up leaves the port interrupts masked, so the poll finds nothing.
// Monitors go and come, yet after each event the children are still those of the boot.
TEST_F(HotplugRun, WithHotPlugSupportOffInTheVbtAPlugIsNeverNoticed) {
  Boot("  - {at: 2s, unplug: B}\n  - unplug: C\n  - plug: B\n", {{"hotplug: true", "hotplug: false"}});
  const nlohmann::json events = runner->Run();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_EQ(event["rebuilds"], 0) << event.dump(2);
    EXPECT_EQ(Names(event["childrenAfter"]), Names(events[0]["childrenBefore"]));
  }
  ExpectConsoleFollows(events[2]);
}

// The timer is set up once per first Start; a failure leaves nothing behind.
TEST_F(HotplugRun, TheHandlerIsInstalledOnceAndAFailureLeavesNoEventOrPool) {
  Boot("");
  runner->Run();
  const EFI_HANDLE controller = platform->GraphicsController();
  const size_t events = fw().OpenEvents();
  const size_t pool = fw().OutstandingAllocations();
  // A second install must be refused without creating another timer, or two polls would run side
  // by side.
  EXPECT_EQ(InstallGfxHotPlugHandler(controller), EFI_ALREADY_STARTED);
  EXPECT_EQ(fw().OpenEvents(), events);

  // The handler owns one timer event and one pool block, its context, so each count drops by
  // exactly one.
  UninstallGfxHotPlugHandler();
  EXPECT_EQ(fw().OpenEvents(), events - 1);
  EXPECT_EQ(fw().OutstandingAllocations(), pool - 1);
  EXPECT_FALSE(mHotplugHandlerInstalled);
  // Makes the next allocation fail, which is the one for the handler's context. The counts
  // afterwards must equal those of the uninstalled state.
  fw().FailAllocationNumber(1);
  EXPECT_EQ(InstallGfxHotPlugHandler(controller), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(mHotplugHandlerInstalled);
  EXPECT_EQ(fw().OpenEvents(), events - 1);
  EXPECT_THAT(platform->LogLinesWith("AllocatePool() for HOTPLUG_CONTEXT failed"), ::testing::SizeIs(1));

  EXPECT_EQ(InstallGfxHotPlugHandler(controller), EFI_SUCCESS);
  EXPECT_TRUE(mHotplugHandlerInstalled);
  EXPECT_EQ(fw().OpenEvents(), events);
  // A successful status alone would not show that the timer is armed, so a monitor is unplugged
  // and the poll has to notice it.
  const size_t before = Rebuilds();
  platform->monitors().OnPort('B')->Unplug();
  AdvanceSeconds(2);
  EXPECT_EQ(Rebuilds(), before + 1) << "the new timer polls";
  EXPECT_TRUE(Console().HasLiveGop());
}

// ---- The lid ----------------------------------------------------------------

TEST_F(HotplugRun, TheLidClosingOnThePanelAloneTakesTheGopAwayAndOpeningBringsItBack) {
  // With both external monitors gone the panel is the only child, so closing the lid leaves none
  // at all and opening it has to build one from nothing. The level of 77 is set before that, to
  // see whether it survives.
  Boot("  - {at: 2s, unplug: B}\n  - unplug: C\n  - brightness: 77\n  - lid: closed\n  - lid: open\n");
  const nlohmann::json events = runner->Run();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_THAT(Names(events[1]["childrenAfter"]), ElementsAre(kPanel));
  ExpectConsoleFollows(events[1]);
  EXPECT_EQ(events[2]["status"], "Success");

  const nlohmann::json& closed = events[3];
  EXPECT_EQ(closed["rebuilds"], 1) << closed.dump(2);
  EXPECT_THAT(Names(closed["childrenAfter"]), IsEmpty());
  EXPECT_TRUE(closed["gopChild"].is_null());
  EXPECT_TRUE(closed["console"]["device"].is_null()) << "the console let go before the GOP went";
  EXPECT_EQ(closed["console"]["liveGop"], false);

  const nlohmann::json& opened = events[4];
  EXPECT_EQ(opened["rebuilds"], 1);
  EXPECT_THAT(Names(opened["childrenAfter"]), ElementsAre(kPanel));
  ExpectConsoleFollows(opened);
  // Seven entries: the start at boot, a stop and a start for each of the two unplugs, a stop when
  // the lid closes and a start when it opens. The brightness event adds none, as it rebuilds
  // nothing.
  EXPECT_THAT(Console().History(),
              ElementsAre(::testing::StartsWith("start"), ::testing::StartsWith("stop"), ::testing::StartsWith("start"),
                          ::testing::StartsWith("stop"), ::testing::StartsWith("start"), ::testing::StartsWith("stop"),
                          ::testing::StartsWith("start")));

  // The panel comes back at the level it was set to, not the VBT's.
  auto* brightness = OnConsoleDevice<DISPLAY_BRIGHTNESS_PROTOCOL>(gDisplayBrightnessProtocolGuid);
  ASSERT_NE(brightness, nullptr);
  UINT32 level = 0;
  EXPECT_EQ(brightness->GetCurrentBrightnessLevel(brightness, &level), EFI_SUCCESS);
  EXPECT_EQ(level, 77u);
}

// ---- The poll and the TPL -----------------------------------------------------

// A mode set that lasts long enough for the poll's timer to come due, with a
// monitor plugged in meanwhile.
struct SlowModeSet {
  static inline sim::SimPlatform* platform = nullptr;
  // One shot. It is cleared before time advances, because the rebuild's own mode sets come through
  // Run as well and would otherwise plug and wait again.
  static inline bool armed = false;
  static inline size_t rebuildsDuring = 0;
  static EFI_STATUS Run(GFX_CHILD_INFO*, const MODE_SET_CONFIG*) {
    if (armed) {
      armed = false;
      platform->monitors().OnPort('B')->Plug();
      platform->firmware().AdvanceUs(3ULL * 1000 * 1000);
      // Read while still inside the mode set, so the test can tell a rebuild that broke in from
      // one that waited.
      rebuildsDuring = platform->LogLinesWith(kRebuildLine).size();
    }
    return EFI_SUCCESS;
  }
};

TEST_F(HotplugRun, APlugDuringAModeSetIsHandledOnceTheModeSetHasFinished) {
  Boot("  - {at: 2s, unplug: B}\n");
  runner->Run();
  // The laptop has four children with all its monitors, three without C and two without B. The
  // late plug must therefore bring the count from two back to four.
  ASSERT_EQ(Children(), 2u);
  const size_t before = Rebuilds();
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = ConsoleGop();
  ASSERT_NE(gop, nullptr);
  ASSERT_GT(gop->Mode->MaxMode, 1u);

  SlowModeSet::platform = platform.get();
  SlowModeSet::armed = true;
  mGalSetModeOperation = SlowModeSet::Run;
  // Any mode but the current one, so that SetMode has a real change to make. The check on MaxMode
  // above ensures that mode 1 exists.
  const UINT32 other = gop->Mode->Mode == 0 ? 1 : 0;
  EXPECT_EQ(gop->SetMode(gop, other), EFI_SUCCESS);
  EXPECT_FALSE(SlowModeSet::armed) << "the mode set did not reach the engine";
  EXPECT_EQ(SlowModeSet::rebuildsDuring, before) << "the children were replaced under the mode set";
  // Three periods went by: the poll runs once when the TPL drops.
  EXPECT_EQ(Rebuilds(), before + 1);
  EXPECT_EQ(Children(), 4u);
  EXPECT_TRUE(Console().HasLiveGop());
}

// Four periods pass with the TPL raised. An event whose notification is already pending is not
// queued again, so they add up to a single poll. Both levels are tried, since each must hold the
// poll back.
TEST_F(HotplugRun, TheTimerWaitsWhileTheTplIsRaisedAndFiresOnceWhenItDrops) {
  Boot("");
  runner->Run();
  for (EFI_TPL raised : {TPL_CALLBACK, TPL_NOTIFY}) {
    SCOPED_TRACE(raised);
    const size_t before = Rebuilds();
    const EFI_TPL old = Bs()->RaiseTPL(raised);
    platform->monitors().OnPort('C')->Unplug();
    AdvanceSeconds(4);
    EXPECT_EQ(Rebuilds(), before);
    // Lowering the TPL dispatches the waiting notification before the call returns, so the rebuild
    // is expected at once, with no further time advanced.
    Bs()->RestoreTPL(old);
    EXPECT_EQ(Rebuilds(), before + 1);
    EXPECT_EQ(Children(), 3u);
    // Puts the monitor back so that the next level starts from the same four children.
    platform->monitors().OnPort('C')->Plug();
    AdvanceSeconds(2);
    EXPECT_EQ(Rebuilds(), before + 2);
    EXPECT_TRUE(Console().HasLiveGop());
  }
}

// Mode sets as the engine's two display slots see them: a mode set lights
// the child's displays (even one that then fails), switching off empties them.
struct SlotModeSet {
  // The requests in order, "off" for a null config and "on" for any other. The tests read from it
  // whether the displays went dark before new ones were lit.
  static inline std::vector<std::string> calls;
  static inline EFI_STATUS result = EFI_SUCCESS;
  static EFI_STATUS Run(GFX_CHILD_INFO* info, const MODE_SET_CONFIG* config) {
    calls.push_back(config == nullptr ? "off" : "on");
    // The slots keep pointers into the child's display records. If one stayed filled after a
    // rebuild freed its record, it would dangle. They are filled even when result is an error,
    // like an engine that fails after lighting the display.
    mCurrentActiveDisplays[0] = config == nullptr ? nullptr : info->DisplayDevice[0];
    mCurrentActiveDisplays[1] = config == nullptr ? nullptr : info->DisplayDevice[1];
    return config == nullptr ? EFI_SUCCESS : result;
  }
  // The static members outlive a test, so both are reset here before the hook is replaced.
  static void Install() {
    calls.clear();
    result = EFI_SUCCESS;
    mGalSetModeOperation = Run;
  }
};

// Covers two ways a display can be lit when a rebuild comes: from the child that carries the GOP,
// and from a child whose mode set failed and which therefore has none to take down.
TEST_F(HotplugRun, NoDisplayIsLeftLitFromARecordTheRebuildFrees) {
  Boot("");
  runner->Run();
  SlotModeSet::Install();
  platform->monitors().OnPort('B')->Unplug();
  AdvanceSeconds(2);
  EXPECT_THAT(SlotModeSet::calls, ElementsAre("off", "on")) << "the GOP child goes dark, the new one lights";

  // A mode set that fails leaves a child without GOP whose displays are lit.
  SlotModeSet::calls.clear();
  SlotModeSet::result = EFI_DEVICE_ERROR;
  platform->monitors().OnPort('B')->Plug();
  AdvanceSeconds(2);
  const std::vector<std::string> failed = SlotModeSet::calls;
  ASSERT_FALSE(failed.empty());
  ASSERT_EQ(failed.back(), "on");
  // The starting point of the last step: a display is still lit although its mode set failed.
  // Without it the "off" expected below would prove nothing.
  ASSERT_NE(mCurrentActiveDisplays[0], nullptr);

  SlotModeSet::calls.clear();
  SlotModeSet::result = EFI_SUCCESS;
  platform->monitors().OnPort('B')->Unplug();
  AdvanceSeconds(2);
  EXPECT_THAT(SlotModeSet::calls, ElementsAre("off", "on")) << "switched off before the records went";
  EXPECT_TRUE(Console().HasLiveGop());
}

// ---- Children that go while someone holds them --------------------------------

TEST_F(HotplugRun, StopWhileARebuildIsPendingStopsThePollAndLeavesNothing) {
  Boot("");
  runner->Run();
  // The console now refuses to let go of the GOP, so the rebuild cannot remove that child and has
  // to be put off.
  Console().SetStopStatus(EFI_ACCESS_DENIED);
  platform->monitors().OnPort('B')->Unplug();
  const auto retries = [&] { return platform->LogLinesWith("the rebuild is retried").size(); };
  // Advances one second at a time and stops at the first retry, so the count is exactly one
  // wherever in its period the poll happened to be.
  for (int tick = 0; tick < 3 && retries() == 0; tick++) {
    AdvanceSeconds(1);
  }
  ASSERT_EQ(retries(), 1u);
  AdvanceSeconds(1);
  EXPECT_EQ(retries(), 2u) << "once per tick until it can";
  // Still four although B is unplugged: a rebuild that cannot finish must leave the old set whole,
  // with a console that can draw.
  EXPECT_EQ(Children(), 4u) << "the children that went are put back";
  EXPECT_TRUE(Console().HasLiveGop());
  EXPECT_NE(mHotplugContext, nullptr);
  EXPECT_TRUE(mHotplugContext->RebuildPending);

  // The refusal stops the disconnect as well. Only after the console agrees to stop can it
  // succeed, and the pending rebuild must then go with the handler, leaving pool and events as
  // they were after the load.
  EXPECT_NE(platform->DisconnectGraphics(), EFI_SUCCESS) << "the console still holds the GOP";
  Console().SetStopStatus(EFI_SUCCESS);
  ASSERT_EQ(platform->DisconnectGraphics(), EFI_SUCCESS);
  EXPECT_EQ(mHotplugContext, nullptr);
  EXPECT_EQ(fw().OpenEvents(), eventsAfterLoad);
  EXPECT_EQ(fw().OutstandingAllocations(), poolAfterLoad);
  // A poll that still ran would see B unplugged and write to the log, so an unchanged number of
  // lines shows that the timer is gone.
  const size_t lines = platform->LogLines().size();
  AdvanceSeconds(3);
  EXPECT_EQ(platform->LogLines().size(), lines) << "no poll after Stop";
  EXPECT_EQ(platform->UnloadDriver(), EFI_SUCCESS);
}

TEST_F(HotplugRun, CallsOnTheProtocolsOfAChildThatHasGoneAreRefused) {
  Boot("");
  runner->Run();
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = ConsoleGop();
  auto* brightness = OnConsoleDevice<DISPLAY_BRIGHTNESS_PROTOCOL>(gDisplayBrightnessProtocolGuid);
  auto* bist = OnConsoleDevice<DISPLAY_BIST_PROTOCOL>(gDisplayBistProtocolGuid);
  ASSERT_TRUE(gop != nullptr && brightness != nullptr && bist != nullptr);
  // A caller keeps the members it looked up; the instance it passes is gone.
  const EFI_GRAPHICS_OUTPUT_PROTOCOL goneGop = *gop;
  const DISPLAY_BRIGHTNESS_PROTOCOL goneBrightness = *brightness;
  const DISPLAY_BIST_PROTOCOL goneBist = *bist;

  platform->monitors().OnPort('B')->Unplug();
  AdvanceSeconds(2);
  ASSERT_EQ(Children(), 2u);
  ASSERT_TRUE(Console().HasLiveGop());
  // The test needs the new GOP at another address. At the same one the calls below would reach a
  // live instance and prove nothing.
  ASSERT_NE(ConsoleGop(), gop) << "the new GOP child took the old one's place";

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel{};
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  UINT32 level = 0;
  EXPECT_EQ(goneGop.Blt(gop, &pixel, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(goneGop.QueryMode(gop, 0, &size, &info), EFI_INVALID_PARAMETER);
  // SetMode answers with Unsupported where the other calls return Invalid Parameter.
  EXPECT_EQ(goneGop.SetMode(gop, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(goneBrightness.SetBrightnessLevel(brightness, 10), EFI_INVALID_PARAMETER);
  EXPECT_EQ(goneBrightness.GetCurrentBrightnessLevel(brightness, &level), EFI_INVALID_PARAMETER);
  EXPECT_EQ(goneBrightness.GetMaxBrightnessLevel(brightness, &level), EFI_INVALID_PARAMETER);
  EXPECT_EQ(goneBist.GalEnableBist(bist), EFI_INVALID_PARAMETER);
  EXPECT_EQ(goneBist.GalDisableBist(bist), EFI_INVALID_PARAMETER);
  // The refused QueryMode must not have handed out a buffer.
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(Console().Redraw(), EFI_SUCCESS) << "the live GOP still draws";
}

}  // namespace
