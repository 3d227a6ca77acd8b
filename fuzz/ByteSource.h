// The fuzzer's input as the scripted sinks and devices of the reply fuzzers
// read it: front to back, and a fixed byte once it is used up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

class ByteSource {
 public:
  ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  // The next byte, or `fill` past the end.
  uint8_t Next(uint8_t fill = 0) { return pos_ < size_ ? data_[pos_++] : fill; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz
