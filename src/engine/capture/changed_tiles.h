#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/capture/rect.h"

namespace pellox {

inline constexpr std::uint32_t kTileSize = 64;

// An image of 4 bytes per pixel without row padding.
struct PackedImage {
  std::span<const std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The 64 x 64 tiles of `current` that differ from `previous`, row of tiles by
// row of tiles, left to right; edge tiles are cut to the image. Without a
// previous image, or when its size differs (even at an equal byte count,
// whose pixels would not line up), the answer is the whole image.
std::vector<Rect> changed_tiles(PackedImage current, std::optional<PackedImage> previous);

// The same answer for two images of one size that can differ only inside
// `candidates`: only those are compared, so `previous` need hold the
// previous image only there.
std::vector<Rect> changed_tiles_within(PackedImage current, PackedImage previous,
                                       std::span<const Rect> candidates);

}  // namespace pellox
