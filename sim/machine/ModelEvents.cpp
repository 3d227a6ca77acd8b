/*
 * Keeps one list of events and answers questions about their order by position. Record appends
 * with the current stamps, or zeros where no stamp function is set, while RecordAt searches by
 * time for its slot, so the list has to stay sorted by time. The queries all select entries
 * through Matches.
 */
#include "sim/machine/ModelEvents.h"

#include <algorithm>
#include <sstream>

namespace sim {

void ModelEventLog::SetStamps(std::function<uint64_t()> timeUs, std::function<uint64_t()> traceSeq) {
  timeUs_ = std::move(timeUs);
  traceSeq_ = std::move(traceSeq);
}

void ModelEventLog::Record(std::string model, std::string event) {
  events_.push_back(
      ModelEvent{traceSeq_ ? traceSeq_() : 0, timeUs_ ? timeUs_() : 0, std::move(model), std::move(event)});
}

void ModelEventLog::RecordAt(std::string model, std::string event, uint64_t timeUs) {
  // upper_bound finds the first strictly later entry, so equal times keep recording order: with
  // entries at 10, 20 and 30, a new 20 goes before 30 and borrows its trace number. That number is
  // read before insert, which invalidates the iterator.
  auto later = std::upper_bound(events_.begin(), events_.end(), timeUs,
                                [](uint64_t t, const ModelEvent& e) { return t < e.timeUs; });
  uint64_t seq = later != events_.end() ? later->traceSeq : (traceSeq_ ? traceSeq_() : 0);
  events_.insert(later, ModelEvent{seq, timeUs, std::move(model), std::move(event)});
}

bool ModelEventLog::Matches(const ModelEvent& e, Pattern p) {
  return (p.model.empty() || e.model == p.model) && std::string_view(e.event).substr(0, p.event.size()) == p.event;
}

std::optional<size_t> ModelEventLog::Find(Pattern pattern, size_t from) const {
  for (size_t i = from; i < events_.size(); i++) {
    if (Matches(events_[i], pattern)) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<size_t> ModelEventLog::FindLast(Pattern pattern) const {
  for (size_t i = events_.size(); i-- > 0;) {
    if (Matches(events_[i], pattern)) {
      return i;
    }
  }
  return std::nullopt;
}

size_t ModelEventLog::Count(Pattern pattern) const {
  size_t count = 0;
  for (const ModelEvent& e : events_) {
    count += Matches(e, pattern) ? 1 : 0;
  }
  return count;
}

bool ModelEventLog::Before(Pattern first, Pattern second) const {
  std::optional<size_t> a = Find(first);
  std::optional<size_t> b = Find(second);
  // Comparing the two first matches is enough; an entry matching both patterns gives equal
  // indexes, hence false.
  return a.has_value() && (!b.has_value() || *a < *b);
}

std::string ModelEventLog::Describe() const {
  std::ostringstream out;
  for (const ModelEvent& e : events_) {
    out << "t=" << e.timeUs << "us #" << e.traceSeq << " " << e.model << ": " << e.event << "\n";
  }
  return out.str();
}

}  // namespace sim
