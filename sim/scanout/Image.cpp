#include "sim/scanout/Image.h"

#include <png.h>

#include <string>

namespace sim::scanout {

Image::Image(uint32_t w, uint32_t h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {
  for (size_t i = 3; i < rgba.size(); i += 4) {
    rgba[i] = 255;
  }
}

Rgba Image::At(uint32_t x, uint32_t y) const {
  const uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void Image::Set(uint32_t x, uint32_t y, Rgba pixel) {
  uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
  p[0] = pixel.r;
  p[1] = pixel.g;
  p[2] = pixel.b;
  p[3] = pixel.a;
}

namespace {

constexpr uint32_t kMaxPngSide = 16384;

png_image Describe(const Image& image, const std::string& what) {
  if (image.Empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    throw PngError(what + ": no picture to write (" + std::to_string(image.width) + "x" + std::to_string(image.height) +
                   ")");
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png.flags = PNG_IMAGE_FLAG_FAST;  // screenshots: speed over the last few percent of size
  return png;
}

// Finishes a read begun on `png`: 8-bit RGBA whatever the file holds. A
// picture no display shows is refused before its pixels are allocated, so a
// crafted header cannot ask for gigabytes.
Image FinishRead(png_image& png, const std::string& what) {
  if (png.width > kMaxPngSide || png.height > kMaxPngSide) {
    std::string size = std::to_string(png.width) + "x" + std::to_string(png.height);
    png_image_free(&png);
    throw PngError(what + ": " + size + " is larger than " + std::to_string(kMaxPngSide) + " pixels a side");
  }
  png.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = png.width;
  image.height = png.height;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) == 0) {
    std::string reason = png.message;
    png_image_free(&png);
    throw PngError(what + ": " + reason);
  }
  return image;
}

}  // namespace

void WritePng(const Image& image, const std::filesystem::path& path) {
  png_image png = Describe(image, path.string());
  if (png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) == 0) {
    throw PngError(path.string() + ": " + png.message);
  }
}

std::vector<uint8_t> EncodePng(const Image& image) {
  png_image png = Describe(image, "PNG encoding");
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    throw PngError(std::string("PNG encoding: ") + png.message);
  }
  std::vector<uint8_t> bytes(size);
  if (png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    throw PngError(std::string("PNG encoding: ") + png.message);
  }
  bytes.resize(size);
  return bytes;
}

Image ReadPng(const std::filesystem::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    throw PngError(path.string() + ": " + png.message);
  }
  return FinishRead(png, path.string());
}

Image DecodePng(const std::vector<uint8_t>& bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
    throw PngError(std::string("PNG decoding: ") + png.message);
  }
  return FinishRead(png, "PNG decoding");
}

}  // namespace sim::scanout
