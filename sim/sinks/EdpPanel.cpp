/*
 * Simulates an embedded panel on top of the DP sink and checks the order and timing in which the
 * source drives its supply, video, backlight and PWM. Supply, backlight and PWM changes arrive
 * with their own timestamps, are logged as edges and are measured against the panel's delays. AUX
 * requests are answered only once the panel is powered and its hot-plug time has come; the base
 * class then handles them, and the panel looks at the resulting DPCD to follow link training and
 * the self test. Nothing runs on a timer: a hot-plug edge that has come due is logged by the next
 * call that catches up. Video counts as valid only while the link is trained, so the training
 * state feeds the delay checks and the reported status too.
 */
#include "sim/sinks/EdpPanel.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint32_t kLinkBwSet = 0x100;
constexpr uint32_t kTrainingPatternSet = 0x102;
constexpr uint32_t kEdpConfigurationSet = 0x10A;
constexpr uint32_t kLinkRateSet = 0x115;
constexpr uint32_t kSupportedLinkRates = 0x010;
constexpr uint32_t kEdpRevision = 0x700;
constexpr uint32_t kEdpGeneralCapability1 = 0x701;
constexpr uint32_t kEdpMsoLinkCapabilities = 0x7A4;
constexpr uint8_t kSelfTestEnable = 0x80;
constexpr uint8_t kSelfTestCapability = 0x10;
constexpr uint8_t kPatternMask = 0x0F;

std::string Us(uint64_t us) { return std::to_string(us) + " us"; }

// True for a native write whose bytes include the address. The end is exclusive: 3 bytes at 0x100
// cover 0x102 but not 0x103.
bool Covers(const AuxRequest& request, uint32_t address) {
  return request.IsNative() && !request.IsRead() && address >= request.address &&
         address < request.address + request.data.size();
}

}  // namespace

EdpPanel::EdpPanel(std::vector<uint8_t> edid, EdpPanelCapabilities capabilities, EdpPanelTimings timings)
    : DpSink(std::move(edid)), timings_(timings) {
  // DPCD 1.2 receiver, 5.4 Gbit/s, 4 lanes with enhanced framing, down-spread.
  SetDpcd(0x000, {0x12, 0x14, 0x84, 0x01});
  SetDpcd(kEdpRevision, {capabilities.edpRevision});
  SetDpcd(kEdpGeneralCapability1, {static_cast<uint8_t>(capabilities.selfTest ? kSelfTestCapability : 0)});
  // The table has room for eight 16-bit entries; a ninth would land in the registers behind it.
  for (size_t i = 0; i < capabilities.linkRates.size() && i < 8; i++) {
    uint16_t rate = capabilities.linkRates[i];
    SetDpcd(kSupportedLinkRates + 2 * static_cast<uint32_t>(i),
            {static_cast<uint8_t>(rate & 0xFF), static_cast<uint8_t>(rate >> 8)});
  }
  // The link count goes in the low three bits and the independence flag in bit 3.
  SetDpcd(kEdpMsoLinkCapabilities,
          {static_cast<uint8_t>((capabilities.msoLinks & 0x7) | (capabilities.msoIndependent ? 0x8 : 0))});
}

// The callback runs first, so that whatever it brings up to date is in place before the time is
// read and the hot-plug edge is looked for. It is const because Status() needs it too.
void EdpPanel::Settle() const {
  if (settle_) {
    settle_();
  }
  CatchUp(Now());
}

// Logs the hot-plug edge at most once per power-up and stamps it with the time it was due, not the
// time it was noticed. Callers run this before logging their own edge, to keep the log in order.
void EdpPanel::CatchUp(uint64_t nowUs) const {
  if (!hotPlugEmitted_ && HotPlugDue(nowUs)) {
    hotPlugEmitted_ = true;
    Emit("HPD high", HotPlugAtUs());
  }
}

void EdpPanel::Emit(const std::string& edge, uint64_t atUs) const {
  edges_.push_back({edge, atUs});
  if (events_) {
    events_(edge, atUs);
  }
}

// Records the violation both as text for the status and as an edge in the log. The edge carries
// the current time, not the time of the event being checked.
void EdpPanel::Violate(const std::string& delay, const std::string& text) {
  violationTexts_.push_back(delay + ": " + text);
  Emit("violation " + delay, Now());
  if (violations_) {
    violations_(delay, text);
  }
}

void EdpPanel::CheckDelay(const std::string& delay, uint64_t fromUs, uint64_t toUs, uint64_t neededUs,
                          const std::string& what) {
  // An end before its start counts as no time at all instead of wrapping around, so it fails any
  // nonzero requirement. Taking exactly the needed time passes.
  uint64_t took = toUs >= fromUs ? toUs - fromUs : 0;
  if (took < neededUs) {
    Violate(delay, what + " after " + Us(took) + ", the panel needs " + Us(neededUs));
  }
}

PanelVideoSource EdpPanel::VideoAt(uint64_t atUs) const {
  PanelVideoSource source = video_ ? video_(atUs) : PanelVideoSource{};
  // Without a trained link nothing valid reaches the panel.
  if (!linkTrained_) {
    source.running = false;
  } else if (source.running) {
    // Video sent before training finished counts from the end of training: started at 1000 us with
    // the link up at 5000 us, it is valid since 5000 us.
    source.sinceUs = std::max(source.sinceUs, linkTrainedAtUs_);
  }
  return source;
}

bool EdpPanel::HotPlug(uint64_t nowUs) {
  CatchUp(nowUs);
  return HotPlugDue(nowUs);
}

bool EdpPanel::BacklightLit() const { return vddOn_ && backlightEnable_ && (!timings_.pwmFromSource || pwm_.enabled); }

// Gives the brightness from 0 to 255. A panel that does not take its PWM from the source shows
// full brightness whenever it is lit.
uint32_t EdpPanel::BacklightLevel() const {
  if (!BacklightLit()) {
    return 0;
  }
  if (!timings_.pwmFromSource) {
    return 255;
  }
  if (pwm_.periodCycles == 0) {
    return 0;
  }
  // A duty cycle longer than the period is held to the period, which also keeps the subtraction
  // below from wrapping.
  uint64_t duty = std::min(pwm_.dutyCycles, pwm_.periodCycles);
  // The generator drives its duty cycle high unless inverted; the input sees
  // the complement when the two disagree on the active level.
  if (pwm_.inverted != timings_.pwmActiveLow) {
    duty = pwm_.periodCycles - duty;
  }
  // Adding half a period rounds to nearest. 250 of 1000 cycles gives 64250 / 1000 = 64, and with
  // opposite polarity 750 cycles gives 191.
  return static_cast<uint32_t>((duty * 255 + pwm_.periodCycles / 2) / pwm_.periodCycles);
}

void EdpPanel::SetVdd(bool on, uint64_t atUs) {
  if (on == vddOn_) {
    return;
  }
  if (on) {
    // The first power-up has no earlier power-down to measure from.
    if (vddOffAtUs_) {
      CheckDelay("T12", *vddOffAtUs_, atUs, timings_.t12Us, "VDD on again");
    }
    vddOn_ = true;
    vddOnAtUs_ = atUs;
    hotPlugEmitted_ = false;
    Emit("VDD on", atUs);
    return;
  }
  // The checks must run before the state is cleared: VideoAt() depends on linkTrained_, which
  // ResetOnPowerLoss() resets.
  CatchUp(atUs);
  CheckPendingBacklightOff(atUs);
  PanelVideoSource video = VideoAt(atUs);
  if (video.running) {
    Violate("T10", "VDD off while valid video is still coming");
  } else if (video.endedAtUs && linkTrained_) {
    CheckDelay("T10", *video.endedAtUs, atUs, timings_.t10Us, "VDD off");
  }
  if (backlightEnable_) {
    Violate("T9", "VDD off with the backlight still enabled");
  }
  vddOn_ = false;
  vddOffAtUs_ = atUs;
  Emit("VDD off", atUs);
  ResetOnPowerLoss(atUs);
}

// Logs a falling edge only for what was actually up, then clears it. Backlight enable and PWM are
// left as they are, because the source drives them.
void EdpPanel::ResetOnPowerLoss(uint64_t atUs) {
  if (hotPlugEmitted_) {
    Emit("HPD low", atUs);
  }
  hotPlugEmitted_ = false;
  if (linkTrained_) {
    Emit("link down", atUs);
  }
  trainingSeen_ = false;
  linkTrained_ = false;
  if (selfTest_) {
    Emit("self test off", atUs);
  }
  selfTest_ = false;
  // The receiver's link configuration does not survive the power cycle.
  SetDpcd(kLinkBwSet, {0, 0, 0});
  SetDpcd(kEdpConfigurationSet, {0});
  SetDpcd(kLinkRateSet, {0});
}

void EdpPanel::SetBacklightEnable(bool on, uint64_t atUs) {
  if (on == backlightEnable_) {
    return;
  }
  CatchUp(atUs);
  backlightEnable_ = on;
  if (on) {
    backlightOnAtUs_ = atUs;
    // Enabling again cancels the outstanding T9 check of the previous switch-off.
    t9Pending_ = false;
    Emit("backlight on", atUs);
    if (!vddOn_) {
      // Returns after this one violation, as the video and PWM checks would only report
      // consequences of the missing supply.
      Violate("T8", "backlight enabled on an unpowered panel");
      return;
    }
    PanelVideoSource video = VideoAt(atUs);
    if (!video.running) {
      Violate("T8", "backlight enabled without valid video");
    } else {
      CheckDelay("T8", video.sinceUs, atUs, timings_.t8Us, "backlight enabled");
    }
    if (timings_.pwmFromSource) {
      if (!pwm_.enabled) {
        Violate("PWM-on to backlight-on", "backlight enabled without its PWM");
      } else {
        CheckDelay("PWM-on to backlight-on", pwmOnAtUs_, atUs, timings_.pwmOnToBacklightUs, "backlight enabled");
      }
    }
    return;
  }
  backlightOffAtUs_ = atUs;
  // T9 runs from here to the end of video, which may not have happened yet. The check is left
  // pending, and SetVdd() resolves it at power-down.
  t9Pending_ = true;
  Emit("backlight off", atUs);
}

void EdpPanel::CheckPendingBacklightOff(uint64_t atUs) {
  if (!t9Pending_) {
    return;
  }
  PanelVideoSource video = VideoAt(atUs);
  // Stays pending while video runs, since there is no end to measure to.
  if (video.running) {
    return;
  }
  // A video end from before the backlight was last enabled belongs to an earlier stream and is not
  // judged. An end after that but before the backlight went off counts as a delay of 0 and
  // violates any nonzero T9.
  if (video.endedAtUs && *video.endedAtUs >= backlightOnAtUs_) {
    CheckDelay("T9", *backlightOffAtUs_, *video.endedAtUs, timings_.t9Us, "valid video ended");
  }
  t9Pending_ = false;
}

void EdpPanel::SetPwm(const PanelPwm& pwm, uint64_t atUs) {
  CatchUp(atUs);
  // The old state must be read before it is overwritten. A change of duty cycle, period or
  // polarity alone is stored without an edge.
  const bool wasOn = pwm_.enabled;
  pwm_ = pwm;
  if (pwm.enabled == wasOn) {
    return;
  }
  if (pwm.enabled) {
    pwmOnAtUs_ = atUs;
    Emit("PWM on", atUs);
    return;
  }
  pwmOffAtUs_ = atUs;
  Emit("PWM off", atUs);
  if (!timings_.pwmFromSource || !vddOn_) {
    return;
  }
  if (backlightEnable_) {
    Violate("backlight-off to PWM-off", "PWM stopped with the backlight still enabled");
  } else if (backlightOffAtUs_ && *backlightOffAtUs_ >= pwmOnAtUs_) {
    CheckDelay("backlight-off to PWM-off", *backlightOffAtUs_, atUs, timings_.backlightOffToPwmOffUs, "PWM stopped");
  }
}

// Training ends with TRAINING_PATTERN_SET 0: the link is up when the
// responder's round trained.
void EdpPanel::NoteTrainingPattern(uint8_t pattern) {
  uint64_t now = Now();
  // Selecting any pattern takes the link down at once, even if it was trained.
  if ((pattern & kPatternMask) != 0) {
    if (linkTrained_) {
      Emit("link down", now);
    }
    trainingSeen_ = true;
    linkTrained_ = false;
    return;
  }
  // A pattern of 0 counts only as the end of training seen since the last one, so clearing the
  // register repeatedly logs nothing.
  if (!trainingSeen_ || linkTrained_) {
    return;
  }
  trainingSeen_ = false;
  const std::vector<DpTrainingRound>& rounds = TrainingRounds();
  // A round the script drops right after training still has the result Trained, so linkLost must
  // be tested as well.
  if (rounds.empty() || rounds.back().result != DpTrainingRound::Result::Trained || rounds.back().linkLost) {
    Emit("link training failed", now);
    return;
  }
  linkTrained_ = true;
  linkTrainedAtUs_ = now;
  Emit("link trained " + std::to_string(rounds.back().lanes) + " lanes at " + std::to_string(rounds.back().rateKbps) +
           " kbit/s",
       now);
}

// An empty reply means the panel did not answer, and each such request is counted.
std::vector<uint8_t> EdpPanel::Transact(const AuxRequest& request) {
  Settle();
  const uint64_t now = Now();
  if (!vddOn_) {
    auxUnanswered_++;
    return {};
  }
  if (timings_.neverReady || now < HotPlugAtUs()) {
    auxUnanswered_++;
    // Only a request before T3 is a violation. One between T3 and the hot-plug goes unanswered
    // without being reported.
    if (!timings_.neverReady && now < vddOnAtUs_ + timings_.t3Us) {
      Violate("T3", "AUX transaction " + Us(now - vddOnAtUs_) + " after VDD on, before the panel's hot-plug at " +
                        Us(timings_.hpdUs));
    }
    return {};
  }
  const bool selfTestBefore = selfTest_;
  // The base class must run first: it stores the written bytes and closes the training round that
  // NoteTrainingPattern() then inspects.
  std::vector<uint8_t> reply = DpSink::Transact(request);
  // A refused write leaves the panel's own state untouched.
  if (!reply.empty() && reply[0] == kAuxReplyAck) {
    if (Covers(request, kTrainingPatternSet)) {
      NoteTrainingPattern(Dpcd(kTrainingPatternSet));
    }
    if (Covers(request, kEdpConfigurationSet)) {
      const bool capable = (Dpcd(kEdpGeneralCapability1) & kSelfTestCapability) != 0;
      // The enable bit has no effect on a panel that does not announce the self test.
      selfTest_ = capable && (Dpcd(kEdpConfigurationSet) & kSelfTestEnable) != 0;
      if (selfTest_ != selfTestBefore) {
        Emit(selfTest_ ? "self test on" : "self test off", now);
      }
    }
  }
  return reply;
}

void EdpPanel::SelfTestPattern(uint32_t width, uint32_t height, std::vector<uint8_t>& rgba) {
  static constexpr uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  // Filling with 255 sets the alpha of every pixel; the loops then write only the colour bytes.
  rgba.assign(static_cast<size_t>(width) * height * 4, 255);
  for (uint32_t x = 0; x < width; x++) {
    // Since x is below the width, the index stays within 0 to 7. At a width of 1920 each bar is
    // 240 pixels wide: x = 239 is bar 0, x = 240 is bar 1. The 64-bit product keeps large widths
    // from overflowing.
    const uint8_t* bar = kBars[static_cast<uint64_t>(x) * 8 / std::max<uint32_t>(width, 1)];
    for (uint32_t y = 0; y < height; y++) {
      uint8_t* pixel = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      pixel[0] = bar[0];
      pixel[1] = bar[1];
      pixel[2] = bar[2];
    }
  }
}

nlohmann::json EdpPanel::Status() const {
  Settle();
  const uint64_t now = Now();
  nlohmann::ordered_json status;
  status["Powered"] = vddOn_;
  status["HotPlug"] = HotPlugDue(now);
  nlohmann::ordered_json edges = nlohmann::ordered_json::array();
  for (const Edge& edge : edges_) {
    edges.push_back({{"Edge", edge.name}, {"TimeUs", edge.atUs}});
  }
  status["PowerEdges"] = edges;
  nlohmann::ordered_json link;
  link["Trained"] = linkTrained_;
  const std::vector<DpTrainingRound>& rounds = TrainingRounds();
  // The last round's figures are shown only while the link is up, as that round may also be a
  // failed or unfinished one.
  if (linkTrained_ && !rounds.empty()) {
    link["LinkRateKbps"] = rounds.back().rateKbps;
    link["Lanes"] = rounds.back().lanes;
  }
  link["Sink"] = nlohmann::ordered_json::parse(DpSink::Status().dump());
  status["Link"] = link;
  PanelVideoSource video = VideoAt(now);
  status["Video"] = video.running;
  nlohmann::ordered_json backlight;
  backlight["Enabled"] = backlightEnable_;
  backlight["Lit"] = BacklightLit();
  backlight["Level"] = BacklightLevel();
  nlohmann::ordered_json pwm;
  pwm["Enabled"] = pwm_.enabled;
  pwm["Inverted"] = pwm_.inverted;
  pwm["PeriodCycles"] = pwm_.periodCycles;
  pwm["DutyCycles"] = pwm_.dutyCycles;
  if (pwm_.periodCycles != 0 && pwm_.clockKhz != 0) {
    // The clock is in kHz: 24000 kHz over 1200 cycles gives 20000 Hz. The field is left out when
    // the period or clock is 0.
    pwm["FrequencyHz"] = static_cast<uint64_t>(pwm_.clockKhz) * 1000 / pwm_.periodCycles;
  }
  backlight["Pwm"] = pwm;
  status["Backlight"] = backlight;
  status["SelfTest"] = selfTest_;
  status["UnansweredAux"] = auxUnanswered_;
  status["Violations"] = violationTexts_;
  std::string verdict;
  // The order of these tests sets the priority. A violation outranks the present state, even with
  // the panel off, and the first one recorded is shown because later ones often follow from it.
  if (!violationTexts_.empty()) {
    verdict = "power sequence violated: " + violationTexts_.front();
  } else if (!vddOn_) {
    verdict = "off";
  } else if (!video.running) {
    verdict = linkTrained_ ? "powered, no video" : "powered, link not trained";
  } else if (!BacklightLit()) {
    verdict = "video, backlight off";
  } else {
    verdict = selfTest_ ? "lit, showing its self test" : "lit";
  }
  status["Verdict"] = verdict;
  return nlohmann::json::parse(status.dump());
}

}  // namespace sim
