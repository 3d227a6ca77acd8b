/*
 * Answers reads and writes of the six transport control registers and offers their decoded state
 * through a handle. A write is checked against the sequence rules, logged as events by what
 * changed, and stamps the time when FEC is switched on. The FEC ready bit is kept out of the
 * stored value: register reads and State both derive it from that stamp, the port's behaviour
 * settings and the virtual clock. The model class is defined here alone, so other code reaches it
 * through DpTransports.
 */
#include "sim/machine/models/dp/DpTransportModel.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr uint32_t kTpCtl = 0x64040;
constexpr uint32_t kDdiStride = 0x100;
constexpr unsigned kDdiCount = 6;
constexpr uint32_t kEnable = 1u << 31;
constexpr uint32_t kFecEnable = 1u << 30;
constexpr uint32_t kFecReady = 1u << 28;
constexpr uint32_t kEnhancedFraming = 1u << 18;
constexpr uint32_t kPatternShift = 8;
constexpr uint32_t kPatternField = 0x7u << kPatternShift;
constexpr uint32_t kReserved = ~(kEnable | kFecEnable | kFecReady | kEnhancedFraming | kPatternField);

// The DDI clocks' routing register and each DDI's clock-off bit.
constexpr uint32_t kDpclkaCfcr0 = 0x164280;
// The sixth bit does not follow on from the other five, so the bits are listed instead of shifted
// by index.
constexpr uint32_t kClockOff[kDdiCount] = {1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 21};

// The table is indexed by the register code, in which idle and normal sit between patterns 2 and
// 3. A value of 0x400 has code 4 and gives Training3; codes 6 and 7 lie past the table and give
// Undefined.
DpLinkPattern PatternOf(uint32_t value) {
  static constexpr DpLinkPattern kPatterns[] = {DpLinkPattern::Training1, DpLinkPattern::Training2,
                                                DpLinkPattern::Idle,      DpLinkPattern::Normal,
                                                DpLinkPattern::Training3, DpLinkPattern::Training4};
  const uint32_t code = (value & kPatternField) >> kPatternShift;
  return code < 6 ? kPatterns[code] : DpLinkPattern::Undefined;
}

// These words go into the event log and are separate from the names DpLinkPatternName returns, so
// a change to one set does not carry over to the other.
std::string EventName(DpLinkPattern pattern) {
  switch (pattern) {
    case DpLinkPattern::Training1: return "pattern 1";
    case DpLinkPattern::Training2: return "pattern 2";
    case DpLinkPattern::Training3: return "pattern 3";
    case DpLinkPattern::Training4: return "pattern 4";
    case DpLinkPattern::Idle: return "idle";
    case DpLinkPattern::Normal: return "normal";
    case DpLinkPattern::Undefined: break;
  }
  return "undefined pattern";
}

}  // namespace

const char* DpLinkPatternName(DpLinkPattern pattern) {
  switch (pattern) {
    case DpLinkPattern::Training1: return "TPS1";
    case DpLinkPattern::Training2: return "TPS2";
    case DpLinkPattern::Training3: return "TPS3";
    case DpLinkPattern::Training4: return "TPS4";
    case DpLinkPattern::Idle: return "idle";
    case DpLinkPattern::Normal: return "normal";
    case DpLinkPattern::Undefined: break;
  }
  return "undefined";
}

class DpTransportModel : public DeviceModel {
 public:
  // The handle only stores the reference to this object, so it can be built before the ports are.
  // The hooks capture this, so the model must stay at its address while they can be called.
  explicit DpTransportModel(Machine& machine) : machine_(machine), regs_(machine.Registers()), handle_(*this) {
    RegisterDecl decl{.offset = kTpCtl, .name = "DP_TP_CTL", .readOnlyMask = kFecReady, .reservedMask = kReserved};
    decl.onRead = [this](const RegisterRead& read) { return OnRead(read.index, read.stored); };
    decl.onWrite = [this](const RegisterWrite& write) { return OnWrite(write); };
    regs_.AddRange(0, kDdiCount, kDdiStride, decl);
  }
  const char* Name() const override { return "DP transports"; }
  DpTransports& Handle() { return handle_; }

  DpTransportState State(unsigned ddi) const {
    const uint32_t value = regs_.Peek(kTpCtl + kDdiStride * ddi);
    DpTransportState state;
    state.enabled = (value & kEnable) != 0;
    state.pattern = PatternOf(value);
    state.enhancedFraming = (value & kEnhancedFraming) != 0;
    state.fecEnabled = (value & kFecEnable) != 0;
    state.fecReady = FecReady(ddi);
    return state;
  }
  // Hands out the live settings: a change applies to the next ready check, even if FEC is already
  // on. An index above 5 throws.
  DpTransportBehaviour& Behaviour(unsigned ddi) { return ports_.at(ddi).behaviour; }

 private:
  struct Port {
    DpTransportBehaviour behaviour;
    // Empty while FEC is disabled.
    std::optional<uint64_t> fecEnabledAt;
    // Limits the "FEC ready" event to one per FEC enable.
    bool fecReadyReported = false;
  };

  uint64_t Now() const { return machine_.AccessTrace().Now(); }
  std::string ModelName(unsigned ddi) const {
    return std::string("DDI ") + static_cast<char>('A' + ddi) + " transport";
  }

  // With FEC enabled at 5000 us and the default delay of 2000 us, this is true from 7000 us on.
  bool FecReady(unsigned ddi) const {
    const Port& port = ports_.at(ddi);
    return port.fecEnabledAt && !port.behaviour.fecNeverReady &&
           Now() >= *port.fecEnabledAt + port.behaviour.fecReadyAfterUs;
  }

  // The event is recorded by the first register read that finds FEC ready, not at the moment the
  // delay runs out.
  uint32_t OnRead(unsigned ddi, uint32_t stored) {
    if (!FecReady(ddi)) {
      return stored & ~kFecReady;
    }
    Port& port = ports_.at(ddi);
    if (!port.fecReadyReported) {
      port.fecReadyReported = true;
      machine_.Events().Record(ModelName(ddi), "FEC ready");
    }
    return stored | kFecReady;
  }

  uint32_t OnWrite(const RegisterWrite& write) {
    const unsigned ddi = write.index;
    const uint32_t changed = write.old ^ write.merged;
    const bool wasEnabled = (write.old & kEnable) != 0;
    const bool enabled = (write.merged & kEnable) != 0;
    if (PatternOf(write.merged) == DpLinkPattern::Undefined) {
      Rule(write.offset, "pattern select " + std::to_string((write.merged & kPatternField) >> kPatternShift) +
                             " names no link pattern");
    }
    // Checked only when the enable bit goes from 0 to 1; rewriting the register of a running
    // transport does not test the clock again.
    if (enabled && !wasEnabled && (regs_.Peek(kDpclkaCfcr0) & kClockOff[ddi]) != 0) {
      Rule(write.offset, "transport enabled while the DDI's clock is off");
    }
    // The transport must be on both before and after the write, so these bits may change in the
    // same write that enables or disables it.
    if (wasEnabled && enabled && (changed & (kFecEnable | kEnhancedFraming)) != 0) {
      Rule(write.offset, "FEC or enhanced framing switched while the transport is enabled");
    }
    Record(ddi, write.old, write.merged);
    Port& port = ports_.at(ddi);
    // Acts on a change only. Writing the register again with FEC still set, for instance to select
    // another pattern, keeps the original start time.
    if ((changed & kFecEnable) != 0) {
      port.fecEnabledAt = (write.merged & kFecEnable) != 0 ? std::optional<uint64_t>(Now()) : std::nullopt;
      port.fecReadyReported = false;
    }
    return write.merged & ~kFecReady;
  }

  // Logs differences only, in the order FEC, pattern, enable. Going from 0 to 0x80000300 logs
  // "normal" and then "enabled"; going from 0 to 0x80000000 logs just "enabled", because the
  // pattern field stays 0.
  void Record(unsigned ddi, uint32_t old, uint32_t value) {
    const std::string model = ModelName(ddi);
    const uint32_t changed = old ^ value;
    if ((changed & kFecEnable) != 0) {
      machine_.Events().Record(model, (value & kFecEnable) != 0 ? "FEC enabled" : "FEC disabled");
    }
    if ((changed & kPatternField) != 0) {
      machine_.Events().Record(model, EventName(PatternOf(value)));
    }
    if ((changed & kEnable) != 0) {
      machine_.Events().Record(model, (value & kEnable) != 0 ? "enabled" : "disabled");
    }
  }

  void Rule(uint32_t offset, const std::string& rule) {
    machine_.Faults().ReportRule(offset, regs_.NameOf(offset), rule);
  }

  Machine& machine_;
  RegisterFile& regs_;
  DpTransports handle_;
  std::array<Port, kDdiCount> ports_;
};

// The index is checked here because the model's State peeks the register before it reaches the
// bounds-checked port array.
DpTransportState DpTransports::State(unsigned ddi) const {
  if (ddi >= kDdiCount) {
    throw std::out_of_range("DDI index " + std::to_string(ddi));
  }
  return model_.State(ddi);
}

DpTransportBehaviour& DpTransports::Behaviour(unsigned ddi) { return model_.Behaviour(ddi); }

DpTransports& InstallDpTransportModel(Machine& machine) { return machine.EmplaceModel<DpTransportModel>().Handle(); }

// Searches by type and returns the handle of the first match, which belongs to the model and lives
// as long as it does.
DpTransports* FindDpTransports(Machine& machine) {
  for (const auto& model : machine.Models()) {
    if (auto* transport = dynamic_cast<DpTransportModel*>(model.get())) {
      return &transport->Handle();
    }
  }
  return nullptr;
}

}  // namespace sim
