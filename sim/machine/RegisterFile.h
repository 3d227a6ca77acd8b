// The display engine's register space behind BAR0: 32-bit registers at
// offsets from the aperture base, described by declarative tables that the
// device models (power wells, PLLs, AUX, GMBUS, ...) register.
//
// A model declares each register once with a RegisterDecl: its reset value,
// which bits are read-only, write-1-to-clear or reserved, and optional hooks
// that carry the behaviour. Register semantics, applied on every CPU write:
//   - read-only bits keep their stored value;
//   - write-1-to-clear bits are cleared where a 1 is written and never set by a write;
//   - reserved bits read as 0 and ignore writes;
//   - all other bits take the written value.
// Then the write hook (if any) sees the old value, the written value and the
// result of those rules and returns the value to store; it may also change
// other registers through Peek/Poke or start any other side effect.
// A read hook computes what the CPU reads from the stored value (reserved
// bits are still forced to 0 afterwards).
//
// Two faces:
//   - CPU face: Read32/Write32/Read64/Write64. What the driver does, through
//     the machine's BAR0 decode: semantics, hooks, trace, faults.
//   - Control face: Peek/Poke and the Seed/Reset helpers. What tests and
//     models use to set up or inspect state: no hooks, no masks, no trace.
//
// Offsets that no model declares are faults (FaultKind::UndeclaredRegister).
// In strict mode the fault raises StrictAccessError; otherwise such an offset
// behaves as plain RAM that starts at 0. A 32-bit access at an offset that is
// not a multiple of 4 (8 for 64-bit) is always a fault and touches nothing.
//
// 64-bit accesses: to a qword array (AddQwordArray, used for the global GTT)
// they move one 64-bit entry; elsewhere they combine the 32-bit registers at
// offset (low half) and offset + 4 (high half), each with its own semantics,
// and are traced as one R64/W64 entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/machine/Fault.h"
#include "sim/machine/Trace.h"

namespace sim {

// What a read hook gets.
struct RegisterRead {
  uint32_t offset;  // register offset from BAR0
  uint32_t index;   // instance number within its AddRange bank (0 for single registers)
  uint32_t stored;  // the stored value
};

// What a write hook gets.
struct RegisterWrite {
  uint32_t offset;
  uint32_t index;
  uint32_t old;      // stored value before the write
  uint32_t written;  // the value the CPU wrote
  uint32_t merged;   // old/written combined by the read-only, W1C and reserved rules
};

// Returns the value the CPU reads.
using ReadHook = std::function<uint32_t(const RegisterRead&)>;
// Returns the value to store (reserved bits are cleared from it afterwards).
using WriteHook = std::function<uint32_t(const RegisterWrite&)>;

struct RegisterDecl {
  uint32_t offset = 0;  // absolute offset; for AddRange added to each instance's base
  std::string name;     // hardware name, e.g. "PWR_WELL_CTL2"
  uint32_t reset = 0;
  uint32_t readOnlyMask = 0;
  uint32_t w1cMask = 0;
  uint32_t reservedMask = 0;
  ReadHook onRead{};    // optional (the braces let models leave it out of designated initializers)
  WriteHook onWrite{};  // optional
};

class RegisterFile {
 public:
  // Faults and trace entries go to the given objects (the machine's). A
  // stand-alone register file (unit tests of a model) makes its own.
  RegisterFile(FaultLog* faults = nullptr, Trace* trace = nullptr);
  ~RegisterFile();
  RegisterFile(const RegisterFile&) = delete;
  RegisterFile& operator=(const RegisterFile&) = delete;

  // --- declaring registers (device models) ---
  // Declaring an offset twice, a misaligned offset or one overlapping a qword
  // array throws std::logic_error: two models claiming one register is a bug.
  void Declare(const RegisterDecl& decl);
  void Declare(std::span<const RegisterDecl> decls);
  // A bank of count instances at base + i * stride (i = 0..count-1); each decl's
  // offset is added to the instance base, and its name gets the suffix "[i]".
  // Hooks see the instance number in RegisterRead/RegisterWrite::index.
  // Example, a per-pipe register with pipe stride 0x1000:
  //   regs.AddRange(0x6001C, 4, 0x1000, {.name = "PIPESRC", .reset = 0});
  void AddRange(uint32_t base, uint32_t count, uint32_t stride, const RegisterDecl& decl);
  void AddRange(uint32_t base, uint32_t count, uint32_t stride, std::span<const RegisterDecl> decls);
  // count 64-bit entries at base + 8 * i, plain storage starting at 0 (the
  // global GTT). Storage is allocated on the first write.
  void AddQwordArray(uint32_t base, uint32_t count, std::string name);
  // Decodes only the first `count` entries (at most the declared count) of the
  // qword array at base, as hardware sized by a setting does: the entries
  // past them are undeclared offsets. Throws std::logic_error if there is no
  // array at base or count is too large.
  void LimitQwordArray(uint32_t base, uint32_t count);

  bool IsDeclared(uint32_t offset) const;  // 32-bit register or inside a qword array
  // Name of the declared register ("" if none); qword entries read "NAME[i]".
  std::string NameOf(uint32_t offset) const;
  // Every declared 32-bit register offset, ascending.
  std::vector<uint32_t> DeclaredOffsets() const;

  // --- CPU face ---
  uint32_t Read32(uint32_t offset);
  void Write32(uint32_t offset, uint32_t value);
  uint64_t Read64(uint32_t offset);
  void Write64(uint32_t offset, uint64_t value);

  // --- control face: no hooks, no masks, no trace, no faults ---
  // Peek of an undeclared offset returns its RAM value (0 if never written);
  // Poke of one stores RAM. Qword array entries are reached as two halves,
  // or whole through Peek64.
  uint32_t Peek(uint32_t offset) const;
  void Poke(uint32_t offset, uint32_t value);
  uint64_t Peek64(uint32_t offset) const;
  // Sets bits (OR) / clears bits (AND NOT) of the stored value: for models.
  void PokeBits(uint32_t offset, uint32_t set, uint32_t clear);

  // Every declared register back to its reset value; RAM forgotten; qword arrays zeroed.
  void Reset();
  // Fills each declared register's writable, non-reserved, non-W1C bits with
  // pseudo-random values, deterministic per seed (read-only, W1C and reserved
  // bits keep their stored values). A sequence that keeps bits it should not
  // touch then shows up in the state it leaves. The range form seeds only
  // offsets in [from, to).
  void SeedGarbage(uint64_t seed);
  void SeedGarbage(uint64_t seed, uint32_t from, uint32_t to);

  FaultLog& Faults() { return *faults_; }
  Trace& AccessTrace() { return *trace_; }

 private:
  struct Register;
  struct QwordArray;
  // Declared registers are found through a two-level table: one page per
  // 4 KiB of offsets, each with a slot per dword. A lookup is two indexings,
  // which matters because the driver and the models make millions of accesses.
  static constexpr unsigned kPageShift = 12;
  static constexpr unsigned kSlotsPerPage = 1u << (kPageShift - 2);
  struct Page;

  Register* Find(uint32_t offset) const;
  QwordArray* FindQword(uint32_t offset) const;
  void DeclareOne(const RegisterDecl& decl, uint32_t index);
  // CPU semantics of one 32-bit register without tracing; the write returns
  // the stored value before the write.
  uint32_t ReadUntraced(uint32_t offset);
  uint32_t WriteUntraced(uint32_t offset, uint32_t value);
  // Inline: every CPU access passes here.
  bool CheckAligned(uint32_t offset, uint32_t width, bool write) {
    return offset % width == 0 || ReportMisaligned(offset, width, write);
  }
  bool ReportMisaligned(uint32_t offset, uint32_t width, bool write);
  void ReportUndeclared(uint32_t offset, uint32_t width, bool write);

  std::vector<std::unique_ptr<Page>> pages_;          // by offset >> kPageShift
  std::vector<std::unique_ptr<Register>> registers_;  // in declaration order
  std::vector<std::unique_ptr<QwordArray>> qwordArrays_;
  std::unordered_map<uint32_t, uint32_t> ram_;  // undeclared offsets, non-strict
  std::unique_ptr<FaultLog> ownFaults_;
  std::unique_ptr<Trace> ownTrace_;
  FaultLog* faults_;
  Trace* trace_;
};

}  // namespace sim
