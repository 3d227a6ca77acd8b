/*
 * Swaps the host's debug sink for a lambda that appends to this object's lines and puts the
 * earlier sink back on destruction, so nested captures must end in reverse order.
 */
#include "sim/tooling/DriverLog.h"

#include "host/HostHardware.h"

namespace sim {

DriverLogCapture::DriverLogCapture(LineEnds ends) : ends_(ends) {
  previous_ = tavix::host::ExchangeDebugSink([this](std::string_view text) {
    if (ends_ == LineEnds::Strip) {
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
      }
    }
    lines_.emplace_back(text);
  });
}

DriverLogCapture::~DriverLogCapture() { tavix::host::ExchangeDebugSink(std::move(previous_)); }

}  // namespace sim
