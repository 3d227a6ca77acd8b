// A picture as a monitor shows it: 8-bit RGBA pixels, rows from the top, and
// its PNG form (libpng's simplified API: 8-bit RGB for an opaque picture,
// RGBA otherwise).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace sim::scanout {

struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes

  Image() = default;
  // Opaque black.
  Image(uint32_t w, uint32_t h);

  bool Empty() const { return width == 0 || height == 0; }
  // The pixel at column x, row y (both in range).
  Rgba At(uint32_t x, uint32_t y) const;
  void Set(uint32_t x, uint32_t y, Rgba pixel);
  uint8_t* Row(uint32_t y) { return rgba.data() + static_cast<size_t>(y) * width * 4; }
  const uint8_t* Row(uint32_t y) const { return rgba.data() + static_cast<size_t>(y) * width * 4; }
};

// A PNG that cannot be written or read (the message names the file and
// libpng's reason).
class PngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// PNG files and PNG bytes. Reading accepts any PNG libpng decodes and
// converts it to 8-bit RGBA, up to 16384 pixels a side. An empty image
// cannot be written.
void WritePng(const Image& image, const std::filesystem::path& path);
std::vector<uint8_t> EncodePng(const Image& image);
Image ReadPng(const std::filesystem::path& path);
Image DecodePng(const std::vector<uint8_t>& bytes);

}  // namespace sim::scanout
