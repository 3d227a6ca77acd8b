/*
 * Stores the declared 32-bit registers, the 64-bit arrays and the RAM behind undeclared offsets,
 * and applies the register rules to CPU accesses. registers_ owns the registers, while the page
 * table only points at them for lookup by offset. A CPU access is checked for alignment, goes
 * through ReadUntraced or WriteUntraced (or straight to a qword array entry for 64 bits) and then
 * leaves one trace entry. Peek and Poke reach the same storage without those steps. The overlap
 * checks made while declaring keep registers and qword arrays disjoint, so the order in which
 * lookups try them does not change the result.
 */
#include "sim/machine/RegisterFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "sim/common/Hex.h"

namespace sim {

// Each one is allocated separately, so the raw pointers in Page::slots stay valid when registers_
// grows.
struct RegisterFile::Register {
  RegisterDecl decl;  // offset and name are the instance's own
  uint32_t index;
  uint32_t value;
};

// Covers 1024 dwords, or 4 KiB of offsets; a null slot means no register is declared there.
struct RegisterFile::Page {
  std::array<Register*, kSlotsPerPage> slots{};
};

// Entries come from calloc on the first write: for the global GTT's half a
// million entries the kernel then only backs the pages actually touched.
struct RegisterFile::QwordArray {
  uint32_t base;
  uint32_t count;    // declared entries; storage is sized for these
  uint32_t decoded;  // entries that answer (LimitQwordArray)
  std::string name;
  uint64_t* entries = nullptr;

  QwordArray(uint32_t b, uint32_t c, std::string n) : base(b), count(c), decoded(c), name(std::move(n)) {}
  ~QwordArray() { std::free(entries); }
  QwordArray(const QwordArray&) = delete;
  QwordArray& operator=(const QwordArray&) = delete;

  // 64-bit because an array may end exactly at 0x100000000, which a uint32_t would turn into 0.
  uint64_t End() const { return uint64_t{base} + 8ull * count; }
  // Contains covers the declared size and serves the overlap checks; Decodes covers the limited
  // size and serves lookups. With base 0x800, count 4 and a limit of 2, offset 0x810 is contained
  // but not decoded, so it acts as undeclared yet no register can be declared there.
  bool Contains(uint32_t offset) const { return offset >= base && offset < End(); }
  bool Decodes(uint32_t offset) const { return offset >= base && offset < uint64_t{base} + 8ull * decoded; }
  uint32_t EntryOf(uint32_t offset) const { return (offset - base) / 8; }
  uint64_t Get(uint32_t entry) const { return entries != nullptr ? entries[entry] : 0; }
  // The index is not checked here: it must come from an offset that Decodes accepted. Writing 0 to
  // an array without storage changes nothing, so it does not allocate.
  void Set(uint32_t entry, uint64_t value) {
    if (entries == nullptr) {
      if (value == 0) {
        return;
      }
      entries = static_cast<uint64_t*>(std::calloc(count, sizeof(uint64_t)));
      if (entries == nullptr) {
        throw std::bad_alloc();
      }
    }
    entries[entry] = value;
  }
  // Dropping the storage is enough, since Get reads a missing array as zeros. The decoded limit
  // stays as it was.
  void Zero() {
    std::free(entries);
    entries = nullptr;
  }
  // 32-bit view of the halves (low half at the entry's offset).
  uint32_t GetHalf(uint32_t offset) const {
    uint64_t v = Get(EntryOf(offset));
    return (offset - base) % 8 == 0 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v >> 32);
  }
  // Rewrites one half and keeps the other: with 0x1111111122222222 stored, writing 0xAB at base +
  // 4 leaves 0x000000AB22222222.
  void SetHalf(uint32_t offset, uint32_t half) {
    uint32_t entry = EntryOf(offset);
    uint64_t v = Get(entry);
    v = (offset - base) % 8 == 0 ? (v & 0xFFFFFFFF00000000ull) | half : (v & 0xFFFFFFFFull) | (uint64_t{half} << 32);
    Set(entry, v);
  }
};

namespace {

// A fixed mixing function without state: the same input gives the same output, and inputs that
// differ in one bit give unrelated-looking results.
uint64_t SplitMix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Bits a CPU write simply replaces.
uint32_t PlainBits(const RegisterDecl& decl) { return ~(decl.readOnlyMask | decl.w1cMask | decl.reservedMask); }

}  // namespace

// After construction faults_ and trace_ are never null, so the other methods use them unchecked.
// Objects passed in are borrowed and must outlive this one.
RegisterFile::RegisterFile(FaultLog* faults, Trace* trace) : faults_(faults), trace_(trace) {
  if (faults_ == nullptr) {
    ownFaults_ = std::make_unique<FaultLog>();
    faults_ = ownFaults_.get();
  }
  if (trace_ == nullptr) {
    ownTrace_ = std::make_unique<Trace>();
    trace_ = ownTrace_.get();
  }
}

// Defined here because the unique_ptr members can only destroy Register, Page and QwordArray where
// those types are complete.
RegisterFile::~RegisterFile() = default;

// --- declaring ---

void RegisterFile::Declare(const RegisterDecl& decl) { DeclareOne(decl, 0); }

void RegisterFile::Declare(std::span<const RegisterDecl> decls) {
  for (const RegisterDecl& decl : decls) {
    DeclareOne(decl, 0);
  }
}

void RegisterFile::AddRange(uint32_t base, uint32_t count, uint32_t stride, const RegisterDecl& decl) {
  AddRange(base, count, stride, std::span<const RegisterDecl>(&decl, 1));
}

// With base 0x6001C, stride 0x1000 and a decl offset of 0, instance 2 lands at 0x6001C + 0x2000 =
// 0x6201C and its name ends in "[2]". If an instance throws, the ones before it stay declared.
void RegisterFile::AddRange(uint32_t base, uint32_t count, uint32_t stride, std::span<const RegisterDecl> decls) {
  for (uint32_t i = 0; i < count; ++i) {
    for (const RegisterDecl& decl : decls) {
      uint64_t offset = uint64_t{base} + uint64_t{i} * stride + decl.offset;
      // The sum is made in 64 bits so that a bank running past the end is caught instead of
      // wrapping to low offsets; 0xFFFFFFFC is the last aligned dword.
      if (offset > 0xFFFFFFFCull) {
        throw std::logic_error("register bank " + decl.name + " passes the 32-bit offset space");
      }
      RegisterDecl instance = decl;
      instance.offset = static_cast<uint32_t>(offset);
      instance.name += "[" + std::to_string(i) + "]";
      DeclareOne(instance, i);
    }
  }
}

// All checks come before the first change, so a refused declaration leaves the tables as they
// were. Alignment must be tested first, because Find returns null for a misaligned offset and
// would miss a clash.
void RegisterFile::DeclareOne(const RegisterDecl& decl, uint32_t index) {
  if (decl.offset % 4 != 0) {
    throw std::logic_error("register " + decl.name + " at misaligned offset " + Hex(decl.offset));
  }
  if (Register* existing = Find(decl.offset)) {
    throw std::logic_error("register " + decl.name + " at " + Hex(decl.offset) + " is already declared as " +
                           existing->decl.name);
  }
  if (std::any_of(qwordArrays_.begin(), qwordArrays_.end(),
                  [&decl](const auto& array) { return array->Contains(decl.offset); })) {
    throw std::logic_error("register " + decl.name + " at " + Hex(decl.offset) + " lies inside a qword array");
  }
  // Offset 0x45400 gives page 0x45 and slot (0x45400 >> 2) % 1024 = 256. pages_ grows up to the
  // highest page declared, but pages without registers stay null pointers.
  uint32_t page = decl.offset >> kPageShift;
  if (page >= pages_.size()) {
    pages_.resize(page + 1);
  }
  if (!pages_[page]) {
    pages_[page] = std::make_unique<Page>();
  }
  // The value starts at the reset value, so a Reset call is not needed before first use.
  auto reg = std::make_unique<Register>(Register{decl, index, decl.reset});
  // A bit can only have one behaviour; read-only wins over write-1-to-clear.
  reg->decl.w1cMask &= ~reg->decl.readOnlyMask;
  pages_[page]->slots[(decl.offset >> 2) % kSlotsPerPage] = reg.get();
  registers_.push_back(std::move(reg));
}

void RegisterFile::AddQwordArray(uint32_t base, uint32_t count, std::string name) {
  // Built before the checks so that they can use End and Contains; it is discarded if one of them
  // throws.
  auto array = std::make_unique<QwordArray>(base, count, std::move(name));
  if (base % 8 != 0 || count == 0 || array->End() > 0x100000000ull) {
    throw std::logic_error("qword array " + array->name + " at " + Hex(base) + " is misaligned or too large");
  }
  for (const auto& other : qwordArrays_) {
    // Both ranges are half-open, so an array may start exactly where another ends.
    if (base < other->End() && other->base < array->End()) {
      throw std::logic_error("qword array " + array->name + " overlaps " + other->name);
    }
  }
  for (const auto& reg : registers_) {
    if (array->Contains(reg->decl.offset)) {
      throw std::logic_error("qword array " + array->name + " overlaps register " + reg->decl.name);
    }
  }
  qwordArrays_.push_back(std::move(array));
}

// Returns null for a misaligned offset, for a page that was never created and for an empty slot.
RegisterFile::Register* RegisterFile::Find(uint32_t offset) const {
  uint32_t page = offset >> kPageShift;
  if (offset % 4 != 0 || page >= pages_.size() || !pages_[page]) {
    return nullptr;
  }
  return pages_[page]->slots[(offset >> 2) % kSlotsPerPage];
}

RegisterFile::QwordArray* RegisterFile::FindQword(uint32_t offset) const {
  for (const auto& array : qwordArrays_) {
    if (array->Decodes(offset)) {
      return array.get();
    }
  }
  return nullptr;
}

// Entries past the limit keep their stored values and show them again if the limit is raised. A
// count of 0 makes the whole array undeclared.
void RegisterFile::LimitQwordArray(uint32_t base, uint32_t count) {
  for (const auto& array : qwordArrays_) {
    if (array->base == base) {
      if (count > array->count) {
        throw std::logic_error("qword array " + array->name + " has only " + std::to_string(array->count) + " entries");
      }
      array->decoded = count;
      return;
    }
  }
  throw std::logic_error("no qword array at " + Hex(base));
}

bool RegisterFile::IsDeclared(uint32_t offset) const { return Find(offset) != nullptr || FindQword(offset) != nullptr; }

std::string RegisterFile::NameOf(uint32_t offset) const {
  if (const Register* reg = Find(offset)) {
    return reg->decl.name;
  }
  if (const QwordArray* array = FindQword(offset)) {
    return array->name + "[" + std::to_string(array->EntryOf(offset)) + "]";
  }
  return "";
}

std::vector<uint32_t> RegisterFile::DeclaredOffsets() const {
  std::vector<uint32_t> offsets;
  offsets.reserve(registers_.size());
  for (const auto& reg : registers_) {
    offsets.push_back(reg->decl.offset);
  }
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

// --- CPU face ---

bool RegisterFile::ReportMisaligned(uint32_t offset, uint32_t width, bool write) {
  // The caller CheckAligned returns this method's false as its own result, which makes the access
  // stop there.
  faults_->Report(Fault{FaultKind::Misaligned, offset, width, write,
                        std::string(write ? "write" : "read") + " of " + std::to_string(width * 8) +
                            " bits at misaligned register offset " + Hex(offset)});
  return false;
}

void RegisterFile::ReportUndeclared(uint32_t offset, uint32_t width, bool write) {
  faults_->Report(Fault{FaultKind::UndeclaredRegister, offset, width, write,
                        std::string(write ? "write" : "read") + " of undeclared register offset " + Hex(offset)});
}

uint32_t RegisterFile::ReadUntraced(uint32_t offset) {
  if (Register* reg = Find(offset)) {
    uint32_t value = reg->value;
    // The hook's result goes to the reader only; the stored value changes only if the hook itself
    // pokes the register.
    if (reg->decl.onRead) {
      value = reg->decl.onRead(RegisterRead{offset, reg->index, reg->value});
    }
    return value & ~reg->decl.reservedMask;
  }
  if (QwordArray* array = FindQword(offset)) {
    return array->GetHalf(offset);
  }
  // If Report throws, the RAM lookup below is not reached. That lookup uses find, so reading does
  // not create a cell.
  ReportUndeclared(offset, 4, false);
  auto it = ram_.find(offset);
  return it != ram_.end() ? it->second : 0;
}

uint32_t RegisterFile::WriteUntraced(uint32_t offset, uint32_t value) {
  if (Register* reg = Find(offset)) {
    const RegisterDecl& decl = reg->decl;
    // Reported before anything is stored, so a throwing Report leaves the register unchanged.
    if ((value & decl.reservedMask) != 0) {
      faults_->Report(Fault{FaultKind::ReservedBits, offset, 4, true,
                            "write of " + Hex(value) + " to " + decl.name + " (" + Hex(offset) +
                                ") sets reserved bits " + Hex(value & decl.reservedMask)});
    }
    uint32_t old = reg->value;
    // With old 0xF3, read-only mask 0xF0, W1C mask 0x03 and value 0x05, the three terms are 0xF0,
    // 0x04 and 0x02, giving 0xF6: bit 0 was cleared by its 1, and bit 1 survived.
    uint32_t merged = (old & decl.readOnlyMask) | (value & PlainBits(decl)) | (old & decl.w1cMask & ~value);
    // Matters where the reserved mask overlaps the read-only or W1C mask, since those terms carry
    // bits over from old.
    merged &= ~decl.reservedMask;
    uint32_t stored = merged;
    if (decl.onWrite) {
      stored = decl.onWrite(RegisterWrite{offset, reg->index, old, value, merged});
    }
    // Stored after the hook returns, so a Poke of this same register from inside its hook is
    // overwritten; the hook must return the value it wants kept.
    reg->value = stored & ~decl.reservedMask;
    return old;
  }
  if (QwordArray* array = FindQword(offset)) {
    uint32_t old = array->GetHalf(offset);
    array->SetHalf(offset, value);
    return old;
  }
  ReportUndeclared(offset, 4, true);
  // A cell seen for the first time is created as 0, which is then reported as the old value.
  uint32_t& cell = ram_[offset];
  uint32_t old = cell;
  cell = value;
  return old;
}

uint32_t RegisterFile::Read32(uint32_t offset) {
  if (!CheckAligned(offset, 4, false)) {
    return 0xFFFFFFFFu;
  }
  uint32_t value = ReadUntraced(offset);
  // Recorded after any read hook has run, so entries the hook adds to this trace come first.
  trace_->Record(AccessKind::Read, offset, 4, value);
  return value;
}

void RegisterFile::Write32(uint32_t offset, uint32_t value) {
  if (!CheckAligned(offset, 4, true)) {
    return;
  }
  uint32_t old = WriteUntraced(offset, value);
  trace_->Record(AccessKind::Write, offset, 4, value, old);
}

uint64_t RegisterFile::Read64(uint32_t offset) {
  if (!CheckAligned(offset, 8, false)) {
    return ~0ull;
  }
  uint64_t value;
  // Array bases are multiples of 8, so an aligned offset is always the start of an entry.
  if (QwordArray* array = FindQword(offset)) {
    value = array->Get(array->EntryOf(offset));
  } else {
    value = ReadUntraced(offset) | uint64_t{ReadUntraced(offset + 4)} << 32;
  }
  trace_->Record(AccessKind::Read64, offset, 8, value);
  return value;
}

void RegisterFile::Write64(uint32_t offset, uint64_t value) {
  if (!CheckAligned(offset, 8, true)) {
    return;
  }
  uint64_t old;
  if (QwordArray* array = FindQword(offset)) {
    uint32_t entry = array->EntryOf(offset);
    old = array->Get(entry);
    array->Set(entry, value);
  } else {
    // The low half is stored, and its hook run, before the high half is written, so a hook on the
    // high register already sees the new low value.
    old = WriteUntraced(offset, static_cast<uint32_t>(value));
    old |= uint64_t{WriteUntraced(offset + 4, static_cast<uint32_t>(value >> 32))} << 32;
  }
  trace_->Record(AccessKind::Write64, offset, 8, value, old);
}

// --- control face ---

uint32_t RegisterFile::Peek(uint32_t offset) const {
  if (const Register* reg = Find(offset)) {
    return reg->value;
  }
  if (const QwordArray* array = FindQword(offset)) {
    // Rounds down to the dword, because GetHalf would take any offset that is not a multiple of 8
    // as the high half.
    return array->GetHalf(offset & ~3u);
  }
  auto it = ram_.find(offset);
  return it != ram_.end() ? it->second : 0;
}

void RegisterFile::Poke(uint32_t offset, uint32_t value) {
  if (Register* reg = Find(offset)) {
    reg->value = value;
  } else if (QwordArray* array = FindQword(offset)) {
    array->SetHalf(offset & ~3u, value);
  } else {
    ram_[offset] = value;
  }
}

uint64_t RegisterFile::Peek64(uint32_t offset) const {
  if (const QwordArray* array = FindQword(offset)) {
    return array->Get(array->EntryOf(offset));
  }
  return Peek(offset) | uint64_t{Peek(offset + 4)} << 32;
}

void RegisterFile::PokeBits(uint32_t offset, uint32_t set, uint32_t clear) {
  // Clearing comes first, so a bit in both masks ends up set: 0x0C with set 0x01 and clear 0x05
  // becomes 0x09.
  Poke(offset, (Peek(offset) & ~clear) | set);
}

// Write hooks do not run here, and limits set by LimitQwordArray remain.
void RegisterFile::Reset() {
  for (const auto& reg : registers_) {
    reg->value = reg->decl.reset;
  }
  ram_.clear();
  for (const auto& array : qwordArrays_) {
    array->Zero();
  }
}

// The upper bound is exclusive, but the last aligned offset, 0xFFFFFFFC, is still below it.
void RegisterFile::SeedGarbage(uint64_t seed) { SeedGarbage(seed, 0, 0xFFFFFFFFu); }

void RegisterFile::SeedGarbage(uint64_t seed, uint32_t from, uint32_t to) {
  // The value of each register depends only on the seed and its offset, so a
  // seed gives the same garbage whatever order the models declared in.
  for (const auto& reg : registers_) {
    uint32_t offset = reg->decl.offset;
    if (offset < from || offset >= to) {
      continue;
    }
    // The offset is mixed before the XOR; otherwise seed 0 at offset 4 and seed 4 at offset 0
    // would get the same garbage.
    uint32_t garbage = static_cast<uint32_t>(SplitMix64(seed ^ SplitMix64(offset)));
    uint32_t bits = PlainBits(reg->decl);
    reg->value = (reg->value & ~bits) | (garbage & bits);
  }
}

}  // namespace sim
