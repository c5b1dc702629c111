/*
 * Finds which parts of a frame changed by comparing it with the previous one in a fixed grid of
 * tiles. changed_tiles compares the full grid; changed_tiles_within compares only where candidate
 * rectangles overlap it, and gathers the results in one flag per tile. Both check sizes and buffer
 * lengths first and fall back to the whole image, since tile_differs reads without bounds checks
 * of its own.
 */
#include "engine/capture/changed_tiles.h"

#include <algorithm>
#include <cstring>

namespace pellox {
namespace {

// Compares line by line and stops at the first difference. The tile must lie inside both images,
// which must share row_bytes. All four bytes of a pixel count, the unused one too.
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
    // The last row of tiles may be lower: at height 1080 it starts at 1024 and is 56 high.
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

std::vector<Rect> changed_tiles_within(PackedImage current, PackedImage previous,
                                       std::span<const Rect> candidates) {
  const std::size_t row_bytes = static_cast<std::size_t>(current.width) * 4;
  const std::size_t image_bytes = row_bytes * current.height;
  if (previous.width != current.width || previous.height != current.height ||
      previous.data.size() < image_bytes || current.data.size() < image_bytes) {
    return {Rect{0, 0, current.width, current.height}};
  }
  // Rounded up so that a cut edge tile gets its own flag: height 1080 gives 1143 / 64 = 17 rows.
  const std::uint32_t columns = (current.width + kTileSize - 1) / kTileSize;
  const std::uint32_t rows = (current.height + kTileSize - 1) / kTileSize;
  std::vector<bool> changed(std::size_t{columns} * rows, false);
  // Each candidate is compared tile by tile, and only inside itself: outside the candidates
  // `previous` need not hold the previous image at all.
  for (const Rect& rect : candidates) {
    // Clips the candidate to the image in 64 bits, where x + width cannot overflow. With x = -10
    // and width 30, left is 0 and right is 20.
    const std::int64_t left = std::max<std::int64_t>(rect.x, 0);
    const std::int64_t top = std::max<std::int64_t>(rect.y, 0);
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t{rect.x} + rect.width, current.width);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{rect.y} + rect.height, current.height);
    // Skips candidates that are empty or outside the image; the loops below need at least one
    // pixel.
    if (left >= right || top >= bottom) continue;
    // bottom is exclusive, hence the - 1: a candidate ending at 128 stops at tile row 1 and does
    // not touch row 2.
    for (std::int64_t row = top / kTileSize; row <= (bottom - 1) / kTileSize; ++row) {
      const std::int64_t y0 = std::max<std::int64_t>(top, row * kTileSize);
      const std::int64_t y1 = std::min<std::int64_t>(bottom, (row + 1) * kTileSize);
      for (std::int64_t column = left / kTileSize; column <= (right - 1) / kTileSize; ++column) {
        const auto tile = static_cast<std::size_t>(row * columns + column);
        // Saves a comparison, and keeps a later candidate whose share of the tile is equal from
        // clearing the mark.
        if (changed[tile]) continue;
        // Only the overlap is compared: a candidate from 50 to 80 is checked as 50 to 64 in column
        // 0 and 64 to 80 in column 1.
        const std::int64_t x0 = std::max<std::int64_t>(left, column * kTileSize);
        const std::int64_t x1 = std::min<std::int64_t>(right, (column + 1) * kTileSize);
        changed[tile] =
            tile_differs(current.data.data(), previous.data.data(), row_bytes,
                         static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                         static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
      }
    }
  }
  // Reports whole tiles even where only a part was compared. Walking the flags gives each tile
  // once and in grid order, however the candidates overlap or are sorted.
  std::vector<Rect> dirty;
  for (std::uint32_t row = 0; row < rows; ++row) {
    const std::uint32_t y = row * kTileSize;
    const std::uint32_t tile_height = std::min(kTileSize, current.height - y);
    for (std::uint32_t column = 0; column < columns; ++column) {
      if (!changed[std::size_t{row} * columns + column]) continue;
      const std::uint32_t x = column * kTileSize;
      dirty.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                       std::min(kTileSize, current.width - x), tile_height});
    }
  }
  return dirty;
}

}  // namespace pellox
