// Devices found on a display's DDC wires (and behind I2C-over-AUX):
//   - EdidEeprom: the EDID at 0x50, 256-byte segments selected through the
//     E-DDC segment pointer at 0x30 (reset by every stop);
//   - ScdcDevice: the HDMI 2.0 status and control registers at 0x54;
//   - DualModeAdaptor: a DisplayPort dual-mode adaptor's identification
//     registers at 0x40.
// Each keeps an 8-bit register pointer set by the first byte written after
// a start for writing and advanced by every byte moved.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/sinks/I2c.h"

namespace sim {

inline constexpr uint8_t kEdidI2cAddress = 0x50;
inline constexpr uint8_t kSegmentPointerI2cAddress = 0x30;
inline constexpr uint8_t kScdcI2cAddress = 0x54;
inline constexpr uint8_t kDualModeI2cAddress = 0x40;

// Register-pointer device: first byte of a write sets the pointer.
class PointerDevice : public I2cDevice {
 public:
  bool Start(bool read) override;
  bool WriteByte(uint8_t value) override;
  uint8_t ReadByte() override;

 protected:
  virtual uint8_t Load(uint8_t offset) = 0;
  virtual void Store(uint8_t offset, uint8_t value) = 0;

 private:
  uint8_t pointer_ = 0;
  bool pointerPending_ = false;  // next written byte is the register offset
};

class EdidEeprom : public PointerDevice {
 public:
  explicit EdidEeprom(std::vector<uint8_t> edid = {});
  const char* Name() const override { return "EDID EEPROM"; }
  void Stop() override { segment_ = 0; }

  void SetEdid(std::vector<uint8_t> edid) { edid_ = std::move(edid); }
  const std::vector<uint8_t>& Edid() const { return edid_; }
  void SetSegment(uint8_t segment) { segment_ = segment; }
  uint8_t Segment() const { return segment_; }
  // Attaches the EEPROM at 0x50 and its segment pointer at 0x30.
  static void Attach(I2cBus& bus, const std::shared_ptr<EdidEeprom>& eeprom);
  // The same for a new EEPROM holding `edid`.
  static std::shared_ptr<EdidEeprom> AttachTo(I2cBus& bus, std::vector<uint8_t> edid);

 protected:
  // Bytes past the end of the EDID read as 0xFF (an unprogrammed EEPROM).
  uint8_t Load(uint8_t offset) override;
  void Store(uint8_t, uint8_t) override {}  // read-only

 private:
  std::vector<uint8_t> edid_;
  uint8_t segment_ = 0;
};

// The one-byte segment register of an E-DDC EEPROM.
class EdidSegmentPointer : public I2cDevice {
 public:
  explicit EdidSegmentPointer(EdidEeprom& eeprom) : eeprom_(eeprom) {}
  const char* Name() const override { return "EDID segment pointer"; }
  bool WriteByte(uint8_t value) override {
    eeprom_.SetSegment(value);
    return true;
  }
  uint8_t ReadByte() override { return eeprom_.Segment(); }

 private:
  EdidEeprom& eeprom_;
};

class ScdcDevice : public PointerDevice {
 public:
  // Sink version 1 at 0x01; everything else 0.
  ScdcDevice();
  const char* Name() const override { return "SCDC"; }
  std::array<uint8_t, 256>& Registers() { return registers_; }
  // Every (offset, value) the source wrote, in order.
  const std::vector<std::pair<uint8_t, uint8_t>>& Writes() const { return writes_; }

 protected:
  uint8_t Load(uint8_t offset) override { return registers_[offset]; }
  void Store(uint8_t offset, uint8_t value) override;

 private:
  std::array<uint8_t, 256> registers_{};
  std::vector<std::pair<uint8_t, uint8_t>> writes_;
};

class DualModeAdaptor : public PointerDevice {
 public:
  // Type 1 adaptors answer with the identification string only; type 2 also
  // report their adaptor ID (0xA0) at 0x10.
  enum class Type { Type1, Type2 };
  explicit DualModeAdaptor(Type type = Type::Type2);
  const char* Name() const override { return "DP dual-mode adaptor"; }
  std::array<uint8_t, 256>& Registers() { return registers_; }

 protected:
  uint8_t Load(uint8_t offset) override { return registers_[offset]; }
  void Store(uint8_t offset, uint8_t value) override { registers_[offset] = value; }

 private:
  std::array<uint8_t, 256> registers_{};
};

}  // namespace sim
