/*
 * Turns plugging, unplugging and short pulses on the hot-plug lines into the status and interrupt
 * bits a driver reads. Connect, Disconnect and Irq put a pulse on a port through Schedule; Update
 * latches it once its hold time has passed, and Latch sets the bits in the control and identity
 * registers that WiringOf names for the port's route. No timer runs: time is the access trace's
 * clock, and a due pulse waits for the next call to Update, which reads of the status, identity
 * and control registers make. The live status registers are worked out from the ports on each
 * read.
 */
#include "sim/machine/models/hotplug/HotplugModel.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint32_t kSouthStatus = 0xC4000;
constexpr uint32_t kSouthMask = 0xC4004;
constexpr uint32_t kSouthIdentity = 0xC4008;
constexpr uint32_t kSouthEnable = 0xC400C;
constexpr uint32_t kSouthDdiControl = 0xC4030;
constexpr uint32_t kSouthTypeCControl = 0xC4034;
constexpr uint32_t kNorthStatus = 0x44470;
constexpr uint32_t kNorthMask = 0x44474;
constexpr uint32_t kNorthIdentity = 0x44478;
constexpr uint32_t kNorthEnable = 0x4447C;
constexpr uint32_t kNorthFlxControl = 0x44030;
constexpr uint32_t kNorthTypeCControl = 0x44038;

// Interrupt bits: DDI A 16, DDI B 17, DDI C-F 24-27 (south); FLX 0-3,
// Type-C 16-19 (north).
constexpr uint32_t kSouthInterruptBits = 0x0F030000;
constexpr uint32_t kNorthInterruptBits = 0x000F000F;
// DDI control: per DDI A, B a nibble (short, long, -, enable) and the GPIO
// bits of the DDI A pin.
constexpr uint32_t kDdiControlBits = 0x180000BB;
// The short and long bits of both nibbles, which a driver clears by writing 1; the enable bits
// (0x88) are ordinary storage.
constexpr uint32_t kDdiControlStatus = 0x33;
// Type-C controls: per DDI C-F a nibble.
constexpr uint32_t kSouthTypeCControlBits = 0xBBBB;
constexpr uint32_t kSouthTypeCControlStatus = 0x3333;
// A north nibble has enable (8) and long pulse (2) but no short pulse bit, so a short pulse there
// shows in the identity register alone.
constexpr uint32_t kNorthControlBits = 0xAAAA;
constexpr uint32_t kNorthControlStatus = 0x2222;

constexpr uint32_t kShortPulse = 1u << 0;
constexpr uint32_t kLongPulse = 1u << 1;
constexpr uint32_t kDetectEnable = 1u << 3;

constexpr int kDdiC = 2;

std::string DdiName(int ddi) { return std::string("DDI ") + static_cast<char>('A' + ddi); }

// Guards the index into ports_; the public methods that take a DDI call it before they touch a
// port.
void CheckDdi(int ddi) {
  if (ddi < 0 || ddi >= HotplugModel::kPorts) {
    throw std::invalid_argument("no DDI " + std::to_string(ddi));
  }
}

// Where a port's pulses go: its control register, the nibble shift in it, its
// identity register and bit, and the mask register.
struct Wiring {
  // Zero means the port has no line; Latch tests this field to find out.
  uint32_t control = 0;
  uint32_t shift = 0;
  uint32_t identity = 0;
  uint32_t mask = 0;
  uint32_t bit = 0;
  const char* where = "";
};

// DDI D (3) as Legacy gives n = 1: shift 4 and south bit 25. As TypeC it has the same shift with
// north bit 17, and as Flx north bit 1.
Wiring WiringOf(int ddi, HpdRoute route) {
  // Only DDI C and later have a Type-C, legacy or FLX line.
  if (route != HpdRoute::Combo && ddi < kDdiC) {
    return {};
  }
  // For DDI A and B this wraps around, which does no harm because the Combo case does not use n.
  const uint32_t n = ddi - kDdiC;
  switch (route) {
    case HpdRoute::Combo: return {kSouthDdiControl, 4u * ddi, kSouthIdentity, kSouthMask, 1u << (16 + ddi), "south"};
    case HpdRoute::Legacy:
      return {kSouthTypeCControl, 4u * n, kSouthIdentity, kSouthMask, 1u << (24 + n), "south Type-C"};
    case HpdRoute::TypeC:
      return {kNorthTypeCControl, 4u * n, kNorthIdentity, kNorthMask, 1u << (16 + n), "north Type-C"};
    case HpdRoute::Flx: return {kNorthFlxControl, 4u * n, kNorthIdentity, kNorthMask, 1u << n, "north FLX"};
    case HpdRoute::None: break;
  }
  return {};
}

// Every way any port can be wired: DDI A and B on the south DDI control, DDI
// C-F on one of the three Type-C controls.
template <typename Visit>
void ForEachWiring(Visit visit) {
  for (int ddi = 0; ddi < HotplugModel::kPorts; ddi++) {
    for (HpdRoute route : {HpdRoute::Combo, HpdRoute::Legacy, HpdRoute::TypeC, HpdRoute::Flx}) {
      // Combo pairs with DDI A and B, the other routes with DDI C and up. The visit ignores the
      // route a port has now, so callers see wirings that are not in use as well.
      if ((route == HpdRoute::Combo) == (ddi < kDdiC)) {
        visit(ddi, WiringOf(ddi, route));
      }
    }
  }
}

}  // namespace

const char* HpdRouteName(HpdRoute route) {
  switch (route) {
    case HpdRoute::None: return "none";
    case HpdRoute::Combo: return "combo";
    case HpdRoute::Legacy: return "legacy";
    case HpdRoute::TypeC: return "type-c";
    case HpdRoute::Flx: return "flx";
  }
  return "?";
}

HotplugModel::HotplugModel(Machine& machine) : machine_(machine), regs_(machine.Registers()) {
  ports_[0].route = HpdRoute::Combo;
  ports_[1].route = HpdRoute::Combo;
  for (int ddi = kDdiC; ddi < kPorts; ddi++) {
    ports_[ddi].route = HpdRoute::Legacy;
  }
  // The registers are declared with handlers that capture this, so the model must not move
  // afterwards.
  Declare();
}

void HotplugModel::Declare() {
  // Nothing is stored for a live register: a read settles due pulses and computes the value from
  // the ports.
  auto live = [this](uint32_t offset, const char* name, uint32_t bits, bool south) {
    RegisterDecl decl{.offset = offset, .name = name, .readOnlyMask = bits, .reservedMask = ~bits};
    decl.onRead = [this, south](const RegisterRead&) {
      Update();
      return south ? LiveSouth() : LiveNorth();
    };
    regs_.Declare(decl);
  };
  auto mask = [this](uint32_t offset, const char* name, uint32_t bits) {
    // The reset value has the implemented bits set, so interrupts start out masked and a pulse
    // reaches the identity register only after the driver clears its mask bit.
    RegisterDecl decl{.offset = offset, .name = name, .reset = bits, .reservedMask = ~bits};
    decl.onWrite = [this](const RegisterWrite& write) { return MaskWrite(write); };
    regs_.Declare(decl);
  };
  auto identity = [this](uint32_t offset, const char* name, uint32_t bits) {
    RegisterDecl decl{.offset = offset, .name = name, .w1cMask = bits, .reservedMask = ~bits};
    decl.onRead = [this](const RegisterRead& read) {
      Update();
      // Read again from the register file because Update may have just latched a pulse into this
      // register.
      return regs_.Peek(read.offset);
    };
    decl.onWrite = [this](const RegisterWrite& write) { return IdentityWrite(write); };
    regs_.Declare(decl);
  };
  // The enable registers simply hold what is written; Latch consults the mask and the detection
  // enable, not these.
  auto plain = [this](uint32_t offset, const char* name, uint32_t bits) {
    regs_.Declare(RegisterDecl{.offset = offset, .name = name, .reservedMask = ~bits});
  };
  auto control = [this](uint32_t offset, const char* name, uint32_t bits, uint32_t status) {
    RegisterDecl decl{.offset = offset, .name = name, .w1cMask = status, .reservedMask = ~bits};
    decl.onRead = [this](const RegisterRead& read) {
      Update();
      return regs_.Peek(read.offset);
    };
    decl.onWrite = [this](const RegisterWrite& write) { return ControlWrite(write); };
    regs_.Declare(decl);
  };
  live(kSouthStatus, "SOUTH_INTERRUPT_STATUS", kSouthInterruptBits, true);
  mask(kSouthMask, "SOUTH_INTERRUPT_MASK", kSouthInterruptBits);
  identity(kSouthIdentity, "SOUTH_INTERRUPT_IDENTITY", kSouthInterruptBits);
  plain(kSouthEnable, "SOUTH_INTERRUPT_ENABLE", kSouthInterruptBits);
  control(kSouthDdiControl, "SOUTH_HOTPLUG_CTL_DDI", kDdiControlBits, kDdiControlStatus);
  control(kSouthTypeCControl, "SOUTH_HOTPLUG_CTL_TC", kSouthTypeCControlBits, kSouthTypeCControlStatus);
  live(kNorthStatus, "NORTH_HOTPLUG_STATUS", kNorthInterruptBits, false);
  mask(kNorthMask, "NORTH_HOTPLUG_MASK", kNorthInterruptBits);
  identity(kNorthIdentity, "NORTH_HOTPLUG_IDENTITY", kNorthInterruptBits);
  plain(kNorthEnable, "NORTH_HOTPLUG_ENABLE", kNorthInterruptBits);
  control(kNorthFlxControl, "NORTH_HOTPLUG_CTL_FLX", kNorthControlBits, kNorthControlStatus);
  control(kNorthTypeCControl, "NORTH_HOTPLUG_CTL_TC", kNorthControlBits, kNorthControlStatus);
}

void HotplugModel::SetRoute(int ddi, HpdRoute route) {
  CheckDdi(ddi);
  const bool combo = ddi < kDdiC;
  // None is allowed for any port; otherwise DDI A and B take Combo and nothing else, and later
  // ports take anything but Combo. Latch looks the route up when a pulse falls due, so a pulse
  // already pending follows the new route.
  if (route != HpdRoute::None && (route == HpdRoute::Combo) != combo) {
    throw std::invalid_argument(DdiName(ddi) + " cannot be wired as " + HpdRouteName(route));
  }
  ports_[ddi].route = route;
}

HpdRoute HotplugModel::Route(int ddi) const {
  CheckDdi(ddi);
  return ports_[ddi].route;
}

uint64_t HotplugModel::Now() const { return machine_.AccessTrace().Now(); }

void HotplugModel::Record(int ddi, const std::string& event) {
  machine_.Events().Record("hot-plug", DdiName(ddi) + " " + event);
}

// Sets the state without a pulse or an event, and drops a pending pulse. The live status shows the
// port as connected, but no interrupt results.
void HotplugModel::SetConnectedAtPowerOn(int ddi, bool connected) {
  CheckDdi(ddi);
  ports_[ddi].connected = connected;
  ports_[ddi].pending = false;
}

void HotplugModel::Connect(int ddi, std::optional<uint64_t> atUs) {
  CheckDdi(ddi);
  if (ports_[ddi].connected) {
    return;
  }
  // Latches pulses that are already due, so that Schedule does not take them for interrupted ones
  // and cut them to short.
  Update();
  ports_[ddi].connected = true;
  Record(ddi, "connected");
  Schedule(ddi, true, kLongPulseUs, atUs);
  // A pulse whose hold time has passed by now is latched at once.
  Update();
}

void HotplugModel::Disconnect(int ddi) {
  CheckDdi(ddi);
  if (!ports_[ddi].connected) {
    return;
  }
  Update();
  ports_[ddi].connected = false;
  Record(ddi, "disconnected");
  // Unplugging is a long pulse too; a driver tells it from plugging by the live status.
  Schedule(ddi, true, kLongPulseUs);
}

bool HotplugModel::Connected(int ddi) const {
  CheckDdi(ddi);
  return ports_[ddi].connected;
}

void HotplugModel::Irq(int ddi) {
  CheckDdi(ddi);
  Update();
  // A short pulse leaves the connection state and the live status as they are.
  Schedule(ddi, false, kShortPulseUs);
}

// A line that changes again before the detect logic recognised the last
// change made only a short pulse of it.
void HotplugModel::Schedule(int ddi, bool longPulse, uint64_t afterUs, std::optional<uint64_t> fromUs) {
  Port& port = ports_[ddi];
  // A port has one pending slot. If it is unplugged before its connect pulse is due, that pulse is
  // latched now as short, and the long disconnect pulse takes the slot.
  if (port.pending) {
    Latch(ddi, false);
  }
  port.pending = true;
  port.pendingLong = longPulse;
  // A start in the past is honoured and one in the future counts as now. At time 900 with a hold
  // of 300, a start of 400 is due at 700, so already over; a start of 2000 gives 1200.
  port.dueUs = std::min(fromUs.value_or(Now()), Now()) + afterUs;
}

void HotplugModel::Update() {
  // A line driver may call Connect or Disconnect, which call Update again. The flag keeps that
  // inner call from running the drivers a second time; it still latches due pulses.
  if (!drivingLines_) {
    drivingLines_ = true;
    for (const auto& settle : lineDrivers_) {
      settle();
    }
    drivingLines_ = false;
  }
  // Taken after the drivers have run, so that a pulse they scheduled with an early start can be
  // latched in this same pass.
  const uint64_t now = Now();
  for (int ddi = 0; ddi < kPorts; ddi++) {
    Port& port = ports_[ddi];
    if (port.pending && now >= port.dueUs) {
      port.pending = false;
      Latch(ddi, port.pendingLong);
    }
  }
}

void HotplugModel::Latch(int ddi, bool longPulse) {
  const Port& port = ports_[ddi];
  const Wiring wiring = WiringOf(ddi, port.route);
  const char* kind = longPulse ? "long pulse" : "short pulse";
  if (wiring.control == 0) {
    Record(ddi, std::string(kind) + " lost: no HPD line");
    return;
  }
  // A pulse that arrives with detection off is gone: enabling detection later does not bring it
  // back, and it is not counted in latched.
  if ((regs_.Peek(wiring.control) & (kDetectEnable << wiring.shift)) == 0) {
    Record(ddi, std::string(kind) + " lost: detection disabled");
    return;
  }
  const bool north = port.route == HpdRoute::TypeC || port.route == HpdRoute::Flx;
  // For DDI D on the south Type-C line a long pulse needs enable bit 0x80 and sets 0x20 in the
  // control register, then identity bit 25 if unmasked.
  if (longPulse) {
    regs_.PokeBits(wiring.control, kLongPulse << wiring.shift, 0);
  } else if (!north) {
    regs_.PokeBits(wiring.control, kShortPulse << wiring.shift, 0);
  }
  // The mask is applied at this moment. A masked pulse leaves its control status and counts as
  // latched, but unmasking later does not raise its identity bit.
  if ((regs_.Peek(wiring.mask) & wiring.bit) == 0) {
    regs_.PokeBits(wiring.identity, wiring.bit, 0);
  }
  ports_[ddi].latched++;
  Record(ddi, std::string(kind) + " latched (" + wiring.where + ")");
}

uint32_t HotplugModel::LiveSouth() const {
  uint32_t live = 0;
  for (int ddi = 0; ddi < kPorts; ddi++) {
    const Port& port = ports_[ddi];
    // Connection and route decide this bit; masks and detection enables have no say. A port shows
    // in the south or the north register, not in both.
    if (port.connected && (port.route == HpdRoute::Combo || port.route == HpdRoute::Legacy)) {
      live |= WiringOf(ddi, port.route).bit;
    }
  }
  return live;
}

uint32_t HotplugModel::LiveNorth() const {
  uint32_t live = 0;
  for (int ddi = kDdiC; ddi < kPorts; ddi++) {
    const Port& port = ports_[ddi];
    if (port.connected && (port.route == HpdRoute::TypeC || port.route == HpdRoute::Flx)) {
      live |= WiringOf(ddi, port.route).bit;
    }
  }
  return live;
}

// Identity bits whose port still has pulse status in its control register.
uint32_t HotplugModel::HeldIdentity(uint32_t offset) const {
  uint32_t held = 0;
  ForEachWiring([&](int, const Wiring& wiring) {
    // A driver therefore clears the control status first. With long status 0x2 for DDI C in
    // 0xC4034, writing 0x01000000 to 0xC4008 leaves that bit set until the 0x2 is cleared.
    if (wiring.identity == offset && (regs_.Peek(wiring.control) & ((kShortPulse | kLongPulse) << wiring.shift)) != 0) {
      held |= wiring.bit;
    }
  });
  return held;
}

uint32_t HotplugModel::Stuck(uint32_t offset, uint32_t old) const {
  for (const auto& [stuckOffset, bits] : stuck_) {
    if (stuckOffset == offset) {
      // Keeps bits that were set and sets none itself: old 0x2 with stuck bits 0x3 gives 0x2.
      return old & bits;
    }
  }
  return 0;
}

uint32_t HotplugModel::IdentityWrite(const RegisterWrite& write) {
  Update();
  // Both additions are taken from the old value, so a write can fail to clear a bit but cannot
  // raise one through them.
  return write.merged | (write.old & HeldIdentity(write.offset)) | Stuck(write.offset, write.old);
}

uint32_t HotplugModel::ControlWrite(const RegisterWrite& write) {
  Update();
  const uint32_t value = write.merged | Stuck(write.offset, write.old);
  // Compared after the stuck bits are put back, so an enable bit that refuses to clear is not
  // logged as disabled.
  const uint32_t changed = write.old ^ value;
  ForEachWiring([&](int ddi, const Wiring& wiring) {
    const uint32_t enable = kDetectEnable << wiring.shift;
    if (wiring.control == write.offset && (changed & enable) != 0) {
      Record(ddi,
             std::string("detection ") + ((value & enable) != 0 ? "enabled" : "disabled") + " (" + wiring.where + ")");
    }
  });
  return value;
}

uint32_t HotplugModel::MaskWrite(const RegisterWrite& write) {
  // Bits going from 1 to 0: old 0x0F030000 and new 0x0F020000 leave 0x00010000, DDI A. Masking
  // again is not logged.
  const uint32_t unmasked = write.old & ~write.merged;
  ForEachWiring([&](int ddi, const Wiring& wiring) {
    if (wiring.mask == write.offset && (unmasked & wiring.bit) != 0) {
      Record(ddi, std::string("interrupt unmasked (") + wiring.where + ")");
    }
  });
  return write.merged;
}

void HotplugModel::SetStuckBits(uint32_t offset, uint32_t bits) {
  for (auto& entry : stuck_) {
    // Offset 0 marks a free slot. Slots fill in order and are not given back, so an offset used
    // before is found ahead of a free one and its bits are replaced; passing bits 0 ends the
    // effect but keeps the slot.
    if (entry.first == offset || entry.first == 0) {
      entry = {offset, bits};
      return;
    }
  }
  throw std::logic_error("too many stuck registers");
}

// Counts short and long pulses, masked ones included, but not those lost for want of a line or of
// detection.
unsigned HotplugModel::LatchedPulses(int ddi) const {
  CheckDdi(ddi);
  return ports_[ddi].latched;
}

HotplugModel& InstallHotplugModel(Machine& machine) { return machine.EmplaceModel<HotplugModel>(); }

HotplugModel* FindHotplugModel(Machine& machine) {
  for (const auto& model : machine.Models()) {
    if (auto* hotplug = dynamic_cast<HotplugModel*>(model.get())) {
      return hotplug;
    }
  }
  return nullptr;
}

}  // namespace sim
