// The hardware seam of the firmware image: the display engine's registers are
// reached with plain volatile loads and stores (the aperture is mapped 1:1 in
// boot services), I/O ports with in/out, and log lines leave through a debug
// console port, one byte per write.
#include "base/Platform.h"

namespace {

// Debug console port, a build setting (0x402 unless configured otherwise).
// Virtual-machine firmware decodes 0x402 as a debug console (QEMU's
// isa-debugcon): every byte written there lands in the host's debug log. A
// board build sets the port its debug hardware decodes, or 0 for no output:
// on real chipsets 0x402 may fall inside another device's I/O range.
#ifndef TAVIX_EFI_DEBUG_PORT
#define TAVIX_EFI_DEBUG_PORT 0x402
#endif
static_assert(TAVIX_EFI_DEBUG_PORT >= 0 && TAVIX_EFI_DEBUG_PORT <= 0xFFFF, "the debug port is a 16-bit I/O port");
constexpr UINT16 kDebugConsolePort = TAVIX_EFI_DEBUG_PORT;

// RFLAGS.IF: maskable interrupts are enabled.
constexpr UINT64 kFlagsInterruptEnable = 1ULL << 9;

}  // namespace

// Each access is exactly one load or store of the register's width: the
// engine latches 32-bit registers as a whole and some 64-bit ones (GTT
// entries) must not be split into two halves.
UINT32 PlatformMmioRead32(UINT64 Address) { return *reinterpret_cast<volatile UINT32*>(static_cast<UINTN>(Address)); }

VOID PlatformMmioWrite32(UINT64 Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32*>(static_cast<UINTN>(Address)) = Value;
}

UINT64 PlatformMmioRead64(UINT64 Address) { return *reinterpret_cast<volatile UINT64*>(static_cast<UINTN>(Address)); }

VOID PlatformMmioWrite64(UINT64 Address, UINT64 Value) {
  *reinterpret_cast<volatile UINT64*>(static_cast<UINTN>(Address)) = Value;
}

UINT8 PlatformIoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT16 PlatformIoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT32 PlatformIoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

VOID PlatformIoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

VOID PlatformIoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

VOID PlatformIoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

BOOLEAN PlatformSaveAndDisableInterrupts(VOID) {
  UINT64 Flags;
  __asm__ __volatile__(
      "pushfq\n\t"
      "popq %0\n\t"
      "cli"
      : "=r"(Flags)
      :
      : "memory");
  return (Flags & kFlagsInterruptEnable) != 0 ? TRUE : FALSE;
}

VOID PlatformRestoreInterrupts(BOOLEAN InterruptState) {
  if (InterruptState) {
    __asm__ __volatile__("sti" : : : "memory");
  }
}

// A timer notification may log while a line is half written; keeping
// interrupts off for the few hundred port writes of one line keeps every
// line in the log whole.
VOID PlatformDebugWrite(const CHAR8* Text, UINTN Length) {
  if (kDebugConsolePort == 0 || Text == NULL) {
    return;
  }
  BOOLEAN InterruptState = PlatformSaveAndDisableInterrupts();
  for (UINTN Index = 0; Index < Length; Index++) {
    PlatformIoWrite8(kDebugConsolePort, static_cast<UINT8>(Text[Index]));
  }
  PlatformRestoreInterrupts(InterruptState);
}
