// GMBUS reply handling: the driver's GmbusRead and GmBusI2CWrite against a
// bus whose device acknowledges, refuses and answers as the input says, and
// a controller with input-chosen faults. The driver must never write past
// the caller's buffer or crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/FuzzPlatform.h"
#include "gal/hdmi/Gmbus.h"
#include "sim/machine/models/gmbus/GmbusModel.h"

namespace {

constexpr uint8_t kPin = 2;

// Answers reads with input bytes and refuses a write byte or an address when
// the next input byte says so.
class ScriptedDevice : public sim::I2cDevice {
 public:
  ScriptedDevice(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const char* Name() const override { return "scripted"; }
  bool Start(bool) override { return Next() != 0xFF; }
  bool WriteByte(uint8_t) override { return Next() != 0xFE; }
  uint8_t ReadByte() override { return Next(); }

 private:
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) {
    return 0;
  }
  sim::GmbusModel& gmbus = fuzz::ModelsForNextInput().Gmbus();
  gmbus.ClearFaults();
  gmbus.ClearCommands();
  // At most one controller fault per input: each failed wait is 150,000 reads.
  if ((data[0] & 0x80) != 0) {
    gmbus.AddFault({static_cast<sim::GmbusFaultKind>(data[0] & 3), 1u + (data[0] >> 2 & 3), 1});
  }
  gmbus.Bus(kPin).Attach(0x50, std::make_unique<ScriptedDevice>(data + 4, size - 4));
  gmbus.Bus(kPin).Attach(0x54, std::make_unique<ScriptedDevice>(data + 4, size - 4));

  const UINT32 length = (UINT32{data[1]} << 1 | (data[2] & 1)) % 0x201;  // 0x200 must be refused
  const UINT32 index = data[3];
  if ((data[2] & 2) != 0) {
    const UINT8 value = data[3];
    GmBusI2CWrite(kPin, data[1], &value);
  } else {
    std::unique_ptr<UINT8[]> buffer(new UINT8[length == 0 ? 1 : length]());
    GmbusRead((data[2] & 4) != 0 ? 0xA8 : 0xA0, kPin, index, length, buffer.get());
  }
  gmbus.Bus(kPin).DetachAll();
  return 0;
}
