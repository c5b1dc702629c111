/*
 * Shrinks an image by averaging blocks of source pixels, after fit_within has worked out a size
 * that keeps the aspect ratio. Both axes are cut into blocks by block_start, and each block's
 * channel sums are gathered row by row before they are divided. Only one target row of sums is
 * held at a time.
 */
#include "app/preview_thumbnail.h"

#include <algorithm>
#include <cmath>

namespace pellox {
namespace {

std::uint32_t rounded_side(double length) {
  const double rounded = std::round(length);
  // A very flat image would otherwise lose a side: 1000x1 within 100x100 has ratio 0.1, and the
  // height 0.1 rounds to 0.
  if (rounded < 1.0) return 1;
  if (rounded > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

// Block i of `target` blocks over `source` elements: [first, last).
std::uint32_t block_start(std::uint32_t i, std::uint32_t source, std::uint32_t target) {
  // Ten elements in four blocks start at 0, 2, 5 and 7, and i = 4 gives the end, 10. Neighbouring
  // blocks share a boundary, so there are no gaps or overlaps. The product needs 64 bits, as two
  // 32-bit factors can exceed 32.
  return static_cast<std::uint32_t>(std::uint64_t{i} * source / target);
}

}  // namespace

ImageSize fit_within(ImageSize source, ImageSize bound) {
  if (source.width == 0 || source.height == 0) return bound;
  // The tighter side decides: 1920x1080 within 320x200 has ratios 0.167 and 0.185, so the result
  // is 320x180.
  const double ratio = std::min(static_cast<double>(bound.width) / source.width,
                                static_cast<double>(bound.height) / source.height);
  return {rounded_side(source.width * ratio), rounded_side(source.height * ratio)};
}

std::vector<std::uint8_t> thumbnail_downscale(const ImageView& source, ImageSize size) {
  if (source.empty() || size.width == 0 || size.height == 0) return {};
  // With no more blocks than source pixels on either side, every block holds at least one pixel
  // and the division below never has a zero count.
  size.width = std::min(size.width, source.width);
  size.height = std::min(size.height, source.height);
  std::vector<std::uint8_t> out(std::size_t{size.width} * size.height * ImageView::kBytesPerPixel);
  std::vector<std::uint64_t> sums(std::size_t{size.width} * ImageView::kBytesPerPixel);
  std::uint8_t* target = out.data();
  for (std::uint32_t ty = 0; ty < size.height; ++ty) {
    const std::uint32_t y0 = block_start(ty, source.height, size.height);
    const std::uint32_t y1 = block_start(ty + 1, source.height, size.height);
    std::ranges::fill(sums, 0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = source.row(y);
      for (std::uint32_t tx = 0; tx < size.width; ++tx) {
        const std::uint32_t x0 = block_start(tx, source.width, size.width);
        const std::uint32_t x1 = block_start(tx + 1, source.width, size.width);
        std::uint64_t* sum = &sums[std::size_t{tx} * ImageView::kBytesPerPixel];
        for (std::uint32_t x = x0; x < x1; ++x) {
          const std::uint8_t* pixel = row + std::size_t{x} * ImageView::kBytesPerPixel;
          for (std::size_t c = 0; c < ImageView::kBytesPerPixel; ++c) sum[c] += pixel[c];
        }
      }
    }
    for (std::uint32_t tx = 0; tx < size.width; ++tx) {
      const std::uint32_t x0 = block_start(tx, source.width, size.width);
      const std::uint32_t x1 = block_start(tx + 1, source.width, size.width);
      const std::uint64_t count = std::uint64_t{x1 - x0} * (y1 - y0);
      const std::uint64_t* sum = &sums[std::size_t{tx} * ImageView::kBytesPerPixel];
      // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3, not
      // 2.
      for (std::size_t c = 0; c < ImageView::kBytesPerPixel; ++c) {
        *target++ = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
      }
    }
  }
  return out;
}

}  // namespace pellox
