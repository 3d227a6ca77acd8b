// The built-in panel's power and backlight hardware of the PCH: the panel
// power sequencer, the display's backlight PWM generator, and the panel's
// DDI A hot-plug line as the hot-plug model sees it.
//
// Registers (offsets from BAR0):
//   0xC7200  PP_STATUS, read only: bit 31 panel on, bits 29:28 sequence in
//            progress (1 power-up, 2 power-down), bit 27 power cycle delay.
//   0xC7204  PP_CONTROL: bit 0 power on, bit 1 power down on reset, bit 2
//            backlight enable, bit 3 VDD force on, bits 8:4 power cycle delay
//            (100 ms steps).
//   0xC7208  PP_ON_DELAYS: bits 28:16 power-up delay, 12:0 power-on to
//            backlight delay (100 us steps).
//   0xC720C  PP_OFF_DELAYS: bits 28:16 power-down delay, 12:0 backlight-off
//            delay (100 us steps).
//   0xC2000  PP_MISC: plain storage (bit 0 set with the sequencer set-up).
//   0xC8250  BLC_PWM_CTL: bit 31 PWM enable, bit 29 polarity inverted.
//   0xC8254  BLC_PWM_FREQ: PWM period in raw clock cycles.
//   0xC8258  BLC_PWM_DUTY: active cycles per period.
//   0x67400  EDP_MSO_CTL: the multi-SST splitter of a panel driven in
//            segments: bit 31 enable, bit 24, bits 19:16 pixel overlap.
// Bits outside the listed fields of the sequencer and PWM registers are
// reserved.
//
// The sequence, in virtual time:
//   VDD = VDD force on OR the sequencer's own VDD.
//   power on (bit 0 set): waits out a running power cycle delay, then
//     power-up: VDD on, status "power-up" for the power-up delay, then panel
//     on. The backlight pin follows bit 2 once the panel is on and the
//     power-on to backlight delay has passed.
//   power off (bit 0 clear): backlight pin off, status "power-down" for the
//     backlight-off delay plus the power-down delay, then VDD off (unless
//     forced) and panel off.
//   Whenever VDD goes off the power cycle delay runs (bit 27) for the
//     programmed steps; a power-up waits for it.
// Fault switches (PanelPowerFaults): the power-down delay skipped, the power
// cycle delay skipped, a sequence that never completes.
// Sequences refused (FaultLog::ReportRule): the delays or the power cycle
// delay changed while the sequencer is on or sequencing; the PWM enabled
// with a period of 0; a duty cycle written larger than the period.
//
// Events (machine.Events()): "panel power": "VDD forced on", "VDD force
// released", "power on requested", "power-up", "panel on", "power off
// requested", "power-down", "panel off", "VDD on", "VDD off", "power cycle
// delay", "power cycle delay done", "backlight pin on"/"off"; "backlight
// PWM": "enabled", "disabled", "period N", "duty N"; "eDP splitter":
// "enabled", "disabled". Edges that complete in
// the hardware's own time carry that time, not the time a read noticed them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/machine/Machine.h"

namespace sim {

class HotplugModel;

struct PanelPowerFaults {
  bool skipPowerDownDelay = false;  // VDD drops at once on power off
  bool skipCycleDelay = false;      // no power cycle delay after VDD off
  bool neverCompletes = false;      // power-up and power-down never finish
};

// What the hardware drives onto the panel's pins; each edge with its time.
struct PanelPinSinks {
  std::function<void(bool on, uint64_t atUs)> vdd;
  std::function<void(bool on, uint64_t atUs)> backlightEnable;
  // PWM: enabled, polarity inverted, period and duty (raw clock cycles),
  // raw clock in kHz.
  std::function<void(bool enabled, bool inverted, uint64_t period, uint64_t duty, uint32_t clockKhz, uint64_t atUs)>
      pwm;
  // The panel's hot-plug output as of now.
  // The time its line rose, while it is up.
  std::function<std::optional<uint64_t>(uint64_t nowUs)> hotPlug;
  // A panel that shows a picture of its own (its self test) in place of the
  // video it receives fills width x height RGBA pixels and returns true.
  std::function<bool(uint32_t width, uint32_t height, std::vector<uint8_t>& rgba)> ownPicture;
};

class PanelModels : public DeviceModel {
 public:
  explicit PanelModels(Machine& machine);
  const char* Name() const override { return "panel power"; }

  // Connects the panel; edges from now on reach it.
  void ConnectPanel(PanelPinSinks pins);
  PanelPowerFaults& Faults() { return faults_; }
  // Brings the sequence up to the present (edges that came due are sent).
  void Settle();
  // Earlier firmware left the panel powered and lit.
  void SetOnAtHandOver();

  bool Vdd() const { return vdd_; }
  bool PanelOn() const { return state_ == State::On; }
  bool BacklightPin() const { return backlightPin_; }
  // What the connected panel shows in place of the video DDI A sends it:
  // true with the pixels filled in while it shows its own picture.
  bool PanelOwnPicture(uint32_t width, uint32_t height, std::vector<uint8_t>& rgba) const;

 private:
  enum class State { Off, PoweringUp, On, PoweringDown };

  uint64_t Now() const { return machine_.AccessTrace().Now(); }
  void Event(const std::string& model, const std::string& event, uint64_t atUs);
  void SettleTo(uint64_t nowUs);
  uint32_t OnControlWrite(const RegisterWrite& write);
  void CheckDelaysUnlocked(uint32_t offset, const std::string& name, uint32_t old, uint32_t merged);
  void SetVdd(bool on, uint64_t atUs);
  void StartPowerUp(uint64_t atUs);
  void StartPowerDown(uint64_t atUs);
  void UpdateBacklightPin(uint64_t atUs);
  void UpdateHotPlug();
  uint64_t Field100Us(uint32_t offset, unsigned shift) const;
  uint64_t PowerUpUs() const;
  uint64_t BacklightDelayUs() const;
  uint64_t PowerDownUs() const;
  uint64_t CycleDelayUs() const;
  uint32_t StatusValue();
  void SendPwm();
  uint32_t OnPwmWrite(const RegisterWrite& write, const std::string& name);
  uint32_t RawClockKhz() const;

  Machine& machine_;
  PanelPowerFaults faults_;
  PanelPinSinks pins_;
  State state_ = State::Off;
  uint64_t stateSinceUs_ = 0;
  bool vdd_ = false;
  bool backlightPin_ = false;
  std::optional<uint64_t> cycleDelayUntilUs_;
  bool powerUpQueued_ = false;
  bool lastHotPlug_ = false;
  HotplugModel* hotplug_ = nullptr;
};

// Declares the panel registers on the machine (once) and returns the model,
// owned by the machine.
PanelModels& InstallPanelModels(Machine& machine);
// The installed panel models, or nullptr.
PanelModels* FindPanelModels(Machine& machine);

}  // namespace sim
