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
#include <functional>
#include <memory>
#include <optional>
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
  // The next written byte sets the register pointer.
  bool PointerPending() const { return pointerPending_; }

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

// How a sink's SCDC registers answer, beyond the registers themselves.
struct ScdcBehaviour {
  // Fault: every register value the source writes is left unacknowledged
  // (its writes fail; the register pointer, and so reads, still work).
  bool refuseWrites = false;
  // The descrambler reports its lock (scrambler status 0x21 bit 0) this long
  // after it first finds a scrambled signal it was set up for.
  uint64_t scramblerLockUs = 1000;
  // Fault: the descrambler never locks.
  bool scramblerNeverLocks = false;
};

// The HDMI 2.0 status and control registers. The sink's side of them:
//   0x01 sink version (1), read only;
//   0x20 TMDS configuration: bit 0 scrambling enable, bit 1 TMDS bit clock
//        ratio 1/40 (set by the source);
//   0x21 scrambler status, read only: bit 0 once the descrambler has locked,
//        which needs a scrambled signal while bit 0 of 0x20 is set;
// every other register stores what the source writes. Writes to the read-only
// registers are recorded as such and change nothing.
class ScdcDevice : public PointerDevice {
 public:
  static constexpr uint8_t kSinkVersion = 0x01;
  static constexpr uint8_t kSourceVersion = 0x02;
  static constexpr uint8_t kTmdsConfig = 0x20;
  static constexpr uint8_t kScramblerStatus = 0x21;
  static constexpr uint8_t kConfig0 = 0x30;
  static constexpr uint8_t kScramblingEnable = 0x01;
  static constexpr uint8_t kBitClockRatio40 = 0x02;

  // Sink version 1 at 0x01; everything else 0.
  explicit ScdcDevice(ScdcBehaviour behaviour = {});
  const char* Name() const override { return "SCDC"; }
  bool WriteByte(uint8_t value) override;
  std::array<uint8_t, 256>& Registers() { return registers_; }
  const std::array<uint8_t, 256>& Registers() const { return registers_; }
  // Every (offset, value) the source wrote, in order (writes to read-only
  // registers included).
  const std::vector<std::pair<uint8_t, uint8_t>>& Writes() const { return writes_; }
  const ScdcBehaviour& Behaviour() const { return behaviour_; }
  ScdcBehaviour& Behaviour() { return behaviour_; }

  // What the descrambler sees: the virtual time since which a scrambled TMDS
  // signal reaches the sink (nullopt while none does), and the time now.
  // Without them no signal ever arrives. It locks scramblerLockUs after both
  // the signal and its own set-up for scrambling (0x20 bit 0) are there.
  void SetLink(std::function<std::optional<uint64_t>()> scrambledSinceUs, std::function<uint64_t()> nowUs);
  // Bit 0 of the scrambler status as a read would return it now.
  bool ScramblerLocked();

 protected:
  uint8_t Load(uint8_t offset) override;
  void Store(uint8_t offset, uint8_t value) override;

 private:
  ScdcBehaviour behaviour_;
  std::array<uint8_t, 256> registers_{};
  std::vector<std::pair<uint8_t, uint8_t>> writes_;
  std::function<std::optional<uint64_t>()> scrambledSinceUs_;
  std::function<uint64_t()> nowUs_;
  uint64_t setUpSinceUs_ = 0;  // the last write of 0x20 that turned scrambling on
};

// A DisplayPort dual-mode adaptor's registers: the identification string at
// 0x00, and for type 2 the adaptor ID (0xA0) at 0x10 and the maximum TMDS
// clock at 0x1D (in 2.5 MHz units).
class DualModeAdaptor : public PointerDevice {
 public:
  // Type 1 adaptors answer with the identification string only and pass at
  // most 165 MHz; type 2 also report their adaptor ID and their limit.
  enum class Type { Type1, Type2 };
  static constexpr uint32_t kType1MaxTmdsClockKhz = 165000;
  static constexpr uint32_t kType2DefaultMaxTmdsClockKhz = 300000;
  static constexpr uint32_t kTmdsClockUnitKhz = 2500;
  static constexpr uint8_t kMaxTmdsClockOffset = 0x1D;

  // maxTmdsClockKhz: a type 2 adaptor's limit (0: the default 300 MHz),
  // rounded down to its 2.5 MHz unit.
  explicit DualModeAdaptor(Type type = Type::Type2, uint32_t maxTmdsClockKhz = 0);
  const char* Name() const override { return "DP dual-mode adaptor"; }
  std::array<uint8_t, 256>& Registers() { return registers_; }
  Type AdaptorType() const { return type_; }
  // The highest TMDS clock the adaptor passes on.
  uint32_t MaxTmdsClockKhz() const;

 protected:
  uint8_t Load(uint8_t offset) override { return registers_[offset]; }
  void Store(uint8_t offset, uint8_t value) override { registers_[offset] = value; }

 private:
  Type type_;
  std::array<uint8_t, 256> registers_{};
};

}  // namespace sim
