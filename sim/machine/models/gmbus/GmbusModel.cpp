/*
 * Runs I2C cycles behind four registers. A GMBUS1 write reaches StartCycle, which notes the
 * command, applies a scripted fault and addresses a device; data then moves through GMBUS3, with
 * GMBUS2 telling the driver when. A read takes its bytes off the bus at once into readQueue_ and
 * hands them out a dword at a time, while a write puts its bytes on the bus as the dwords come in.
 * Status bits live in the register file, and ReadStatus adds the held conditions on top. Missing
 * ownership is reported but not enforced: an unclaimed command still runs.
 */
#include "sim/machine/models/gmbus/GmbusModel.h"

#include <algorithm>
#include <string>

namespace sim {

namespace {

constexpr uint32_t kSoftwareClearInterrupt = 0x80000000u;
constexpr uint32_t kSoftwareReady = 0x40000000u;
constexpr uint32_t kCycleStop = 0x08000000u;
constexpr uint32_t kCycleIndex = 0x04000000u;
constexpr uint32_t kPinPairMask = 0x1F;

}  // namespace

const char* GmbusFaultKindName(GmbusFaultKind kind) {
  switch (kind) {
    case GmbusFaultKind::Nak: return "Nak";
    case GmbusFaultKind::StallTimeout: return "StallTimeout";
    case GmbusFaultKind::NeverReady: return "NeverReady";
    case GmbusFaultKind::NeverIdle: return "NeverIdle";
  }
  return "?";
}

// The handlers capture this, so the model must stay at its address for as long as the registers
// can be accessed.
GmbusModel::GmbusModel(Machine& machine)
    : registers_(machine.Registers()), events_(machine.Events()), machineFaults_(machine.Faults()) {
  registers_.Declare(RegisterDecl{.offset = kGmbus0, .name = "GMBUS0", .onWrite = [this](const RegisterWrite& w) {
                                    RequireOwnership(kGmbus0, "GMBUS0", "pin pair selected");
                                    return w.merged;
                                  }});
  registers_.Declare(RegisterDecl{
      .offset = kGmbus1, .name = "GMBUS1", .onWrite = [this](const RegisterWrite& w) { return WriteCommand(w); }});
  registers_.Declare(RegisterDecl{.offset = kGmbus2,
                                  .name = "GMBUS2",
                                  .onRead = [this](const RegisterRead& r) { return ReadStatus(r.stored); },
                                  .onWrite = [this](const RegisterWrite& w) { return WriteStatus(w); }});
  registers_.Declare(RegisterDecl{.offset = kGmbus3,
                                  .name = "GMBUS3",
                                  .onRead = [this](const RegisterRead& r) { return ReadData(r.stored); },
                                  .onWrite = [this](const RegisterWrite& w) { return WriteData(w); }});
}

// Codes are cut to five bits, so 0x25 names the same bus as 5. A std::map keeps its elements in
// place when others are added, which bus_ relies on because it points into the map.
I2cBus& GmbusModel::Bus(uint8_t pinPair) { return buses_[pinPair & kPinPairMask]; }

void GmbusModel::AddFault(GmbusFault fault) {
  // StartCycle counts a command before it looks for a fault, so after 5 commands onCommand 1 gives
  // first = 6, the next command; with times 2 the rule covers 6 and 7. An onCommand of 0 is taken
  // as 1.
  uint64_t first = commandCount_ + std::max<uint32_t>(fault.onCommand, 1);
  faults_.push_back({fault, first});
}

// Where two rules cover the same command the one added first wins; a rule with times 0 matches
// nothing.
const GmbusFault* GmbusModel::ActiveFault() const {
  for (const ScheduledFault& scheduled : faults_) {
    if (commandCount_ >= scheduled.firstIndex && commandCount_ < scheduled.firstIndex + scheduled.fault.times) {
      return &scheduled.fault;
    }
  }
  return nullptr;
}

void GmbusModel::SetStatus(uint32_t set, uint32_t clear) { registers_.PokeBits(kGmbus2, set, clear); }

void GmbusModel::RequireOwnership(uint32_t offset, const char* name, const char* what) {
  if (!claimed_) {
    machineFaults_.ReportRule(offset, name,
                              std::string(what) + (inUseByOther_ ? " while another agent holds the controller"
                                                                 : " without claiming the controller"));
  }
}

// The next data dword reaches GMBUS3 a few status reads from now.
void GmbusModel::DataReadyLater() {
  SetStatus(0, kHwReady);
  readsUntilReady_ = readyDelayReads_;
  if (readsUntilReady_ == 0) {
    SetStatus(kHwReady, 0);
  }
}

uint32_t GmbusModel::ReadStatus(uint32_t stored) {
  // While the other agent holds the bit, a read neither claims the controller nor counts toward
  // the ready delay.
  if (inUseByOther_) {
    return stored | kInUse;
  }
  // With a delay of 2 the first read counts down to 1 and the second raises hardware ready. That
  // second read must already show the bit, hence the change to the local copy too.
  if (readsUntilReady_ > 0 && --readsUntilReady_ == 0 && !readQueue_.empty()) {
    SetStatus(kHwReady, 0);
    stored |= kHwReady;
  }
  uint32_t value = stored;
  if (neverIdle_ || stuckActive_ || clearHeld_) {
    value |= kActive;
  }
  // The read that finds the controller free claims it.
  if ((stored & kInUse) == 0) {
    // The value to return was copied above, so the claiming read still shows bit 15 clear and the
    // next one shows it set.
    SetStatus(kInUse, 0);
    claimed_ = true;
    events_.Record("GMBUS", "claimed");
  }
  return value;
}

uint32_t GmbusModel::WriteStatus(const RegisterWrite& write) {
  // Starting from the old value discards whatever else was written: bit 15 is the one bit that
  // acts here.
  uint32_t value = write.old;
  if ((write.written & kInUse) != 0) {
    if (inUseByOther_) {
      // The in-use bit does not know who set it: the write frees the other
      // agent's claim in the middle of its transaction.
      inUseByOther_ = false;
      events_.Record("GMBUS", "other agent's claim released");
      machineFaults_.ReportRule(kGmbus2, "GMBUS2", "in-use released while another agent holds the controller");
    } else if (claimed_) {
      events_.Record("GMBUS", "released");
    }
    claimed_ = false;
    value &= ~kInUse;  // released
  }
  return value;
}

uint32_t GmbusModel::WriteCommand(const RegisterWrite& write) {
  // The controller stays in its reset (bus active) while the clear-interrupt
  // bit is held; writing it 0 again lets the bus go idle.
  clearHeld_ = (write.written & kSoftwareClearInterrupt) != 0;
  // Bit 31 wins over bit 30, so a write with both starts no cycle. The in-use bit is left alone:
  // the driver keeps its claim through error recovery.
  if ((write.written & kSoftwareClearInterrupt) != 0) {
    if (bus_ != nullptr) {
      bus_->Stop();
    }
    bus_ = nullptr;
    readQueue_.clear();
    writeRemaining_ = 0;
    readsUntilReady_ = 0;
    neverIdle_ = false;
    SetStatus(0, kNak | kStallTimeout | kHwReady | kActive);
    return write.merged;
  }
  if ((write.written & kSoftwareReady) != 0) {
    RequireOwnership(kGmbus1, "GMBUS1", "command started");
    StartCycle(write.written);
  }
  return write.merged;
}

void GmbusModel::StartCycle(uint32_t command) {
  commandCount_++;
  GmbusCommand record;
  // The pin pair is sampled here, so a later GMBUS0 write does not move a cycle that is already
  // running.
  record.pinPair = static_cast<uint8_t>(registers_.Peek(kGmbus0) & kPinPairMask);
  record.command = command;
  // Command 0x4C8000A1, for example, is a read from address 0x50 (0xA1 >> 1) with bit 0 set, index
  // 0, a count of 0x80 and a stop at the end.
  record.address7 = static_cast<uint8_t>((command >> 1) & 0x7F);
  record.read = (command & 1) != 0;
  const GmbusFault* fault = ActiveFault();
  if (fault != nullptr) {
    record.fault = GmbusFaultKindName(fault->kind);
  }
  commands_.push_back(record);

  uint32_t count = (command >> 16) & 0x1FF;
  readQueue_.clear();
  writeRemaining_ = 0;
  neverIdle_ = false;
  stopAtEnd_ = (command & kCycleStop) != 0;
  SetStatus(kActive, kNak | kStallTimeout | kHwReady);

  if (fault != nullptr) {
    // NeverIdle lets the cycle run as usual and just keeps the active bit showing; the other kinds
    // return before a device is addressed.
    switch (fault->kind) {
      case GmbusFaultKind::Nak: EndCycle(true); return;
      case GmbusFaultKind::StallTimeout: SetStatus(kStallTimeout | kHwReady, kActive); return;
      case GmbusFaultKind::NeverReady: return;  // active, never ready
      case GmbusFaultKind::NeverIdle: neverIdle_ = true; break;
    }
  }

  // A lookup with find keeps a driver from creating a bus by selecting it. Pin pair 0 or one
  // without a bus ends as a NAK.
  auto it = buses_.find(record.pinPair);
  I2cBus* bus = (record.pinPair != 0 && it != buses_.end()) ? &it->second : nullptr;
  if (!BeginTransfer(bus, record.address7, record.read, (command & kCycleIndex) != 0,
                     static_cast<uint8_t>(command >> 8))) {
    EndCycle(true);
    return;
  }
  if (record.read) {
    for (uint32_t i = 0; i < count; i++) {
      readQueue_.push_back(bus_->Read());
    }
    commands_.back().data.assign(readQueue_.begin(), readQueue_.end());
    if (count == 0) {
      EndCycle(false);
    } else {
      DataReadyLater();
    }
    return;
  }
  writeRemaining_ = count;
  // The first dword of a write must be in GMBUS3 before the command is given, since it is sent
  // from there at once.
  WriteFromData(registers_.Peek(kGmbus3));
}

bool GmbusModel::BeginTransfer(I2cBus* bus, uint8_t address7, bool read, bool indexed, uint8_t index) {
  // Set before the address goes out, so that EndCycle can put a stop on the bus even when nobody
  // answers.
  bus_ = bus;
  if (bus == nullptr) {
    return false;
  }
  if (indexed && read) {
    // Indexed read: address for writing, index byte, then a second start for reading without a
    // stop between. The first missing acknowledge cuts the sequence short.
    return bus->Start(address7, false) && bus->Write(index) && bus->Start(address7, true);
  }
  return bus->Start(address7, read);
}

// Puts up to four bytes of a write on the bus.
void GmbusModel::WriteFromData(uint32_t dword) {
  for (int i = 0; i < 4 && writeRemaining_ > 0; i++, writeRemaining_--) {
    uint8_t byte = static_cast<uint8_t>(dword >> (8 * i));
    // Recorded before the acknowledge is known, so a refused byte is the last one in the record.
    commands_.back().data.push_back(byte);
    if (!bus_->Write(byte)) {
      EndCycle(true);
      return;
    }
  }
  if (writeRemaining_ == 0) {
    EndCycle(false);
  }
  SetStatus(kHwReady, 0);
}

void GmbusModel::EndCycle(bool nak) {
  // Without bit 27 a good cycle leaves the bus unstopped, and the next start on it is a repeated
  // start.
  if (bus_ != nullptr && (stopAtEnd_ || nak)) {
    bus_->Stop();
  }
  bus_ = nullptr;
  readQueue_.clear();
  writeRemaining_ = 0;
  readsUntilReady_ = 0;
  if (nak) {
    commands_.back().nak = true;
    SetStatus(kNak, kActive | kHwReady);
  } else {
    SetStatus(0, kActive);
  }
}

uint32_t GmbusModel::ReadData(uint32_t stored) {
  if (readQueue_.empty()) {
    return stored;
  }
  if ((registers_.Peek(kGmbus2) & kHwReady) == 0) {
    // The dword is not there yet: the read returns what GMBUS3 held.
    machineFaults_.ReportRule(kGmbus3, "GMBUS3", "data read before hardware ready");
    return stored;
  }
  uint32_t dword = 0;
  for (int i = 0; i < 4 && !readQueue_.empty(); i++) {
    dword |= uint32_t{readQueue_.front()} << (8 * i);
    readQueue_.pop_front();
  }
  // Kept in the register so that a read made too early returns this dword again. Six bytes take
  // two reads: four bytes, then two with the upper half zero.
  registers_.Poke(kGmbus3, dword);
  if (readQueue_.empty()) {
    SetStatus(0, kHwReady);
    EndCycle(false);
  } else {
    DataReadyLater();
  }
  return dword;
}

uint32_t GmbusModel::WriteData(const RegisterWrite& write) {
  // Outside a running write the value is merely stored, which is how the first dword of the next
  // write gets there.
  if (bus_ != nullptr && writeRemaining_ > 0) {
    SetStatus(0, kHwReady);
    WriteFromData(write.written);
  }
  return write.merged;
}

GmbusModel& InstallGmbusModel(Machine& machine) { return machine.EmplaceModel<GmbusModel>(); }

}  // namespace sim
