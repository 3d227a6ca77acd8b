#include "sim/sinks/DdcDevices.h"

#include <cstring>

namespace sim {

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

ScdcDevice::ScdcDevice() { registers_[0x01] = 0x01; }

void ScdcDevice::Store(uint8_t offset, uint8_t value) {
  registers_[offset] = value;
  writes_.emplace_back(offset, value);
}

DualModeAdaptor::DualModeAdaptor(Type type) {
  static const char kIdentification[16] = {'D', 'P', '-', 'H', 'D', 'M', 'I', ' ',
                                           'A', 'D', 'A', 'P', 'T', 'O', 'R', 0x04};
  std::memcpy(registers_.data(), kIdentification, sizeof(kIdentification));
  if (type == Type::Type2) {
    registers_[0x10] = 0xA0;
  }
}

}  // namespace sim
