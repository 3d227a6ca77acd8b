/*
 * Connects the driver's register, port, interrupt-flag and log calls to a simulated machine
 * instead of real hardware. Two globals hold the state: the attached machine and the log sink.
 * Register, port and interrupt calls go through one lookup that aborts when no machine is
 * attached, so attach one before running driver code. Logging does not use the machine and works
 * without one.
 */
#include "host/HostHardware.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "base/Platform.h"
#include "sim/machine/Machine.h"

namespace tavix::host {
namespace {

// Not owned: nothing here deletes it, so whoever attaches a machine must keep it alive until it is
// detached or replaced.
sim::Machine* gMachine = nullptr;
std::function<void(std::string_view)> gDebugSink;

// The driver touched hardware while no machine is attached: a test set-up
// error that must not pass as a read of zero.
[[noreturn]] void NoMachine(const char* operation, uint64_t where) {
  std::fprintf(stderr, "tavix host: %s(0x%" PRIX64 ") with no simulated machine attached (call AttachMachine)\n",
               operation, where);
  std::abort();
}

// Callers pass their own __func__, so the abort message names the access, such as
// PlatformMmioRead32(0x45400).
sim::Machine& MachineFor(const char* operation, uint64_t where) {
  if (gMachine == nullptr) {
    NoMachine(operation, where);
  }
  return *gMachine;
}

}  // namespace

void AttachMachine(sim::Machine* machine) { gMachine = machine; }

sim::Machine* AttachedMachine() { return gMachine; }

void SetDebugSink(std::function<void(std::string_view)> sink) { gDebugSink = std::move(sink); }

// After the swap the parameter holds the previous sink. It is empty if the default was in force,
// and passing it back restores that default.
std::function<void(std::string_view)> ExchangeDebugSink(std::function<void(std::string_view)> sink) {
  std::swap(gDebugSink, sink);
  return sink;
}

}  // namespace tavix::host

using tavix::host::MachineFor;

UINT32 PlatformMmioRead32(UINT64 Address) { return MachineFor(__func__, Address).MmioRead32(Address); }

VOID PlatformMmioWrite32(UINT64 Address, UINT32 Value) { MachineFor(__func__, Address).MmioWrite32(Address, Value); }

UINT64 PlatformMmioRead64(UINT64 Address) { return MachineFor(__func__, Address).MmioRead64(Address); }

VOID PlatformMmioWrite64(UINT64 Address, UINT64 Value) { MachineFor(__func__, Address).MmioWrite64(Address, Value); }

// The second argument of In is the access width in bytes; the cast narrows the result to match.
UINT8 PlatformIoRead8(UINT16 Port) { return static_cast<UINT8>(MachineFor(__func__, Port).Ports().In(Port, 1)); }

UINT16 PlatformIoRead16(UINT16 Port) { return static_cast<UINT16>(MachineFor(__func__, Port).Ports().In(Port, 2)); }

UINT32 PlatformIoRead32(UINT16 Port) { return MachineFor(__func__, Port).Ports().In(Port, 4); }

VOID PlatformIoWrite8(UINT16 Port, UINT8 Value) { MachineFor(__func__, Port).Ports().Out(Port, 1, Value); }

VOID PlatformIoWrite16(UINT16 Port, UINT16 Value) { MachineFor(__func__, Port).Ports().Out(Port, 2, Value); }

VOID PlatformIoWrite32(UINT16 Port, UINT32 Value) { MachineFor(__func__, Port).Ports().Out(Port, 4, Value); }

BOOLEAN PlatformSaveAndDisableInterrupts(VOID) {
  sim::Machine& machine = MachineFor(__func__, 0);
  // Read before clearing, so that a nested save returns FALSE and its restore leaves interrupts
  // off until the outer one ends.
  bool wasEnabled = machine.InterruptsEnabled();
  machine.SetInterruptsEnabled(false);
  return wasEnabled ? TRUE : FALSE;
}

VOID PlatformRestoreInterrupts(BOOLEAN InterruptState) {
  sim::Machine& machine = MachineFor(__func__, InterruptState);
  if (InterruptState) {
    machine.SetInterruptsEnabled(true);
  }
}

VOID PlatformDebugWrite(const CHAR8* Text, UINTN Length) {
  // The view points into the caller's buffer, so a sink that keeps the line must copy it.
  std::string_view line(reinterpret_cast<const char*>(Text), Length);
  if (tavix::host::gDebugSink) {
    tavix::host::gDebugSink(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}
