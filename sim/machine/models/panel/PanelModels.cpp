/*
 * Simulates the built-in panel's power sequencer and backlight PWM on virtual time, with register
 * handlers as the way in and the panel's pin callbacks as the way out. No timer runs here: each
 * sequencer access first calls SettleTo, which replays the transitions that have come due and
 * stamps them with their own due times. The sequence lives in state_, stateSinceUs_ and
 * cycleDelayUntilUs_, while its delays are read from the registers when needed, so settling must
 * come before a register changes. Settle also polls the panel's hot-plug output and passes changes
 * to the hot-plug model as DDI A.
 */
#include "sim/machine/models/panel/PanelModels.h"

#include "sim/machine/models/hotplug/HotplugModel.h"

#include <sstream>

namespace sim {

namespace {

constexpr uint32_t kPpStatus = 0xC7200;
constexpr uint32_t kPpControl = 0xC7204;
constexpr uint32_t kPpOnDelays = 0xC7208;
constexpr uint32_t kPpOffDelays = 0xC720C;
constexpr uint32_t kPpMisc = 0xC2000;
constexpr uint32_t kPwmControl = 0xC8250;
constexpr uint32_t kPwmPeriod = 0xC8254;
constexpr uint32_t kPwmDuty = 0xC8258;
constexpr uint32_t kFuseStrap = 0xC2014;
constexpr uint32_t kMsoCtl = 0x67400;
constexpr uint32_t kMsoUsed = 0x810F0000;

constexpr uint32_t kStatusOn = 1u << 31;
// Power-up and power-down are the values 1 and 2 of one two-bit field, so StatusValue must set at
// most one of them.
constexpr uint32_t kStatusPowerUp = 1u << 28;
constexpr uint32_t kStatusPowerDown = 2u << 28;
constexpr uint32_t kStatusCycleDelay = 1u << 27;

constexpr uint32_t kControlPowerOn = 1u << 0;
constexpr uint32_t kControlBacklight = 1u << 2;
constexpr uint32_t kControlVddForce = 1u << 3;
constexpr uint32_t kControlCycleDelayMask = 0x1F0;
constexpr uint32_t kControlUsed = 0x1FF;
// Two 13-bit fields, at bits 28:16 and 12:0, matching the 0x1FFF mask in Field100Us.
constexpr uint32_t kDelaysUsed = 0x1FFF1FFF;

constexpr uint32_t kPwmEnable = 1u << 31;
constexpr uint32_t kPwmInverted = 1u << 29;

constexpr uint64_t kDelayStepUs = 100;
constexpr uint64_t kCycleStepUs = 100000;

std::string Hex(uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return out.str();
}

}  // namespace

// The handlers registered here capture this, so the model must stay at one address for as long as
// the machine can call them.
PanelModels::PanelModels(Machine& machine) : machine_(machine) {
  RegisterFile& registers = machine.Registers();
  registers.Declare(RegisterDecl{.offset = kPpStatus,
                                 .name = "PP_STATUS",
                                 .readOnlyMask = 0xFFFFFFFF,
                                 .reservedMask = ~(kStatusOn | kStatusPowerDown | kStatusPowerUp | kStatusCycleDelay),
                                 .onRead = [this](const RegisterRead&) { return StatusValue(); }});
  registers.Declare(RegisterDecl{.offset = kPpControl,
                                 .name = "PP_CONTROL",
                                 .reservedMask = ~kControlUsed,
                                 .onWrite = [this](const RegisterWrite& write) { return OnControlWrite(write); }});
  for (auto [offset, name] : {std::pair<uint32_t, const char*>{kPpOnDelays, "PP_ON_DELAYS"},
                              std::pair<uint32_t, const char*>{kPpOffDelays, "PP_OFF_DELAYS"}}) {
    // Copies are captured by value because the handler runs long after this loop's variables are
    // gone.
    std::string registerName = name;
    const uint32_t registerOffset = offset;
    registers.Declare(RegisterDecl{.offset = registerOffset,
                                   .name = registerName,
                                   .reservedMask = ~kDelaysUsed,
                                   .onWrite = [this, registerOffset, registerName](const RegisterWrite& write) {
                                     // Transitions already due must run on the old delays;
                                     // settling after the change would move their times.
                                     SettleTo(Now());
                                     CheckDelaysUnlocked(registerOffset, registerName, write.old, write.merged);
                                     return write.merged;
                                   }});
  }
  registers.Declare(RegisterDecl{.offset = kPpMisc, .name = "PP_MISC"});
  registers.Declare(RegisterDecl{.offset = kMsoCtl,
                                 .name = "EDP_MSO_CTL",
                                 .reservedMask = ~kMsoUsed,
                                 .onWrite = [this](const RegisterWrite& write) {
                                   // Only a change of the enable bit is an event; rewriting the
                                   // same value or changing the overlap bits records nothing.
                                   if (((write.old ^ write.merged) & (1u << 31)) != 0) {
                                     machine_.Events().Record(
                                         "eDP splitter", (write.merged & (1u << 31)) != 0 ? "enabled" : "disabled");
                                   }
                                   return write.merged;
                                 }});
  registers.Declare(
      RegisterDecl{.offset = kPwmControl,
                   .name = "BLC_PWM_CTL",
                   .reservedMask = ~(kPwmEnable | kPwmInverted),
                   .onWrite = [this](const RegisterWrite& write) { return OnPwmWrite(write, "BLC_PWM_CTL"); }});
  registers.Declare(
      RegisterDecl{.offset = kPwmPeriod, .name = "BLC_PWM_FREQ", .onWrite = [this](const RegisterWrite& write) {
                     return OnPwmWrite(write, "BLC_PWM_FREQ");
                   }});
  registers.Declare(
      RegisterDecl{.offset = kPwmDuty, .name = "BLC_PWM_DUTY", .onWrite = [this](const RegisterWrite& write) {
                     return OnPwmWrite(write, "BLC_PWM_DUTY");
                   }});
  // The machine's hot-plug logic owns the DDI A line's registers and pulses;
  // it brings the line up to date before the CPU reads them.
  hotplug_ = FindHotplugModel(machine);
  // Either model may be installed first, so the hot-plug model is created here if the machine has
  // none yet.
  if (hotplug_ == nullptr) {
    hotplug_ = &InstallHotplugModel(machine);
  }
  hotplug_->AddLineDriver([this] { Settle(); });
}

void PanelModels::Event(const std::string& model, const std::string& event, uint64_t atUs) {
  machine_.Events().RecordAt(model, event, atUs);
}

// A panel may be attached while power is already up, so levels that are high are replayed as edges
// at the present time. Low levels are not sent: a sink has to start from off. Any callback may be
// empty.
void PanelModels::ConnectPanel(PanelPinSinks pins) {
  pins_ = std::move(pins);
  uint64_t now = Now();
  if (pins_.vdd && vdd_) {
    pins_.vdd(true, now);
  }
  if (pins_.backlightEnable && backlightPin_) {
    pins_.backlightEnable(true, now);
  }
  SendPwm();
}

void PanelModels::SetOnAtHandOver() {
  RegisterFile& registers = machine_.Registers();
  registers.PokeBits(kPpControl, kControlPowerOn | kControlBacklight, 0);
  state_ = State::On;
  // The panel counts as on since time 0, so the backlight delay runs from there. If that delay has
  // not passed yet, the pin stays low here and a later SettleTo raises it.
  stateSinceUs_ = 0;
  SetVdd(true, Now());
  UpdateBacklightPin(Now());
}

// Extracts a 13-bit delay in microseconds. With PP_ON_DELAYS at 0x07D00001, shift 16 gives 0x7D0 =
// 2000 steps, or 200000 us, and shift 0 gives 1 step, or 100 us.
uint64_t PanelModels::Field100Us(uint32_t offset, unsigned shift) const {
  return ((machine_.Registers().Peek(offset) >> shift) & 0x1FFF) * kDelayStepUs;
}
uint64_t PanelModels::PowerUpUs() const { return Field100Us(kPpOnDelays, 16); }
uint64_t PanelModels::BacklightDelayUs() const { return Field100Us(kPpOnDelays, 0); }
uint64_t PanelModels::PowerDownUs() const {
  if (faults_.skipPowerDownDelay) {
    return 0;
  }
  // The backlight-off and power-down delays run back to back as one phase: 0x01F40032 gives 50 +
  // 500 steps, or 55000 us.
  return Field100Us(kPpOffDelays, 0) + Field100Us(kPpOffDelays, 16);
}
uint64_t PanelModels::CycleDelayUs() const {
  if (faults_.skipCycleDelay) {
    return 0;
  }
  // A field of 0x50 is 5 steps, or 500000 us; zero means that no cycle delay is started.
  return ((machine_.Registers().Peek(kPpControl) & kControlCycleDelayMask) >> 4) * kCycleStepUs;
}

// The one place where VDD changes. Repeated requests are dropped, so forced VDD and the sequencer
// can both ask for it without a second edge.
void PanelModels::SetVdd(bool on, uint64_t atUs) {
  if (on == vdd_) {
    return;
  }
  vdd_ = on;
  Event("panel power", on ? "VDD on" : "VDD off", atUs);
  if (pins_.vdd) {
    pins_.vdd(on, atUs);
  }
  if (!on && CycleDelayUs() != 0) {
    // Counts from this falling edge, replacing an earlier end time. With a 500 ms delay, VDD off
    // at 0, forced on at 100 ms and released at 200 ms moves the end from 500 ms to 700 ms.
    cycleDelayUntilUs_ = atUs + CycleDelayUs();
    Event("panel power", "power cycle delay", atUs);
  }
}

void PanelModels::StartPowerUp(uint64_t atUs) {
  state_ = State::PoweringUp;
  stateSinceUs_ = atUs;
  Event("panel power", "power-up", atUs);
  SetVdd(true, atUs);
}

void PanelModels::StartPowerDown(uint64_t atUs) {
  // The state must change before the pin is updated: the pin needs State::On, so leaving it is
  // what drops the backlight. VDD stays up until SettleTo ends the phase.
  state_ = State::PoweringDown;
  stateSinceUs_ = atUs;
  Event("panel power", "power-down", atUs);
  UpdateBacklightPin(atUs);
}

void PanelModels::UpdateBacklightPin(uint64_t atUs) {
  bool control = (machine_.Registers().Peek(kPpControl) & kControlBacklight) != 0;
  // The pin needs the enable bit, a panel that is on, and the backlight delay counted from the
  // moment it came on.
  bool pin = control && state_ == State::On && atUs >= stateSinceUs_ + BacklightDelayUs();
  if (pin == backlightPin_) {
    return;
  }
  backlightPin_ = pin;
  Event("panel power", pin ? "backlight pin on" : "backlight pin off", atUs);
  if (pins_.backlightEnable) {
    pins_.backlightEnable(pin, atUs);
  }
}

// Runs every transition that came due up to nowUs, in time order.
void PanelModels::SettleTo(uint64_t nowUs) {
  for (;;) {
    if (cycleDelayUntilUs_ && *cycleDelayUntilUs_ <= nowUs) {
      uint64_t at = *cycleDelayUntilUs_;
      cycleDelayUntilUs_.reset();
      Event("panel power", "power cycle delay done", at);
      if (powerUpQueued_) {
        powerUpQueued_ = false;
        StartPowerUp(at);
      }
      continue;
    }
    // This fault freezes only power-up and power-down; a running cycle delay has already been
    // handled above.
    if (faults_.neverCompletes) {
      break;
    }
    if (state_ == State::PoweringUp && stateSinceUs_ + PowerUpUs() <= nowUs) {
      uint64_t at = stateSinceUs_ + PowerUpUs();
      state_ = State::On;
      stateSinceUs_ = at;
      Event("panel power", "panel on", at);
      continue;
    }
    if (state_ == State::PoweringDown && stateSinceUs_ + PowerDownUs() <= nowUs) {
      uint64_t at = stateSinceUs_ + PowerDownUs();
      state_ = State::Off;
      stateSinceUs_ = at;
      Event("panel power", "panel off", at);
      // Forced VDD outlives the sequencer, so no falling edge and no cycle delay occur here;
      // releasing the force later brings both.
      bool forced = (machine_.Registers().Peek(kPpControl) & kControlVddForce) != 0;
      if (!forced) {
        SetVdd(false, at);
      }
      continue;
    }
    break;
  }
  // Only a low pin is looked at here, to raise it at its due time. If the delay is still running,
  // the call with nowUs leaves it low.
  if (state_ == State::On && !backlightPin_) {
    uint64_t due = stateSinceUs_ + BacklightDelayUs();
    UpdateBacklightPin(due <= nowUs ? due : nowUs);
  }
}

void PanelModels::Settle() {
  // The sequence goes first because its VDD edges reach the panel, whose hot-plug output may
  // depend on them.
  SettleTo(Now());
  UpdateHotPlug();
}

// The DDI A line as the panel drives it, handed to the hot-plug logic (which
// latches a change as a long pulse while detection is enabled).
void PanelModels::UpdateHotPlug() {
  // Without a connected hot-plug callback the line counts as down.
  const std::optional<uint64_t> since = pins_.hotPlug ? pins_.hotPlug(Now()) : std::nullopt;
  const bool live = since.has_value();
  if (live == lastHotPlug_) {
    return;
  }
  lastHotPlug_ = live;
  // The line rose at the panel's own time, which a read may notice later.
  live ? hotplug_->Connect(0, since) : hotplug_->Disconnect(0);
}

uint32_t PanelModels::StatusValue() {
  Settle();
  uint32_t status = 0;
  // The on bit stays set through power-down, giving 0xA0000000 then; power-up shows 0x10000000
  // without it.
  if (state_ == State::On || state_ == State::PoweringDown) {
    status |= kStatusOn;
  }
  if (state_ == State::PoweringUp) {
    status |= kStatusPowerUp;
  }
  if (state_ == State::PoweringDown) {
    status |= kStatusPowerDown;
  }
  if (cycleDelayUntilUs_) {
    status |= kStatusCycleDelay;
  }
  return status;
}

void PanelModels::CheckDelaysUnlocked(uint32_t offset, const std::string& name, uint32_t old, uint32_t merged) {
  if (old == merged) {
    return;
  }
  // The delays may change only when the sequencer is off and no cycle delay is running. The
  // message takes its status from StatusValue because PP_STATUS is computed on reading.
  if (state_ != State::Off || cycleDelayUntilUs_) {
    machine_.Faults().ReportRule(offset, name,
                                 "panel power delays changed to " + Hex(merged) +
                                     " while the sequencer is on or sequencing (PP_STATUS " + Hex(StatusValue()) + ")");
  }
}

uint32_t PanelModels::OnControlWrite(const RegisterWrite& write) {
  const uint64_t now = Now();
  // Brings the state up to now under the old control value, before the edges of this write act on
  // it.
  SettleTo(now);
  const uint32_t rising = ~write.old & write.merged;
  const uint32_t falling = write.old & ~write.merged;
  if (((write.old ^ write.merged) & kControlCycleDelayMask) != 0) {
    // Both values are masked so that changes to other control bits do not count as a delay change.
    CheckDelaysUnlocked(kPpControl, "PP_CONTROL", write.old & kControlCycleDelayMask,
                        write.merged & kControlCycleDelayMask);
  }
  // The register takes the new value first: the sequence below reads it.
  machine_.Registers().Poke(kPpControl, write.merged);
  if ((rising & kControlVddForce) != 0) {
    Event("panel power", "VDD forced on", now);
    SetVdd(true, now);
  }
  if ((falling & kControlVddForce) != 0) {
    Event("panel power", "VDD force released", now);
    // In other states the sequencer itself still holds VDD, so only an idle one lets it drop.
    if (state_ == State::Off) {
      SetVdd(false, now);
    }
  }
  // Runs after the force bits. A write that releases the force and requests power while off first
  // drops VDD; if that starts a cycle delay, the power-up is queued behind it.
  if ((rising & kControlPowerOn) != 0) {
    Event("panel power", "power on requested", now);
    if (state_ == State::Off && !cycleDelayUntilUs_) {
      StartPowerUp(now);
    } else if (state_ == State::Off || state_ == State::PoweringDown) {
      // SettleTo starts a queued power-up when a cycle delay ends.
      powerUpQueued_ = true;
    }
  }
  if ((falling & kControlPowerOn) != 0) {
    Event("panel power", "power off requested", now);
    // A request to switch off also cancels a power-up that has not started.
    powerUpQueued_ = false;
    if (state_ == State::On || state_ == State::PoweringUp) {
      StartPowerDown(now);
    }
  }
  // Needed when the backlight bit is cleared with the panel on, since SettleTo never lowers the
  // pin.
  UpdateBacklightPin(now);
  // Phases with a zero delay finish within this same write.
  SettleTo(now);
  return write.merged;
}

uint32_t PanelModels::RawClockKhz() const {
  // The strap picks a 24 MHz or 19.2 MHz clock; at 19200 kHz a period of 96000 cycles is 5 ms, or
  // 200 Hz.
  return (machine_.Registers().Peek(kFuseStrap) & (1u << 8)) != 0 ? 24000 : 19200;
}

// Sends the whole PWM setting each time, so the sink needs no earlier calls to make sense of it.
void PanelModels::SendPwm() {
  if (!pins_.pwm) {
    return;
  }
  RegisterFile& registers = machine_.Registers();
  uint32_t control = registers.Peek(kPwmControl);
  pins_.pwm((control & kPwmEnable) != 0, (control & kPwmInverted) != 0, registers.Peek(kPwmPeriod),
            registers.Peek(kPwmDuty), RawClockKhz(), Now());
}

uint32_t PanelModels::OnPwmWrite(const RegisterWrite& write, const std::string& name) {
  RegisterFile& registers = machine_.Registers();
  // Stored first so that the checks below and SendPwm see the new value.
  registers.Poke(write.offset, write.merged);
  const uint32_t period = registers.Peek(kPwmPeriod);
  const uint32_t duty = registers.Peek(kPwmDuty);
  if (write.offset == kPwmControl) {
    if (((write.old ^ write.merged) & kPwmEnable) != 0) {
      machine_.Events().Record("backlight PWM", (write.merged & kPwmEnable) != 0 ? "enabled" : "disabled");
    }
    // Checked only on the rising enable bit, so the period has to be written before enabling.
    if ((~write.old & write.merged & kPwmEnable) != 0 && period == 0) {
      machine_.Faults().ReportRule(write.offset, name, "backlight PWM enabled with a period of 0");
    }
  } else if (write.offset == kPwmPeriod) {
    machine_.Events().Record("backlight PWM", "period " + std::to_string(period));
  } else {
    machine_.Events().Record("backlight PWM", "duty " + std::to_string(duty));
    // Checked only when the duty is written, against the period held then, so the period goes
    // first. Equal values pass: that is full brightness time.
    if (duty > period) {
      machine_.Faults().ReportRule(
          write.offset, name, "duty cycle " + std::to_string(duty) + " above the period " + std::to_string(period));
    }
  }
  SendPwm();
  return write.merged;
}

PanelModels& InstallPanelModels(Machine& machine) { return machine.EmplaceModel<PanelModels>(); }

bool PanelModels::PanelOwnPicture(uint32_t width, uint32_t height, std::vector<uint8_t>& rgba) const {
  // With no callback connected the result is false and rgba is left untouched.
  return pins_.ownPicture && pins_.ownPicture(width, height, rgba);
}

PanelModels* FindPanelModels(Machine& machine) {
  for (const auto& model : machine.Models()) {
    if (auto* panel = dynamic_cast<PanelModels*>(model.get())) {
      return panel;
    }
  }
  return nullptr;
}

}  // namespace sim
