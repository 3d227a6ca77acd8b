// An I2C bus with the devices that answer on it, at byte level: start (or
// repeated start) with an address and direction, bytes written and read,
// stop. The GMBUS model drives one bus per pin pair; a DisplayPort sink
// drives its own bus from I2C-over-AUX requests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace sim {

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  virtual const char* Name() const = 0;
  // A start or repeated start addressed to this device; false leaves the
  // address unacknowledged.
  virtual bool Start(bool read) { return true; }
  // One byte from the master; false leaves it unacknowledged.
  virtual bool WriteByte(uint8_t value) = 0;
  virtual uint8_t ReadByte() = 0;
  // The stop condition; every device on the bus sees it.
  virtual void Stop() {}
};

class I2cBus {
 public:
  // Attaches a device at a 7-bit address (replacing any there).
  void Attach(uint8_t address7, std::unique_ptr<I2cDevice> device);
  // Attaches a device owned elsewhere (for example the segment pointer of an
  // EDID EEPROM that lives at a second address).
  void AttachShared(uint8_t address7, std::shared_ptr<I2cDevice> device);
  void Detach(uint8_t address7);
  void DetachAll();
  I2cDevice* DeviceAt(uint8_t address7) const;

  // Start or repeated start. false: no device acknowledged the address (the
  // bus is then idle again, as after a stop).
  bool Start(uint8_t address7, bool read);
  // Byte to the addressed device; false: not acknowledged (or no transfer).
  bool Write(uint8_t value);
  // Byte from the addressed device; 0xFF (released lines) without one.
  uint8_t Read();
  void Stop();

  bool InTransfer() const { return current_ != nullptr; }
  std::optional<uint8_t> CurrentAddress() const { return currentAddress_; }
  bool CurrentIsRead() const { return currentRead_; }

 private:
  std::map<uint8_t, std::shared_ptr<I2cDevice>> devices_;
  I2cDevice* current_ = nullptr;
  std::optional<uint8_t> currentAddress_;
  bool currentRead_ = false;
};

}  // namespace sim
