// The simulated machine: the graphics device 0:2.0 with its register
// aperture (BAR0) and frame-buffer aperture (BAR2), the PCH bridge 0:31.0,
// the CPU's I/O port space with PCI configuration mechanism #1 at 0xCF8/0xCFC,
// the CPU interrupt flag, and the device models that give the registers their
// behaviour.
//
// Physical address decode (MmioRead32/...): the BAR0 window goes to the
// register file at the offset from the BAR, the BAR2 window to the frame
// buffer's host memory; both decode only while the graphics device's command
// register has memory space enabled (else a DecodeDisabled fault, reads all
// ones). Any other address is an Unmapped fault and reads all ones.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/machine/Fault.h"
#include "sim/machine/ModelEvents.h"
#include "sim/machine/Pci.h"
#include "sim/machine/PlatformConfig.h"
#include "sim/machine/PortBus.h"
#include "sim/machine/RegisterFile.h"
#include "sim/machine/Trace.h"

namespace sim {

// A behaviour model of some block (power wells, PLLs, AUX, ...). A model
// declares its registers in its constructor, which takes the Machine&, and
// lives as long as the machine.
struct DeviceModel {
  virtual ~DeviceModel();
  virtual const char* Name() const = 0;
};

class Machine {
 public:
  static constexpr uint64_t kRegisterApertureSize = 16ull << 20;
  static constexpr uint16_t kPciConfigAddressPort = 0xCF8;
  static constexpr uint16_t kPciConfigDataPort = 0xCFC;

  explicit Machine(const PlatformConfig& config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const PlatformConfig& Config() const { return config_; }
  RegisterFile& Registers() { return registers_; }
  PciFunction& Gfx() { return gfx_; }
  PciFunction& Pch() { return pch_; }
  PortBus& Ports() { return ports_; }
  FaultLog& Faults() { return faults_; }
  Trace& AccessTrace() { return trace_; }
  // The models' state changes in order (see ModelEvents.h).
  ModelEventLog& Events() { return events_; }

  // Where BAR0 currently points (flag bits cleared).
  uint64_t RegisterBase() const { return gfx_.BarAddress(0); }
  // BAR2's host memory; its address is the value BAR2 was given.
  uint8_t* FrameBuffer() { return frameBuffer_; }
  uint64_t FrameBufferSize() const { return config_.apertureSize; }

  // The function at bus/device/function if present (mechanism #1 and PCI I/O
  // look it up here), else nullptr.
  PciFunction* FindFunction(uint8_t bus, uint8_t device, uint8_t function);
  // A further function on the platform's PCI segment (for example a SoC I2C
  // controller behind a bridge), reached through mechanism #1 like the two
  // above. Its configuration space starts zeroed; the caller sets it up.
  PciFunction& AddFunction(uint8_t bus, uint8_t device, uint8_t function);

  // CPU memory accesses by physical address. Width 1 and 2 exist for the frame
  // buffer; the register aperture only decodes 4 and 8 (else BadWidth).
  uint32_t MmioRead32(uint64_t physical);
  void MmioWrite32(uint64_t physical, uint32_t value);
  uint64_t MmioRead64(uint64_t physical);
  void MmioWrite64(uint64_t physical, uint64_t value);
  uint64_t MmioRead(uint64_t physical, unsigned width);
  void MmioWrite(uint64_t physical, unsigned width, uint64_t value);

  // The CPU's interrupt flag (on at reset); every trace entry records it.
  bool InterruptsEnabled() const { return interruptsEnabled_; }
  void SetInterruptsEnabled(bool enabled);

  void AddModel(std::unique_ptr<DeviceModel> model);
  // Makes a model of this machine (its constructor takes the machine, then
  // `args`), adds it and returns it.
  template <typename Model, typename... Args>
  Model& EmplaceModel(Args&&... args) {
    auto model = std::make_unique<Model>(*this, std::forward<Args>(args)...);
    Model& added = *model;
    AddModel(std::move(model));
    return added;
  }
  const std::vector<std::unique_ptr<DeviceModel>>& Models() const { return models_; }

 private:
  enum class Window { None, Registers, FrameBuffer };
  Window Decode(uint64_t physical, unsigned width, bool write, uint64_t* offset);
  void SetUpGfx();
  void SetUpPch();
  void SetUpConfigMechanism();
  uint32_t ConfigDataRead(uint16_t port, unsigned width);
  void ConfigDataWrite(uint16_t port, unsigned width, uint32_t value);
  PciFunction* ConfigTarget(uint16_t port, unsigned width, bool write, uint16_t* offset);

  PlatformConfig config_;
  FaultLog faults_;
  Trace trace_;
  ModelEventLog events_;
  RegisterFile registers_;
  PortBus ports_;
  PciFunction gfx_;
  PciFunction pch_;
  std::vector<std::unique_ptr<PciFunction>> extraFunctions_;
  uint8_t* frameBuffer_ = nullptr;  // mmap'ed, apertureSize bytes, size-aligned
  uint32_t configAddress_ = 0;      // port 0xCF8
  // The decode windows as of the graphics device's configuration change
  // count decodedAt_.
  struct DecodedWindows {
    uint64_t registerBase = 0;
    uint64_t frameBufferBase = 0;
    bool memorySpaceEnabled = false;
  };
  DecodedWindows decoded_;
  uint64_t decodedAt_ = ~0ull;
  bool interruptsEnabled_ = true;
  // Last member: models go first, while the machine they point into is whole.
  std::vector<std::unique_ptr<DeviceModel>> models_;
};

}  // namespace sim
