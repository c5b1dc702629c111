/*
 * Copies a rectangle out of an image row by row into one buffer without padding, computing offsets
 * in 64 bits.
 */
#include "engine/capture/crop_region.h"

#include <algorithm>

namespace pellox {

CroppedRegion crop_region(std::span<const std::uint8_t> image, std::uint32_t stride_pixels,
                          Rect region) {
  // Raising a negative x or y to 0 moves the region without shrinking it.
  const std::uint64_t x0 = static_cast<std::uint64_t>(std::max(region.x, 0));
  const std::uint64_t y0 = static_cast<std::uint64_t>(std::max(region.y, 0));
  const std::uint64_t row_length = std::uint64_t{region.width} * 4;
  const std::uint64_t stride_bytes = std::uint64_t{stride_pixels} * 4;
  CroppedRegion cropped;
  cropped.row_length = static_cast<std::size_t>(row_length);
  // Reserve only what the image can give, whatever size was asked for.
  cropped.bytes.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(row_length * region.height, image.size())));
  for (std::uint64_t i = 0; i < region.height; ++i) {
    const std::uint64_t start = (y0 + i) * stride_bytes + x0 * 4;
    // Subtracting avoids overflow in start + row_length. In a 32-byte image with 16-byte rows, row
    // 2 starts at 32 with 0 bytes left and is skipped.
    if (start > image.size() || row_length > image.size() - start) continue;
    const auto line = image.subspan(static_cast<std::size_t>(start), cropped.row_length);
    cropped.bytes.insert(cropped.bytes.end(), line.begin(), line.end());
  }
  return cropped;
}

}  // namespace pellox
