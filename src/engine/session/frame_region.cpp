/*
 * Decides how much of a frame to send by comparing the summed area of its changed tiles with the
 * frame's area. A large share or a due key frame selects everything; otherwise the tiles shrink to
 * one bounding box, clipped to the frame.
 */
#include "engine/session/frame_region.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace pellox {

FrameRegion choose_frame_region(const CapturedFrame& frame, bool forced_whole) {
  const std::uint32_t width = frame.width;
  const std::uint32_t height = frame.height;
  const std::uint64_t area = std::uint64_t{width} * height;
  const Rect whole{0, 0, width, height};
  if (area == 0) return {whole, true, 1.0f};

  std::uint64_t covered = 0;
  for (const Rect& tile : frame.dirty) covered += std::uint64_t{tile.width} * tile.height;
  // Overlapping tiles are counted twice, hence the cap at 1. In a 1920x1080 frame, 1244160 changed
  // pixels reach the 0.6 limit.
  const float ratio = std::min(1.0f, static_cast<float>(covered) / static_cast<float>(area));
  if (forced_whole || ratio >= kWholeFrameDirtyRatio) return {whole, true, ratio};

  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t top = std::numeric_limits<std::int64_t>::max();
  std::int64_t right = std::numeric_limits<std::int64_t>::min();
  std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
  for (const Rect& tile : frame.dirty) {
    // An empty tile changes no pixel, but its position would still stretch the box.
    if (tile.width == 0 || tile.height == 0) continue;
    left = std::min<std::int64_t>(left, tile.x);
    top = std::min<std::int64_t>(top, tile.y);
    right = std::max<std::int64_t>(right, std::int64_t{tile.x} + tile.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{tile.y} + tile.height);
  }
  // The starting extremes are still in place, so no tile had any area.
  if (left > right) return {Rect{0, 0, 0, 0}, false, ratio};
  // Kept inside the frame, so the region is always a view into its pixels.
  const std::int64_t x0 = std::clamp<std::int64_t>(left, 0, width);
  const std::int64_t y0 = std::clamp<std::int64_t>(top, 0, height);
  // The lower bound x0 keeps the width from going negative. A tile at x 1900, 64 wide, in a
  // 1920-wide frame ends at 1920, not 1964.
  const std::int64_t x1 = std::clamp<std::int64_t>(right, x0, width);
  const std::int64_t y1 = std::clamp<std::int64_t>(bottom, y0, height);
  return {Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
               static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)},
          false, ratio};
}

}  // namespace pellox
