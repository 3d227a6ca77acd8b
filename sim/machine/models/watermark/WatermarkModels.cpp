/*
 * Declares three register ranges whose write callbacks check a new value and log the change. A
 * watermark is checked against its own plane's allocation and an allocation against those of the
 * other planes, so the buffer configuration has to be programmed before the watermark that relies
 * on it. The model keeps no copy of register values: it reads allocations back from the register
 * file. Each callback that runs to its end returns the merged value unaltered, even after
 * reporting a rule.
 */
#include "sim/machine/models/watermark/WatermarkModels.h"

#include <string>

namespace sim {

namespace {

constexpr unsigned kCount = 3;  // pipes A..C, planes 1A..1C
constexpr uint32_t kLineTime = 0x45270;
constexpr uint32_t kLineTimeField = 0x1FF;
constexpr uint32_t kPlaneStride = 0x1000;
constexpr uint32_t kPlaneWm0 = 0x70240;
constexpr uint32_t kWmEnable = 1u << 31;
constexpr uint32_t kWmLinesShift = 14;
constexpr uint32_t kWmLines = 0x1Fu << kWmLinesShift;
constexpr uint32_t kWmBlocks = 0x7FF;
constexpr uint32_t kPlaneBufCfg = 0x7027C;
constexpr uint32_t kBufCfgEndShift = 16;
constexpr uint32_t kBufCfgField = 0x7FF;
// Complement of the two 11-bit fields 0x07FF07FF, which gives 0xF800F800.
constexpr uint32_t kBufCfgReserved = ~((kBufCfgField << kBufCfgEndShift) | kBufCfgField);

std::string PipeName(unsigned pipe) { return std::string("pipe ") + static_cast<char>('A' + pipe); }
std::string PlaneName(unsigned plane) { return std::string("plane 1") + static_cast<char>('A' + plane); }

struct Allocation {
  bool present = false;
  uint32_t start = 0;
  uint32_t end = 0;
  // Both ends are inclusive, hence the + 1: blocks 0-681 are 682 blocks. An absent or inverted
  // allocation counts as 0, which also keeps it out of the overlap test.
  uint32_t Blocks() const { return present && end >= start ? end - start + 1 : 0; }
};

// Presence depends on the whole word: 0x02A90000 decodes to start 0, end 681 and is present.
Allocation AllocationOf(uint32_t value) {
  return {value != 0, value & kBufCfgField, (value >> kBufCfgEndShift) & kBufCfgField};
}

class WatermarkModel : public DeviceModel {
 public:
  explicit WatermarkModel(Machine& machine) : machine_(machine), regs_(machine.Registers()) {
    RegisterDecl lineTime{.offset = kLineTime, .name = "WM_LINETIME", .reservedMask = ~kLineTimeField};
    // The callbacks capture this, so the model must stay at its address while the register file
    // can call them.
    lineTime.onWrite = [this](const RegisterWrite& write) { return LineTimeWrite(write); };
    regs_.AddRange(0, kCount, 4, lineTime);
    RegisterDecl wm{.offset = kPlaneWm0, .name = "PLANE_WM_0", .reservedMask = ~(kWmEnable | kWmLines | kWmBlocks)};
    wm.onWrite = [this](const RegisterWrite& write) { return WatermarkWrite(write); };
    regs_.AddRange(0, kCount, kPlaneStride, wm);
    RegisterDecl bufCfg{.offset = kPlaneBufCfg, .name = "PLANE_BUF_CFG", .reservedMask = kBufCfgReserved};
    bufCfg.onWrite = [this](const RegisterWrite& write) { return BufferConfigWrite(write); };
    regs_.AddRange(0, kCount, kPlaneStride, bufCfg);
  }
  const char* Name() const override { return "watermarks and display buffer"; }

 private:
  void Rule(uint32_t offset, const std::string& rule) {
    machine_.Faults().ReportRule(offset, regs_.NameOf(offset), rule);
  }

  Allocation AllocationOfPlane(unsigned plane) const {
    return AllocationOf(regs_.Peek(kPlaneBufCfg + kPlaneStride * plane));
  }

  uint32_t LineTimeWrite(const RegisterWrite& write) {
    // XOR leaves the changed bits, and the mask drops changes outside the field.
    if (((write.old ^ write.merged) & kLineTimeField) != 0) {
      machine_.Events().Record(PipeName(write.index) + " line time", std::to_string(write.merged & kLineTimeField));
    }
    return write.merged;
  }

  uint32_t WatermarkWrite(const RegisterWrite& write) {
    bool enabled = (write.merged & kWmEnable) != 0;
    uint32_t blocks = write.merged & kWmBlocks;
    uint32_t lines = (write.merged & kWmLines) >> kWmLinesShift;
    // A count equal to the allocation passes; without an allocation, any nonzero count is
    // reported.
    if (enabled && blocks > AllocationOfPlane(write.index).Blocks()) {
      Rule(write.offset,
           "watermark of " + std::to_string(blocks) + " blocks enabled beyond the plane's display buffer");
    }
    if (write.merged != write.old) {
      machine_.Events().Record(
          PlaneName(write.index) + " watermark",
          enabled ? "enabled blocks " + std::to_string(blocks) + " lines " + std::to_string(lines) : "disabled");
    }
    return write.merged;
  }

  uint32_t BufferConfigWrite(const RegisterWrite& write) {
    unsigned plane = write.index;
    Allocation mine = AllocationOf(write.merged);
    if (mine.present && mine.end < mine.start) {
      Rule(write.offset, "display buffer allocation ends before it starts");
    }
    for (unsigned other = 0; other < kCount; other++) {
      Allocation theirs = AllocationOfPlane(other);
      // Inclusive ranges overlap when each starts no later than the other ends: 0-681 and 681-800
      // share block 681, while 682-800 would pass.
      if (other != plane && mine.Blocks() != 0 && theirs.Blocks() != 0 && mine.start <= theirs.end &&
          theirs.start <= mine.end) {
        Rule(write.offset, "display buffer allocation overlaps that of " + PlaneName(other));
      }
    }
    if (write.merged != write.old) {
      machine_.Events().Record(PlaneName(plane) + " display buffer",
                               "blocks " + std::to_string(mine.start) + "-" + std::to_string(mine.end));
    }
    return write.merged;
  }

  Machine& machine_;
  RegisterFile& regs_;
};

}  // namespace

void InstallWatermarkModels(Machine& machine) { machine.EmplaceModel<WatermarkModel>(); }

}  // namespace sim
