#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/capture/rect.h"

namespace pellox {

struct CroppedRegion {
  std::vector<std::uint8_t> bytes;
  // Bytes per row of the region: its width x 4.
  std::size_t row_length = 0;
};

// Copies the rows of `region` out of an image of 4 bytes per pixel `stride_pixels` wide. A
// row that would end past the image is left out, so the answer is shorter
// than row_length x height then; callers check. x and y below 0 count as 0.
CroppedRegion crop_region(std::span<const std::uint8_t> image, std::uint32_t stride_pixels,
                          Rect region);

}  // namespace pellox
