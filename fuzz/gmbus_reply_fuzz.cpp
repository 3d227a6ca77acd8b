// GMBUS reply handling: the driver's GmbusRead and GmBusI2CWrite against a
// bus whose device answers reads with input bytes, and a controller with an
// input-chosen fault. The driver must never write past the caller's buffer or
// crash.
//
// Any failed command makes the driver wait out its full 150,000 reads of
// GMBUS2 for hardware ready before it looks at NAK: a fuzzer whose device
// refused at random bytes spent nearly every input in those waits (some 40
// inputs a second). So an input chooses at most one refusal of the device and
// at most one controller fault, each on one in eight inputs, and every other
// input runs its transfers to the end at full speed.
//
// Input: byte 0 the controller fault (bits 7:5 all set: kind in bits 1:0, on
// the command in bits 3:2 plus one); byte 1 and bit 0 of byte 2 the length,
// plus one for bit 6 of byte 2; byte 2 bit 1 a write instead of a read, bit 2
// the second slave address, bits 5:3 all set a refusal by the device; byte 3
// the register index (and for a refusal which step is refused: the address or
// a written byte); then the bytes the device answers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/ByteSource.h"
#include "fuzz/FuzzPlatform.h"
#include "gal/hdmi/Gmbus.h"
#include "sim/machine/models/gmbus/GmbusModel.h"

namespace {

constexpr uint8_t kPin = 2;
constexpr unsigned kNoRefusal = ~0u;

// Answers reads with input bytes; refuses its address or a written byte once
// when told to.
class ScriptedDevice : public sim::I2cDevice {
 public:
  ScriptedDevice(const uint8_t* data, size_t size, unsigned refuseStep) : input_(data, size), refuseStep_(refuseStep) {}
  const char* Name() const override { return "scripted"; }
  bool Start(bool) override { return Acknowledge(); }
  bool WriteByte(uint8_t) override { return Acknowledge(); }
  uint8_t ReadByte() override { return input_.Next(); }

 private:
  bool Acknowledge() { return step_++ != refuseStep_; }
  fuzz::ByteSource input_;
  unsigned refuseStep_;
  unsigned step_ = 0;
};

bool AllSet(uint8_t bits, uint8_t mask) { return (bits & mask) == mask; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) {
    return 0;
  }
  sim::GmbusModel& gmbus = fuzz::ModelsForNextInput().Gmbus();
  gmbus.ClearFaults();
  gmbus.ClearCommands();
  if (AllSet(data[0], 0xE0)) {
    gmbus.AddFault({static_cast<sim::GmbusFaultKind>(data[0] & 3), 1u + (data[0] >> 2 & 3), 1});
  }
  const unsigned refuseStep = AllSet(data[2], 0x38) ? data[3] % 4u : kNoRefusal;
  gmbus.Bus(kPin).Attach(0x50, std::make_unique<ScriptedDevice>(data + 4, size - 4, refuseStep));
  gmbus.Bus(kPin).Attach(0x54, std::make_unique<ScriptedDevice>(data + 4, size - 4, refuseStep));

  // Up to 0x200, which the driver must refuse (the command's count has 9 bits).
  const UINT32 length = (UINT32{data[1]} << 1 | (data[2] & 1)) + (data[2] >> 6 & 1);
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
