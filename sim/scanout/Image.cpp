/*
 * Moves pictures between tightly packed RGBA bytes and PNG, in files or in memory, through
 * libpng's png_image. Both writers go through PngSource, which validates the picture and picks the
 * pixel layout. Both readers begin the read themselves and leave the size limit, conversion and
 * cleanup to FinishRead. Failures libpng reports become PngError.
 */
#include "sim/scanout/Image.h"

#include <png.h>

#include <string>

namespace sim::scanout {

Image::Image(uint32_t w, uint32_t h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {
  // Byte 3 of each pixel is alpha; the zero fill has already made the colours black.
  for (size_t i = 3; i < rgba.size(); i += 4) {
    rgba[i] = 255;
  }
}

Rgba Image::At(uint32_t x, uint32_t y) const {
  const uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// No range check. One alpha below 255 is enough to make a later PNG write use RGBA.
void Image::Set(uint32_t x, uint32_t y, Rgba pixel) {
  uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
  p[0] = pixel.r;
  p[1] = pixel.g;
  p[2] = pixel.b;
  p[3] = pixel.a;
}

namespace {

// At this limit an RGBA picture takes 16384 * 16384 * 4 bytes, or 1 GiB.
constexpr uint32_t kMaxPngSide = 16384;

// What libpng is given to write: RGB when the picture is opaque (every
// scan-out picture is; a quarter less to compress), else RGBA.
class PngSource {
 public:
  PngSource(const Image& image, const std::string& what) : image_(image) {
    // libpng receives a bare pointer, so the public width and height must agree with the vector's
    // real size: 1920x1080 needs exactly 8294400 bytes.
    if (image.Empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
      throw PngError(what + ": no picture to write (" + std::to_string(image.width) + "x" +
                     std::to_string(image.height) + ")");
    }
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    for (size_t i = 3; i < image.rgba.size(); i += 4) {
      if (image.rgba[i] != 255) {
        // Leaves rgb_ empty, which tells Pixels() to hand out the image's own bytes.
        return;
      }
    }
    // The format and the packed copy must change together, or libpng would misread the pixels.
    png.format = PNG_FORMAT_RGB;
    rgb_.resize(image.rgba.size() / 4 * 3);
    for (size_t from = 0, to = 0; from < image.rgba.size(); from += 4, to += 3) {
      rgb_[to] = image.rgba[from];
      rgb_[to + 1] = image.rgba[from + 1];
      rgb_[to + 2] = image.rgba[from + 2];
    }
  }
  const void* Pixels() const { return rgb_.empty() ? image_.rgba.data() : static_cast<const void*>(rgb_.data()); }

  png_image png{};

 private:
  // Held by reference: the image must outlive this object and stay unmodified while it is used.
  const Image& image_;
  std::vector<uint8_t> rgb_;
};

// Finishes a read begun on `png`: 8-bit RGBA whatever the file holds. A
// picture no display shows is refused before its pixels are allocated, so a
// crafted header cannot ask for gigabytes.
Image FinishRead(png_image& png, const std::string& what) {
  if (png.width > kMaxPngSide || png.height > kMaxPngSide) {
    std::string size = std::to_string(png.width) + "x" + std::to_string(png.height);
    // The begun read holds libpng state, which must be released before throwing.
    png_image_free(&png);
    throw PngError(what + ": " + size + " is larger than " + std::to_string(kMaxPngSide) + " pixels a side");
  }
  // Set before PNG_IMAGE_SIZE, which computes the buffer size from the format.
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
  PngSource source(image, path.string());
  if (png_image_write_to_file(&source.png, path.c_str(), 0, source.Pixels(), 0, nullptr) == 0) {
    throw PngError(path.string() + ": " + source.png.message);
  }
}

std::vector<uint8_t> EncodePng(const Image& image) {
  PngSource source(image, "PNG encoding");
  // One pass into a buffer of the largest size the picture can take.
  std::vector<uint8_t> bytes(PNG_IMAGE_PNG_SIZE_MAX(source.png));
  png_alloc_size_t size = bytes.size();
  // size goes in as the buffer's capacity and comes back as the bytes written, to which the vector
  // is then trimmed.
  if (png_image_write_to_memory(&source.png, bytes.data(), &size, 0, source.Pixels(), 0, nullptr) == 0) {
    throw PngError(std::string("PNG encoding: ") + source.png.message);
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
  // libpng keeps reading from the caller's buffer, so bytes must remain valid until FinishRead
  // returns.
  if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
    throw PngError(std::string("PNG decoding: ") + png.message);
  }
  return FinishRead(png, "PNG decoding");
}

}  // namespace sim::scanout
