#include "engine/capture/changed_tiles.h"

#include <algorithm>
#include <cstring>

namespace pellox {
namespace {

bool tile_differs(const std::uint8_t* current, const std::uint8_t* previous, std::size_t row_bytes,
                  std::uint32_t tile_x, std::uint32_t tile_y, std::uint32_t tile_width,
                  std::uint32_t tile_height) {
  const std::size_t tile_bytes = static_cast<std::size_t>(tile_width) * 4;
  for (std::uint32_t line = 0; line < tile_height; ++line) {
    const std::size_t offset = (static_cast<std::size_t>(tile_y) + line) * row_bytes +
                               static_cast<std::size_t>(tile_x) * 4;
    if (std::memcmp(current + offset, previous + offset, tile_bytes) != 0) return true;
  }
  return false;
}

}  // namespace

std::vector<Rect> changed_tiles(PackedImage current, std::optional<PackedImage> previous) {
  const std::size_t row_bytes = static_cast<std::size_t>(current.width) * 4;
  const std::size_t image_bytes = row_bytes * current.height;
  if (!previous || previous->width != current.width || previous->height != current.height ||
      previous->data.size() < image_bytes || current.data.size() < image_bytes) {
    return {Rect{0, 0, current.width, current.height}};
  }
  std::vector<Rect> dirty;
  for (std::uint32_t y = 0; y < current.height; y += kTileSize) {
    const std::uint32_t tile_height = std::min(kTileSize, current.height - y);
    for (std::uint32_t x = 0; x < current.width; x += kTileSize) {
      const std::uint32_t tile_width = std::min(kTileSize, current.width - x);
      if (tile_differs(current.data.data(), previous->data.data(), row_bytes, x, y, tile_width,
                       tile_height)) {
        dirty.push_back(
            {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), tile_width, tile_height});
      }
    }
  }
  return dirty;
}

}  // namespace pellox
