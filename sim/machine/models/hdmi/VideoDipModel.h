// The video data island packet (DIP) buffers that carry HDMI InfoFrames, one
// set per pipe, as far as the AVI InfoFrame uses them.
//
// Register behaviour (offsets from BAR0; pipe B and C follow pipe A at
// +0x1000 each):
//   0x60200  video DIP control: bit 12 sends the AVI InfoFrame once per frame
//            while set; every other bit is reserved (a write that sets one is
//            a ReservedBits fault).
//   0x60220 .. 0x6023C  AVI InfoFrame data, eight dwords, bytes in order from
//            bit 7:0 of the first: header (type, version, length), checksum,
//            payload bytes 1..27.
//
// Sequences refused (FaultLog::ReportRule; a scenario error in strict mode):
//   - AVI data written while the AVI InfoFrame is enabled (the buffer is
//     being sent: the sink would see a packet half old, half new);
//   - a write to pipe C's registers while power well 4 (0x45400 state bit 6)
//     is off (the write is dropped).
//
// Events (machine.Events()): "video DIP A".."video DIP C": "AVI InfoFrame
// enabled", "AVI InfoFrame disabled".
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/machine/Machine.h"

namespace sim {

inline constexpr unsigned kVideoDipPipes = 3;
inline constexpr unsigned kAviInfoFrameBytes = 32;

class VideoDipModel : public DeviceModel {
 public:
  explicit VideoDipModel(Machine& machine);
  const char* Name() const override { return "video data island packets"; }

  // The AVI InfoFrame buffer of a pipe (0..2) while it is being sent, as the
  // 32 bytes of its data registers; nullopt while the InfoFrame is off.
  std::optional<std::array<uint8_t, kAviInfoFrameBytes>> AviInfoFrame(unsigned pipe) const;
  bool AviEnabled(unsigned pipe) const;

 private:
  uint32_t OnControl(unsigned pipe, const RegisterWrite& write);
  uint32_t OnData(unsigned pipe, const RegisterWrite& write);
  bool PowerWell4Off(const RegisterWrite& write, unsigned pipe) const;

  Machine& machine_;
};

// Declares the registers (once) and returns the model, owned by the machine.
VideoDipModel& InstallVideoDipModel(Machine& machine);
// The installed model, or nullptr.
VideoDipModel* FindVideoDipModel(Machine& machine);

}  // namespace sim
