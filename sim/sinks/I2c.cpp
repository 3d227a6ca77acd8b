/*
 * Carries byte-level I2C transfers to the attached devices. Start looks up the address and, when
 * the device acknowledges, makes it current with one direction; Write and Read then reach that
 * device until Stop or a refused Start clears it. current_ is a raw pointer to an object the map
 * holds, so replacing or removing the entry it came from has to clear it first.
 */
#include "sim/sinks/I2c.h"

namespace sim {

void I2cBus::Attach(uint8_t address7, std::unique_ptr<I2cDevice> device) {
  AttachShared(address7, std::shared_ptr<I2cDevice>(std::move(device)));
}

void I2cBus::AttachShared(uint8_t address7, std::shared_ptr<I2cDevice> device) {
  if (current_ != nullptr && currentAddress_ == address7) {
    current_ = nullptr;
    currentAddress_.reset();
  }
  devices_[address7] = std::move(device);
}

void I2cBus::Detach(uint8_t address7) {
  if (currentAddress_ == address7) {
    current_ = nullptr;
    currentAddress_.reset();
  }
  devices_.erase(address7);
}

void I2cBus::DetachAll() {
  current_ = nullptr;
  currentAddress_.reset();
  devices_.clear();
}

I2cDevice* I2cBus::DeviceAt(uint8_t address7) const {
  auto it = devices_.find(address7);
  return it == devices_.end() ? nullptr : it->second.get();
}

bool I2cBus::Start(uint8_t address7, bool read) {
  I2cDevice* device = DeviceAt(address7);
  if (device == nullptr || !device->Start(read)) {
    // A refused repeated start also ends the running transfer, and each attached device sees the
    // stop.
    Stop();
    return false;
  }
  current_ = device;
  currentAddress_ = address7;
  currentRead_ = read;
  return true;
}

bool I2cBus::Write(uint8_t value) {
  if (current_ == nullptr || currentRead_) {
    return false;
  }
  return current_->WriteByte(value);
}

uint8_t I2cBus::Read() {
  if (current_ == nullptr || !currentRead_) {
    return 0xFF;
  }
  return current_->ReadByte();
}

void I2cBus::Stop() {
  for (auto& [address, device] : devices_) {
    device->Stop();
  }
  current_ = nullptr;
  currentAddress_.reset();
}

}  // namespace sim
