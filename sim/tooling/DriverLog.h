// The driver's log lines, captured while an object of this class lives (the
// log sink in force before it is put back when it ends, so captures nest).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class DriverLogCapture {
 public:
  // Lines as the driver printed them, or without their line end.
  enum class LineEnds { Keep, Strip };

  explicit DriverLogCapture(LineEnds ends = LineEnds::Strip);
  ~DriverLogCapture();
  DriverLogCapture(const DriverLogCapture&) = delete;
  DriverLogCapture& operator=(const DriverLogCapture&) = delete;

  // One entry per log call, in order.
  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  LineEnds ends_;
  std::vector<std::string> lines_;
  std::function<void(std::string_view)> previous_;
};

}  // namespace sim
