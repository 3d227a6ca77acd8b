// What sits at the far end of an AUX channel: the AuxSink interface the AUX
// controller model calls with each decoded request, and the DisplayPort /
// embedded DisplayPort sink: a DPCD register space for native transactions
// and an I2C bus (EDID EEPROM at 0x50, segment pointer at 0x30) reached
// through I2C-over-AUX with middle-of-transaction (MOT) semantics.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sim/sinks/DdcDevices.h"
#include "sim/sinks/I2c.h"

namespace sim {

// Request commands (high nibble of the first header byte).
inline constexpr uint8_t kAuxNativeWrite = 0x8;
inline constexpr uint8_t kAuxNativeRead = 0x9;
inline constexpr uint8_t kAuxI2cMot = 0x4;  // I2C commands: bit 2 MOT, bit 0 read

// Reply command bytes: native reply in bits 5:4, I2C reply in bits 7:6.
inline constexpr uint8_t kAuxReplyAck = 0x00;
inline constexpr uint8_t kAuxReplyNack = 0x10;
inline constexpr uint8_t kAuxReplyDefer = 0x20;
inline constexpr uint8_t kAuxReplyI2cNack = 0x40;
inline constexpr uint8_t kAuxReplyI2cDefer = 0x80;

// Most data bytes one AUX reply carries.
inline constexpr uint32_t kAuxMaxDataBytes = 16;

struct AuxRequest {
  uint8_t command = 0;   // 4-bit request command
  uint32_t address = 0;  // 20-bit DPCD address or 7-bit I2C address
  bool addressOnly = false;
  uint32_t length = 0;        // LEN + 1 (0 for address-only)
  std::vector<uint8_t> data;  // write data

  bool IsNative() const { return (command & 0x8) != 0; }
  bool IsRead() const { return (command & 0x1) != 0; }
  bool Mot() const { return (command & kAuxI2cMot) != 0; }
};

class AuxSink {
 public:
  virtual ~AuxSink() = default;
  // The reply bytes: the reply command first, then the data; none when the
  // sink does not answer at all (the controller's reply timer expires).
  virtual std::vector<uint8_t> Transact(const AuxRequest& request) = 0;
};

class DpSink : public AuxSink {
 public:
  // DPCD of a DisplayPort 1.4 receiver: revision 1.4, 8.1 Gbit/s, four
  // lanes with enhanced framing, down-spread; other addresses read 0.
  explicit DpSink(std::vector<uint8_t> edid = {});

  std::vector<uint8_t> Transact(const AuxRequest& request) override;

  // --- control face ---
  void SetDpcd(uint32_t address, std::vector<uint8_t> bytes);
  uint8_t Dpcd(uint32_t address) const;
  // Native writes to this address are refused with NACK (the reply's M byte
  // says how many bytes of the request were written before it).
  void MarkUnsupported(uint32_t address) { unsupported_.insert(address); }
  I2cBus& I2c() { return i2c_; }
  // I2C-over-AUX stops so far: one for every request without MOT. An EDID
  // read that keeps MOT set until its final address-only read ends with
  // exactly one stop and leaves no I2C transaction open.
  uint32_t I2cStops() const { return i2cStops_; }
  // I2C-over-AUX data reads that arrived without MOT (each ended the I2C
  // transaction in the middle of the read).
  uint32_t I2cReadsWithoutMot() const { return i2cReadsWithoutMot_; }
  void SetEdid(std::vector<uint8_t> edid) { eeprom_->SetEdid(std::move(edid)); }

 private:
  std::vector<uint8_t> NativeRead(const AuxRequest& request);
  std::vector<uint8_t> NativeWrite(const AuxRequest& request);
  std::vector<uint8_t> I2cTransaction(const AuxRequest& request);

  std::map<uint32_t, uint8_t> dpcd_;
  std::set<uint32_t> unsupported_;
  I2cBus i2c_;
  std::shared_ptr<EdidEeprom> eeprom_;
  uint32_t i2cStops_ = 0;
  uint32_t i2cReadsWithoutMot_ = 0;
};

}  // namespace sim
