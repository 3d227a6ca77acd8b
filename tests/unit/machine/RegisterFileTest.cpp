// Register semantics of the simulated register file: what a CPU write does to
// read-only, write-1-to-clear and reserved bits, hooks, 64-bit accesses,
// faults, and garbage seeding.
#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/machine/RegisterFile.h"

namespace sim {
namespace {

constexpr uint32_t kReg = 0x45400;

// One register with four kinds of bits in separate fields: 31-24 read-only, 23-16
// write-1-to-clear, 15-12 reserved and 11-0 plain.
RegisterDecl MixedRegister() {
  return RegisterDecl{.offset = kReg,
                      .name = "MIXED",
                      .reset = 0,
                      .readOnlyMask = 0xFF000000,
                      .w1cMask = 0x00FF0000,
                      .reservedMask = 0x0000F000};
}

struct WriteCase {
  const char* what;
  uint32_t stored;   // value before the write (control face)
  uint32_t written;  // CPU write
  uint32_t after;    // stored value after
  uint32_t read;     // what the CPU then reads
};

TEST(RegisterFile, WriteSemanticsPerBitKind) {
  // The last row, field by field: the read-only 0x34 stays, 0xA5 is cleared because ones are
  // written to all of its bits, the reserved 0xF is dropped and the plain 0x00F becomes 0xFFF,
  // giving 0x34000FFF. The row before it shows that a CPU write also clears reserved bits that
  // were already stored.
  const WriteCase cases[] = {
      {"plain bits take the written value", 0x00000000, 0x00000ABC, 0x00000ABC, 0x00000ABC},
      {"plain bits are cleared by 0", 0x00000FFF, 0x00000000, 0x00000000, 0x00000000},
      {"read-only bits keep their value", 0x12000000, 0xED000000, 0x12000000, 0x12000000},
      {"write-1-to-clear clears only where 1 is written", 0x00F00000, 0x00300000, 0x00C00000, 0x00C00000},
      {"write-1-to-clear is never set by a write", 0x00000000, 0x00FF0000, 0x00000000, 0x00000000},
      {"reserved bits ignore writes", 0x00000000, 0x0000F000, 0x00000000, 0x00000000},
      {"reserved bits read 0 even if stored", 0x0000F000, 0x0000F000, 0x00000000, 0x00000000},
      {"all kinds in one write", 0x34A5F00F, 0xFFFFFFFF, 0x34000FFF, 0x34000FFF},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    RegisterFile regs;
    regs.Declare(MixedRegister());
    // Poke stores past the write rules, which is how read-only and reserved bits get a starting
    // value, and it logs no fault.
    regs.Poke(kReg, c.stored);
    regs.Write32(kReg, c.written);
    EXPECT_EQ(regs.Peek(kReg), c.after);
    EXPECT_EQ(regs.Read32(kReg), c.read);
    // Setting a reserved bit is the one write the hardware does not expect.
    EXPECT_EQ(regs.Faults().Count(FaultKind::ReservedBits), (c.written & 0x0000F000u) != 0 ? 1u : 0u);
    // The total equals the reserved-bit count, so no other kind of fault was raised along the way.
    EXPECT_EQ(regs.Faults().All().size(), regs.Faults().Count(FaultKind::ReservedBits));
  }
}

TEST(RegisterFile, ReservedBitsOfAStoredValueReadAsZero) {
  RegisterFile regs;
  regs.Declare(MixedRegister());
  // Reserved bits are masked when the CPU reads, not when the value is stored, so Peek still shows
  // them.
  regs.Poke(kReg, 0x0000F00F);
  EXPECT_EQ(regs.Read32(kReg), 0x0000000Fu);
  EXPECT_EQ(regs.Peek(kReg), 0x0000F00Fu);
}

TEST(RegisterFile, ResetValuesAndReset) {
  RegisterFile regs;
  regs.Declare({.offset = 0x100, .name = "A", .reset = 0x80000001});
  // Sixteen entries of 8 bytes each; 0x800008, written below, is entry 1.
  regs.AddQwordArray(0x800000, 16, "GTT");
  EXPECT_EQ(regs.Read32(0x100), 0x80000001u);
  regs.Write32(0x100, 0);
  regs.Write64(0x800008, 0x1234);
  regs.Poke(0x200, 5);  // undeclared RAM
  // Reset covers three kinds of storage: the declared register returns to its reset value, the
  // array entry and the undeclared offset return to 0.
  regs.Reset();
  EXPECT_EQ(regs.Peek(0x100), 0x80000001u);
  EXPECT_EQ(regs.Peek64(0x800008), 0u);
  EXPECT_EQ(regs.Peek(0x200), 0u);
}

TEST(RegisterFile, HooksSeeTheMergedWriteAndComputeReads) {
  RegisterFile regs;
  RegisterWrite seen{};
  // A request/acknowledge pair: the hook mirrors the request bit into the
  // acknowledge bit of a second register and stores the merged value.
  regs.Declare({.offset = 0x10, .name = "ACK", .readOnlyMask = 0xFFFFFFFF});
  // Three registers, 0x100 apart, share one declaration: 0x1000, 0x1100 and 0x1200. The hook
  // learns from the index which of them was written.
  regs.AddRange(
      0x1000, 3, 0x100,
      RegisterDecl{.offset = 0, .name = "REQ", .readOnlyMask = 0x0000FF00, .onWrite = [&](const RegisterWrite& w) {
                     seen = w;
                     // The last argument is a mask, so a request changes its own acknowledge bit
                     // alone. For index 2 both value and mask are 1 << 2 = 4. The poke gets past
                     // ACK's read-only mask, which a CPU write would not.
                     regs.PokeBits(0x10, (w.merged & 1) << w.index, 1u << w.index);
                     return w.merged;
                   }});
  // Bits 15-8 are read-only and hold 0x12. The write of 0xFF01 therefore merges to 0x1201: 0x12 is
  // kept and the low byte becomes 0x01.
  regs.Poke(0x1200, 0x00001200);
  regs.Write32(0x1200, 0x0000FF01);
  EXPECT_EQ(seen.offset, 0x1200u);
  EXPECT_EQ(seen.index, 2u);
  EXPECT_EQ(seen.old, 0x00001200u);
  EXPECT_EQ(seen.written, 0x0000FF01u);
  EXPECT_EQ(seen.merged, 0x00001201u);
  EXPECT_EQ(regs.Peek(0x1200), 0x00001201u);
  EXPECT_EQ(regs.Read32(0x10), 0x4u);
  EXPECT_EQ(regs.NameOf(0x1200), "REQ[2]");

  // The value a write hook returns is stored (reserved bits still dropped).
  regs.Declare({.offset = 0x20,
                .name = "LATCH",
                .reservedMask = 0x80000000,
                .onRead = [](const RegisterRead& r) { return r.stored | 0x80000000u | 0x2u; },
                .onWrite = [](const RegisterWrite&) { return 0xFFFFFFFFu; }});
  // The CPU writes 0 but the hook answers with all ones, so what is stored can come only from the
  // hook, less reserved bit 31.
  regs.Write32(0x20, 0);
  EXPECT_EQ(regs.Peek(0x20), 0x7FFFFFFFu);
  regs.Poke(0x20, 0x1);
  EXPECT_EQ(regs.Read32(0x20), 0x3u);  // read hook result, reserved bit 31 forced to 0
}

TEST(RegisterFile, SixtyFourBitAccessSplitsIntoTwoRegisters) {
  RegisterFile regs;
  regs.Declare({.offset = 0x108, .name = "LO", .readOnlyMask = 0x0000000F});
  regs.Declare({.offset = 0x10C, .name = "HI", .reservedMask = 0xFF000000});
  regs.Poke(0x108, 0x5);
  // The low half 0xFFFFFFF0 meets the read-only nibble, which keeps 5, and the high half loses its
  // reserved top byte. Each half follows the rules of its own register.
  regs.Write64(0x108, 0xFFFFFFFF'FFFFFFF0ull);
  EXPECT_EQ(regs.Peek(0x108), 0xFFFFFFF5u);
  EXPECT_EQ(regs.Peek(0x10C), 0x00FFFFFFu);
  EXPECT_EQ(regs.Read64(0x108), 0x00FFFFFF'FFFFFFF5ull);
  const auto& entries = regs.AccessTrace().Entries();
  // A 64-bit access is one trace entry, not one per half, and the Poke and Peek calls leave no
  // entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, AccessKind::Write64);
  EXPECT_EQ(entries[0].old, 0x5u);
  EXPECT_EQ(entries[0].width, 8);
  EXPECT_EQ(entries[1].kind, AccessKind::Read64);
}

TEST(RegisterFile, QwordArrayHoldsWholeEntries) {
  RegisterFile regs;
  // 524288 entries of 8 bytes are 4 MB, so the last declared dword is the high half of entry
  // 524287.
  regs.AddQwordArray(0x800000, 524288, "GTT");
  EXPECT_TRUE(regs.IsDeclared(0x800000 + 8 * 524287 + 4));
  EXPECT_FALSE(regs.IsDeclared(0x800000 + 8 * 524288));
  EXPECT_EQ(regs.Read64(0x800000 + 8 * 1000), 0u);
  regs.Write64(0x800000 + 8 * 1000, 0x7C001001ull | (0xABull << 32));
  EXPECT_EQ(regs.Peek64(0x800000 + 8 * 1000), 0xAB7C001001ull);
  EXPECT_EQ(regs.Peek(0x800000 + 8 * 1000), 0x7C001001u);  // low half
  EXPECT_EQ(regs.Peek(0x800000 + 8 * 1000 + 4), 0xABu);    // high half
  EXPECT_EQ(regs.Read32(0x800000 + 8 * 1000 + 4), 0xABu);
  EXPECT_EQ(regs.NameOf(0x800000 + 8 * 1000), "GTT[1000]");
  EXPECT_TRUE(regs.Faults().Empty());

  // Limited to a smaller size, the entries past it are undeclared offsets;
  // its declared size stays the bound.
  regs.LimitQwordArray(0x800000, 1000);
  EXPECT_TRUE(regs.IsDeclared(0x800000 + 8 * 999));
  EXPECT_FALSE(regs.IsDeclared(0x800000 + 8 * 1000));
  regs.Write64(0x800000 + 8 * 1000, 1);
  // The single 64-bit write counts twice, once for each undeclared 32-bit half.
  EXPECT_EQ(regs.Faults().Count(FaultKind::UndeclaredRegister), 2u);
  // Entry 2000 is hidden by the limit but still belongs to the array's declared span, so nothing
  // else may be declared there.
  EXPECT_THROW(regs.Declare(RegisterDecl{.offset = 0x800000 + 8 * 2000, .name = "INSIDE"}), std::logic_error);
  EXPECT_THROW(regs.LimitQwordArray(0x800000, 524289), std::logic_error);
  // Raising the limit again brings back the old contents: the write of 1 made while entry 1000 was
  // hidden did not reach it.
  regs.LimitQwordArray(0x800000, 524288);
  EXPECT_EQ(regs.Peek64(0x800000 + 8 * 1000), 0xAB7C001001ull);
}

TEST(RegisterFile, MisalignedAccessFaultsAndTouchesNothing) {
  RegisterFile regs;
  regs.Declare({.offset = 0x100, .name = "A", .reset = 0x11111111});
  regs.Declare({.offset = 0x104, .name = "B", .reset = 0x22222222});
  regs.Write32(0x102, 0);
  // 0x104 is aligned for 32 bits but not for 64, which need a multiple of 8. The fault is raised
  // before either half is touched and counts once.
  regs.Write64(0x104, 0);
  EXPECT_EQ(regs.Read32(0x101), 0xFFFFFFFFu);
  EXPECT_EQ(regs.Peek(0x100), 0x11111111u);
  EXPECT_EQ(regs.Peek(0x104), 0x22222222u);
  EXPECT_EQ(regs.Faults().Count(FaultKind::Misaligned), 3u);
  EXPECT_EQ(regs.AccessTrace().Size(), 0u);
}

TEST(RegisterFile, UndeclaredOffsetsAreRamUnlessStrict) {
  RegisterFile regs;
  EXPECT_EQ(regs.Read32(0x9000), 0u);
  regs.Write32(0x9000, 0xCAFE);
  EXPECT_EQ(regs.Read32(0x9000), 0xCAFEu);
  // Three accesses, three faults: undeclared offsets work as RAM but are reported each time. Fault
  // 1, the second, is the write.
  ASSERT_EQ(regs.Faults().Count(FaultKind::UndeclaredRegister), 3u);
  EXPECT_EQ(regs.Faults().All()[1].address, 0x9000u);
  EXPECT_TRUE(regs.Faults().All()[1].write);

  regs.Faults().SetStrict(true);
  // A try block instead of EXPECT_THROW, because the fault carried by the exception is examined.
  try {
    regs.Write32(0x9004, 1);
    FAIL() << "strict mode let an undeclared write pass";
  } catch (const StrictAccessError& e) {
    EXPECT_EQ(e.fault().kind, FaultKind::UndeclaredRegister);
    EXPECT_EQ(e.fault().address, 0x9004u);
  }
  // The exception came before the store. Peek itself raises nothing, even in strict mode.
  EXPECT_EQ(regs.Peek(0x9004), 0u);
  EXPECT_THROW(regs.Read64(0x9008), StrictAccessError);
}

TEST(RegisterFile, ConflictingDeclarationsAreRejected) {
  RegisterFile regs;
  regs.Declare({.offset = 0x100, .name = "A"});
  EXPECT_THROW(regs.Declare({.offset = 0x100, .name = "B"}), std::logic_error);
  EXPECT_THROW(regs.Declare({.offset = 0x102, .name = "C"}), std::logic_error);
  // Four entries cover 0x1000 to 0x101F, so 0x1018 is taken and 0x1020 is the first free offset.
  // Likewise two entries from 0x0F8 reach 0x107 and would include A at 0x100.
  regs.AddQwordArray(0x1000, 4, "Q");
  EXPECT_THROW(regs.Declare({.offset = 0x1018, .name = "D"}), std::logic_error);
  EXPECT_THROW(regs.AddQwordArray(0x0F8, 2, "R"), std::logic_error);   // covers A
  EXPECT_THROW(regs.AddQwordArray(0x1010, 4, "S"), std::logic_error);  // overlaps Q
  EXPECT_NO_THROW(regs.Declare({.offset = 0x1020, .name = "E"}));
}

TEST(RegisterFile, GarbageSeedingKeepsProtectedBitsAndIsDeterministic) {
  // Gives every register file the same starting state, so that differences later on come from the
  // seed or the range alone.
  auto make = [] {
    auto regs = std::make_unique<RegisterFile>();
    regs->Declare(MixedRegister());
    regs->AddRange(0x60000, 8, 0x1000, RegisterDecl{.name = "PIPE"});
    regs->Poke(kReg, 0x5A5AF000);
    return regs;
  };
  auto a = make();
  auto b = make();
  a->SeedGarbage(42);
  b->SeedGarbage(42);
  // Read-only, write-1-to-clear and reserved bits keep what was stored.
  EXPECT_EQ(a->Peek(kReg) & 0xFFFFF000, 0x5A5AF000u);
  int differentFromB = 0, changed = 0;
  for (uint32_t offset : a->DeclaredOffsets()) {
    EXPECT_EQ(a->Peek(offset), b->Peek(offset)) << std::hex << offset;
    // The protected bits of MIXED are not zero, so it counts here whatever bits it draws.
    changed += a->Peek(offset) != 0;
  }
  EXPECT_GE(changed, 8);  // every pipe register got random bits (a zero is 2^-32 likely)
  b->Reset();
  // The poke restores the protected bits that Reset cleared. Without it MIXED would differ for a
  // reason other than the seed.
  b->Poke(kReg, 0x5A5AF000);
  b->SeedGarbage(43);
  for (uint32_t offset : a->DeclaredOffsets()) {
    differentFromB += a->Peek(offset) != b->Peek(offset);
  }
  EXPECT_GE(differentFromB, 8);

  // The range form leaves everything outside the range alone.
  auto c = make();
  // The end is exclusive: 0x62000 and 0x63000 are seeded, 0x64000 is not. Their values equal those
  // of the full seeding in a, so a register's garbage does not depend on which others are seeded.
  c->SeedGarbage(42, 0x62000, 0x64000);
  EXPECT_EQ(c->Peek(kReg), 0x5A5AF000u);
  for (uint32_t offset = 0x60000; offset < 0x68000; offset += 0x1000) {
    bool inside = offset >= 0x62000 && offset < 0x64000;
    EXPECT_EQ(c->Peek(offset), inside ? a->Peek(offset) : 0u) << std::hex << offset;
  }
}

}  // namespace
TEST(RegisterFile, StrictModeRefusesAWriteToReservedBits) {
  RegisterFile regs;
  regs.Declare(MixedRegister());
  regs.Faults().SetStrict(true);
  // Strict mode rejects the reserved bits, not writes to a register that has some.
  regs.Write32(kReg, 0x00000FFF);  // no reserved bit: fine
  try {
    regs.Write32(kReg, 0x00001000);
    FAIL() << "a write to a reserved bit passed in strict mode";
  } catch (const StrictAccessError& error) {
    EXPECT_EQ(error.fault().kind, FaultKind::ReservedBits);
    // The message names just the offending bits of the written value.
    EXPECT_NE(std::string(error.what()).find("reserved bits 0x1000"), std::string::npos) << error.what();
  }
}

}  // namespace sim
