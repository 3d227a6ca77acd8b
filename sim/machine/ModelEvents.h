// One ordered log of the device models' state changes across the whole
// machine: a power well granted, a PLL locked, a voltage level requested,
// CDCLK_CTL changed, an AUX IO channel powered. Order across blocks is a
// hardware requirement the access trace alone shows only register by register
// (a voltage request must bracket a PLL change, a well must be up before the
// IO power it feeds); with this log a test asserts it directly:
//   EXPECT_TRUE(machine.Events().Before({"power controller", "voltage request"},
//                                       {"DE PLL", "locked"}));
//
// Each entry names its model (a short hardware name, "DE PLL", "power well 2",
// "DPLL0") and what happened ("enabled", "locked", "voltage request 0x3"); it
// carries the virtual time and the trace sequence number of the access that
// caused it (the next access's number when no access did).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct ModelEvent {
  uint64_t traceSeq = 0;
  uint64_t timeUs = 0;
  std::string model;
  std::string event;
};

class ModelEventLog {
 public:
  // A pattern matches an entry when its model equals `model` (empty: any
  // model) and its event starts with `event`.
  struct Pattern {
    std::string_view model;
    std::string_view event;
  };

  // The clock and the trace position that stamp entries.
  void SetStamps(std::function<uint64_t()> timeUs, std::function<uint64_t()> traceSeq);

  void Record(std::string model, std::string event);
  // Records a change the hardware completed at `timeUs` (not later than now)
  // that its model only noticed since: placed in time order among the
  // entries already recorded, with the trace number of the entry it goes
  // before (or the next access's number).
  void RecordAt(std::string model, std::string event, uint64_t timeUs);

  const std::vector<ModelEvent>& All() const { return events_; }
  void Clear() { events_.clear(); }

  // Index of the first entry at or after `from` that matches, if any.
  std::optional<size_t> Find(Pattern pattern, size_t from = 0) const;
  // Index of the last entry that matches, if any.
  std::optional<size_t> FindLast(Pattern pattern) const;
  size_t Count(Pattern pattern) const;
  // True when an entry matching `first` exists and comes before every entry
  // matching `second` (which need not exist).
  bool Before(Pattern first, Pattern second) const;
  // The entries, one per line ("t=12us DE PLL: locked"), for failure messages.
  std::string Describe() const;

 private:
  static bool Matches(const ModelEvent& e, Pattern p);
  std::vector<ModelEvent> events_;
  std::function<uint64_t()> timeUs_;
  std::function<uint64_t()> traceSeq_;
};

}  // namespace sim
