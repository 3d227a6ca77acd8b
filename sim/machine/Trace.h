// The access trace of the simulated machine: every register read and write
// (32 and 64 bit), every port IN/OUT and every Stall, in order, stamped with
// the virtual time of the firmware emulator's clock.
//
// Tests assert on state first and use the trace where the order of accesses
// is itself the requirement. The JSON-lines form is the tool's `--trace`
// output and a stable interface:
//   {"seq":N,"t_us":T,"op":"W","off":"0x45400","val":"0x2","old":"0x0"}
// "old" appears on writes only (the register's stored value before the write);
// stalls carry no "off" and their "val" is the delay in microseconds, in
// decimal: {"seq":N,"t_us":T,"op":"STALL","val":"1000"}. Offsets, ports and
// values are hexadecimal with upper-case digits ("0x1080C0").
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class AccessKind : uint8_t { Read, Write, Read64, Write64, In, Out, Stall };

// "R", "W", "R64", "W64", "IN", "OUT", "STALL".
const char* AccessKindName(AccessKind kind);

struct TraceEntry {
  uint64_t seq = 0;     // position in the machine's history, from 0, never reused
  uint64_t timeUs = 0;  // virtual time when the access happened
  AccessKind kind = AccessKind::Read;
  uint32_t offset = 0;            // register offset from BAR0, or the port; 0 for stalls
  uint8_t width = 4;              // bytes moved (1, 2, 4, 8); 0 for stalls
  uint64_t value = 0;             // value read or written; microseconds for stalls
  uint64_t old = 0;               // writes: stored value before the write
  bool interruptsEnabled = true;  // the CPU's interrupt flag at the access

  bool IsWrite() const { return kind == AccessKind::Write || kind == AccessKind::Write64; }
  bool IsRead() const { return kind == AccessKind::Read || kind == AccessKind::Read64; }
  bool IsMmio() const { return IsWrite() || IsRead(); }
};

class Trace {
 public:
  // Recording is on by default. When off, accesses are not stored and take no
  // sequence numbers; the latest one is still remembered (LatestAccess).
  void SetEnabled(bool enabled) { enabled_ = enabled; }

  // The clock that stamps entries (the firmware emulator's virtual time in
  // microseconds). Without one, entries carry time 0.
  void SetTimeSource(std::function<uint64_t()> source) { timeSource_ = std::move(source); }
  uint64_t Now() const { return timeSource_ ? timeSource_() : 0; }

  // Kept up to date by the machine so entries show whether interrupts were off.
  void SetInterruptsEnabled(bool enabled) { interruptsEnabled_ = enabled; }

  void Record(AccessKind kind, uint32_t offset, uint8_t width, uint64_t value, uint64_t old = 0);
  void RecordStall(uint64_t microseconds);

  // Kind and offset of the most recent access or stall, stored or not: what a
  // stall follows (a poll of a register, or a fixed delay).
  struct Access {
    AccessKind kind;
    uint32_t offset;
  };
  std::optional<Access> LatestAccess() const { return latest_; }

  const std::vector<TraceEntry>& Entries() const { return entries_; }
  size_t Size() const { return entries_.size(); }
  // Forgets the stored entries; sequence numbers keep counting.
  void Clear() { entries_.clear(); }

  // --- query helpers for tests (MMIO queries match R/W and R64/W64) ---
  std::vector<uint64_t> WrittenValues(uint32_t offset) const;
  size_t ReadCount(uint32_t offset) const;
  size_t WriteCount(uint32_t offset) const;
  std::vector<TraceEntry> PortAccesses(uint16_t port) const;  // IN and OUT
  size_t StallCount() const;
  uint64_t TotalStallUs() const;
  // The offsets of all MMIO writes (W and W64, any offset) in order, for
  // order checks.
  std::vector<uint32_t> WrittenOffsets() const;
  // Entries with seq >= from, for "after this point" checks.
  std::vector<TraceEntry> Since(uint64_t fromSeq) const;
  // The sequence number the next entry will get.
  uint64_t NextSeq() const { return nextSeq_; }

  // One JSON line (no newline) in the format above.
  static std::string ToJsonLine(const TraceEntry& entry);
  // All stored entries, one line each, each ending in "\n".
  void WriteJsonLines(std::ostream& out) const;

 private:
  std::vector<TraceEntry> entries_;
  std::optional<Access> latest_;
  std::function<uint64_t()> timeSource_;
  uint64_t nextSeq_ = 0;
  bool enabled_ = true;
  bool interruptsEnabled_ = true;
};

}  // namespace sim
