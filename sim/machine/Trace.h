// The access trace of the simulated machine: every register read and write
// (32 and 64 bit), every port IN/OUT and every Stall, in order, stamped with
// the virtual time of the firmware emulator's clock.
//
// Tests assert on state first and use the stored entries where the order of
// accesses is itself the requirement. The JSON-lines form is the tool's
// `--trace` output and a stable interface, one access per line:
//   {"seq":N,"t_us":T,"op":"W","off":"0x45400","val":"0x2","old":"0x0"}
// "old" appears on writes only (the register's stored value before the write);
// stalls carry no "off" and their "val" is the delay in microseconds, in
// decimal: {"seq":N,"t_us":T,"op":"STALL","val":"1000"}. Offsets, ports and
// values are hexadecimal with upper-case digits ("0x1080C0").
//
// A poll that reads the same value again and again, with the same stall after
// each read, is one line for the whole run (two or more read-and-stall pairs):
//   {"seq":N,"t_us":T,"op":"R","off":"0x45400","val":"0x2","count":K,
//    "stall":"1","seq_end":M,"t_end_us":E}
// The read (op R or R64, off, val as above) and a stall of "stall"
// microseconds after it happened "count" times; the run holds the entries
// N to M (M = N + 2K - 1) and ends at virtual time E, when its last stall
// ends. A time-out of 60 million polls is one such line.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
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

// Writes entries as JSON lines, folding runs of identical polls (see above).
// A run is held back until an entry that does not continue it, or Finish.
class TraceJsonWriter {
 public:
  explicit TraceJsonWriter(std::ostream& out) : out_(out) {}
  void Add(const TraceEntry& entry);
  // Writes what is held back.
  void Finish();

 private:
  void FlushRun();
  std::ostream& out_;
  std::optional<TraceEntry> read_;   // the run's first read
  std::optional<TraceEntry> stall_;  // the stall after it
  std::optional<TraceEntry> next_;   // a read that repeats read_, waiting for its stall
  TraceEntry lastStall_;             // the run's last stall
  uint64_t count_ = 0;               // read-and-stall pairs in the run
};

class Trace {
 public:
  Trace();
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Storing is on by default. When off and no stream is set, accesses are not
  // recorded and take no sequence numbers; the latest one is still remembered
  // (LatestAccess).
  void SetEnabled(bool enabled) { enabled_ = enabled; }

  // Writes every access from now on to `out` as JSON lines (folded, see
  // above), whether or not entries are stored; nullptr stops. FinishStream
  // writes the run still held back; the stream's state is the caller's to
  // check.
  void StreamTo(std::ostream* out);
  void FinishStream();

  // The clock that stamps entries (the firmware emulator's virtual time in
  // microseconds). Without one, entries carry time 0.
  void SetTimeSource(std::function<uint64_t()> source) { timeSource_ = std::move(source); }
  uint64_t Now() const { return timeSource_ ? timeSource_() : 0; }

  // Kept up to date by the machine so entries show whether interrupts were off.
  void SetInterruptsEnabled(bool enabled) { interruptsEnabled_ = enabled; }

  // Inline: a poll reads and stalls millions of times, mostly unrecorded.
  void Record(AccessKind kind, uint32_t offset, uint8_t width, uint64_t value, uint64_t old = 0) {
    latest_ = Access{kind, offset};
    if (enabled_ || writer_) {
      RecordEntry(kind, offset, width, value, old);
    }
  }
  void RecordStall(uint64_t microseconds) { Record(AccessKind::Stall, 0, 0, microseconds); }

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
  // All stored entries as JSON lines (folded), each ending in "\n".
  void WriteJsonLines(std::ostream& out) const;

 private:
  void RecordEntry(AccessKind kind, uint32_t offset, uint8_t width, uint64_t value, uint64_t old);

  std::vector<TraceEntry> entries_;
  std::unique_ptr<TraceJsonWriter> writer_;
  std::optional<Access> latest_;
  std::function<uint64_t()> timeSource_;
  uint64_t nextSeq_ = 0;
  bool enabled_ = true;
  bool interruptsEnabled_ = true;
};

}  // namespace sim
