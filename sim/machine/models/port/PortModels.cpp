/*
 * Simulates the display ports' registers: hooks on reads and writes compute status, report broken
 * sequencing rules and record events. Buffer and FIA status is derived from virtual time when it
 * is read, so nothing runs in the background and a change shows at the next access. The blocks
 * share state: enabling a buffer looks at IO power, clocks and FIA lanes, so those have to be set
 * up first, and Type-C lane writes are checked against the FIA's grants. PHY drive levels sit in
 * plain registers until a training enable or calibration load copies them into a latch that tests
 * can read. Tests reach the model through a forwarding handle, which a second model installed
 * beside it holds.
 */
#include "sim/machine/models/port/PortModels.h"

#include <bit>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sim {

namespace {

// DDI buffers.
constexpr uint32_t kDdiBufCtl = 0x64000;
constexpr uint32_t kDdiStride = 0x100;
constexpr unsigned kDdiCount = 6;
constexpr uint32_t kBufEnable = 1u << 31;
constexpr uint32_t kBufLaneReversal = 1u << 16;
constexpr uint32_t kBufBits15To8 = 0xFF00;
constexpr uint32_t kBufIdle = 1u << 7;
constexpr uint32_t kBufWidth = 0xE;
// Fields that must stay put while a buffer is enabled; BufferWrite compares old and new values
// under this mask.
constexpr uint32_t kBufLinkSetup = kBufLaneReversal | kBufBits15To8 | kBufWidth;
constexpr uint32_t kBufReserved = ~(kBufEnable | kBufLinkSetup | kBufIdle);

// Other blocks' registers the buffer enable depends on.
constexpr uint32_t kDdiIoControl = 0x45450;
constexpr uint32_t kDpclkaCfcr0 = 0x164280;
// Indexed by DDI. The bits run in order from 10 to 14 for the first five, but the sixth is bit 21,
// so the bit can't be computed from the index.
constexpr uint32_t kClockOff[kDdiCount] = {1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 21};
constexpr uint32_t kTypeCClockSelect = 0x46108;
constexpr uint32_t kDsiIoModeControl[2] = {0x6B094, 0x6B894};

constexpr uint32_t kDebugPortControl = 0x45050;

// FIA.
constexpr uint32_t kFiaModeStatus = 0x163890;
// One bit per Type-C port here, while the required-lanes register uses 4 bits per port and the
// lane assignment 8. The shifts in the FIA methods differ for that reason.
constexpr uint32_t kFiaOwnership = 0x163894;
constexpr uint32_t kFiaLaneAssignment = 0x1638A0;
constexpr uint32_t kFiaRequiredLanes = 0x1638C0;
constexpr unsigned kTypeCPorts = 4;

// Combo PHYs.
constexpr uint32_t kComboBase[2] = {0x162000, 0x6C000};
constexpr unsigned kComboLanes = 5;  // data lanes 0..3, AUX lane 4
constexpr unsigned kAuxLane = 4;
// With the coefficient mask below, these are the bits CheckLaneWrite guards while training is on.
// Together they make 0xB8FF; bit 14 and bits 10:8 may change at any time.
constexpr uint32_t kTxDw2DriveFields = (1u << 15) | (0x7u << 11) | 0xFFu;
constexpr uint32_t kTxDw4Coefficients = 0x3FFFF;
constexpr uint32_t kTxDw5TrainingEnable = 1u << 31;

// Type-C PHYs.
constexpr uint32_t kTypeCBase = 0x168000;
constexpr uint32_t kTypeCStride = 0x1000;
// Register offsets of lane 0..3 (lane-mask bit 1 << lane).
constexpr uint32_t kTypeCLinkParameters[4] = {0x12C, 0x0AC, 0x52C, 0x4AC};
// Indexed by lane number, and not in ascending address order: lane 0 is at 0x144 and lane 1 at
// 0x0C4. The swing and calibration registers of a lane are found from this offset by adding 4 and
// 8.
constexpr uint32_t kTypeCDriveControl[4] = {0x144, 0x0C4, 0x544, 0x4C4};
constexpr uint32_t kTypeCSwingOffset = 4;
constexpr uint32_t kTypeCCalibrationOffset = 8;
constexpr uint32_t kTypeCCalibrationLoad = 1u << 1;
constexpr uint32_t kTypeCDpMode[2] = {0x3A0, 0x7A0};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

std::string DdiName(unsigned ddi) { return std::string("DDI ") + static_cast<char>('A' + ddi); }
// Type-C ports count from 0 at DDI C, so port 0 gives "C" and port 3 gives "F". DDI indexes are
// two higher.
std::string TypeCName(unsigned port) { return std::string(1, static_cast<char>('C' + port)); }

RegisterDecl Decl(uint32_t offset, std::string name, uint32_t reset = 0, uint32_t readOnly = 0, uint32_t reserved = 0) {
  RegisterDecl decl;
  decl.offset = offset;
  decl.name = std::move(name);
  decl.reset = reset;
  decl.readOnlyMask = readOnly;
  decl.reservedMask = reserved;
  return decl;
}

}  // namespace

// One model for the whole port block: the buffer enable checks the FIA and
// the clocks, and the PHY rules follow the FIA's lane grants.
class PortModel : public DeviceModel {
 public:
  // The register hooks set up here capture this, so the model has to stay at one address for as
  // long as the register file can call them.
  explicit PortModel(Machine& machine) : machine_(machine), regs_(machine.Registers()) {
    DeclareBuffers();
    regs_.Declare(Decl(kDebugPortControl, "DEBUG_PORT_CTL"));
    DeclareFia();
    for (unsigned phy = 0; phy < 2; phy++) {
      DeclareComboPhy(phy);
    }
    for (unsigned port = 0; port < kTypeCPorts; port++) {
      DeclareTypeCPhy(port);
    }
  }
  const char* Name() const override { return "ports"; }

  // This and the next accessor return live references: a test may change delays or fault switches
  // at any moment, and the next register access uses them. An index out of range throws from at().
  DdiBufferBehaviour& Buffer(unsigned ddi) { return buffers_.at(ddi).behaviour; }
  FiaPortBehaviour& Fia(unsigned port) { return fia_.at(port).behaviour; }
  void Connect(unsigned port, TypeCConnection connection, uint8_t grantedLanes) {
    FiaPort& fia = fia_.at(port);
    fia.behaviour.connection = connection;
    fia.behaviour.grantedLanes = grantedLanes;
    // Restarts the ready delay only. Grants follow the new connection at once, and the ownership
    // and required-lanes registers keep what the driver wrote. With readyAfterUs 50, a connection
    // made at 1000 us reports DisplayPort mode from 1050 us.
    fia.connectedAt = Now();
  }
  // Only phy is range checked. The lane indexes plain arrays in LaneValue, so it must be 0 to 4.
  uint32_t ComboValue(unsigned phy, unsigned kind, unsigned lane) const {
    return LaneValue(combo_.at(phy), kind, lane);
  }
  const ComboPhyLatch& ComboLatch(unsigned phy, unsigned lane) const { return combo_.at(phy).latch.at(lane); }
  const TypeCPhyLatch& TypeCLatch(unsigned port, unsigned lane) const { return typeC_.at(port).latch.at(lane); }

  // The values index laneOffset and kept, and kKinds gives the size of those arrays, so it has to
  // stay last.
  enum Kind : unsigned { kPcsDw1, kTxDw2, kTxDw4, kTxDw5, kKinds };

 private:
  struct BufferState {
    DdiBufferBehaviour behaviour;
    // Empty until the first enable or disable edge. Until then Idle ignores the delays and the
    // fault switches.
    std::optional<uint64_t> changedAt;  // last enable or disable by the driver
  };
  struct FiaPort {
    FiaPortBehaviour behaviour;
    // Zero makes the default connection count as made at the start of virtual time.
    uint64_t connectedAt = 0;
  };
  struct ComboPhy {
    uint32_t base = 0;
    std::string name;
    // Offset from the base of each lane's register of a kind; 0 where the
    // lane has no register of its own and the model keeps its value.
    uint32_t laneOffset[kKinds][kComboLanes] = {};
    // Stands in for the registers that data lanes 1 to 3 lack. Group writes fill it through
    // SetLaneValue, and LaneValue reads it back.
    uint32_t kept[kKinds][kComboLanes] = {};
    std::array<ComboPhyLatch, kComboLanes> latch;
  };
  struct TypeCPhy {
    std::array<TypeCPhyLatch, 4> latch;
  };

  uint64_t Now() const { return machine_.AccessTrace().Now(); }
  void Rule(uint32_t offset, const std::string& rule) {
    machine_.Faults().ReportRule(offset, regs_.NameOf(offset), rule);
  }
  void Event(const std::string& model, const std::string& event) { machine_.Events().Record(model, event); }

  // --- DDI buffers ---------------------------------------------------------

  void DeclareBuffers() {
    // Bit 7 starts set because a disabled buffer is idle. It is read only to the driver, since
    // BufferRead works it out.
    RegisterDecl decl = Decl(kDdiBufCtl, "DDI_BUF_CTL", kBufIdle, kBufIdle, kBufReserved);
    decl.onRead = [this](const RegisterRead& read) { return BufferRead(read.index, read.stored); };
    decl.onWrite = [this](const RegisterWrite& write) { return BufferWrite(write); };
    regs_.AddRange(0, kDdiCount, kDdiStride, decl);
  }

  // Works out the idle bit from the enable bit and the time since the last edge, without storing
  // anything. With the default delays, a buffer enabled at 100 us is idle up to 115 us and active
  // from 116 us; if it is then disabled at 200 us, it is idle again from 204 us.
  bool Idle(unsigned ddi, uint32_t stored) const {
    const BufferState& buffer = buffers_[ddi];
    bool enabled = (stored & kBufEnable) != 0;
    if (!buffer.changedAt) {
      return !enabled;  // as earlier firmware left it
    }
    uint64_t since = Now() - *buffer.changedAt;
    if (enabled) {
      return buffer.behaviour.neverActive || since < buffer.behaviour.activeAfterUs;
    }
    return !buffer.behaviour.neverIdle && since >= buffer.behaviour.idleAfterUs;
  }

  uint32_t BufferRead(unsigned ddi, uint32_t stored) {
    // The stored idle bit is only the last one seen, so it is replaced by the current one. Storing
    // the result back makes the event appear once per change, stamped with the read that noticed
    // it rather than with the moment the delay ran out.
    uint32_t value = (stored & ~kBufIdle) | (Idle(ddi, stored) ? kBufIdle : 0);
    if (value != stored) {
      regs_.Poke(kDdiBufCtl + kDdiStride * ddi, value);
      Event(DdiName(ddi), (value & kBufIdle) != 0 ? "idle" : "active");
    }
    return value;
  }

  // Acts on the enable bit's edges, comparing the value before the write with the merged one. Rule
  // reports do not alter the value: the merged value is returned whatever the checks find.
  uint32_t BufferWrite(const RegisterWrite& write) {
    unsigned ddi = write.index;
    bool wasEnabled = (write.old & kBufEnable) != 0;
    bool enabled = (write.merged & kBufEnable) != 0;
    // Both values must have the enable set, so the write that turns the buffer on may also choose
    // its width. Going from 0x80000002 to 0x80000006 is reported, because the difference, 0x4,
    // lies in the width field.
    if (wasEnabled && enabled && ((write.old ^ write.merged) & kBufLinkSetup) != 0) {
      Rule(write.offset, "port width, lane reversal or bits 15:8 changed while the buffer is enabled");
    }
    if (!wasEnabled && enabled) {
      CheckBufferEnable(ddi, write.offset, write.merged);
      buffers_[ddi].changedAt = Now();
      // The width field holds lanes minus one from bit 1 up: a value with 0x6 in its low bits
      // gives 3 + 1 = 4 lanes.
      Event(DdiName(ddi), "enabled lanes " + std::to_string(((write.merged & kBufWidth) >> 1) + 1));
    } else if (wasEnabled && !enabled) {
      buffers_[ddi].changedAt = Now();
      Event(DdiName(ddi), "disabled");
    }
    return write.merged;
  }

  // The checks are independent, so one enable can report several rules. They look at the other
  // registers as they stand at this moment; losing power or clock later is not noticed here.
  void CheckBufferEnable(unsigned ddi, uint32_t offset, uint32_t value) {
    // Each DDI has two bits in this register and the even one is tested, so DDI C, index 2, uses
    // bit 4.
    if ((regs_.Peek(kDdiIoControl) & (1u << (2 * ddi))) == 0) {
      Rule(offset, "buffer enabled without DDI IO power");
    }
    if (!HasClock(ddi)) {
      Rule(offset, "buffer enabled without its DDI clock");
    }
    if (ddi >= 2) {
      CheckBufferLanes(ddi - 2, offset, value);
    }
  }

  bool HasClock(unsigned ddi) const {
    // The bit gates the clock off, so clear means running.
    bool clockOn = (regs_.Peek(kDpclkaCfcr0) & kClockOff[ddi]) == 0;
    if (ddi < 2) {
      // A DSI port runs from the DSI clock with the DDI clock gated.
      return clockOn || (regs_.Peek(kDsiIoModeControl[ddi]) & 1u) != 0;
    }
    // A Type-C port needs both its gate open and a clock selected. The top four bits count as a
    // selection when they are 0x8 or 0xC to 0xF; anything else, including 0, means no clock.
    uint32_t select = regs_.Peek(kTypeCClockSelect + 4 * (ddi - 2)) >> 28;
    return clockOn && (select == 0x8 || select >= 0xC);
  }

  // Reports at most one rule, from the most basic down. With lanes 0xF granted and 0x3 required, a
  // buffer of width 4 passes the first two tests and fails the last, since only two lanes were
  // required. Other connection kinds use no FIA lanes and are not checked.
  void CheckBufferLanes(unsigned port, uint32_t offset, uint32_t value) {
    TypeCConnection connection = fia_[port].behaviour.connection;
    if (connection != TypeCConnection::Legacy && connection != TypeCConnection::TypeC) {
      return;
    }
    uint32_t required = RequiredLanes(port);
    unsigned width = ((value & kBufWidth) >> 1) + 1;
    if (required == 0) {
      Rule(offset, "buffer enabled with no lanes required from the FIA");
    } else if ((required & ~Granted(port)) != 0) {
      Rule(offset, "buffer enabled on lanes the FIA did not grant");
    } else if (width > static_cast<unsigned>(std::popcount(required))) {
      Rule(offset, "buffer enabled with more lanes than required from the FIA");
    }
  }

  // --- FIA -------------------------------------------------------------------

  void DeclareFia() {
    // Every bit is read only, and the read hook computes the value from the port's connection and
    // the time. The lane assignment works the same way, so a changed grant shows at the next read.
    RegisterDecl status = Decl(kFiaModeStatus, "FIA_PHY_MODE_STATUS", 0, 0xFFFFFFFF);
    status.onRead = [this](const RegisterRead&) { return ModeStatus(); };
    regs_.Declare(status);
    RegisterDecl ownership = Decl(kFiaOwnership, "FIA_PHY_OWNERSHIP", 0, 0, ~0xFu);
    ownership.onWrite = [this](const RegisterWrite& write) { return OwnershipWrite(write); };
    regs_.Declare(ownership);
    RegisterDecl assignment = Decl(kFiaLaneAssignment, "FIA_LANE_ASSIGNMENT", 0, 0xFFFFFFFF);
    assignment.onRead = [this](const RegisterRead&) { return LaneAssignment(); };
    regs_.Declare(assignment);
    RegisterDecl required = Decl(kFiaRequiredLanes, "FIA_REQUIRED_LANES", 0, 0, ~0xFFFFu);
    required.onWrite = [this](const RegisterWrite& write) { return RequiredLanesWrite(write); };
    regs_.Declare(required);
  }

  // Needs a connection that uses the PHY for DisplayPort, no fault switch, and the delay elapsed
  // since Connect. A delay of 0 makes the port ready at once.
  bool Ready(unsigned port) const {
    const FiaPort& fia = fia_[port];
    TypeCConnection connection = fia.behaviour.connection;
    return (connection == TypeCConnection::Legacy || connection == TypeCConnection::TypeC) &&
           !fia.behaviour.phyNeverReady && Now() - fia.connectedAt >= fia.behaviour.readyAfterUs;
  }

  // The fault switch outranks the connection, so even a legacy port can lose its lanes. On a
  // legacy connection grantedLanes is ignored and all four lanes are given.
  uint32_t Granted(unsigned port) const {
    const FiaPortBehaviour& behaviour = fia_[port].behaviour;
    if (behaviour.lanesNotGranted) {
      return 0;
    }
    switch (behaviour.connection) {
      case TypeCConnection::Legacy: return 0xF;
      case TypeCConnection::TypeC: return behaviour.grantedLanes & 0xFu;
      default: return 0;
    }
  }

  // Read from the register each time, so there is no second copy to keep in step. For port 2 a
  // stored 0x0300 is shifted right by 8 and gives 0x3.
  uint32_t RequiredLanes(unsigned port) const { return (regs_.Peek(kFiaRequiredLanes) >> (4 * port)) & 0xF; }

  uint32_t ModeStatus() const {
    uint32_t value = 0;
    for (unsigned port = 0; port < kTypeCPorts; port++) {
      value |= Ready(port) ? 1u << port : 0;
    }
    return value;
  }

  uint32_t LaneAssignment() const {
    uint32_t value = 0;
    for (unsigned port = 0; port < kTypeCPorts; port++) {
      // With three legacy ports and port 1 granted lanes 0x3, the result is 0x0F0F030F.
      value |= Granted(port) << (8 * port);
    }
    return value;
  }

  uint32_t OwnershipWrite(const RegisterWrite& write) {
    for (unsigned port = 0; port < kTypeCPorts; port++) {
      uint32_t bit = 1u << port;
      // Only a bit that changes counts. Writing an ownership bit that is already set is silent,
      // even if the PHY has since left DisplayPort mode, and releasing has no precondition.
      if ((write.old & bit) == 0 && (write.merged & bit) != 0) {
        if (!Ready(port)) {
          Rule(write.offset, "PHY of DDI " + TypeCName(port) + " taken while it is not in DisplayPort mode");
        }
        Event("FIA", "DDI " + TypeCName(port) + " PHY owned");
      } else if ((write.old & bit) != 0 && (write.merged & bit) == 0) {
        Event("FIA", "DDI " + TypeCName(port) + " PHY released");
      }
    }
    return write.merged;
  }

  uint32_t RequiredLanesWrite(const RegisterWrite& write) {
    for (unsigned port = 0; port < kTypeCPorts; port++) {
      uint32_t lanes = (write.merged >> (4 * port)) & 0xF;
      // Ports whose field is unchanged are skipped, so setting one port's lanes does not repeat
      // reports or events for the others.
      if (lanes == ((write.old >> (4 * port)) & 0xF)) {
        continue;
      }
      // The required lanes must be a subset of those granted. Requiring 0x7 of a grant of 0x3
      // leaves 0x4 and is reported; requiring 0 passes with any grant.
      if ((lanes & ~Granted(port)) != 0) {
        Rule(write.offset, "DDI " + TypeCName(port) + " requires lanes " + Hex(lanes) + " the FIA did not grant");
      }
      Event("FIA", "DDI " + TypeCName(port) + " required lanes " + Hex(lanes));
    }
    return write.merged;
  }

  // --- combo PHYs --------------------------------------------------------------

  void DeclareComboPhy(unsigned phy) {
    ComboPhy& c = combo_[phy];
    c.base = kComboBase[phy];
    c.name = phy == 0 ? "combo PHY A" : "combo PHY B";
    const std::string suffix = phy == 0 ? "_A" : "_B";
    struct LaneRegister {
      Kind kind;
      unsigned lane;
      uint32_t offset;
      const char* name;
    };
    // The lanes that have a register of their own. A missing pair, such as TX DW2 lane 1, leaves
    // laneOffset at 0, which LaneValue takes to mean a kept value; no real offset is 0.
    const LaneRegister lanes[] = {
        {kPcsDw1, kAuxLane, 0x304, "PORT_PCS_DW1_AUX"}, {kPcsDw1, 0, 0x804, "PORT_PCS_DW1_LN0"},
        {kTxDw2, kAuxLane, 0x388, "PORT_TX_DW2_AUX"},   {kTxDw2, 0, 0x888, "PORT_TX_DW2_LN0"},
        {kTxDw2, 2, 0xA88, "PORT_TX_DW2_LN2"},          {kTxDw4, kAuxLane, 0x390, "PORT_TX_DW4_AUX"},
        {kTxDw4, 0, 0x890, "PORT_TX_DW4_LN0"},          {kTxDw4, 1, 0x990, "PORT_TX_DW4_LN1"},
        {kTxDw4, 2, 0xA90, "PORT_TX_DW4_LN2"},          {kTxDw4, 3, 0xB90, "PORT_TX_DW4_LN3"},
        {kTxDw5, kAuxLane, 0x394, "PORT_TX_DW5_AUX"},   {kTxDw5, 0, 0x894, "PORT_TX_DW5_LN0"},
    };
    for (const LaneRegister& lane : lanes) {
      c.laneOffset[lane.kind][lane.lane] = lane.offset;
      RegisterDecl decl = Decl(c.base + lane.offset, lane.name + suffix);
      // Copied out of the table because the hook outlives this function and must not refer to its
      // local array.
      Kind kind = lane.kind;
      unsigned index = lane.lane;
      decl.onWrite = [this, phy, kind, index](const RegisterWrite& write) {
        CheckLaneWrite(combo_[phy], write.offset, kind, index, write.old, write.merged);
        // Runs inside the hook of the register being written. That is fine for TX DW5, because
        // Latch reads only TX DW2 and TX DW4, whose values are already in place.
        LatchOnTrainingEnable(combo_[phy], kind, index, write.old, write.merged);
        return write.merged;
      };
      regs_.Declare(decl);
    }
    // TX DW4 has no group register here, so its coefficients are set lane by lane. The lane in
    // these rows only fills the field; the write hook loops over the lanes itself.
    const LaneRegister groups[] = {
        {kPcsDw1, 0, 0x604, "PORT_PCS_DW1_GRP"},
        {kTxDw2, 0, 0x688, "PORT_TX_DW2_GRP"},
        {kTxDw5, 0, 0x694, "PORT_TX_DW5_GRP"},
    };
    for (const LaneRegister& group : groups) {
      RegisterDecl decl = Decl(c.base + group.offset, group.name + suffix);
      Kind kind = group.kind;
      decl.onRead = [this](const RegisterRead& read) {
        Rule(read.offset, "group register read; the lanes are read through lane 0");
        return 0u;
      };
      decl.onWrite = [this, phy, kind](const RegisterWrite& write) {
        ComboPhy& c = combo_[phy];
        // All four lanes are checked against their old values before the second loop changes any.
        // The AUX lane, index 4, is outside both loops and is reached only through its own
        // registers.
        for (unsigned lane = 0; lane < 4; lane++) {
          CheckLaneWrite(c, write.offset, kind, lane, LaneValue(c, kind, lane), write.merged);
        }
        for (unsigned lane = 0; lane < 4; lane++) {
          // The old value has to be taken before SetLaneValue overwrites it, or the rising edge of
          // the training enable would be lost and nothing would latch.
          uint32_t old = LaneValue(c, kind, lane);
          SetLaneValue(c, kind, lane, write.merged);
          LatchOnTrainingEnable(c, kind, lane, old, write.merged);
        }
        return write.merged;
      };
      regs_.Declare(decl);
    }
  }

  // The one way to read a lane, whether it has a register or not. Read any lane value through
  // here, as laneOffset of 0 added to the base would address the wrong register.
  uint32_t LaneValue(const ComboPhy& c, unsigned kind, unsigned lane) const {
    uint32_t offset = c.laneOffset[kind][lane];
    return offset != 0 ? regs_.Peek(c.base + offset) : c.kept[kind][lane];
  }

  void SetLaneValue(ComboPhy& c, unsigned kind, unsigned lane, uint32_t value) {
    uint32_t offset = c.laneOffset[kind][lane];
    if (offset != 0) {
      regs_.Poke(c.base + offset, value);
    } else {
      c.kept[kind][lane] = value;
    }
  }

  // A lane register changing from old to value: drive levels only change
  // while the lane's training is off.
  void CheckLaneWrite(ComboPhy& c, uint32_t offset, unsigned kind, unsigned lane, uint32_t old, uint32_t value) {
    // Each lane is judged by its own training enable, so a group write of TX DW2 can break the
    // rule on some lanes and not on others.
    bool training = (LaneValue(c, kTxDw5, lane) & kTxDw5TrainingEnable) != 0;
    // Zero for PCS DW1 and TX DW5, which carry no drive levels, so writes to them pass. Rewriting
    // the same levels passes too, because only differing bits count.
    uint32_t driveFields = kind == kTxDw2 ? kTxDw2DriveFields : kind == kTxDw4 ? kTxDw4Coefficients : 0;
    if (training && ((old ^ value) & driveFields) != 0) {
      Rule(offset, "drive levels of lane " + std::to_string(lane) + " changed while its training enable is set");
    }
  }

  // Turning training on latches the lane's drive levels.
  void LatchOnTrainingEnable(ComboPhy& c, unsigned kind, unsigned lane, uint32_t old, uint32_t value) {
    // Only the change from 0 to 1 latches. To apply new levels a driver has to clear the enable,
    // write them and set it again; writing a set enable once more does nothing.
    if (kind == kTxDw5 && (old & kTxDw5TrainingEnable) == 0 && (value & kTxDw5TrainingEnable) != 0) {
      Latch(c, lane);
    }
  }

  void Latch(ComboPhy& c, unsigned lane) {
    uint32_t dw2 = LaneValue(c, kTxDw2, lane);
    ComboPhyLatch& latch = c.latch[lane];
    latch.latched = true;
    // Closes the gap at bit 14: a TX DW2 of 0x9098 has bit 15 set and 2 in bits 13:11, which gives
    // 8 + 2 = 0xA, with an RCOMP of 0x98.
    latch.swingSelect = ((dw2 >> 15) & 1u) << 3 | ((dw2 >> 11) & 7u);
    latch.rcomp = dw2 & 0xFF;
    latch.coefficients = LaneValue(c, kTxDw4, lane) & kTxDw4Coefficients;
    std::string lanes = lane == kAuxLane ? "AUX lane" : "lane " + std::to_string(lane);
    Event(c.name, lanes + " latched swing " + Hex(latch.swingSelect) + " rcomp " + Hex(latch.rcomp) + " coefficients " +
                      Hex(latch.coefficients));
  }

  // --- Type-C PHYs -------------------------------------------------------------

  void DeclareTypeCPhy(unsigned port) {
    uint32_t base = kTypeCBase + kTypeCStride * port;
    const std::string suffix = "_" + TypeCName(port);
    for (unsigned lane = 0; lane < 4; lane++) {
      const std::string laneName = "_LANE" + std::to_string(lane) + suffix;
      // Shared by the three registers that need only the grant check. It captures by value, so
      // each declaration can keep its own copy.
      auto checked = [this, port, lane](const RegisterWrite& write) {
        CheckTypeCLane(port, lane, write.offset);
        return write.merged;
      };
      RegisterDecl link = Decl(base + kTypeCLinkParameters[lane], "TCPHY_LINK_PARAMS" + laneName);
      link.onWrite = checked;
      RegisterDecl drive = Decl(base + kTypeCDriveControl[lane], "TCPHY_DRIVE_CTL" + laneName);
      drive.onWrite = checked;
      RegisterDecl swing = Decl(base + kTypeCDriveControl[lane] + kTypeCSwingOffset, "TCPHY_SWING_CTL" + laneName);
      swing.onWrite = checked;
      RegisterDecl calibration =
          Decl(base + kTypeCDriveControl[lane] + kTypeCCalibrationOffset, "TCPHY_CALIBRATION_CTL" + laneName);
      calibration.onWrite = [this, port, lane, base](const RegisterWrite& write) {
        CheckTypeCLane(port, lane, write.offset);
        // Unlike the combo PHY's training enable, this is not an edge: each write with the bit set
        // latches again. A lane without a grant is reported above but still latches.
        if ((write.written & kTypeCCalibrationLoad) != 0) {
          LatchTypeC(port, lane, base);
        }
        return write.merged;
      };
      regs_.Declare(std::vector<RegisterDecl>{link, drive, swing, calibration});
    }
    for (unsigned pair = 0; pair < 2; pair++) {
      RegisterDecl mode = Decl(base + kTypeCDpMode[pair], "TCPHY_DP_MODE_PAIR" + std::to_string(pair) + suffix);
      mode.onWrite = [this, port, pair](const RegisterWrite& write) {
        // Rewriting the same mode records no event.
        if (write.old != write.merged) {
          Event("Type-C PHY " + TypeCName(port), "DP mode pair " + std::to_string(pair) + " " + Hex(write.merged));
        }
        return write.merged;
      };
      regs_.Declare(mode);
    }
  }

  void CheckTypeCLane(unsigned port, unsigned lane, uint32_t offset) {
    // Applies only to Type-C connections, where part of the lanes may belong to others. With a
    // grant of 0x3, writes to lanes 2 and 3 are reported as lanes 0x4 and 0x8.
    if (fia_[port].behaviour.connection == TypeCConnection::TypeC && (Granted(port) & (1u << lane)) == 0) {
      Rule(offset,
           "lane " + Hex(1u << lane) + " of DDI " + TypeCName(port) + " programmed but the FIA did not grant it");
    }
  }

  void LatchTypeC(unsigned port, unsigned lane, uint32_t base) {
    // Takes what the registers hold now, so drive and swing control must be written before the
    // load. A drive control of 0x1A650000 gives b0 0x25, b1 0x1A and bit22 true.
    uint32_t drive = regs_.Peek(base + kTypeCDriveControl[lane]);
    uint32_t swing = regs_.Peek(base + kTypeCDriveControl[lane] + kTypeCSwingOffset);
    TypeCPhyLatch& latch = typeC_[port].latch[lane];
    latch.latched = true;
    latch.b0 = (drive >> 16) & 0x3F;
    latch.b1 = (drive >> 24) & 0x3F;
    latch.bit22 = (drive & (1u << 22)) != 0;
    latch.b2 = swing & 0x3F;
    Event("Type-C PHY " + TypeCName(port),
          "lane " + Hex(1u << lane) + " latched b0 " + Hex(latch.b0) + " b1 " + Hex(latch.b1) + " b2 " + Hex(latch.b2));
  }

  Machine& machine_;
  RegisterFile& regs_;
  std::array<BufferState, kDdiCount> buffers_;
  std::array<FiaPort, kTypeCPorts> fia_;
  std::array<ComboPhy, 2> combo_;
  std::array<TypeCPhy, kTypeCPorts> typeC_;
};

namespace {

// The handle lives next to the model it points into.
class PortModelsHolder : public DeviceModel {
 public:
  // The machine argument goes unused; it is there because EmplaceModel passes the machine to the
  // constructor ahead of the other arguments.
  PortModelsHolder(Machine&, PortModel& model) : handle(model) {}
  const char* Name() const override { return "port models handle"; }
  PortModels handle;
};

}  // namespace

// These forwarders are defined here because PortModel is only forward declared in the header.
DdiBufferBehaviour& PortModels::Buffer(unsigned ddi) { return model_.Buffer(ddi); }
FiaPortBehaviour& PortModels::Fia(unsigned port) { return model_.Fia(port); }
void PortModels::Connect(unsigned port, TypeCConnection connection, uint8_t grantedLanes) {
  model_.Connect(port, connection, grantedLanes);
}
uint32_t PortModels::ComboPcsDw1(unsigned phy, unsigned lane) const {
  return model_.ComboValue(phy, PortModel::kPcsDw1, lane);
}
uint32_t PortModels::ComboTxDw2(unsigned phy, unsigned lane) const {
  return model_.ComboValue(phy, PortModel::kTxDw2, lane);
}
uint32_t PortModels::ComboTxDw4(unsigned phy, unsigned lane) const {
  return model_.ComboValue(phy, PortModel::kTxDw4, lane);
}
uint32_t PortModels::ComboTxDw5(unsigned phy, unsigned lane) const {
  return model_.ComboValue(phy, PortModel::kTxDw5, lane);
}
const ComboPhyLatch& PortModels::ComboLatch(unsigned phy, unsigned lane) const { return model_.ComboLatch(phy, lane); }
const TypeCPhyLatch& PortModels::TypeCLatch(unsigned port, unsigned lane) const {
  return model_.TypeCLatch(port, lane);
}

PortModels& InstallPortModels(Machine& machine) {
  // The model has to come first, since the handle keeps a reference to it. Both belong to the
  // machine, so the returned reference is good for the machine's lifetime.
  PortModel& model = machine.EmplaceModel<PortModel>();
  return machine.EmplaceModel<PortModelsHolder>(model).handle;
}

PortModels& PortModelsOf(Machine& machine) {
  for (const std::unique_ptr<DeviceModel>& model : machine.Models()) {
    // The holder type is private to this file, so the cast picks out exactly the model that
    // InstallPortModels added. The first match wins.
    if (auto* holder = dynamic_cast<PortModelsHolder*>(model.get())) {
      return holder->handle;
    }
  }
  throw std::logic_error("no port models installed on this machine");
}

}  // namespace sim
