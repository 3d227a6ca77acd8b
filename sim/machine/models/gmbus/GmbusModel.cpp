#include "sim/machine/models/gmbus/GmbusModel.h"

#include <algorithm>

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

GmbusModel::GmbusModel(Machine& machine) : registers_(machine.Registers()) {
  registers_.Declare(RegisterDecl{.offset = kGmbus0, .name = "GMBUS0"});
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

I2cBus& GmbusModel::Bus(uint8_t pinPair) { return buses_[pinPair & kPinPairMask]; }

void GmbusModel::AddFault(GmbusFault fault) {
  uint64_t first = commandCount_ + std::max<uint32_t>(fault.onCommand, 1);
  faults_.push_back({fault, first});
}

const GmbusFault* GmbusModel::ActiveFault() const {
  for (const ScheduledFault& scheduled : faults_) {
    if (commandCount_ >= scheduled.firstIndex && commandCount_ < scheduled.firstIndex + scheduled.fault.times) {
      return &scheduled.fault;
    }
  }
  return nullptr;
}

void GmbusModel::SetStatus(uint32_t set, uint32_t clear) { registers_.PokeBits(kGmbus2, set, clear); }

uint32_t GmbusModel::ReadStatus(uint32_t stored) {
  if (inUseByOther_) {
    return stored | kInUse;
  }
  uint32_t value = stored;
  if (neverIdle_ || stuckActive_) {
    value |= kActive;
  }
  // The read that finds the controller free claims it.
  if ((stored & kInUse) == 0) {
    SetStatus(kInUse, 0);
  }
  return value;
}

uint32_t GmbusModel::WriteStatus(const RegisterWrite& write) {
  uint32_t value = write.old;
  if ((write.written & kInUse) != 0) {
    value &= ~kInUse;  // released
  }
  return value;
}

uint32_t GmbusModel::WriteCommand(const RegisterWrite& write) {
  if ((write.written & kSoftwareClearInterrupt) != 0) {
    if (bus_ != nullptr) {
      bus_->Stop();
    }
    bus_ = nullptr;
    readQueue_.clear();
    writeRemaining_ = 0;
    neverIdle_ = false;
    SetStatus(0, kNak | kStallTimeout | kHwReady | kActive);
    return write.merged;
  }
  if ((write.written & kSoftwareReady) != 0) {
    StartCycle(write.written);
  }
  return write.merged;
}

void GmbusModel::StartCycle(uint32_t command) {
  commandCount_++;
  GmbusCommand record;
  record.pinPair = static_cast<uint8_t>(registers_.Peek(kGmbus0) & kPinPairMask);
  record.command = command;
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
    switch (fault->kind) {
      case GmbusFaultKind::Nak: EndCycle(true); return;
      case GmbusFaultKind::StallTimeout: SetStatus(kStallTimeout | kHwReady, kActive); return;
      case GmbusFaultKind::NeverReady: return;  // active, never ready
      case GmbusFaultKind::NeverIdle: neverIdle_ = true; break;
    }
  }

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
      SetStatus(kHwReady, 0);
    }
    return;
  }
  writeRemaining_ = count;
  WriteFromData(registers_.Peek(kGmbus3));
}

bool GmbusModel::BeginTransfer(I2cBus* bus, uint8_t address7, bool read, bool indexed, uint8_t index) {
  bus_ = bus;
  if (bus == nullptr) {
    return false;
  }
  if (indexed && read) {
    return bus->Start(address7, false) && bus->Write(index) && bus->Start(address7, true);
  }
  return bus->Start(address7, read);
}

// Puts up to four bytes of a write on the bus.
void GmbusModel::WriteFromData(uint32_t dword) {
  for (int i = 0; i < 4 && writeRemaining_ > 0; i++, writeRemaining_--) {
    uint8_t byte = static_cast<uint8_t>(dword >> (8 * i));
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
  if (bus_ != nullptr && (stopAtEnd_ || nak)) {
    bus_->Stop();
  }
  bus_ = nullptr;
  readQueue_.clear();
  writeRemaining_ = 0;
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
  uint32_t dword = 0;
  for (int i = 0; i < 4 && !readQueue_.empty(); i++) {
    dword |= uint32_t{readQueue_.front()} << (8 * i);
    readQueue_.pop_front();
  }
  registers_.Poke(kGmbus3, dword);
  if (readQueue_.empty()) {
    SetStatus(0, kHwReady);
    EndCycle(false);
  }
  return dword;
}

uint32_t GmbusModel::WriteData(const RegisterWrite& write) {
  if (bus_ != nullptr && writeRemaining_ > 0) {
    SetStatus(0, kHwReady);
    WriteFromData(write.written);
  }
  return write.merged;
}

GmbusModel& InstallGmbusModel(Machine& machine) { return machine.EmplaceModel<GmbusModel>(); }

}  // namespace sim
