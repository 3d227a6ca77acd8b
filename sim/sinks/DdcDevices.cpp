/*
 * Models the devices a source talks to over a display's DDC bus: the EDID EEPROM, the SCDC
 * registers and a dual mode adaptor. PointerDevice handles the transfers: after a write start the
 * first byte sets the offset, later bytes go to Store, and reads go through Load. The SCDC
 * scrambler status is worked out on each read from the link and clock callbacks passed to SetLink.
 */
#include "sim/sinks/DdcDevices.h"

#include <algorithm>
#include <cstring>

namespace sim {

// A read start leaves the pointer alone, so a read continues at the offset written before it.
bool PointerDevice::Start(bool read) {
  pointerPending_ = !read;
  return true;
}

bool PointerDevice::WriteByte(uint8_t value) {
  if (pointerPending_) {
    pointer_ = value;
    pointerPending_ = false;
    return true;
  }
  Store(pointer_++, value);
  return true;
}

uint8_t PointerDevice::ReadByte() { return Load(pointer_++); }

EdidEeprom::EdidEeprom(std::vector<uint8_t> edid) : edid_(std::move(edid)) {}

uint8_t EdidEeprom::Load(uint8_t offset) {
  // Segment 1 with offset 0x80 is byte 384; past the end reads give 0xFF.
  size_t index = size_t{segment_} * 256 + offset;
  return index < edid_.size() ? edid_[index] : 0xFF;
}

void EdidEeprom::Attach(I2cBus& bus, const std::shared_ptr<EdidEeprom>& eeprom) {
  bus.AttachShared(kEdidI2cAddress, eeprom);
  bus.AttachShared(kSegmentPointerI2cAddress, std::make_shared<EdidSegmentPointer>(*eeprom));
}

std::shared_ptr<EdidEeprom> EdidEeprom::AttachTo(I2cBus& bus, std::vector<uint8_t> edid) {
  auto eeprom = std::make_shared<EdidEeprom>(std::move(edid));
  Attach(bus, eeprom);
  return eeprom;
}

ScdcDevice::ScdcDevice(ScdcBehaviour behaviour) : behaviour_(behaviour) { registers_[kSinkVersion] = 0x01; }

bool ScdcDevice::WriteByte(uint8_t value) {
  // Only data bytes are refused. The offset byte is still taken, so reads keep working.
  if (!PointerPending() && behaviour_.refuseWrites) {
    return false;
  }
  return PointerDevice::WriteByte(value);
}

void ScdcDevice::SetLink(std::function<std::optional<uint64_t>()> scrambledSinceUs, std::function<uint64_t()> nowUs) {
  scrambledSinceUs_ = std::move(scrambledSinceUs);
  nowUs_ = std::move(nowUs);
}

bool ScdcDevice::ScramblerLocked() {
  const bool setUp = (registers_[kTmdsConfig] & kScramblingEnable) != 0;
  const std::optional<uint64_t> since = scrambledSinceUs_ ? scrambledSinceUs_() : std::nullopt;
  if (!setUp || !since) {
    return false;
  }
  const uint64_t now = nowUs_ ? nowUs_() : 0;
  // Lock time runs from the later of the two: link scrambled at 1000, sink enabled at 1500, lock
  // time 200 gives lock from 1700.
  const uint64_t start = std::max(*since, setUpSinceUs_);
  return !behaviour_.scramblerNeverLocks && now >= start && now - start >= behaviour_.scramblerLockUs;
}

uint8_t ScdcDevice::Load(uint8_t offset) {
  if (offset == kScramblerStatus) {
    return static_cast<uint8_t>((registers_[offset] & ~1u) | (ScramblerLocked() ? 1u : 0u));
  }
  return registers_[offset];
}

void ScdcDevice::Store(uint8_t offset, uint8_t value) {
  writes_.emplace_back(offset, value);
  // Writes to these two are logged but change nothing.
  if (offset == kSinkVersion || offset == kScramblerStatus) {
    return;
  }
  // Only a change from off to on restarts the lock time, so the old value must be tested before it
  // is overwritten.
  if (offset == kTmdsConfig && (registers_[offset] & kScramblingEnable) == 0 && (value & kScramblingEnable) != 0) {
    setUpSinceUs_ = nowUs_ ? nowUs_() : 0;
  }
  registers_[offset] = value;
}

DualModeAdaptor::DualModeAdaptor(Type type, uint32_t maxTmdsClockKhz) : type_(type) {
  static const char kIdentification[16] = {'D', 'P', '-', 'H', 'D', 'M', 'I', ' ',
                                           'A', 'D', 'A', 'P', 'T', 'O', 'R', 0x04};
  std::memcpy(registers_.data(), kIdentification, sizeof(kIdentification));
  if (type == Type::Type2) {
    registers_[0x10] = 0xA0;
    const uint32_t khz = maxTmdsClockKhz != 0 ? maxTmdsClockKhz : kType2DefaultMaxTmdsClockKhz;
    // Rounds down to whole units and caps at one byte, so MaxTmdsClockKhz may return less than was
    // asked for.
    registers_[kMaxTmdsClockOffset] = static_cast<uint8_t>(std::min<uint32_t>(khz / kTmdsClockUnitKhz, 0xFF));
  }
}

uint32_t DualModeAdaptor::MaxTmdsClockKhz() const {
  if (type_ == Type::Type1) {
    return kType1MaxTmdsClockKhz;
  }
  return uint32_t{registers_[kMaxTmdsClockOffset]} * kTmdsClockUnitKhz;
}

}  // namespace sim
