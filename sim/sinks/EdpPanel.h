// An embedded DisplayPort panel: a DP sink (DPCD, I2C-over-AUX EDID, the link
// training responder) behind the panel's power pins, with the panel's own
// timing needs.
//
// Its wires:
//   - VDD, from the panel power sequencer (sim/machine/models/panel);
//   - hot-plug (HPD): the panel raises it hpdUs after VDD came on (never with
//     the never-ready fault) and drops it with VDD; the AUX channel answers
//     only while HPD is high (else the controller's reply timer expires);
//   - the main link: video is valid while the source scans out to the panel
//     (its transcoder and DDI running, asked through the video source) over
//     a link the panel's training responder (DpSink) trained;
//   - backlight enable (BKLT_EN) and the backlight PWM, from the power
//     sequencer and the display's PWM generator; the backlight is lit while
//     VDD, BKLT_EN and the PWM are on, at the PWM's duty cycle.
//
// Timing the panel needs (EdpPanelTimings, microseconds; a shorter delay is
// reported through the violation sink, naming the delay):
//   T3   VDD on -> first AUX transaction: none before HPD (which comes at
//        hpdUs, at most T3); an access before both is a T3 violation
//   T8   valid video -> backlight on
//   T9   backlight off -> end of valid video
//   T10  end of valid video -> VDD off
//   T12  VDD off -> VDD on again
//   PWM-on to backlight-on, backlight-off to PWM-off: the PWM runs for that
//        long around the backlight enable.
// The remaining delays of the eDP power sequence (T1, T2, T4-T7, T11) are the
// panel's own and not under the source's control.
//
// Self test: EDP_CONFIGURATION_SET (DPCD 0x10A) bit 7 on a panel that offers
// it (EDP_GENERAL_CAPABILITY_1 0x701 bit 4) makes the panel show its own
// colour bars instead of the video it receives (SelfTestPattern).
//
// Every edge goes to the event sink with its exact virtual time ("VDD on",
// "HPD high", "link trained", "video on", "PWM on", "backlight on", ...), so a
// timeline shows the power sequence as spans.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/sinks/DpSink.h"

namespace sim {

struct EdpPanelTimings {
  uint64_t hpdUs = 90000;   // VDD on -> HPD high (the panel ready for AUX)
  bool neverReady = false;  // fault: HPD never comes, AUX never answers
  uint64_t t3Us = 200000;
  uint64_t t8Us = 1000;
  uint64_t t9Us = 2000;
  uint64_t t10Us = 50000;
  uint64_t t12Us = 500000;
  uint64_t pwmOnToBacklightUs = 1000;
  uint64_t backlightOffToPwmOffUs = 1000;
  // The backlight's brightness input comes from the display's PWM
  // generator; false: from elsewhere (the PWM edges are not checked).
  bool pwmFromSource = true;
  // The brightness input is active low (the generator must invert).
  bool pwmActiveLow = false;
};

// What the display's PWM generator drives onto the panel's brightness input.
struct PanelPwm {
  bool enabled = false;
  bool inverted = false;  // the generator's polarity bit
  uint64_t periodCycles = 0;
  uint64_t dutyCycles = 0;
  uint32_t clockKhz = 0;  // the clock the generator counts
};

// The source's scan-out towards the panel, as of a moment: whether it runs,
// since when, and when the last run ended.
struct PanelVideoSource {
  bool running = false;
  uint64_t sinceUs = 0;
  std::optional<uint64_t> endedAtUs;  // end of the last run, when not running
};

// The eDP DPCD defaults of a panel: DPCD 1.2 receiver at 5.4 Gbit/s on 4
// lanes with enhanced framing and down-spread, eDP 1.4 (EDP_DPCD_REV 3)
// with a supported-link-rate table of 1.62, 2.16, 2.7, 3.24, 4.32 and
// 5.4 Gbit/s, self test over AUX.
struct EdpPanelCapabilities {
  uint8_t edpRevision = 3;
  std::vector<uint16_t> linkRates = {8100, 10800, 13500, 16200, 21600, 27000};  // 200 kHz units
  bool selfTest = true;
  uint8_t msoLinks = 0;  // multi-SST operation: SST links (0 none)
  bool msoIndependent = false;
};

class EdpPanel : public DpSink {
 public:
  EdpPanel(std::vector<uint8_t> edid, EdpPanelCapabilities capabilities, EdpPanelTimings timings);

  std::vector<uint8_t> Transact(const AuxRequest& request) override;

  // --- wiring (the scenario's monitor installation) ---
  void SetClock(std::function<uint64_t()> nowUs) { nowUs_ = std::move(nowUs); }
  // Brings the panel's inputs up to date (the power sequencer settles its
  // sequence) before the panel looks at them.
  void SetInputSettler(std::function<void()> settle) { settle_ = std::move(settle); }
  void SetVideoSource(std::function<PanelVideoSource(uint64_t atUs)> source) { video_ = std::move(source); }
  void SetEventSink(std::function<void(const std::string& event, uint64_t atUs)> sink) { events_ = std::move(sink); }
  // A delay shorter than the panel needs: the delay's name ("T8") and a
  // sentence.
  void SetViolationSink(std::function<void(const std::string& delay, const std::string& text)> sink) {
    violations_ = std::move(sink);
  }

  // --- the panel's pins, with the virtual time of each edge ---
  void SetVdd(bool on, uint64_t atUs);
  void SetBacklightEnable(bool on, uint64_t atUs);
  void SetPwm(const PanelPwm& pwm, uint64_t atUs);
  bool HotPlug(uint64_t nowUs);
  // The time the hot-plug line rose, while it is up; nullopt while it is down.
  std::optional<uint64_t> HotPlugSince(uint64_t nowUs) {
    return HotPlug(nowUs) ? std::optional<uint64_t>(HotPlugAtUs()) : std::nullopt;
  }

  // --- what the panel shows and reports ---
  const EdpPanelTimings& Timings() const { return timings_; }
  EdpPanelTimings& Timings() { return timings_; }
  bool Powered() const { return vddOn_; }
  bool SelfTestOn() const { return selfTest_; }
  bool LinkTrained() const { return linkTrained_; }
  bool BacklightLit() const;
  // Brightness the backlight shows, 0 (dark) .. 255 (full), from the PWM
  // duty cycle seen at the input's active level.
  uint32_t BacklightLevel() const;
  std::vector<std::string> Violations() const { return violationTexts_; }
  // The panel's report: power edges with their times, hot-plug, the link
  // (the DP sink's own report of its training and stream), video,
  // backlight and PWM, self test, timing violations and a verdict.
  nlohmann::json Status() const override;
  // Fills width x height RGBA pixels (rows from the top) with the panel's
  // self-test pattern: eight vertical colour bars.
  static void SelfTestPattern(uint32_t width, uint32_t height, std::vector<uint8_t>& rgba);

 private:
  struct Edge {
    std::string name;
    uint64_t atUs;
  };

  uint64_t Now() const { return nowUs_ ? nowUs_() : 0; }
  // Brings the inputs and the hot-plug edge up to the present (a status
  // query also sees the sequence as it stands now).
  void Settle() const;
  // Emits the hot-plug edge once its time has come.
  void CatchUp(uint64_t nowUs) const;
  bool HotPlugDue(uint64_t nowUs) const { return vddOn_ && !timings_.neverReady && nowUs >= HotPlugAtUs(); }
  void Emit(const std::string& edge, uint64_t atUs) const;
  void Violate(const std::string& delay, const std::string& text);
  void CheckDelay(const std::string& delay, uint64_t fromUs, uint64_t toUs, uint64_t neededUs, const std::string& what);
  PanelVideoSource VideoAt(uint64_t atUs) const;
  // T9 for a backlight that went off: once the video it lit has ended.
  void CheckPendingBacklightOff(uint64_t atUs);
  void NoteTrainingPattern(uint8_t pattern);
  void ResetOnPowerLoss(uint64_t atUs);
  uint64_t HotPlugAtUs() const { return vddOnAtUs_ + timings_.hpdUs; }

  EdpPanelTimings timings_;
  std::function<uint64_t()> nowUs_;
  std::function<void()> settle_;
  std::function<PanelVideoSource(uint64_t)> video_;
  std::function<void(const std::string&, uint64_t)> events_;
  std::function<void(const std::string&, const std::string&)> violations_;

  bool vddOn_ = false;
  uint64_t vddOnAtUs_ = 0;
  std::optional<uint64_t> vddOffAtUs_;
  mutable bool hotPlugEmitted_ = false;
  bool backlightEnable_ = false;
  uint64_t backlightOnAtUs_ = 0;
  std::optional<uint64_t> backlightOffAtUs_;  // the last backlight-off edge
  bool t9Pending_ = false;                    // its video has not ended yet
  PanelPwm pwm_;
  uint64_t pwmOnAtUs_ = 0;
  std::optional<uint64_t> pwmOffAtUs_;
  bool trainingSeen_ = false;
  bool linkTrained_ = false;
  uint64_t linkTrainedAtUs_ = 0;
  bool selfTest_ = false;
  mutable std::vector<Edge> edges_;
  std::vector<std::string> violationTexts_;
  uint32_t auxUnanswered_ = 0;
};

}  // namespace sim
