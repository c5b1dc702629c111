#pragma once

// Pictures and PNG files for the clipboard tests.

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/clipboard/clipboard_png.h"

namespace pellox::test {

// Opaque pixels from a seed, so the same seed gives the same picture.
inline RgbaImage opaque_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 generator(seed);
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const std::uint32_t noise = generator();
    image.pixels[i] = static_cast<std::uint8_t>(noise);
    image.pixels[i + 1] = static_cast<std::uint8_t>(noise >> 8);
    image.pixels[i + 2] = static_cast<std::uint8_t>(noise >> 16);
    image.pixels[i + 3] = 255;
  }
  return image;
}

// The same picture as a PNG without an alpha channel: other bytes than our RGBA encoding,
// as another program's encoder would make.
inline std::vector<std::uint8_t> rgb_png(const RgbaImage& image) {
  std::vector<std::uint8_t> rgb(image.pixels.size() / 4 * 3);
  for (std::size_t from = 0, to = 0; from < image.pixels.size(); from += 4, to += 3)
    std::copy_n(image.pixels.data() + from, 3, rgb.data() + to);
  png_image writer{};
  writer.version = PNG_IMAGE_VERSION;
  writer.width = image.width;
  writer.height = image.height;
  writer.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  png_image_write_get_memory_size(writer, size, 0, rgb.data(), 0, nullptr);
  std::vector<std::uint8_t> png(size);
  png_image_write_to_memory(&writer, png.data(), &size, 0, rgb.data(), 0, nullptr);
  png.resize(size);
  return png;
}

inline std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A valid PNG whose header claims another size: what a hostile peer would send to make a
// few bytes decode into gigabytes.
inline std::vector<std::uint8_t> png_claiming_size(std::vector<std::uint8_t> png,
                                                   std::uint32_t width, std::uint32_t height) {
  // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), ..., CRC at 29.
  auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  put(29, crc32_of(png.data() + 12, 17));
  return png;
}

}  // namespace pellox::test
