/*
 * Converts between PNG files and tightly packed RGBA pixels through libpng's simplified API. Both
 * directions check the pixel count before allocating their output buffer, and report failure as
 * text. Reading goes in two steps, header then pixels, with the output format chosen between them.
 */
#include "engine/clipboard/clipboard_png.h"

#include <png.h>

#include <algorithm>

namespace pellox {
namespace {

// Frees libpng's read state on every path out.
struct PngImage {
  // Zeroed apart from the version, which libpng checks before it reads or writes; freeing an image
  // that was never begun does nothing.
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

}  // namespace

std::expected<RgbaImage, std::string> decode_clipboard_png(std::span<const std::uint8_t> png,
                                                           std::size_t max_png_bytes) {
  if (png.size() > max_png_bytes) return std::unexpected("the image file is too large");
  PngImage reader;
  if (!png_image_begin_read_from_memory(&reader.image, png.data(), png.size()))
    return std::unexpected(std::string("not a PNG image: ") + reader.image.message);
  // Widened to 64 bits first: 65536 × 65536 would wrap to 0 in 32 bits.
  const std::uint64_t pixels = std::uint64_t{reader.image.width} * reader.image.height;
  if (pixels == 0 || pixels > kMaxClipboardImagePixels)
    return std::unexpected("the image has too many pixels");
  // Set before PNG_IMAGE_SIZE, which derives 4 bytes per pixel from it.
  reader.image.format = PNG_FORMAT_RGBA;
  RgbaImage decoded{reader.image.width, reader.image.height,
                    std::vector<std::uint8_t>(PNG_IMAGE_SIZE(reader.image))};
  if (!png_image_finish_read(&reader.image, nullptr, decoded.pixels.data(), 0, nullptr))
    return std::unexpected(std::string("cannot decode the PNG image: ") + reader.image.message);
  return decoded;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_clipboard_png(const RgbaImage& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  // A pixel buffer shorter than width × height × 4 would be read past its end.
  if (pixels == 0 || pixels > kMaxClipboardImagePixels || image.pixels.size() < pixels * 4)
    return std::unexpected("not a whole RGBA image");
  PngImage writer;
  writer.image.width = image.width;
  writer.image.height = image.height;
  writer.image.format = PNG_FORMAT_RGBA;
  // Writing into a buffer of the largest size allowed tells "too large" apart from a failure
  // without compressing twice.
  const png_alloc_size_t bound = PNG_IMAGE_PNG_SIZE_MAX(writer.image);
  std::vector<std::uint8_t> png(std::min<png_alloc_size_t>(bound, kMaxClipboardPngBytes));
  png_alloc_size_t size = png.size();
  if (!png_image_write_to_memory(&writer.image, png.data(), &size, 0, image.pixels.data(), 0,
                                 nullptr)) {
    // When the buffer is too small, libpng stores the size it needed, which is then larger than
    // the buffer.
    if (size > png.size()) return std::unexpected("the image file is too large");
    return std::unexpected(std::string("cannot encode the PNG image: ") + writer.image.message);
  }
  png.resize(size);
  return png;
}

}  // namespace pellox
