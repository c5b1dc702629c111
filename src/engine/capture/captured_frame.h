#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/capture/rect.h"

namespace pellox {

// One grabbed image with the tiles that changed since the capturer's
// previous one.
struct CapturedFrame {
  // Blue, green, red and an unused byte per pixel, rows top to bottom, `stride` bytes each: a
  // view of the capturer's source, valid until the capturer's next grab, reset or end.
  std::span<const std::uint8_t> data;
  // Row by row of tiles from the top, left to right; never merged.
  std::vector<Rect> dirty;
  // Wall-clock milliseconds since 1970 (0 before it).
  std::uint64_t timestamp_ms = 0;
  std::uint64_t stride = 0;
  std::uint32_t monitor_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace pellox
