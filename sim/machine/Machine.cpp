/*
 * Builds one simulated PCI platform from its configuration and routes the CPU's port and memory
 * accesses into it. The constructor fills the configuration space of the graphics device and the
 * bridge, then claims the two configuration ports. A port access combines the latched
 * configAddress_ with the data port's byte to find a function and an offset. A memory access goes
 * through Decode, which yields a window and offset or reports a fault. When nothing answers, reads
 * give all ones and writes are dropped, unless strict mode has already thrown from the fault log.
 */
#include "sim/machine/Machine.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/common/Hex.h"

namespace sim {

// Models are owned and deleted through DeviceModel pointers, so the destructor must stay virtual
// for the derived part to be destroyed.
DeviceModel::~DeviceModel() = default;

namespace {

constexpr unsigned kRegisterBar = 0;
constexpr unsigned kFrameBufferBar = 2;
constexpr uint32_t kConfigEnable = 0x80000000u;
// Bits of 0xCF8 that hold something: enable, bus, device, function, dword register.
constexpr uint32_t kConfigAddressBits = 0x80FFFFFCu;
constexpr uint8_t kClassDisplayVga = 0x03;
constexpr uint8_t kClassBridge = 0x06;
constexpr uint8_t kSubclassIsaBridge = 0x01;
// Command bits software may change: I/O, memory, bus master, parity and SERR
// response, INTx disable. Status bits 15:11 and 8 are error flags, cleared by
// writing 1.
constexpr uint16_t kCommandWritable = 0x0547;
constexpr uint16_t kStatusW1c = 0xF900;
constexpr uint32_t kBdsmLock = 1u << 0;

// Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. Width 2 gives (1 <<
// 16) - 1 = 0xFFFF.
uint64_t AllOnes(unsigned width) { return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1; }

// Host memory for the frame-buffer aperture at an address aligned to its
// size, so that the address can be the BAR's value. Reserved, not touched:
// pages cost nothing until the driver draws into them.
uint8_t* MapAperture(uint64_t size) {
  // Twice the size is reserved so that an aligned block of the full size fits wherever mmap places
  // the range; the unused head and tail are given back below.
  size_t span = static_cast<size_t>(2 * size);
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) {
    throw std::runtime_error("cannot reserve " + std::to_string(size) + " bytes for the frame-buffer aperture");
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // Rounds up to the next multiple of size, which works only for the powers of two that Validated
  // lets through. With size 0x10000000 and start 0x7F1238000000, aligned is 0x7F1240000000;
  // 0x8000000 bytes are unmapped before it and as many after it.
  uintptr_t aligned = (start + size - 1) & ~static_cast<uintptr_t>(size - 1);
  if (aligned > start) {
    munmap(raw, aligned - start);
  }
  uintptr_t tail = aligned + size;
  if (tail < start + span) {
    munmap(reinterpret_cast<void*>(tail), start + span - tail);
  }
  return reinterpret_cast<uint8_t*>(aligned);
}

void SetIdentity(PciFunction& f, uint16_t vendor, uint16_t device, uint8_t revision, uint8_t baseClass,
                 uint8_t subclass) {
  f.Poke16(pci::kVendorId, vendor);
  f.Poke16(pci::kDeviceId, device);
  f.Poke8(pci::kRevisionId, revision);
  // The three class bytes run from low to high: programming interface, subclass, base class.
  f.Poke8(pci::kClassCode, 0);
  f.Poke8(pci::kClassCode + 1, subclass);
  f.Poke8(pci::kClassCode + 2, baseClass);
  f.SetWriteMask(pci::kCommand, 2, kCommandWritable);
  f.SetW1cMask(pci::kStatus, 2, kStatusW1c);
}

// Rejects a platform description the machine cannot build, before anything
// is mapped.
const PlatformConfig& Validated(const PlatformConfig& config) {
  uint64_t size = config.apertureSize;
  // Zero is accepted and means no frame-buffer aperture: SetUpGfx then maps nothing and declares
  // no BAR2.
  if (size != 0 && (size < 4096 || (size & (size - 1)) != 0)) {
    throw std::invalid_argument("frame-buffer aperture size " + Hex(size) + " is not a power of two of at least 4 KiB");
  }
  // The BAR cannot express an address finer than its own size. Zero passes this test, and Decode
  // then treats the register window as unassigned.
  if (config.registerBar % Machine::kRegisterApertureSize != 0) {
    throw std::invalid_argument("register aperture address " + Hex(config.registerBar) +
                                " is not aligned to the aperture's 16 MiB");
  }
  return config;
}

}  // namespace

// config_ is the first member, so Validated throws before any other member exists. faults_ and
// trace_ are declared ahead of registers_ and ports_, which receive their addresses; keep that
// order in the class.
Machine::Machine(const PlatformConfig& config)
    : config_(Validated(config)), registers_(&faults_, &trace_), ports_(&trace_), gfx_(0, 2, 0), pch_(0, 31, 0) {
  faults_.SetStrict(config_.strict);
  // Events take their time and sequence number from the trace, so model events and traced accesses
  // share one ordering.
  events_.SetStamps([this] { return trace_.Now(); }, [this] { return trace_.NextSeq(); });
  SetUpGfx();
  SetUpPch();
  SetUpConfigMechanism();
}

Machine::~Machine() {
  // Members are destroyed only after this body, so the models are cleared by hand first; otherwise
  // they would outlive the frame-buffer mapping.
  models_.clear();
  if (frameBuffer_ != nullptr) {
    munmap(frameBuffer_, static_cast<size_t>(config_.apertureSize));
  }
}

void Machine::SetUpGfx() {
  SetIdentity(gfx_, config_.gfxVendorId, config_.gfxDeviceId, config_.gfxRevision, kClassDisplayVga, 0x00);
  gfx_.Poke16(pci::kCommand, config_.gfxCommand);
  gfx_.Poke16(pci::kSubsystemVendorId, config_.gfxSubsystemVendorId);
  gfx_.Poke16(pci::kSubsystemId, config_.gfxSubsystemId);
  gfx_.Poke8(pci::kInterruptPin, 1);
  gfx_.SetWriteMask(pci::kInterruptLine, 1, 0xFF);

  gfx_.DeclareBar64(kRegisterBar, config_.registerBar, kRegisterApertureSize, false);
  if (config_.apertureSize != 0) {
    frameBuffer_ = MapAperture(config_.apertureSize);
    // BAR2 holds the host address itself, so a pointer made from the BAR value reaches the buffer
    // directly, without passing through Decode or its fault checks.
    gfx_.DeclareBar64(kFrameBufferBar, reinterpret_cast<uintptr_t>(frameBuffer_), config_.apertureSize, true);
  }

  // The stolen-memory size code goes to bits 15:8 and the two-bit GTT size code to bits 7:6: codes
  // 2 and 3 give 0x02C0.
  gfx_.Poke16(pci::kGfxGgc, static_cast<uint16_t>(config_.dsmSizeCode << 8 | (config_.gttSizeCode & 3u) << 6));
  // Only bits 31:20 of the low half are kept, so the base has 1 MiB granularity, and bit 0 is set
  // as the lock. A base of 0x18C800000 is stored as 0x8C800001 here and 0x1 in the upper dword.
  gfx_.Poke32(pci::kGfxBdsm, static_cast<uint32_t>(config_.stolenBase & 0xFFF00000u) | kBdsmLock);
  gfx_.Poke32(pci::kGfxBdsm + 4, static_cast<uint32_t>(config_.stolenBase >> 32));
}

void Machine::SetUpPch() {
  SetIdentity(pch_, config_.pchVendorId, config_.pchDeviceId, config_.pchRevision, kClassBridge, kSubclassIsaBridge);
  pch_.Poke16(pci::kCommand, pci::kCommandIoSpace | pci::kCommandMemorySpace | pci::kCommandBusMaster);
  pch_.Poke8(pci::kHeaderType, 0x80);  // multi-function: the PCH's other functions share device 31
}

PciFunction* Machine::FindFunction(uint8_t bus, uint8_t device, uint8_t function) {
  auto matches = [&](const PciFunction& f) {
    return f.Bus() == bus && f.Device() == device && f.Function() == function;
  };
  // gfx_ and pch_ exist as objects even when the configuration says they are absent, so the
  // present flags decide whether they can be found.
  if (config_.gfxPresent && matches(gfx_)) {
    return &gfx_;
  }
  if (config_.pchPresent && matches(pch_)) {
    return &pch_;
  }
  for (const std::unique_ptr<PciFunction>& extra : extraFunctions_) {
    if (matches(*extra)) {
      return extra.get();
    }
  }
  return nullptr;
}

PciFunction& Machine::AddFunction(uint8_t bus, uint8_t device, uint8_t function) {
  // Device numbers have five bits and function numbers three. A slot already answered by
  // FindFunction is refused, while the slot of a built-in device configured as absent is free.
  if (device > 0x1F || function > 7 || FindFunction(bus, device, function) != nullptr) {
    throw std::invalid_argument("PCI function " + std::to_string(bus) + ":" + std::to_string(device) + "." +
                                std::to_string(function) + " cannot be added");
  }
  // Functions are held by pointer, so references returned earlier stay valid when the vector
  // grows.
  extraFunctions_.push_back(std::make_unique<PciFunction>(bus, device, function));
  return *extraFunctions_.back();
}

// --- PCI configuration mechanism #1 ---

void Machine::SetUpConfigMechanism() {
  // The address register answers dword accesses only; byte and word accesses
  // to 0xCF8-0xCFB belong to other legacy devices, absent here.
  ports_.Claim(kPciConfigAddressPort, 4,
               PortDevice{.in = [this](uint16_t port, unsigned width) -> uint32_t {
                            return port == kPciConfigAddressPort && width == 4 ? configAddress_ : 0xFFFFFFFFu;
                          },
                          .out =
                              [this](uint16_t port, unsigned width, uint32_t value) {
                                if (port == kPciConfigAddressPort && width == 4) {
                                  configAddress_ = value & kConfigAddressBits;
                                }
                              }});
  ports_.Claim(kPciConfigDataPort, 4,
               PortDevice{.in = [this](uint16_t port, unsigned width) { return ConfigDataRead(port, width); },
                          .out = [this](uint16_t port, unsigned width,
                                        uint32_t value) { ConfigDataWrite(port, width, value); }});
}

PciFunction* Machine::ConfigTarget(uint16_t port, unsigned width, bool write, uint16_t* offset) {
  // With the enable bit clear, the data port selects nothing; this is no fault.
  if ((configAddress_ & kConfigEnable) == 0) {
    return nullptr;
  }
  // The byte lane within the data dword. Two bytes at 0xCFE give 2 + 2 = 4 and fit; four bytes
  // there give 6 and are refused. With 0x80001004 latched, the two-byte access reaches device 2,
  // function 0, offset 6.
  unsigned byte = port - kPciConfigDataPort;
  if (byte + width > 4) {
    faults_.Report(Fault{
        FaultKind::BadWidth, port, width, write,
        std::to_string(width) + "-byte access at configuration data port " + Hex(port) + " crosses the data dword"});
    return nullptr;
  }
  *offset = static_cast<uint16_t>((configAddress_ & 0xFC) + byte);
  // The cast to eight bits drops the enable bit, which the shift leaves at bit 15 above the bus
  // number.
  return FindFunction(static_cast<uint8_t>(configAddress_ >> 16), (configAddress_ >> 11) & 0x1F,
                      (configAddress_ >> 8) & 0x7);
}

uint32_t Machine::ConfigDataRead(uint16_t port, unsigned width) {
  uint16_t offset = 0;
  PciFunction* target = ConfigTarget(port, width, false, &offset);
  // All ones is what software probing an empty slot expects to read as the vendor ID.
  return target != nullptr ? target->Read(offset, width) : static_cast<uint32_t>(AllOnes(width));
}

void Machine::ConfigDataWrite(uint16_t port, unsigned width, uint32_t value) {
  uint16_t offset = 0;
  if (PciFunction* target = ConfigTarget(port, width, true, &offset)) {
    target->Write(offset, width, value);
  }
}

// --- memory decode ---

Machine::Window Machine::Decode(uint64_t physical, unsigned width, bool write, uint64_t* offset) {
  // The windows follow the graphics device's BARs and command register;
  // they are read again only after its configuration space changed.
  if (gfx_.ChangeCount() != decodedAt_) {
    // The frame-buffer base comes from the BAR rather than from frameBuffer_, so a moved BAR2
    // moves the window while the host memory behind it stays where it is.
    decoded_ = {RegisterBase(), frameBuffer_ != nullptr ? gfx_.BarAddress(kFrameBufferBar) : 0,
                gfx_.MemorySpaceEnabled()};
    decodedAt_ = gfx_.ChangeCount();
  }
  Window window = Window::None;
  const uint64_t registerBase = decoded_.registerBase;
  const uint64_t frameBufferBase = decoded_.frameBufferBase;
  // The unsigned subtraction checks both ends at once: an address below the base wraps to a huge
  // value and fails the comparison. The register window wins if the two overlap.
  if (registerBase != 0 && physical - registerBase < kRegisterApertureSize) {
    window = Window::Registers;
    *offset = physical - registerBase;
  } else if (frameBufferBase != 0 && physical - frameBufferBase < config_.apertureSize) {
    window = Window::FrameBuffer;
    *offset = physical - frameBufferBase;
  }
  const char* verb = write ? "write" : "read";
  // Checked before the memory-space bit, so an absent graphics device yields Unmapped and not
  // DecodeDisabled.
  if (window == Window::None || !config_.gfxPresent) {
    faults_.Report(Fault{FaultKind::Unmapped, physical, width, write,
                         std::string(verb) + " of unmapped physical address " + Hex(physical)});
    return Window::None;
  }
  if (!decoded_.memorySpaceEnabled) {
    faults_.Report(
        Fault{FaultKind::DecodeDisabled, physical, width, write,
              std::string(verb) + " of " + Hex(physical) + " while the graphics device's memory space is disabled"});
    return Window::None;
  }
  // A frame-buffer access must end inside the aperture: with 4 KiB, four bytes at offset 0xFFE
  // would end at 0x1002 and are refused. Register alignment is not checked here.
  bool fits = window == Window::Registers ? (width == 4 || width == 8) : *offset + width <= config_.apertureSize;
  if (!fits) {
    faults_.Report(
        Fault{FaultKind::BadWidth, physical, width, write,
              std::to_string(width) + "-byte " + verb + " at " + Hex(physical) + " not supported by the window"});
    return Window::None;
  }
  return window;
}

uint64_t Machine::MmioRead(uint64_t physical, unsigned width) {
  uint64_t offset = 0;
  switch (Decode(physical, width, false, &offset)) {
    case Window::Registers:
      return width == 8 ? registers_.Read64(static_cast<uint32_t>(offset))
                        : registers_.Read32(static_cast<uint32_t>(offset));
    case Window::FrameBuffer: {
      // Starts at zero so that a read narrower than eight bytes comes back zero-extended.
      uint64_t value = 0;
      std::memcpy(&value, frameBuffer_ + offset, width);
      return value;
    }
    case Window::None: break;
  }
  // Reached only when Decode found no usable window and the fault log did not throw.
  return AllOnes(width);
}

void Machine::MmioWrite(uint64_t physical, unsigned width, uint64_t value) {
  uint64_t offset = 0;
  switch (Decode(physical, width, true, &offset)) {
    case Window::Registers:
      if (width == 8) {
        registers_.Write64(static_cast<uint32_t>(offset), value);
      } else {
        registers_.Write32(static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
      }
      break;
    case Window::FrameBuffer: std::memcpy(frameBuffer_ + offset, &value, width); break;
    case Window::None: break;
  }
}

uint32_t Machine::MmioRead32(uint64_t physical) { return static_cast<uint32_t>(MmioRead(physical, 4)); }
void Machine::MmioWrite32(uint64_t physical, uint32_t value) { MmioWrite(physical, 4, value); }
uint64_t Machine::MmioRead64(uint64_t physical) { return MmioRead(physical, 8); }
void Machine::MmioWrite64(uint64_t physical, uint64_t value) { MmioWrite(physical, 8, value); }

void Machine::SetInterruptsEnabled(bool enabled) {
  // The trace keeps its own copy of the flag, so both must change together, through this method.
  interruptsEnabled_ = enabled;
  trace_.SetInterruptsEnabled(enabled);
}

// Takes ownership. Growing the vector moves only the pointers, so the reference EmplaceModel
// returns stays valid.
void Machine::AddModel(std::unique_ptr<DeviceModel> model) { models_.push_back(std::move(model)); }

}  // namespace sim
