/*
 * Numbers and timestamps accesses and stalls, keeps them in memory, can stream them as JSON lines,
 * and answers queries over the stored entries. RecordEntry feeds the memory log and the stream
 * independently of each other. TraceJsonWriter folds a polling loop, the same read and the same
 * stall repeated, into one line; to do so it holds entries back in read_, stall_ and next_, so
 * output lags behind Add and Finish has to write what is still held. WriteJsonLines sends the
 * stored entries through the same writer, so they are folded by the same rules.
 */
#include "sim/machine/Trace.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace sim {

// These strings become the "op" field in ToJsonLine, so changing one changes the output format.
const char* AccessKindName(AccessKind kind) {
  switch (kind) {
    case AccessKind::Read: return "R";
    case AccessKind::Write: return "W";
    case AccessKind::Read64: return "R64";
    case AccessKind::Write64: return "W64";
    case AccessKind::In: return "IN";
    case AccessKind::Out: return "OUT";
    case AccessKind::Stall: return "STALL";
  }
  return "?";
}

Trace::Trace() = default;
Trace::~Trace() = default;

void Trace::RecordEntry(AccessKind kind, uint32_t offset, uint8_t width, uint64_t value, uint64_t old) {
  // The sequence number is used up even when enabled_ is false, so stored entries can have gaps in
  // seq and their index is not their number.
  const TraceEntry entry{.seq = nextSeq_++,
                         .timeUs = Now(),
                         .kind = kind,
                         .offset = offset,
                         .width = width,
                         .value = value,
                         .old = old,
                         .interruptsEnabled = interruptsEnabled_};
  if (enabled_) {
    entries_.push_back(entry);
  }
  if (writer_) {
    writer_->Add(entry);
  }
}

void Trace::StreamTo(std::ostream* out) {
  // Writes out what the old writer still holds before it is replaced, so the old stream must still
  // be usable at this point.
  FinishStream();
  writer_ = out != nullptr ? std::make_unique<TraceJsonWriter>(*out) : nullptr;
}

void Trace::FinishStream() {
  if (writer_) {
    writer_->Finish();
  }
}

// ---- JSON lines -------------------------------------------------------------

namespace {

bool SameRead(const TraceEntry& a, const TraceEntry& b) {
  return a.kind == b.kind && a.offset == b.offset && a.value == b.value;
}

}  // namespace

// A small state machine: read_ holds a possible first read, stall_ the stall after it, and next_ a
// repeated read still waiting for its stall. For R, stall 10, R, stall 10, R, W with equal reads,
// count_ reaches 2 and the third R waits in next_; the W then flushes the run, and R and W get
// lines of their own.
void TraceJsonWriter::Add(const TraceEntry& entry) {
  if (!read_) {
    if (entry.IsRead()) {
      read_ = entry;  // may start a run
    } else {
      out_ << Trace::ToJsonLine(entry) << '\n';
    }
    return;
  }
  if (!stall_) {
    if (entry.kind == AccessKind::Stall) {
      stall_ = entry;
      lastStall_ = entry;
      count_ = 1;
      return;
    }
    // Only a lone read is held here. Flushing it empties read_, so the nested Add takes the first
    // branch and goes no deeper.
    FlushRun();
    Add(entry);
    return;
  }
  if (!next_) {
    if (entry.IsRead() && SameRead(entry, *read_)) {
      next_ = entry;
      return;
    }
  } else if (entry.kind == AccessKind::Stall && entry.value == stall_->value) {
    // The waiting read now has its stall, so the pair is absorbed into the run and only the last
    // stall is remembered.
    next_.reset();
    lastStall_ = entry;
    count_++;
    return;
  }
  // The run ends here; a read that repeated it without its stall starts over.
  std::optional<TraceEntry> pending = next_;
  // Cleared before the nested Add calls, which start again from an empty state; the waiting read
  // becomes the new read_.
  next_.reset();
  FlushRun();
  if (pending) {
    Add(*pending);
  }
  Add(entry);
}

void TraceJsonWriter::FlushRun() {
  // One pair alone is not folded: its read and stall are written below as ordinary lines, in their
  // original order.
  if (read_ && count_ >= 2) {
    std::string line = Trace::ToJsonLine(*read_);
    line.pop_back();  // the closing brace
    // The run ends when its last stall does: a stall of 50 recorded at time 1000 gives 1050.
    const uint64_t end = lastStall_.timeUs + lastStall_.value;
    char fields[160];
    std::snprintf(fields, sizeof fields, ",\"count\":%llu,\"stall\":\"%llu\",\"seq_end\":%llu,\"t_end_us\":%llu}",
                  static_cast<unsigned long long>(count_), static_cast<unsigned long long>(stall_->value),
                  static_cast<unsigned long long>(lastStall_.seq), static_cast<unsigned long long>(end));
    out_ << line << fields << '\n';
  } else {
    for (const std::optional<TraceEntry>& entry : {read_, stall_}) {
      if (entry) {
        out_ << Trace::ToJsonLine(*entry) << '\n';
      }
    }
  }
  read_.reset();
  stall_.reset();
  count_ = 0;
}

// Leaves the writer empty, so a second call writes nothing and further entries may be added
// afterwards.
void TraceJsonWriter::Finish() {
  std::optional<TraceEntry> pending = next_;
  next_.reset();
  FlushRun();
  if (pending) {
    out_ << Trace::ToJsonLine(*pending) << '\n';
  }
}

namespace {

// Matches the recorded offset only: a 64-bit access is recorded at its low half, so a query for
// offset + 4 does not find it.
bool IsMmioAt(const TraceEntry& e, uint32_t offset) { return e.IsMmio() && e.offset == offset; }

template <typename Pred>
std::vector<TraceEntry> Select(const std::vector<TraceEntry>& entries, Pred pred) {
  std::vector<TraceEntry> out;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(out), pred);
  return out;
}

template <typename Pred>
size_t CountIf(const std::vector<TraceEntry>& entries, Pred pred) {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), pred));
}

}  // namespace

std::vector<uint64_t> Trace::WrittenValues(uint32_t offset) const {
  std::vector<uint64_t> values;
  for (const TraceEntry& e : entries_) {
    if (IsMmioAt(e, offset) && e.IsWrite()) {
      values.push_back(e.value);
    }
  }
  return values;
}

size_t Trace::ReadCount(uint32_t offset) const {
  return CountIf(entries_, [offset](const TraceEntry& e) { return IsMmioAt(e, offset) && e.IsRead(); });
}

size_t Trace::WriteCount(uint32_t offset) const {
  return CountIf(entries_, [offset](const TraceEntry& e) { return IsMmioAt(e, offset) && e.IsWrite(); });
}

// Matches the first port of an access; a 2-byte access at port - 1 also touches this port but is
// not returned.
std::vector<TraceEntry> Trace::PortAccesses(uint16_t port) const {
  return Select(entries_, [port](const TraceEntry& e) {
    return (e.kind == AccessKind::In || e.kind == AccessKind::Out) && e.offset == port;
  });
}

size_t Trace::StallCount() const {
  return CountIf(entries_, [](const TraceEntry& e) { return e.kind == AccessKind::Stall; });
}

uint64_t Trace::TotalStallUs() const {
  uint64_t total = 0;
  for (const TraceEntry& e : entries_) {
    if (e.kind == AccessKind::Stall) {
      total += e.value;
    }
  }
  return total;
}

// In recording order, with an offset repeated for each write to it.
std::vector<uint32_t> Trace::WrittenOffsets() const {
  std::vector<uint32_t> offsets;
  for (const TraceEntry& e : entries_) {
    if (e.IsWrite()) {
      offsets.push_back(e.offset);
    }
  }
  return offsets;
}

std::vector<TraceEntry> Trace::Since(uint64_t fromSeq) const {
  // Entries are stored in sequence order.
  auto first = std::lower_bound(entries_.begin(), entries_.end(), fromSeq,
                                [](const TraceEntry& e, uint64_t seq) { return e.seq < seq; });
  // Empty when fromSeq lies past the last stored entry; if that number was not stored, the result
  // starts at the next higher one.
  return std::vector<TraceEntry>(first, entries_.end());
}

std::string Trace::ToJsonLine(const TraceEntry& entry) {
  char line[160];
  int n = std::snprintf(line, sizeof line, "{\"seq\":%llu,\"t_us\":%llu,\"op\":\"%s\"",
                        static_cast<unsigned long long>(entry.seq), static_cast<unsigned long long>(entry.timeUs),
                        AccessKindName(entry.kind));
  // The text stays well under 160 characters even with two 20-digit numbers, so n is the length
  // really written.
  std::string out(line, static_cast<size_t>(n));
  // A stall has no offset, and its value is written in decimal, while the other kinds use hex.
  if (entry.kind == AccessKind::Stall) {
    std::snprintf(line, sizeof line, ",\"val\":\"%llu\"}", static_cast<unsigned long long>(entry.value));
    return out + line;
  }
  std::snprintf(line, sizeof line, ",\"off\":\"0x%X\",\"val\":\"0x%llX\"", entry.offset,
                static_cast<unsigned long long>(entry.value));
  out += line;
  if (entry.IsWrite()) {
    std::snprintf(line, sizeof line, ",\"old\":\"0x%llX\"", static_cast<unsigned long long>(entry.old));
    out += line;
  }
  return out + "}";
}

void Trace::WriteJsonLines(std::ostream& out) const {
  TraceJsonWriter writer(out);
  for (const TraceEntry& e : entries_) {
    writer.Add(e);
  }
  // Without this call a read or run at the end of the log would still be held in the writer.
  writer.Finish();
}

}  // namespace sim
