// eDP enable and disable on the simulated laptop, strictly: panel power,
// training with its lower-rate retries, the scan-out path and the backlight,
// each against the panel's own delays; brightness and the panel's self test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gal/dp/EmbeddedDisplayPort.h"
#include "gal/dp/PanelPower.h"
#include "gal/dsi/BacklightPwm.h"
#include "sim/scanout/ScanOut.h"
#include "sim/sinks/EdpPanel.h"
#include "unit/edp/EdpRig.h"

namespace edp_test {
namespace {

constexpr uint32_t kFuseStrap = 0xC2014;
constexpr uint32_t kPwmEnable = 1u << 31;
constexpr uint32_t kPwmInverted = 1u << 29;

// The raw clock the PWM generator counts, kHz (fuse strap bit 8: 24 MHz).
uint32_t RawClockKhz(Laptop& laptop) { return (laptop.regs().Peek(kFuseStrap) & (1u << 8)) != 0 ? 24000 : 19200; }

// Index of the first event of `model` starting with `event`, at or after
// `from`; fails the test when there is none.
size_t EventIndex(Laptop& laptop, const std::string& model, const std::string& event, size_t from = 0) {
  // The search includes `from` itself. Passing the index of the previous step turns a chain of
  // calls into an order check, because an event that happened too early is no longer found.
  std::optional<size_t> index = laptop.machine().Events().Find({model, event}, from);
  EXPECT_TRUE(index) << model << ": " << event;
  // A missing event has already failed the test, but the caller still gets index 0 and runs on.
  // Later searches then start at the beginning, so the first failure reported is the one to read.
  return index.value_or(0);
}
uint64_t EventTime(Laptop& laptop, size_t index) { return laptop.machine().Events().All()[index].timeUs; }

// Waits through the firmware's own Stall, so the panel and sequencer models see the time pass just
// as they do during the driver's waits.
void Stall(Laptop& laptop, uint64_t us) { laptop.platform.firmware().BootServices()->Stall(us); }

std::vector<uint8_t> SelfTestPicture(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba;
  sim::EdpPanel::SelfTestPattern(width, height, rgba);
  return rgba;
}

TEST(EdpEnable, PanelPowerLinkScanOutAndBacklightComeInOrderWithTheVbtDelays) {
  struct Case {
    // A value of 300 means 30000 us, so the three cases ask for a T8 of 1, 30 and 0.5 ms.
    int t8, pwmOnToBacklight;  // VBT, 100 us units
  };
  // T8 below the plane's vblank wait, T8 past it, the PWM delay the longer.
  for (Case c : {Case{10, 10}, Case{300, 10}, Case{5, 50}}) {
    SCOPED_TRACE(c.t8);
    Laptop laptop(LaptopScenario("order-" + std::to_string(c.t8), [&](YAML::Node& doc) {
      VbtPanel(doc)["edp"]["t8"] = c.t8;
      VbtPanel(doc)["edp"]["pwm_on_to_backlight"] = c.pwmOnToBacklight;
      // The VBT tells the driver how long to wait, and this entry tells the panel what to demand.
      // Both must change together, the VBT in 100 us units and the panel in us, or the panel would
      // judge the driver by another delay.
      PanelMonitor(doc)["panel-power"]["t8-us"] = c.t8 * 100;
      PanelMonitor(doc)["panel-power"]["pwm-on-to-backlight-us"] = c.pwmOnToBacklight * 100;
    }));
    ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
    // Boot returns the status of the driver's start, while this is what the encoder's enable
    // itself returned. Both are needed to know that the panel was lit.
    ASSERT_EQ(gEnableStatus, EFI_SUCCESS);
    const size_t panelOn = EventIndex(laptop, "panel power", "panel on");
    const size_t released = EventIndex(laptop, "panel power", "VDD force released", panelOn);
    const size_t pll = EventIndex(laptop, "DPLL0", "locked", released);
    const size_t trained = EventIndex(laptop, "eDP panel", "link trained 4 lanes", pll);
    const size_t normal = EventIndex(laptop, "DDI A transport", "normal", trained);
    const size_t video = EventIndex(laptop, "transcoder EDP", "enabled", normal);
    const size_t plane = EventIndex(laptop, "plane 1A", "enabled", video);
    // The duty is looked for ahead of the PWM enable, so the generator has to start with its duty
    // already programmed.
    const size_t duty = EventIndex(laptop, "backlight PWM", "duty", plane);
    const size_t pwm = EventIndex(laptop, "backlight PWM", "enabled", duty);
    const size_t backlight = EventIndex(laptop, "panel power", "backlight pin on", pwm);
    // T8 runs from the start of the video to the backlight pin. It is a lower bound because other
    // waits of the enable fall into the same span.
    EXPECT_GE(EventTime(laptop, backlight) - EventTime(laptop, video), c.t8 * 100u) << "T8";
    EXPECT_GE(EventTime(laptop, backlight) - EventTime(laptop, pwm), c.pwmOnToBacklight * 100u);
    // The PWM delay counts from the end of the enable's one PWM period (50 us
    // at 20 kHz).
    EXPECT_EQ(EventTime(laptop, backlight) - EventTime(laptop, pwm), c.pwmOnToBacklight * 100u + 50u);
    EXPECT_EQ(laptop.Violations(), "");
    EXPECT_EQ(laptop.panel().Status()["Verdict"], "lit");
    // The mask 0xD keeps bits 0, 2 and 3. Bit 1 is left out, so its state does not matter here.
    EXPECT_EQ(laptop.regs().Peek(kPpControl) & 0xDu, 0x5u) << "powered, backlight on, VDD force released";
    const std::vector<sim::scanout::PipeOutput> pipes = sim::scanout::ScanOut(laptop.machine());
    // This has to stop the test, as front() on an empty vector is undefined.
    ASSERT_EQ(pipes.size(), 1u);
    EXPECT_FALSE(pipes.front().scaler.enabled) << "the panel's own size needs no panel fitter";
  }
}

TEST(EdpEnable, DisableRunsBacklightPwmVideoAndPowerDownInOrderAndAReEnableKeepsT12) {
  Laptop laptop(LaptopScenario("disable", nullptr));
  ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
  ASSERT_NE(gLitDisplay, nullptr);
  Stall(laptop, 5000);
  // The log's size is the index of the next event to come. Searching from here keeps the events of
  // the boot, such as its own duty writes, out of the disable's sequence.
  const size_t from = laptop.machine().Events().All().size();
  laptop.platform.ClearLog();
  EdpDisableDisplayDevice(gLitDisplay);
  const size_t backlightOff = EventIndex(laptop, "panel power", "backlight pin off", from);
  const size_t dutyZero = EventIndex(laptop, "backlight PWM", "duty 0", backlightOff);
  const size_t pwmOff = EventIndex(laptop, "backlight PWM", "disabled", dutyZero);
  const size_t videoOff = EventIndex(laptop, "transcoder EDP", "disabled", pwmOff);
  const size_t vddOff = EventIndex(laptop, "panel power", "VDD off", videoOff);
  // VBT: backlight to PWM off 10, T9 20, T10 500 (100 us units).
  EXPECT_GE(EventTime(laptop, pwmOff) - EventTime(laptop, backlightOff), 1000u);
  EXPECT_GE(EventTime(laptop, videoOff) - EventTime(laptop, backlightOff), 2000u) << "T9";
  EXPECT_GE(EventTime(laptop, vddOff) - EventTime(laptop, videoOff), 50000u) << "T10";
  // Called for its built-in check alone: the AUX IO power must be released, and not before VDD has
  // gone off.
  EventIndex(laptop, "AUX IO A", "released", vddOff);
  EXPECT_EQ(laptop.regs().Peek(kPpControl) & 0x5u, 0u);
  EXPECT_EQ(laptop.regs().Peek(kPwmCtl) & kPwmEnable, 0u);
  EXPECT_EQ(laptop.regs().Peek(kDdiBufCtlA) & (1u << 31), 0u);
  EXPECT_EQ(laptop.panel().Status()["Verdict"], "off");
  const auto* lfp = static_cast<const LFP_PRIVATE_DATA*>(gLitDisplay->PrivateData);
  // The disable writes a duty of 0 to the hardware but must leave the stored level as it is, since
  // the next duty is computed from that level.
  EXPECT_EQ(lfp->CurrentBacklightBrightnessValue, 200u) << "the brightness survives the PWM's disable";

  // At once on again: the sequencer holds the power-up for its power cycle
  // delay, so the panel sees T12 (500 ms) kept.
  UINT32 size[2] = {1920, 1080};
  ASSERT_EQ(EdpEnableDisplayDevice(gLitDisplay, size, &gLitDisplay->Timing), EFI_SUCCESS);
  const size_t vddOn = EventIndex(laptop, "panel power", "VDD on", vddOff);
  EXPECT_GE(EventTime(laptop, vddOn) - EventTime(laptop, vddOff), 500000u);
  // The panel's list covers the boot, the disable and the second enable together.
  EXPECT_EQ(laptop.Violations(), "");
  EXPECT_EQ(laptop.panel().Status()["Verdict"], "lit");
}

TEST(EdpEnable, AReversedPanelLinkIsSetUpAtTheEnableAndUndoneOnceTheBufferIsOff) {
  Laptop laptop(
      LaptopScenario("reversed", [](YAML::Node& doc) { doc["vbt"]["child_devices"][0]["lane_reversal"] = true; }));
  ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
  // The mask keeps bit 31 (enable), bit 16 (reversal) and bits 3:1 (lanes). The expected lane
  // field is 6 >> 1 = 3, the code for 4 lanes.
  EXPECT_EQ(laptop.regs().Peek(kDdiBufCtlA) & 0x8001000Eu, 0x80010006u) << "enabled, reversed, 4 lanes";
  // The buffer refuses a change of its lane reversal while it is enabled
  // (strict mode): the bit is cleared after the buffer went off.
  EdpDisableDisplayDevice(gLitDisplay);
  EXPECT_EQ(laptop.regs().Peek(kDdiBufCtlA) & 0x80010000u, 0u);
  EXPECT_EQ(laptop.panel().Status()["Verdict"], "off");
}

TEST(EdpEnable, APowerOffThatNeverCompletesEndsAfterTheSequencerBudget) {
  Laptop laptop(LaptopScenario("never-completes", nullptr));
  ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
  // The fault is set after the boot, so the enable runs normally and the power-off alone gets
  // stuck.
  laptop.power().Faults().neverCompletes = true;
  laptop.platform.ClearLog();
  const uint64_t start = laptop.platform.NowUs();
  EdpDisableDisplayDevice(gLitDisplay);
  EXPECT_EQ(laptop.CountLogged("[ERROR]:[EdpPanelPowerOff()]:[Panel power off did not complete: "), 1u);
  const uint64_t elapsed = laptop.platform.NowUs() - start;
  EXPECT_GE(elapsed, 5000000u);
  // The measured time spans the whole disable. The 100 ms above the 5 s budget leave room for the
  // backlight, PWM and video steps that come before the power-off.
  EXPECT_LT(elapsed, 5100000u);
  // The power-off step is called directly on the stuck sequencer, because its status cannot be
  // seen from the disable call above.
  EXPECT_EQ(EdpPanelPowerOff(), EFI_TIMEOUT);
}

TEST(EdpEnable, ATransportLeftRunningIsIdledFor17msAndStoppedBeforeTheLinkIsSetUp) {
  Laptop laptop(LaptopScenario("transport-left-on", nullptr));
  ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
  EdpDisableDisplayDevice(gLitDisplay);
  // 600 ms is longer than the panel's T12 of 500 ms, so the next power-up is not held back by the
  // power cycle.
  Stall(laptop, 600000);
  // As earlier firmware may leave it: the transport on, sending pattern 1.
  laptop.regs().Poke(kDpTpCtlA, 0x80000000u);
  const size_t from = laptop.machine().Events().All().size();
  UINT32 size[2] = {1920, 1080};
  ASSERT_EQ(EdpEnableDisplayDevice(gLitDisplay, size, &gLitDisplay->Timing), EFI_SUCCESS) << laptop.strictError;
  const size_t idle = EventIndex(laptop, "DDI A transport", "idle", from);
  const size_t stopped = EventIndex(laptop, "DDI A transport", "disabled", idle);
  const size_t pll = EventIndex(laptop, "DPLL0", "enabled", stopped);
  // The time is exact: the stop follows the idle pattern after 17 ms with no other wait in
  // between.
  EXPECT_EQ(EventTime(laptop, stopped) - EventTime(laptop, idle), 17000u);
  // The search for the PLL already starts at `stopped`. This also fails when the PLL event is
  // missing, as the index is then 0.
  EXPECT_LT(stopped, pll);
  EXPECT_EQ(laptop.panel().Status()["Verdict"], "lit");
}

TEST(EdpEnable, ASequencerFaultThatCutsAPanelDelayIsCaughtByThePanel) {
  struct Case {
    const char* name;
    bool skipPowerDown, skipCycle;
    // The text carries the 13-character prefix "panel timing ", which the last check cuts off to
    // get the bare name, such as "T10".
    const char* delay;
  };
  for (Case c : {Case{"power-down", true, false, "panel timing T10"}, Case{"cycle", false, true, "panel timing T12"}}) {
    SCOPED_TRACE(c.name);
    Laptop laptop(LaptopScenario(std::string("fault-") + c.name, nullptr));
    ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
    // At most one of the two faults is active per case, and both are set after the boot so that
    // the first power-up keeps its delays.
    laptop.power().Faults().skipPowerDownDelay = c.skipPowerDown;
    laptop.power().Faults().skipCycleDelay = c.skipCycle;
    std::string error;
    // Both calls share one try block. A cut T10 shows when VDD drops during the disable, while a
    // cut T12 cannot show before VDD rises again in the enable.
    try {
      EdpDisableDisplayDevice(gLitDisplay);
      UINT32 size[2] = {1920, 1080};
      EdpEnableDisplayDevice(gLitDisplay, size, &gLitDisplay->Timing);
    } catch (const sim::StrictAccessError& e) {
      error = e.what();
    }
    // If nothing is thrown, the string stays empty and this check fails, so a delay cut unnoticed
    // cannot pass.
    EXPECT_NE(error.find(c.delay), std::string::npos) << error;
    // The panel must also have kept the violation in its own list, not just thrown it.
    EXPECT_NE(laptop.Violations().find(std::string(c.delay).substr(13)), std::string::npos) << laptop.Violations();
  }
}

TEST(EdpEnable, TrainingThatFailsIsRetriedOneRateLowerAfterAPowerCycleOnlyForPanelsWithoutARateTable) {
  struct Case {
    // Revision 3 stands for a panel with a rate table and revision 2 for one without. This decides
    // whether a failed training is tried again at a lower rate.
    int edpRevision;
    int lockUpToKbps;      // the panel's clock recovery locks up to this rate
    uint32_t trainedKbps;  // 0: the enable fails
    size_t attempts;
    std::vector<const char*> failures;
  };
  // With a lock limit of 2700000, HBR2 fails and HBR trains, which makes two attempts. A limit of
  // 1620000 needs a third attempt at LBR. A limit of 1000000 lies below all three rates, so each
  // attempt fails. The revision 3 panel gets a single attempt.
  const Case cases[] = {
      {2, 2700000, 2700000, 2, {"HBR2"}},
      {2, 1620000, 1620000, 3, {"HBR2", "HBR"}},
      {2, 1000000, 0, 3, {"HBR2", "HBR", "LBR"}},
      {3, 1000000, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.edpRevision) + " " + std::to_string(c.lockUpToKbps));
    Laptop laptop(LaptopScenario("fallback-" + std::to_string(c.edpRevision) + "-" + std::to_string(c.lockUpToKbps),
                                 [&](YAML::Node& doc) {
                                   PanelMonitor(doc)["edp-revision"] = c.edpRevision;
                                   PanelMonitor(doc)["training"]["clock-recovery-max-rate"] = c.lockUpToKbps;
                                 }));
    // The status is not checked here because some cases are meant to fail. The next check
    // separates a training failure from a broken timing or register rule.
    laptop.Boot();
    ASSERT_TRUE(laptop.strictError.empty()) << laptop.strictError;
    ASSERT_NE(gLitDisplay, nullptr);
    for (const char* rate : {"HBR2", "HBR", "LBR"}) {
      // The names are compared as std::string, since comparing the char pointers would compare
      // addresses and not text.
      const bool expected = std::find_if(c.failures.begin(), c.failures.end(),
                                         [&](const char* f) { return std::string(f) == rate; }) != c.failures.end();
      // The closing bracket is part of the searched text. Without it, a search for HBR would also
      // count the lines for HBR2.
      EXPECT_EQ(laptop.CountLogged(std::string("[ERROR]:[EdpEnableDisplayDevice()]:[DP Link Training Failure at ") +
                                   rate + "]\n"),
                expected ? 1u : 0u)
          << rate;
    }
    // Each attempt powers the panel on; a retry powers it off first.
    EXPECT_EQ(laptop.machine().Events().Count({"panel power", "power on requested"}), c.attempts);
    EXPECT_EQ(laptop.Violations(), "") << "T10 and T12 kept across the power cycles";
    if (c.trainedKbps == 0) {
      EXPECT_NE(gEnableStatus, EFI_SUCCESS);
      // An enable that gives up must switch the panel off again and not leave it powered without a
      // picture.
      EXPECT_FALSE(laptop.panel().Powered());
      if (c.edpRevision == 3) {
        EXPECT_TRUE(
            laptop.Logged("[ERROR]:[EdpEnableDisplayDevice()]:[Link training failure at link rate: 1620000KHz]"));
      }
      continue;
    }
    EXPECT_EQ(gEnableStatus, EFI_SUCCESS);
    EXPECT_EQ(laptop.panel().Status()["Link"]["LinkRateKbps"], c.trainedKbps);
    EXPECT_EQ(laptop.panel().Status()["Verdict"], "lit");
  }
}

TEST(EdpEnable, EnhancedFramingFollowsThePanelAndAPanelWithoutARateTheSourceDrivesIsNotLit) {
  struct Case {
    const char* name;
    // An empty function leaves the default scenario as it is, because LaptopScenario calls the
    // edit only when there is one.
    std::function<void(YAML::Node&)> edit;
    bool lit;
    uint32_t framing;  // DP_TP_CTL bit 18
  };
  // At DPCD 0x2, 0x04 means 4 lanes with bit 7, the enhanced framing capability, clear. The rate
  // table counts in 200 kHz steps, so 12150 * 200 kHz gives 2430000 kHz.
  const Case cases[] = {
      {"framing", nullptr, true, 1u << 18},
      {"no-framing", [](YAML::Node& doc) { PanelMonitor(doc)["dpcd"]["0x2"] = 0x04; }, true, 0},
      // 2.43 Gbit/s is no rate of the source's PLLs.
      {"no-source-rate", [](YAML::Node& doc) { PanelMonitor(doc)["link-rates"] = std::vector<int>{12150}; }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Laptop laptop(LaptopScenario(std::string("link-") + c.name, c.edit));
    laptop.Boot();
    ASSERT_TRUE(laptop.strictError.empty()) << laptop.strictError;
    ASSERT_NE(gLitDisplay, nullptr);
    if (!c.lit) {
      EXPECT_EQ(gEnableStatus, EFI_INVALID_PARAMETER);
      EXPECT_EQ(laptop.CountLogged("[ERROR]:[EdpEnableDisplayDevice()]:[Didn't get valid Link Rate]\n"), 1u);
      // The link rate has to be settled before the sequencer is asked for power, so a panel
      // without a usable rate never causes a power-on request.
      EXPECT_EQ(laptop.machine().Events().Count({"panel power", "power on requested"}), 0u);
      continue;
    }
    EXPECT_EQ(gEnableStatus, EFI_SUCCESS);
    EXPECT_EQ(laptop.regs().Peek(kDpTpCtlA) & (1u << 18), c.framing);
    EXPECT_EQ(laptop.panel().Status()["Verdict"], "lit");
  }
}

TEST(EdpEnable, APanelWithFastLinkTrainingIsTrainedAtTheVbtsRateWithoutReadingItsRateTable) {
  Laptop laptop(LaptopScenario("fast", [](YAML::Node& doc) {
    YAML::Node flt;
    flt["rate_code"] = 1;  // 2.7 Gbit/s
    flt["lane_code"] = 3;  // 4 lanes
    flt["pre_emphasis"] = 0;
    flt["voltage_swing"] = 1;
    VbtPanel(doc)["edp"]["fast_link_training"] = flt;
    // 0x41 is bit 0, down-spread, plus bit 6, training without the AUX handshake. Fast training
    // needs this bit from the panel as well as the VBT entry above.
    PanelMonitor(doc)["dpcd"]["0x3"] = 0x41;  // down-spread, no AUX handshake
  }));
  ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
  EXPECT_TRUE(
      laptop.Logged("[INFO]:[EdpIsFastLinkTrainingSupported()]:[FastLinkTraining is supported by the panel and "
                    "Enabled in VBT]"));
  EXPECT_EQ(gEnableStatus, EFI_SUCCESS);
  for (const auto& t : laptop.platform.monitors().Aux().Transactions('A')) {
    // Addresses 0x10 to 0x1F hold the table of eight two-byte rates. Only native requests count,
    // because an I2C-over-AUX request may carry a number from the same range with another meaning.
    EXPECT_FALSE(t.request.IsNative() && t.request.address >= 0x10 && t.request.address < 0x20)
        << "the supported-link-rate table is not read";
  }
  EXPECT_EQ(laptop.panel().Status()["Link"]["LinkRateKbps"], 2700000);
  EXPECT_EQ(laptop.panel().Status()["Verdict"], "lit");
  EXPECT_EQ(laptop.Violations(), "");
}

TEST(EdpEnable, TheBacklightDutyFollowsTheBrightnessFromDarkToFullWithTheVbtsPolarity) {
  struct Case {
    int brightness;
    bool inverted;
  };
  for (Case c : {Case{0, false}, Case{200, false}, Case{255, false}, Case{255, true}, Case{64, true}}) {
    SCOPED_TRACE(std::to_string(c.brightness) + (c.inverted ? " inverted" : ""));
    Laptop laptop(
        LaptopScenario("level-" + std::to_string(c.brightness) + (c.inverted ? "i" : ""), [&](YAML::Node& doc) {
          VbtPanel(doc)["backlight"]["current_brightness"] = c.brightness;
          VbtPanel(doc)["backlight"]["inverter_polarity"] = c.inverted;
          // The panel must expect the polarity that the VBT gives the driver. With just one of
          // them inverted, the panel would see the complement of the intended level.
          PanelMonitor(doc)["panel-power"]["pwm-active-low"] = c.inverted;
        }));
    ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
    // At 20 kHz a 24 MHz raw clock gives 1200 counts and a 19.2 MHz clock gives 960.
    const uint32_t period = RawClockKhz(laptop) * 1000 / 20000;
    EXPECT_EQ(laptop.regs().Peek(kPwmFreq), period);
    // The division rounds down: with a period of 960, a level of 200 gives 752 and a level of 64
    // gives 240. The polarity bit does the inverting, so the duty is the same either way.
    EXPECT_EQ(laptop.regs().Peek(kPwmDuty), period * c.brightness / 255);
    EXPECT_EQ(laptop.regs().Peek(kPwmCtl) & (kPwmEnable | kPwmInverted), kPwmEnable | (c.inverted ? kPwmInverted : 0));
    // The panel works the level back out of duty and period and rounds to the nearest step: 752 of
    // 960 is 199.75 of 255, read as 200.
    EXPECT_EQ(laptop.panel().BacklightLevel(), static_cast<uint32_t>(c.brightness));
    EXPECT_EQ(laptop.Violations(), "");
  }
}

TEST(EdpEnable, ABrightnessAboveFullIsHeldAtFullAndAPanelWithoutPwmControlIsLeftAlone) {
  Laptop laptop(LaptopScenario("brightness", nullptr));
  ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
  auto* lfp = static_cast<LFP_PRIVATE_DATA*>(gLitDisplay->PrivateData);
  const uint32_t period = laptop.regs().Peek(kPwmFreq);
  struct Case {
    uint32_t level, stored, duty;
    size_t warnings;
  };
  // A level of 300 is cut to 255, gives the full period as duty and logs one warning. A level of
  // 255 is still in range and logs none.
  for (Case c : {Case{128, 128, period * 128 / 255, 0}, Case{255, 255, period, 0}, Case{300, 255, period, 1},
                 Case{0, 0, 0, 0}}) {
    SCOPED_TRACE(c.level);
    laptop.platform.ClearLog();
    // The level is written straight into the private data, so even 300 reaches the driver's range
    // check unchanged.
    lfp->CurrentBacklightBrightnessValue = c.level;
    EdpSetBrightnessLevel(lfp);
    // The limit is written back to the stored level and does not affect the duty alone.
    EXPECT_EQ(lfp->CurrentBacklightBrightnessValue, c.stored);
    EXPECT_EQ(laptop.regs().Peek(kPwmDuty), c.duty);
    EXPECT_EQ(laptop.CountLogged("[WARN]:[SetDisplayPwmDutyCycle()]:[Backlight brighness value out of boundary "
                                 "condition]\n"),
              c.warnings);
    EXPECT_EQ(laptop.panel().BacklightLevel(), c.stored);
  }
  // A backlight the VBT does not call PWM controlled: a warning, no write.
  lfp->BacklightControlMethod = 1;
  lfp->CurrentBacklightBrightnessValue = 50;
  // Writes are counted from the machine's access trace, which would show even a write that repeats
  // the old duty.
  const size_t writes = laptop.WritesTo(kPwmDuty).size();
  laptop.platform.ClearLog();
  EdpSetBrightnessLevel(lfp);
  EXPECT_EQ(laptop.WritesTo(kPwmDuty).size(), writes);
  EXPECT_TRUE(laptop.Logged("[WARN]:[SetDisplayPwmDutyCycle()]:[Inverter Type is not PWM]"));
  // A panel whose PWM comes from its own driver: nothing written either.
  lfp->BacklightControlMethod = 2;
  lfp->PwmSourceSelection = 4;
  EdpSetBrightnessLevel(lfp);
  EXPECT_EQ(laptop.WritesTo(kPwmDuty).size(), writes);
}

TEST(EdpEnable, ThePwmWaitsOnePeriodEachWayAndAPanelWithoutAFrequencyGetsNoPwm) {
  Laptop laptop(LaptopScenario("pwm-periods", nullptr));
  ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
  auto* lfp = static_cast<LFP_PRIVATE_DATA*>(gLitDisplay->PrivateData);
  // Runs one driver function on this panel and returns the simulated time it took.
  auto timed = [&](VOID (*operation)(LFP_PRIVATE_DATA*)) {
    const uint64_t start = laptop.platform.NowUs();
    operation(lfp);
    return laptop.platform.NowUs() - start;
  };
  // The panel's backlight off first: its PWM may then stop.
  EdpBacklightOff();
  // The panel wants 1000 us between backlight off and PWM off. Without this wait the first disable
  // in the loop would break that rule.
  Stall(laptop, 1000);
  struct Case {
    uint32_t frequencyHz;
    uint64_t periodUs;
  };
  // One period of 1000 Hz lasts 1000 us, and one of 200 Hz lasts 5000 us.
  for (Case c : {Case{1000, 1000}, Case{200, 5000}}) {
    SCOPED_TRACE(c.frequencyHz);
    lfp->PwmFreq = c.frequencyHz;
    lfp->CurrentBacklightBrightnessValue = 128;
    SetDisplayPwmDutyCycle(lfp);
    const uint32_t period = RawClockKhz(laptop) * 1000 / c.frequencyHz;
    EXPECT_EQ(laptop.regs().Peek(kPwmFreq), period);
    // The product is taken in 64 bits because the period grows as the frequency falls. At 200 Hz
    // on a 19.2 MHz clock, 96000 * 128 / 255 gives 48188.
    EXPECT_EQ(laptop.regs().Peek(kPwmDuty), static_cast<uint32_t>(uint64_t{period} * 128 / 255));
    EXPECT_EQ(timed(DisableDisplayPwm), c.periodUs);
    EXPECT_EQ(laptop.regs().Peek(kPwmCtl) & kPwmEnable, 0u);
    EXPECT_EQ(laptop.regs().Peek(kPwmDuty), 0u);
    EXPECT_EQ(lfp->CurrentBacklightBrightnessValue, 128u);
    // The disable has cleared the duty, so it must be programmed again from the stored level
    // before the generator is enabled.
    SetDisplayPwmDutyCycle(lfp);
    EXPECT_EQ(timed(EnableDisplayPwm), c.periodUs);
    EXPECT_EQ(laptop.regs().Peek(kPwmCtl) & kPwmEnable, kPwmEnable);
  }
  // A VBT frequency of 0 gives no period: nothing is programmed or enabled,
  // and a running generator is still switched off.
  lfp->PwmFreq = 0;
  const size_t writes = laptop.WritesTo(kPwmFreq).size() + laptop.WritesTo(kPwmDuty).size();
  laptop.platform.ClearLog();
  SetDisplayPwmDutyCycle(lfp);
  EXPECT_EQ(timed(EnableDisplayPwm), 0u);
  EXPECT_EQ(laptop.WritesTo(kPwmFreq).size() + laptop.WritesTo(kPwmDuty).size(), writes);
  // One line comes from setting the duty and one from the enable. The count is taken before the
  // disable runs.
  EXPECT_EQ(laptop.CountLogged("PWM frequency of 0 Hz gives no PWM period"), 2u);
  EXPECT_EQ(timed(DisableDisplayPwm), 0u);
  EXPECT_EQ(laptop.regs().Peek(kPwmCtl) & kPwmEnable, 0u);
}

TEST(EdpEnable, SelfTestShowsThePanelsPatternInThePictureUntilItIsSwitchedOff) {
  Laptop laptop(LaptopScenario("bist", nullptr));
  ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
  // The lambda returns a value, so it cannot use ASSERT. With no active pipe it returns an empty
  // image instead of touching front().
  auto picture = [&] {
    std::vector<sim::scanout::PipeOutput> pipes = sim::scanout::ScanOut(laptop.machine());
    EXPECT_EQ(pipes.size(), 1u);
    return pipes.empty() ? sim::scanout::Image() : pipes.front().image;
  };
  const sim::scanout::Image before = picture();
  ASSERT_EQ(before.width, 1920u);
  const std::vector<uint8_t> pattern = SelfTestPicture(1920, 1080);
  // If the normal picture already equalled the pattern, the comparison after switching on would
  // prove nothing.
  ASSERT_NE(before.rgba, pattern);

  ASSERT_EQ(EdpEnableBist(gLitDisplay), EFI_SUCCESS);
  EXPECT_TRUE(laptop.panel().SelfTestOn());
  EXPECT_EQ(picture().rgba, pattern);
  EXPECT_EQ(laptop.panel().Status()["Verdict"], "lit, showing its self test");
  ASSERT_EQ(EdpEnableBist(gLitDisplay), EFI_SUCCESS) << "switching it on twice is harmless";

  ASSERT_EQ(EdpDisableBist(gLitDisplay), EFI_SUCCESS);
  EXPECT_FALSE(laptop.panel().SelfTestOn());
  // The source's picture must come back unchanged, so the self test may not disturb the plane or
  // the pipe.
  EXPECT_EQ(picture().rgba, before.rgba);
  // Despite its name this counts every AUX transaction on the channel, reads and writes alike.
  const size_t writes = laptop.platform.monitors().Aux().Transactions('A').size();
  ASSERT_EQ(EdpDisableBist(gLitDisplay), EFI_SUCCESS);
  EXPECT_EQ(laptop.platform.monitors().Aux().Transactions('A').size(), writes + 3) << "three reads, no write when off";
  const auto& transactions = laptop.platform.monitors().Aux().Transactions('A');
  for (size_t i = writes; i < transactions.size(); i++) {
    EXPECT_EQ(transactions[i].request.length, 1u) << "one byte each of 0x700, 0x701, 0x10A";
  }
  EXPECT_EQ(EdpEnableBist(nullptr), EFI_INVALID_PARAMETER);
}

TEST(EdpEnable, APanelWithoutSelfTestRefusesIt) {
  struct Case {
    const char* name;
    int edpRevision;
    bool selfTest;
    const char* line;
  };
  // The first panel has a recent revision but no capability. The second offers the self test but
  // reports revision 0, so the revision alone must make the driver refuse it.
  for (Case c :
       {Case{"no-capability", 3, false, "[ERROR]:[EdpEnableBist()]:[BIST is not supported by the panel]\n"},
        Case{"edp-1.1", 0, true, "[ERROR]:[EdpEnableBist()]:[BIST not supported for EDP Revision 00000000]\n"}}) {
    SCOPED_TRACE(c.name);
    Laptop laptop(LaptopScenario(std::string("no-bist-") + c.name, [&](YAML::Node& doc) {
      PanelMonitor(doc)["self-test"] = c.selfTest;
      PanelMonitor(doc)["edp-revision"] = c.edpRevision;
    }));
    ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
    ASSERT_NE(gLitDisplay, nullptr);
    laptop.platform.ClearLog();
    EXPECT_EQ(EdpEnableBist(gLitDisplay), EFI_UNSUPPORTED);
    EXPECT_EQ(laptop.CountLogged(c.line), 1u);
    // The refusal must come before the panel is told to show its pattern.
    EXPECT_FALSE(laptop.panel().SelfTestOn());
  }
}

}  // namespace
}  // namespace edp_test
