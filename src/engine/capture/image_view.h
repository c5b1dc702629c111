#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pellox {

// A borrowed image of 4 bytes per pixel (blue, green, red and an unused byte: the order the
// display keeps, so no pass converts it), rows `pitch` bytes apart. Whole frames
// and rectangles cut out of them travel as views, so nothing is copied before the resampler or
// the JPEG encoder reads the pixels.
struct ImageView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t pitch = 0;

  static constexpr std::size_t kBytesPerPixel = 4;

  // No pixels to read: no data, a zero side, or rows shorter than the width.
  bool empty() const {
    return data == nullptr || width == 0 || height == 0 ||
           pitch < std::size_t{width} * kBytesPerPixel;
  }

  const std::uint8_t* row(std::uint32_t y) const { return data + std::size_t{y} * pitch; }

  // The part of this view inside (x, y, w, h); parts outside the image are cut off, so the
  // answer may be smaller than asked, or empty.
  ImageView crop(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const {
    if (empty() || x >= width || y >= height) return ImageView{data, 0, 0, pitch};
    return ImageView{data + std::size_t{y} * pitch + std::size_t{x} * kBytesPerPixel,
                     std::min(w, width - x), std::min(h, height - y), pitch};
  }
};

}  // namespace pellox
