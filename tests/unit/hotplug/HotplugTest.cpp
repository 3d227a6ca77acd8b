// Hot-plug detection against the hot-plug model on a strictly decoding
// machine: the model's detect logic itself, GalDetectHotplug on each kind of
// port, status that cannot be cleared, the lid, and the brightness dispatch
// to the panel's encoder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gal/core/GalHotplug.h"
#include "sim/machine/models/hotplug/HotplugModel.h"
#include "sim/tooling/SimPlatform.h"
#include "unit/modes/ModesTestSupport.h"

namespace {

using sim::HpdRoute;
using ::testing::ElementsAre;

// Register offsets as the hardware documents them.
constexpr uint32_t kSouthStatus = 0xC4000;
constexpr uint32_t kSouthMask = 0xC4004;
constexpr uint32_t kSouthIdentity = 0xC4008;
// Four bits per port, with port B in bits 4 to 7: bit 0 of each group is the short pulse, bit 1
// the long pulse and bit 3 the enable.
constexpr uint32_t kSouthDdi = 0xC4030;
// The same groups of four, but counted from port C in bits 0 to 3. The two north controls count
// from C as well and have no short-pulse bit.
constexpr uint32_t kSouthTypeC = 0xC4034;
constexpr uint32_t kNorthStatus = 0x44470;
constexpr uint32_t kNorthMask = 0x44474;
constexpr uint32_t kNorthIdentity = 0x44478;
constexpr uint32_t kNorthFlx = 0x44030;
constexpr uint32_t kNorthTypeC = 0x44038;

// The values matter: SetupOf shifts by them, and the Type-C, Flx and legacy fields by their
// distance from kDdiC.
constexpr int kDdiB = 1, kDdiC = 2, kDdiD = 3, kDdiE = 4, kDdiF = 5;

// What an encoder's hot-plug set-up leaves for a port: detection enabled in
// the port's control and its interrupt unmasked.
struct PortSetup {
  // Control and mask are register offsets; enable is the port's bit in the control, and bit its
  // place in the mask register, the same place as in the status and identity registers.
  uint32_t control, enable, mask, bit;
};
// For port D on the legacy route n is 1, so the enable bit is 0x80 and the mask bit 1 << 25 =
// 0x2000000. For port B n wraps round to a huge value, which does no harm because the combo case
// shifts by ddi and does not use n.
PortSetup SetupOf(int ddi, HpdRoute route) {
  const uint32_t n = ddi - kDdiC;
  switch (route) {
    case HpdRoute::Combo: return {kSouthDdi, 0x8u << (4 * ddi), kSouthMask, 1u << (16 + ddi)};
    case HpdRoute::Legacy: return {kSouthTypeC, 0x8u << (4 * n), kSouthMask, 1u << (24 + n)};
    case HpdRoute::TypeC: return {kNorthTypeC, 0x8u << (4 * n), kNorthMask, 1u << (16 + n)};
    case HpdRoute::Flx: return {kNorthFlx, 0x8u << (4 * n), kNorthMask, 1u << n};
    case HpdRoute::None: break;
  }
  // Reached for HpdRoute::None, which has no registers; no test here arms a port with it.
  return {};
}

class Hotplug : public ::testing::Test {
 protected:
  // The monitor list is empty, so the tests alone move the hot-plug lines. Strict decoding turns a
  // write to reserved bits into an exception. The log is cleared last, so that lines from
  // preparing the driver are not counted by Lines.
  void SetUp() override {
    sim::SimPlatform::Options options;
    options.monitors = std::vector<sim::MonitorConfig>{};
    options.platform = sim::PlatformConfig{.strict = true};
    platform = std::make_unique<sim::SimPlatform>(options);
    platform->PrepareDriver();
    model = sim::FindHotplugModel(platform->machine());
    ASSERT_NE(model, nullptr);
    platform->ClearLog();
  }

  sim::RegisterFile& Regs() { return platform->machine().Registers(); }
  // The encoder's set-up, through the CPU face as the driver does it.
  void Arm(int ddi, HpdRoute route) {
    // The registers are shared between ports, so both writes keep the other ports' bits, and
    // several ports can be armed in turn. A cleared mask bit lets the interrupt through. Writing
    // back a control that holds a latched pulse would also clear that pulse, so arm the ports
    // before plugging.
    model->SetRoute(ddi, route);
    const PortSetup setup = SetupOf(ddi, route);
    Regs().Write32(setup.control, Regs().Read32(setup.control) | setup.enable);
    Regs().Write32(setup.mask, Regs().Read32(setup.mask) & ~setup.bit);
  }
  // Moving the line is not enough: the pulse latches only after the new level has held for
  // kLongPulseUs, so the clock is advanced by just that much. Unplug does the same, as a falling
  // line is a long pulse too.
  void Plug(int ddi) {
    model->Connect(ddi);
    platform->firmware().AdvanceUs(sim::HotplugModel::kLongPulseUs);
  }
  void Unplug(int ddi) {
    model->Disconnect(ddi);
    platform->firmware().AdvanceUs(sim::HotplugModel::kLongPulseUs);
  }
  // By default hot-plug is supported and there is no lid to query, so the result depends on the
  // ports alone.
  EFI_STATUS Detect(GAL_HOTPLUG_PLATFORM hotplugPlatform = {TRUE, nullptr, nullptr}) {
    return GalDetectHotplug(&hotplugPlatform);
  }
  // One element is one logged message, which can itself contain a line break, as the message for
  // two legacy ports does.
  std::vector<std::string> Lines(const std::string& text) const { return platform->LogLinesWith(text); }
  // Every status and identity bit of the hot-plug registers.
  uint32_t Pending() {
    // Zero means that nothing is latched. The enable bits are masked out, so an armed but idle
    // port gives zero. Bits of different registers can fall on the same place in the result. Peek
    // leaves the access trace unchanged, which the test without hot-plug support relies on.
    model->Update();
    return (Regs().Peek(kSouthIdentity) & 0x0F030000) | (Regs().Peek(kSouthDdi) & 0x33) |
           (Regs().Peek(kSouthTypeC) & 0x3333) | (Regs().Peek(kNorthIdentity) & 0x000F000F) |
           (Regs().Peek(kNorthFlx) & 0x2222) | (Regs().Peek(kNorthTypeC) & 0x2222);
  }

  std::unique_ptr<sim::SimPlatform> platform;
  sim::HotplugModel* model = nullptr;
};

// ---- The model's detect logic --------------------------------------------

TEST_F(Hotplug, ThePulseLatchesOnlyOnAnEnabledPortAndOnlyOnceTheLineHasHeld) {
  model->SetRoute(kDdiC, HpdRoute::TypeC);
  Plug(kDdiC);
  EXPECT_EQ(Regs().Read32(kNorthStatus), 0x10000u) << "the live bit follows the line at once";
  EXPECT_EQ(Pending(), 0u) << "detection is off: the pulse is lost";

  // Arming the port while its line is already up does not bring back the lost pulse; the next
  // change of the line, here an unplug, is the first one to latch.
  Arm(kDdiC, HpdRoute::TypeC);
  model->Disconnect(kDdiC);
  EXPECT_EQ(Regs().Read32(kNorthStatus), 0u);
  // One microsecond short of the threshold, so that the next step of 1 µs lands exactly on it.
  platform->firmware().AdvanceUs(sim::HotplugModel::kLongPulseUs - 1);
  EXPECT_EQ(Pending(), 0u) << "not yet a long pulse";
  platform->firmware().AdvanceUs(1);
  // 0x2 is the long-pulse bit of port C, the first group of four.
  EXPECT_EQ(Regs().Read32(kNorthTypeC) & 0x2222, 0x2u);
  EXPECT_EQ(Regs().Read32(kNorthIdentity), 0x10000u);
  EXPECT_TRUE(platform->machine().Events().Before({"hot-plug", "DDI C detection enabled (north Type-C)"},
                                                  {"hot-plug", "DDI C long pulse latched (north Type-C)"}));

  // The identity stays while the control still holds the pulse.
  Regs().Write32(kNorthIdentity, 0x10000);
  EXPECT_EQ(Regs().Read32(kNorthIdentity), 0x10000u);
  // The value read is 0xA, enable plus long pulse. Writing it back clears the pulse, because a
  // status bit is cleared by writing 1, and keeps the enable. The control has to be cleared before
  // the identity, or the identity stays set.
  Regs().Write32(kNorthTypeC, Regs().Read32(kNorthTypeC));
  Regs().Write32(kNorthIdentity, 0x10000);
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(Regs().Read32(kNorthTypeC), 0x8u) << "the enable bit stays";
}

TEST_F(Hotplug, AMaskedPortLatchesItsStatusWithoutAnInterrupt) {
  model->SetRoute(kDdiD, HpdRoute::Legacy);
  // 0x80 is port D's enable, 0x8 << 4. Arm is not used because it would unmask the interrupt as
  // well.
  Regs().Write32(kSouthTypeC, 0x80);  // enabled, still masked
  Plug(kDdiD);
  // The enable 0x80 plus port D's long pulse 0x20. The live status below is bit 25, for port D;
  // masking affects only the identity.
  EXPECT_EQ(Regs().Read32(kSouthTypeC), 0xA0u);
  EXPECT_EQ(Regs().Read32(kSouthIdentity), 0u);
  EXPECT_EQ(Regs().Read32(kSouthStatus), 0x2000000u);
}

TEST_F(Hotplug, ShortPulsesAreTheSouthsOwnStatusAndOnlyAnInterruptInTheNorth) {
  Arm(kDdiB, HpdRoute::Combo);
  Arm(kDdiE, HpdRoute::Flx);
  // Port B's line is up from the start without a plug of its own, so the short pulse is the only
  // thing that can latch.
  model->SetConnectedAtPowerOn(kDdiB, true);
  model->Irq(kDdiB);
  model->Irq(kDdiE);
  platform->firmware().AdvanceUs(sim::HotplugModel::kShortPulseUs);
  // The enable 0x80 plus port B's short pulse 0x10; a long pulse would have added 0x20.
  EXPECT_EQ(Regs().Read32(kSouthDdi), 0x90u);
  EXPECT_EQ(Regs().Read32(kSouthIdentity), 0x20000u);
  EXPECT_EQ(Regs().Read32(kNorthFlx), 0x800u) << "no short-pulse status in the north";
  // Bit 2 is port E on the Flx route, two ports on from C. This identity bit is the only trace
  // that a short pulse leaves in the north.
  EXPECT_EQ(Regs().Read32(kNorthIdentity), 0x4u);
  EXPECT_EQ(Regs().Read32(kSouthStatus), 0x20000u) << "the line stayed up";
}

TEST_F(Hotplug, TheWiringTheHardwareCannotHaveIsRefused) {
  // Port B takes the combo route and not the Type-C one, port C the other way round, and 6 is one
  // past port F.
  EXPECT_THROW(model->SetRoute(kDdiB, HpdRoute::TypeC), std::invalid_argument);
  EXPECT_THROW(model->SetRoute(kDdiC, HpdRoute::Combo), std::invalid_argument);
  EXPECT_THROW(model->SetRoute(6, HpdRoute::Legacy), std::invalid_argument);
  // Reserved bits are refused in strict mode.
  EXPECT_THROW(Regs().Write32(kSouthTypeC, 0x4), sim::StrictAccessError);
  // Bit 0 is where the south control keeps port C's short pulse.
  EXPECT_THROW(Regs().Write32(kNorthTypeC, 0x1), sim::StrictAccessError) << "no short-pulse bit in the north";
}

// ---- GalDetectHotplug ------------------------------------------------------

struct PortCase {
  // Becomes the last part of the test's name, so it must consist of letters, digits and
  // underscores and be unique within the suite.
  const char* name;
  int ddi;
  HpdRoute route;
  const char* identityLine;  // the IIR line
  const char* eventLine;     // the event line
};

class HotplugPorts : public Hotplug, public ::testing::WithParamInterface<PortCase> {};

TEST_P(HotplugPorts, APlugAndAnUnplugAreEachReportedOnceAndCleared) {
  const PortCase& c = GetParam();
  Arm(c.ddi, c.route);
  // Both directions give a long pulse, and the driver logs the same event line for each; it does
  // not say whether a display came or went.
  for (bool plug : {true, false}) {
    SCOPED_TRACE(plug ? "plug" : "unplug");
    // The counts below are per event, so the lines of the plug must not be there when the unplug
    // is checked.
    platform->ClearLog();
    plug ? Plug(c.ddi) : Unplug(c.ddi);
    // Stops here if the model latched nothing, since the checks on Detect would then say nothing
    // about the driver.
    ASSERT_NE(Pending(), 0u);
    EXPECT_EQ(Detect(), EFI_SUCCESS);
    EXPECT_EQ(Lines(c.identityLine).size(), 1u);
    EXPECT_THAT(Lines("Hotplug event detected"), ElementsAre(c.eventLine));
    EXPECT_TRUE(Lines("[ERROR]").empty());
    EXPECT_EQ(Pending(), 0u) << "status and identity are cleared";
    EXPECT_EQ(Detect(), EFI_NOT_FOUND) << "each event is reported once";
  }
}

// The identity values follow from SetupOf: port F on the legacy route is 1 << (24 + 3) =
// 0x08000000, and port E on Flx is 1 << 2 = 0x4. Port B's combo bit and port D's Type-C bit are
// both 0x00020000, but in the south and the north register. Type-C and Flx differ in the identity
// line and share the wording of the event line.
INSTANTIATE_TEST_SUITE_P(
    Cases, HotplugPorts,
    ::testing::Values(PortCase{"ComboB", kDdiB, HpdRoute::Combo,
                               "[INFO]:[GalDetectHotplug()]:[SOUTH HPD IIR Value Received 0x00020000]\n",
                               "[INFO]:[GalDetectHotplug()]:[Hotplug event detected on Port B]\n"},
                      PortCase{"LegacyC", kDdiC, HpdRoute::Legacy,
                               "[INFO]:[GalDetectHotplug()]:[SOUTH HPD IIR Value Received 0x01000000]\n",
                               "[INFO]:[GalDetectHotplug()]:[Hotplug event detected on: Legacy Port C]\n"},
                      PortCase{"LegacyF", kDdiF, HpdRoute::Legacy,
                               "[INFO]:[GalDetectHotplug()]:[SOUTH HPD IIR Value Received 0x08000000]\n",
                               "[INFO]:[GalDetectHotplug()]:[Hotplug event detected on: Legacy Port F]\n"},
                      PortCase{"TypeCD", kDdiD, HpdRoute::TypeC,
                               "[INFO]:[GalDetectHotplug()]:[TC HPD IIR Value Received 0x00020000]\n",
                               "[INFO]:[GalDetectHotplug()]:[Hotplug event detected on: TC/FLX Port D]\n"},
                      PortCase{"FlxE", kDdiE, HpdRoute::Flx,
                               "[INFO]:[GalDetectHotplug()]:[FLX HPD IIR Value Received 0x00000004]\n",
                               "[INFO]:[GalDetectHotplug()]:[Hotplug event detected on: TC/FLX Port E]\n"}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; });

TEST_F(Hotplug, PortBAndALegacyPortAtOnceAreOneEventEach) {
  Arm(kDdiB, HpdRoute::Combo);
  Arm(kDdiD, HpdRoute::Legacy);
  Arm(kDdiF, HpdRoute::Legacy);
  // Only the last port is plugged with Plug: its advance of the clock lets all three lines hold
  // long enough, so the pulses are pending together when Detect is called.
  model->Connect(kDdiB);
  model->Connect(kDdiD);
  Plug(kDdiF);
  EXPECT_EQ(Detect(), EFI_SUCCESS);
  // F is named before D, in one line.
  EXPECT_THAT(Lines("Hotplug event detected"),
              ElementsAre("[INFO]:[GalDetectHotplug()]:[Hotplug event detected on: Legacy Port F]\nLegacy Port D]\n",
                          "[INFO]:[GalDetectHotplug()]:[Hotplug event detected on Port B]\n"));
  EXPECT_EQ(Pending(), 0u);
}

TEST_F(Hotplug, AShortPulseIsReadAndClearedButIsNoPlug) {
  Arm(kDdiB, HpdRoute::Combo);
  Arm(kDdiC, HpdRoute::TypeC);
  model->SetConnectedAtPowerOn(kDdiB, true);
  model->Irq(kDdiB);
  model->Irq(kDdiC);
  platform->firmware().AdvanceUs(sim::HotplugModel::kShortPulseUs);
  // Not found although there was something to clear: only a long pulse counts as a plug.
  EXPECT_EQ(Detect(), EFI_NOT_FOUND);
  EXPECT_EQ(Lines("SOUTH HPD IIR").size(), 1u);
  EXPECT_TRUE(Lines("Hotplug event detected").empty());
  // What is left is port C's bit in the north identity.
  EXPECT_EQ(Pending(), 0x10000u) << "the south pass ends the call: the north waits for the next one";
  EXPECT_EQ(Detect(), EFI_NOT_FOUND);
  EXPECT_EQ(Lines("TC HPD IIR").size(), 1u);
  EXPECT_EQ(Pending(), 0u);
}

// The bits at offset are held set by the model whatever the driver writes. They must be bits that
// a plug of this port latches, such as 0x2 << 8 = 0x200 for port E in the south Type-C control.
struct StuckCase {
  const char* name;
  int ddi;
  HpdRoute route;
  uint32_t offset, bits;
  const char* errorLine;
};

class HotplugStuck : public Hotplug, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(HotplugStuck, StatusThatStaysSetIsReadTenTimesAndTheEventStillReported) {
  const StuckCase& c = GetParam();
  Arm(c.ddi, c.route);
  model->SetStuckBits(c.offset, c.bits);
  Plug(c.ddi);
  EXPECT_EQ(Detect(), EFI_SUCCESS);
  // The driver gives up after a fixed number of passes, so a status that cannot be cleared does
  // not hang the call.
  EXPECT_EQ(Lines(c.errorLine).size(), GAL_HOTPLUG_PASSES);
  EXPECT_EQ(Lines("[ERROR]").size(), GAL_HOTPLUG_PASSES) << "one ERROR line per pass, nothing else";
  // A stuck pulse status is seen again in every pass; a stuck identity only
  // has the status behind it cleared in the first.
  const bool identity = c.offset == kSouthIdentity || c.offset == kNorthIdentity;
  EXPECT_EQ(Lines("Hotplug event detected").size(), identity ? 1u : GAL_HOTPLUG_PASSES);
}

// Each of the six registers that can hold a pulse or its interrupt is stuck once, three in the
// south and three in the north. The error line tells them apart by the clearing function and the
// register it names.
INSTANTIATE_TEST_SUITE_P(
    Cases, HotplugStuck,
    ::testing::Values(StuckCase{"SouthIdentity", kDdiB, HpdRoute::Combo, kSouthIdentity, 0x20000,
                                "[ERROR]:[ClearSouthHpdBits()]:[HPD IIR not cleared]\n"},
                      StuckCase{"SouthDdi", kDdiB, HpdRoute::Combo, kSouthDdi, 0x20,
                                "[ERROR]:[ClearSouthHpdBits()]:[Digital port B HPD not cleared]\n"},
                      StuckCase{"SouthTypeC", kDdiE, HpdRoute::Legacy, kSouthTypeC, 0x200,
                                "[ERROR]:[ClearSouthHpdBits()]:[Digital port C/D/E/F South HPD not cleared]\n"},
                      StuckCase{"NorthIdentity", kDdiC, HpdRoute::Flx, kNorthIdentity, 0x1,
                                "[ERROR]:[ClearNorthHpdBits()]:[HPD IIR not cleared]\n"},
                      StuckCase{"NorthFlx", kDdiD, HpdRoute::Flx, kNorthFlx, 0x20,
                                "[ERROR]:[ClearNorthHpdBits()]:[Digital port C/D/E/F FLX HPD not cleared]\n"},
                      StuckCase{"NorthTypeC", kDdiF, HpdRoute::TypeC, kNorthTypeC, 0x2000,
                                "[ERROR]:[ClearNorthHpdBits()]:[Digital port C/D/E/F TC HPD not cleared]\n"}),
    [](const ::testing::TestParamInfo<StuckCase>& info) { return info.param.name; });

// The platform's lid as a test sets it.
struct Lid {
  // The members are static because the driver takes Get as a plain function pointer, which cannot
  // carry a test's own state. They keep their values from one test to the next, so a test that
  // depends on them sets them first.
  static inline UINT32 status = 1;
  static inline EFI_STATUS answer = EFI_SUCCESS;
  static inline unsigned queries = 0;
  // The value is written even when the answer is an error, so a test can show that the driver then
  // ignores it.
  static EFI_STATUS EFIAPI Get(UINT32* value) {
    queries++;
    *value = status;
    return answer;
  }
};

TEST_F(Hotplug, WithoutHotPlugSupportNoRegisterIsTouched) {
  Arm(kDdiB, HpdRoute::Combo);
  Plug(kDdiB);
  // The sequence number moves on with each traced register access, so an unchanged number proves
  // that the driver made none.
  const uint64_t seq = platform->machine().AccessTrace().NextSeq();
  UINT32 lid = 1;
  GAL_HOTPLUG_PLATFORM unsupported = {FALSE, nullptr, &lid};
  EXPECT_EQ(GalDetectHotplug(&unsupported), EFI_NOT_FOUND);
  EXPECT_EQ(platform->machine().AccessTrace().NextSeq(), seq);
  // The plug is still latched: the refused call did not consume it.
  EXPECT_NE(Pending(), 0u);

  EXPECT_EQ(GalDetectHotplug(nullptr), EFI_INVALID_PARAMETER);
  // A lid query without a record of the last state has nothing to compare with, and is refused
  // before any register is read.
  GAL_HOTPLUG_PLATFORM noLidRecord = {TRUE, Lid::Get, nullptr};
  EXPECT_EQ(GalDetectHotplug(&noLidRecord), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform->machine().AccessTrace().NextSeq(), seq);
}

TEST_F(Hotplug, TheLidIsComparedWhenNothingWasPlugged) {
  Lid::status = 1;
  Lid::answer = EFI_SUCCESS;
  Lid::queries = 0;
  // The caller owns the last known lid state; GalDetectHotplug compares the answer with it and
  // updates it when they differ.
  UINT32 last = 1;
  GAL_HOTPLUG_PLATFORM withLid = {TRUE, Lid::Get, &last};
  EXPECT_EQ(GalDetectHotplug(&withLid), EFI_NOT_FOUND);
  EXPECT_EQ(Lid::queries, 1u);

  Lid::status = 0;
  EXPECT_EQ(GalDetectHotplug(&withLid), EFI_SUCCESS);
  EXPECT_EQ(last, 0u);
  EXPECT_THAT(Lines("Lid"), ElementsAre("[INFO]:[GalDetectHotplug()]:[LFP Lid event detected]\n"));
  EXPECT_EQ(GalDetectHotplug(&withLid), EFI_NOT_FOUND) << "still closed";

  // A platform that fails to answer has the lid open.
  Lid::answer = EFI_UNSUPPORTED;
  // Lid::status and last are both 0 here, so the event can only come from the failed answer being
  // taken as 1, open.
  EXPECT_EQ(GalDetectHotplug(&withLid), EFI_SUCCESS);
  EXPECT_EQ(last, 1u);

  // A plug is enough: the lid is not asked.
  Lid::answer = EFI_SUCCESS;
  Lid::status = 0;
  const unsigned asked = Lid::queries;
  Arm(kDdiB, HpdRoute::Combo);
  Plug(kDdiB);
  // The lid now answers 0 against a record of 1, so a change is waiting, but the plug ends the
  // call before the lid is queried.
  EXPECT_EQ(GalDetectHotplug(&withLid), EFI_SUCCESS);
  EXPECT_EQ(Lid::queries, asked);
  EXPECT_EQ(last, 1u) << "the lid change waits for the next call";
  EXPECT_EQ(GalDetectHotplug(&withLid), EFI_SUCCESS);
  EXPECT_EQ(last, 0u);
}

// ---- Brightness dispatch ---------------------------------------------------

struct Encoders {
  // Static for the same reason as Lid: the operations are lambdas without captures, so that they
  // fit the function pointers of the table.
  static inline std::vector<std::string> calls;
  static inline bool mipiEnabled = false;
  // Has to run at the start of each brightness test, to drop the calls recorded by an earlier one
  // and to put the recorders into the driver's global table.
  static void Install() {
    calls.clear();
    mipiEnabled = false;
    // In order: set the level of an eDP panel, set that of a MIPI panel, and tell whether the MIPI
    // panel is enabled. The setters get no level as an argument and read it from the panel's data,
    // so the driver must store it before it calls them.
    mGalBrightnessOperations = {
        [](LFP_PRIVATE_DATA* data) { calls.push_back("edp " + std::to_string(data->CurrentBacklightBrightnessValue)); },
        [](DISPLAY_DEVICE* display) {
          calls.push_back("mipi " +
                          std::to_string(((LFP_PRIVATE_DATA*)display->PrivateData)->CurrentBacklightBrightnessValue));
        },
        []() -> BOOLEAN { return mipiEnabled ? TRUE : FALSE; }};
  }
};

TEST_F(Hotplug, BrightnessIsStoredAndHandedToThePanelsEncoder) {
  Encoders::Install();
  auto panel = tavix::test::EdpPanel();
  auto hdmi = tavix::test::Hdmi();
  panel->lfp.MinBrightness = 10;
  panel->lfp.CurrentBacklightBrightnessValue = 200;
  // The external display comes first, so the panel is found only if the search goes on past the
  // first slot.
  GFX_CHILD_INFO pair{1, {hdmi.get(), panel.get()}, nullptr, 0};

  EXPECT_EQ(GalSetBrightnessLevel(&pair, 255), EFI_SUCCESS) << "the panel in the second slot";
  // The minimum is 10. The status reports the level as unsupported, but 0 is still stored and
  // passed to the encoder, as the next two checks show.
  EXPECT_EQ(GalSetBrightnessLevel(&pair, 0), EFI_UNSUPPORTED) << "below the minimum";
  EXPECT_THAT(Encoders::calls, ElementsAre("edp 255", "edp 0")) << "applied all the same";
  EXPECT_EQ(panel->lfp.CurrentBacklightBrightnessValue, 0u);

  // One above the largest level, 255. Unlike a level below the minimum, this is refused before
  // anything is stored or handed on, so the value stays 0 and the calls stay at two.
  EXPECT_EQ(GalSetBrightnessLevel(&pair, 256), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GalSetBrightnessLevel(nullptr, 10), EFI_INVALID_PARAMETER);
  EXPECT_EQ(panel->lfp.CurrentBacklightBrightnessValue, 0u);
  EXPECT_EQ(Encoders::calls.size(), 2u);

  auto dvi = tavix::test::Dvi(1);
  // Two displays, but neither is a built-in panel.
  GFX_CHILD_INFO external{1, {hdmi.get(), dvi.get()}, nullptr, 0};
  EXPECT_EQ(GalSetBrightnessLevel(&external, 10), EFI_NOT_FOUND);
  EXPECT_THAT(Lines("not found"),
              ElementsAre("[ERROR]:[GalSetBrightnessLevel()]:[EDP/MIPI display device not found.]"));
}

TEST_F(Hotplug, AMipiPanelGetsItsLevelOnlyOnceItIsEnabled) {
  Encoders::Install();
  tavix::test::TestDisplay mipi(DisplayTypeMipi, DdiTypeMipiA, 0);
  GFX_CHILD_INFO single{0, {&mipi, nullptr}, nullptr, 0};
  // Success although the encoder was not called: storing the level is enough while the panel is
  // off.
  EXPECT_EQ(GalSetBrightnessLevel(&single, 40), EFI_SUCCESS);
  EXPECT_TRUE(Encoders::calls.empty());
  EXPECT_EQ(mipi.lfp.CurrentBacklightBrightnessValue, 40u) << "stored for the enable to apply";
  Encoders::mipiEnabled = true;
  // A level other than the stored 40, so the recorded call can only come from this request.
  EXPECT_EQ(GalSetBrightnessLevel(&single, 41), EFI_SUCCESS);
  EXPECT_THAT(Encoders::calls, ElementsAre("mipi 41"));
}

}  // namespace
