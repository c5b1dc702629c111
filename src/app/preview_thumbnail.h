// The fast downscale of monitor previews: a box filter in which every source
// pixel counts towards exactly one target pixel. Cheap enough for the main
// thread; the streaming path uses the triangle resampler instead.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/capture/image_view.h"

namespace pellox {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The largest size with the source's aspect ratio that fits within `bound`
// (each side rounded, at least 1).
ImageSize fit_within(ImageSize source, ImageSize bound);

// `source` reduced to `size` (at most the source's size on each side), each
// target pixel the rounded mean of its block of source pixels; rows packed.
std::vector<std::uint8_t> thumbnail_downscale(const ImageView& source, ImageSize size);

}  // namespace pellox
