/*
 * Holds the AVI InfoFrame registers of three pipes and lets a test read back the packet being
 * sent. The register file is the only store: the write handlers judge a write by what the
 * registers hold and return the value to keep, and AviInfoFrame rebuilds the bytes from there. A
 * driver has to disable the InfoFrame, write the data and then enable it, or OnData reports a rule
 * fault.
 */
#include "sim/machine/models/hdmi/VideoDipModel.h"

#include <string>

namespace sim {

namespace {

constexpr uint32_t kControlBase = 0x60200;
constexpr uint32_t kPipeStride = 0x1000;
constexpr uint32_t kAviDataOffset = 0x20;
constexpr uint32_t kAviDataDwords = kAviInfoFrameBytes / 4;
constexpr uint32_t kAviEnable = 1u << 12;
constexpr uint32_t kPowerWellControl = 0x45400;
constexpr uint32_t kPowerWell4State = 1u << 6;

constexpr uint32_t Control(unsigned pipe) { return kControlBase + kPipeStride * pipe; }
// Pipe B, dword 2 gives 0x60200 + 0x1000 + 0x20 + 8 = 0x61228.
constexpr uint32_t AviData(unsigned pipe, unsigned dword) { return Control(pipe) + kAviDataOffset + 4 * dword; }
char Letter(unsigned pipe) { return static_cast<char>('A' + pipe); }

}  // namespace

VideoDipModel::VideoDipModel(Machine& machine) : machine_(machine) {
  RegisterFile& regs = machine.Registers();
  for (unsigned pipe = 0; pipe < kVideoDipPipes; pipe++) {
    const std::string suffix = std::string("_") + Letter(pipe);
    regs.Declare(RegisterDecl{.offset = Control(pipe),
                              .name = "VIDEO_DIP_CTL" + suffix,
                              .reservedMask = ~kAviEnable,
                              .onWrite = [this, pipe](const RegisterWrite& w) { return OnControl(pipe, w); }});
    for (unsigned dword = 0; dword < kAviDataDwords; dword++) {
      regs.Declare(RegisterDecl{.offset = AviData(pipe, dword),
                                .name = "VIDEO_DIP_AVI_DATA" + suffix + "[" + std::to_string(dword) + "]",
                                .onWrite = [this, pipe](const RegisterWrite& w) { return OnData(pipe, w); }});
    }
  }
}

// Reports the fault itself, so a caller that gets true just hands back the old value to drop the
// write. Pipes A and B pass without a look at the power well.
bool VideoDipModel::PowerWell4Off(const RegisterWrite& write, unsigned pipe) const {
  if (pipe != 2 || (machine_.Registers().Peek(kPowerWellControl) & kPowerWell4State) != 0) {
    return false;
  }
  machine_.Faults().ReportRule(write.offset, machine_.Registers().NameOf(write.offset),
                               "pipe C is in power well 4, which is off");
  return true;
}

uint32_t VideoDipModel::OnControl(unsigned pipe, const RegisterWrite& write) {
  if (PowerWell4Off(write, pipe)) {
    return write.old;
  }
  const bool was = (write.old & kAviEnable) != 0;
  const bool now = (write.merged & kAviEnable) != 0;
  // Writing the same enable state again records no event, so the log shows the changes alone.
  if (was != now) {
    machine_.Events().Record(std::string("video DIP ") + Letter(pipe),
                             now ? "AVI InfoFrame enabled" : "AVI InfoFrame disabled");
  }
  return write.merged;
}

uint32_t VideoDipModel::OnData(unsigned pipe, const RegisterWrite& write) {
  if (PowerWell4Off(write, pipe)) {
    return write.old;
  }
  // Unlike a write with the power well off, this one is reported and still stored, so the packet
  // read back shows the mix.
  if (AviEnabled(pipe)) {
    machine_.Faults().ReportRule(write.offset, machine_.Registers().NameOf(write.offset),
                                 "AVI InfoFrame data written while the InfoFrame is being sent");
  }
  return write.merged;
}

bool VideoDipModel::AviEnabled(unsigned pipe) const {
  return pipe < kVideoDipPipes && (machine_.Registers().Peek(Control(pipe)) & kAviEnable) != 0;
}

std::optional<std::array<uint8_t, kAviInfoFrameBytes>> VideoDipModel::AviInfoFrame(unsigned pipe) const {
  if (!AviEnabled(pipe)) {
    return std::nullopt;
  }
  std::array<uint8_t, kAviInfoFrameBytes> bytes{};
  for (unsigned dword = 0; dword < kAviDataDwords; dword++) {
    const uint32_t value = machine_.Registers().Peek(AviData(pipe, dword));
    for (unsigned byte = 0; byte < 4; byte++) {
      // Lowest byte first: a first dword of 0x000D0282 gives 0x82, 0x02, 0x0D, 0x00.
      bytes[4 * dword + byte] = static_cast<uint8_t>(value >> (8 * byte));
    }
  }
  return bytes;
}

VideoDipModel& InstallVideoDipModel(Machine& machine) { return machine.EmplaceModel<VideoDipModel>(); }

// Searches by type and returns the first match, so a machine without this model gives nullptr.
VideoDipModel* FindVideoDipModel(Machine& machine) {
  for (const auto& model : machine.Models()) {
    if (auto* dip = dynamic_cast<VideoDipModel*>(model.get())) {
      return dip;
    }
  }
  return nullptr;
}

}  // namespace sim
