// The panel power sequencer, backlight PWM and hot-plug models with an eDP
// panel on them, driven through the registers in virtual time, and the
// panel's own checks of the delays it needs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/machine/models/panel/PanelModels.h"
#include "sim/scenario/MonitorModels.h"
#include "sim/sinks/DpSinkLink.h"

namespace {

// Offsets as the hardware documents them.
constexpr uint32_t kStatus = 0xC7200;
constexpr uint32_t kControl = 0xC7204;
constexpr uint32_t kOnDelays = 0xC7208;
constexpr uint32_t kOffDelays = 0xC720C;
constexpr uint32_t kPwmCtl = 0xC8250;
constexpr uint32_t kPwmFreq = 0xC8254;
constexpr uint32_t kPwmDuty = 0xC8258;
constexpr uint32_t kSdeIsr = 0xC4000;
constexpr uint32_t kHotplugCtl = 0xC4030;

// These bits belong to the control register: panel power, the backlight pin and the forced VDD
// that feeds the panel's AUX side without the full power-up.
constexpr uint32_t kOn = 1u << 0;
constexpr uint32_t kBacklight = 1u << 2;
constexpr uint32_t kVddForce = 1u << 3;

// The one clock for the machine's trace, the panel's link view and the tests. It is global because
// every rig shares it, and constructing a Rig sets it back to 1000.
uint64_t gNowUs = 0;

// A source that sends what the panel's DPCD asks for, at the test's clock:
// the panel trains as it would on a correct link.
class ObedientSource : public sim::DpLinkView {
 public:
  explicit ObedientSource(sim::EdpPanel* panel) : panel_(panel) {}
  uint64_t NowUs() const override { return gNowUs; }
  // The link is rebuilt from the panel's DPCD at each call, so a pattern or drive level written
  // over AUX takes effect at once.
  sim::DpSourceLink Source() const override {
    static constexpr sim::DpSourcePattern kPatterns[] = {sim::DpSourcePattern::Normal, sim::DpSourcePattern::Tps1,
                                                         sim::DpSourcePattern::Tps2, sim::DpSourcePattern::Tps3};
    sim::DpSourceLink link;
    link.transportEnabled = true;
    // The low two bits of DPCD 0x102 pick the pattern: 0x21 gives index 1, TPS1, and 0x22 gives
    // index 2, TPS2. The bits above them do not count here.
    link.pattern = kPatterns[panel_->Dpcd(0x102) & 0x3];
    link.enhancedFraming = true;
    link.bufferEnabled = true;
    link.bufferLanes = 4;
    link.clockRunning = true;
    // The rate and the four lanes are fixed and must match what TrainLink writes to the panel, 5.4
    // Gbit/s on 4 lanes.
    link.bitRateKbps = 5400000;
    for (uint32_t lane = 0; lane < 4; lane++) {
      // Each lane has its own byte from 0x103 on, with the voltage swing in bits 1:0 and the
      // pre-emphasis in bits 4:3. A byte of 0x09 gives level 1 for both.
      uint8_t set = panel_->Dpcd(0x103 + lane);
      link.laneLevels.push_back(sim::DpDriveLevel{static_cast<uint8_t>(set & 3), static_cast<uint8_t>((set >> 3) & 3)});
    }
    return link;
  }
  std::optional<sim::DpStream> Stream() const override { return std::nullopt; }

 private:
  sim::EdpPanel* panel_;
};

struct Rig {
  Rig() {
    gNowUs = 1000;
    // In strict mode a broken rule throws StrictAccessError, which StrictError catches and the
    // tests read.
    machine.Faults().SetStrict(true);
    machine.AccessTrace().SetTimeSource([] { return gNowUs; });
    power = &sim::InstallPanelModels(machine);
    sim::MonitorConfig config;
    config.kind = sim::MonitorKind::Edp;
    config.port = 'A';
    config.auxChannel = 'A';
    monitors = &sim::InstallMonitorModels(machine, {config});
    // This pointer, like `power` and `monitors`, refers to a model installed in this rig's machine
    // and must not be used after the rig is gone.
    panel = monitors->Monitors()[0]->Panel();
    panel->SetLinkView(std::make_shared<ObedientSource>(panel));
    // The laptop's sequencer set-up: one-step on delays, a 50 ms power-down
    // delay, a 600 ms power cycle delay.
    regs().Write32(kOnDelays, 0x00010001);
    // The high half counts 500 steps of 100 us, which makes the 50 ms power-down delay. The delays
    // are written before the panel is first powered, because the sequencer refuses to change them
    // while it is on.
    regs().Write32(kOffDelays, (500u << 16) | 1);
    // The 6 in bits 6:4 sets the power cycle delay of 600 ms.
    regs().Write32(kControl, (6u << 4) | 2);
  }

  sim::RegisterFile& regs() { return machine.Registers(); }
  void Advance(uint64_t us) { gNowUs += us; }
  // The other bits, among them the power cycle delay, are kept. Clearing comes last, so a bit
  // given in both masks ends up 0.
  void SetControl(uint32_t set, uint32_t clear) { regs().Write32(kControl, (regs().Read32(kControl) | set) & ~clear); }
  // The source's scan-out towards DDI A, as the pipeline and port models log it.
  void Video(bool on) {
    // There is no pipeline in this rig, so the tests write the events by hand that the panel takes
    // as the start and end of the video.
    machine.Events().Record("DDI A", on ? "enabled lanes 4" : "disabled");
    machine.Events().Record("transcoder EDP", on ? "enabled" : "disabled");
  }
  std::vector<uint8_t> Aux(uint32_t address, std::vector<uint8_t> write = {}) {
    sim::AuxRequest request;
    request.command = write.empty() ? sim::kAuxNativeRead : sim::kAuxNativeWrite;
    request.address = address;
    // An empty `write` means a read of one byte. The reply's first byte is the acknowledge, so the
    // data starts at index 1, and a panel that is off gives an empty reply.
    request.length = write.empty() ? 1 : static_cast<uint32_t>(write.size());
    request.data = write;
    return panel->Transact(request);
  }
  // A link trained on 4 lanes at 5.4 Gbit/s: clock recovery, equalisation,
  // training off.
  void TrainLink() {
    // The rate code 0x14 is 20 * 270 Mbit/s = 5.4 Gbit/s, and 0x84 is 4 lanes with the enhanced
    // framing bit. A failed ASSERT ends this helper but not the test that called it.
    ASSERT_EQ(Aux(0x100, {0x14, 0x84}), std::vector<uint8_t>{0x00});
    ASSERT_EQ(Aux(0x102, {0x21}), std::vector<uint8_t>{0x00});
    Advance(100);
    // The byte covers lanes 0 and 1, one nibble each: 0x11 is clock recovery on both, and 0x77
    // below adds equalisation and symbol lock.
    ASSERT_EQ(Aux(0x202).at(1), 0x11);
    ASSERT_EQ(Aux(0x102, {0x22}), std::vector<uint8_t>{0x00});
    Advance(400);
    ASSERT_EQ(Aux(0x202).at(1), 0x77);
    ASSERT_EQ(Aux(0x102, {0x00}), std::vector<uint8_t>{0x00});
    ASSERT_TRUE(panel->LinkTrained());
  }
  void Pwm(bool on) {
    // The period goes first, since a duty above the period and an enable without one are both
    // refused. A duty of 480 in 960 is half brightness.
    regs().Write32(kPwmFreq, 960);
    regs().Write32(kPwmDuty, 480);
    regs().Write32(kPwmCtl, on ? 1u << 31 : 0);
  }
  // Power-up, link, video, PWM and backlight with the delays the panel needs.
  void LightPanel() {
    SetControl(kVddForce, 0);
    // The panel raises hot-plug 90 ms after VDD. AUX access before that would be a T3 violation,
    // so 100 ms are waited before the link is trained.
    Advance(100000);
    SetControl(kOn, 0);
    Advance(200);
    // The forced VDD may go once the sequencer has the panel on. Releasing it earlier would cut
    // the supply and start a power cycle.
    SetControl(0, kVddForce);
    TrainLink();
    Video(true);
    Advance(1000);
    Pwm(true);
    Advance(1000);
    SetControl(kBacklight, 0);
    Advance(200);
  }
  std::string StrictError(const std::function<void()>& action) {
    try {
      action();
    } catch (const sim::StrictAccessError& error) {
      // Only a broken simulation rule is turned into text. An empty result means that the action
      // ran through.
      return error.what();
    }
    return "";
  }
  std::optional<uint64_t> EventTime(const std::string& model, const std::string& event) {
    // Finds the first match in the whole log, so it suits events that happen once in a test.
    std::optional<size_t> index = machine.Events().Find({model, event});
    if (!index) {
      return std::nullopt;
    }
    return machine.Events().All()[*index].timeUs;
  }

  sim::Machine machine;
  sim::PanelModels* power = nullptr;
  sim::MonitorModels* monitors = nullptr;
  sim::EdpPanel* panel = nullptr;
};

// Joins the gtest fixture with the rig, so test bodies can call the helpers directly, while a
// plain Rig can still be built inside a test.
struct PanelRig : ::testing::Test, Rig {};

TEST_F(PanelRig, PowerSequenceRunsInVirtualTimeAndTheEdgesCarryTheirOwnTimes) {
  // The sequencer alone: no panel to light on its pins.
  monitors->Monitors()[0]->Unplug();
  SetControl(kOn, 0);
  const uint64_t requested = gNowUs;
  EXPECT_EQ(regs().Read32(kStatus), 0x10000000u) << "power-up in progress";
  // 99 us and then 1 us more test both sides of the 100 us power-up delay.
  Advance(99);
  EXPECT_EQ(regs().Read32(kStatus) & 0x80000000u, 0u);
  Advance(1);
  EXPECT_EQ(regs().Read32(kStatus), 0x80000000u) << "on after the one-step power-up delay";
  EXPECT_EQ(EventTime("panel power", "panel on"), requested + 100);

  // The backlight pin follows bit 2 only once the power-on to backlight
  // delay has passed since the panel came on.
  SetControl(kBacklight, 0);
  EXPECT_FALSE(power->BacklightPin());
  Advance(100);
  // The value is not used. The access lets the sequencer catch up with the advanced clock before
  // its pin is looked at.
  regs().Read32(kStatus);
  EXPECT_TRUE(power->BacklightPin());

  Advance(10000);
  SetControl(0, kOn | kBacklight);
  const uint64_t off = gNowUs;
  EXPECT_FALSE(power->BacklightPin());
  EXPECT_EQ(regs().Read32(kStatus), 0xA0000000u) << "on, power-down in progress";
  // 100 us of backlight-off delay plus 50000 us of power-down delay bring the sequencer exactly to
  // VDD off.
  Advance(50100);
  EXPECT_EQ(regs().Read32(kStatus), 0x08000000u) << "off, power cycle delay running";
  // VDD went off after the backlight-off and power-down delays, not when the
  // status was read.
  EXPECT_EQ(EventTime("panel power", "VDD off"), off + 100 + 50000);

  // A power-up requested during the power cycle delay waits for its end.
  SetControl(kOn, 0);
  EXPECT_EQ(regs().Read32(kStatus), 0x08000000u);
  // What is left is the full 600000 us cycle delay and then the 100 us power-up step, so the panel
  // is on exactly at the end of this wait.
  Advance(600100);
  EXPECT_EQ(regs().Read32(kStatus), 0x80000000u);
  EXPECT_EQ(EventTime("panel power", "power cycle delay done"), off + 100 + 50000 + 600000);
}

TEST_F(PanelRig, HotPlugComesTheTimeThePanelNeedsAfterVddAndIsLatchedWhileDetectionIsEnabled) {
  regs().Write32(kHotplugCtl, 0x8);
  SetControl(kVddForce, 0);
  const uint64_t vddOn = gNowUs;
  Advance(89999);
  EXPECT_EQ(regs().Read32(kSdeIsr) & 0x10000u, 0u);
  // Time now stands 500 us past the hot-plug edge. The marker is logged before the register read
  // that makes the model notice that edge.
  Advance(501);
  machine.Events().Record("test", "marker");
  EXPECT_EQ(regs().Read32(kSdeIsr) & 0x10000u, 0x10000u);
  // The detect logic latches the rise once the line has held 2 ms.
  Advance(1499);
  // The line has been high for 500 + 1499 = 1999 us, one short of the 2 ms the detect logic needs.
  EXPECT_EQ(regs().Read32(kHotplugCtl) & 0x3u, 0u);
  Advance(1);
  EXPECT_EQ(regs().Read32(kHotplugCtl) & 0x3u, 0x2u) << "long pulse latched";
  regs().Write32(kHotplugCtl, regs().Read32(kHotplugCtl));
  EXPECT_EQ(regs().Read32(kHotplugCtl), 0x8u) << "status cleared by writing it back";
  EXPECT_EQ(EventTime("eDP panel", "HPD high"), vddOn + 90000);
  EXPECT_TRUE(machine.Events().Before({"eDP panel", "HPD high"}, {"test", "marker"}))
      << "noticed after the marker, placed at its own time before it";
  EXPECT_EQ(Aux(0x700), (std::vector<uint8_t>{0x00, 0x03})) << "eDP 1.4 answers once hot-plug is up";
}

TEST_F(PanelRig, AnUnpoweredPanelDoesNotAnswerAndAnAccessBeforeHotPlugIsAT3Violation) {
  EXPECT_TRUE(Aux(0x000).empty());
  EXPECT_TRUE(panel->Violations().empty()) << "talking to a panel that is off is no timing fault";
  SetControl(kVddForce, 0);
  // 20 ms is well before the 90 ms at which this panel raises hot-plug.
  Advance(20000);
  EXPECT_NE(StrictError([&] { Aux(0x000); }).find("panel timing T3: AUX transaction 20000 us after VDD on"),
            std::string::npos);
}

TEST_F(PanelRig, ACorrectSequenceLightsThePanelAndItsStatusShowsEdgesLinkAndBacklight) {
  LightPanel();
  EXPECT_TRUE(panel->BacklightLit());
  // 480 of 960 is 127.5 of 255, which the panel rounds up to 128.
  EXPECT_EQ(panel->BacklightLevel(), 128u);
  nlohmann::json status = panel->Status();
  EXPECT_EQ(status["Verdict"], "lit");
  EXPECT_EQ(status["Link"]["Trained"], true);
  EXPECT_EQ(status["Backlight"]["Pwm"]["FrequencyHz"], 20000u) << "960 cycles of the 19.2 MHz raw clock";
  std::vector<std::string> edges;
  for (const auto& edge : status["PowerEdges"]) {
    edges.push_back(edge["Edge"]);
  }
  EXPECT_EQ(edges, (std::vector<std::string>{"VDD on", "HPD high", "link trained 4 lanes at 5400000 kbit/s", "PWM on",
                                             "backlight on"}));
  EXPECT_TRUE(panel->Violations().empty());
}

TEST_F(PanelRig, EachDelayTooShortIsReportedByName) {
  struct Case {
    const char* delay;
    std::function<void(Rig&)> sequence;
  };
  // Each sequence keeps to the rules until the step its delay name describes, and the error raised
  // there is the one compared.
  std::vector<Case> cases = {
      {"T8",
       [](Rig& r) {
         r.SetControl(kVddForce | kOn, 0);
         r.Advance(100000);
         r.TrainLink();
         r.Video(true);
         r.Pwm(true);
         r.Advance(500);
         r.SetControl(kBacklight, 0);
       }},
      {"PWM-on to backlight-on",
       [](Rig& r) {
         r.SetControl(kVddForce | kOn, 0);
         r.Advance(100000);
         r.TrainLink();
         r.Video(true);
         // A long wait after the video leaves T8 satisfied, so the backlight coming at once after
         // the PWM is what breaks a rule.
         r.Advance(2000);
         r.Pwm(true);
         r.SetControl(kBacklight, 0);
       }},
      {"backlight-off to PWM-off",
       [](Rig& r) {
         r.LightPanel();
         r.SetControl(0, kBacklight);
         r.Advance(500);
         r.Pwm(false);
       }},
      {"T9",
       [](Rig& r) {
         r.LightPanel();
         r.SetControl(0, kBacklight);
         // This wait is long enough for the PWM to stop, but the video ends at the same moment,
         // which is too early for T9.
         r.Advance(1000);
         r.Pwm(false);
         r.Video(false);
         r.SetControl(0, kOn);
         r.Advance(60000);
         r.regs().Read32(kStatus);
       }},
      {"T12",
       [](Rig& r) {
         r.SetControl(kVddForce, 0);
         r.Advance(1000);
         r.SetControl(0, kVddForce);
         // VDD is switched by the force bit alone, without the sequencer's power-up, and returns
         // after 400 ms, before the panel's cycle time is over.
         r.Advance(400000);
         r.SetControl(kVddForce, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    // A fresh rig for each case, because a strict error leaves the machine in the middle of a
    // sequence. It also sets the shared clock back to its start.
    Rig rig;
    std::string error = rig.StrictError([&] { c.sequence(rig); });
    // The colon closes the name, so one delay cannot pass for another whose name merely begins the
    // same way.
    EXPECT_NE(error.find(std::string("panel timing ") + c.delay + ":"), std::string::npos) << error;
  }
}

TEST_F(PanelRig, ASequencerThatSkipsItsPowerDownDelayIsCaughtByThePanelAsT10) {
  LightPanel();
  SetControl(0, kBacklight);
  Advance(1000);
  Pwm(false);
  // With 3 ms since backlight off, the earlier delays are kept and T10 is the first one that can
  // fail.
  Advance(2000);
  Video(false);
  power->Faults().skipPowerDownDelay = true;
  EXPECT_NE(
      StrictError([&] { SetControl(0, kOn); }).find("panel timing T10: VDD off after 0 us, the panel needs 50000 us"),
      std::string::npos);
}

TEST_F(PanelRig, DelaysChangedWhileThePanelIsOnAreRefused) {
  SetControl(kOn, 0);
  Advance(100);
  EXPECT_NE(StrictError([&] { regs().Write32(kOffDelays, 0x10001); }).find("PP_OFF_DELAYS"), std::string::npos);
  // The delay field holds 6, and setting all three of its bits makes it 7. That is a real change,
  // which is refused while the panel is on.
  EXPECT_NE(StrictError([&] { SetControl(0x70, 0); }).find("PP_CONTROL"), std::string::npos);
}

TEST_F(PanelRig, PwmRefusesADutyAboveItsPeriodAndAnEnableWithoutPeriod) {
  EXPECT_NE(StrictError([&] { regs().Write32(kPwmCtl, 1u << 31); }).find("period of 0"), std::string::npos);
  // Puts the control register back to disabled after the refused enable, so the next check is
  // about the duty alone.
  regs().Write32(kPwmCtl, 0);
  regs().Write32(kPwmFreq, 100);
  EXPECT_NE(StrictError([&] { regs().Write32(kPwmDuty, 101); }).find("duty cycle 101 above the period 100"),
            std::string::npos);
  EXPECT_NE(StrictError([&] { regs().Write32(kPwmCtl, 1u << 30); }), "") << "reserved bit";
}

TEST_F(PanelRig, BacklightLevelFollowsDutyAndPolarity) {
  LightPanel();
  struct Case {
    uint32_t duty;
    bool inverted;
    uint32_t level;
  };
  // 240 of 960 is 63.75 of 255, read as 64. Inverted, the remaining 720 counts give 191.25, read
  // as 191.
  for (Case c : {Case{0, false, 0}, Case{960, false, 255}, Case{240, false, 64}, Case{240, true, 191}}) {
    regs().Write32(kPwmDuty, c.duty);
    regs().Write32(kPwmCtl, (1u << 31) | (c.inverted ? 1u << 29 : 0));
    EXPECT_EQ(panel->BacklightLevel(), c.level) << c.duty << (c.inverted ? " inverted" : "");
  }
}

TEST_F(PanelRig, SelfTestShowsOnlyOnAPanelThatOffersItAndEndsWithPower) {
  LightPanel();
  EXPECT_EQ(Aux(0x10A, {0x80}), std::vector<uint8_t>{0x00});
  EXPECT_TRUE(panel->SelfTestOn());
  EXPECT_EQ(panel->Status()["Verdict"], "lit, showing its self test");
  std::vector<uint8_t> pattern;
  sim::EdpPanel::SelfTestPattern(16, 2, pattern);
  EXPECT_EQ(std::vector<uint8_t>(pattern.begin(), pattern.begin() + 4), (std::vector<uint8_t>{255, 255, 255, 255}));
  // Four bytes per pixel put the last pixel of the 16 wide row at byte 15 * 4 = 60. The first
  // pixel is white and this one black, both opaque.
  EXPECT_EQ(std::vector<uint8_t>(pattern.begin() + 60, pattern.begin() + 64), (std::vector<uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(Aux(0x10A, {0x00}), std::vector<uint8_t>{0x00});
  EXPECT_FALSE(panel->SelfTestOn());

  panel->SetDpcd(0x701, {0x00});
  // The panel still acknowledges the write with 0x00, so the reply alone does not tell whether the
  // self test came on.
  EXPECT_EQ(Aux(0x10A, {0x80}), std::vector<uint8_t>{0x00});
  EXPECT_FALSE(panel->SelfTestOn()) << "a panel without self test over AUX ignores the bit";
}

}  // namespace
