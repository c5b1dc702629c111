#pragma once

#include <cstdint>

namespace pellox {

// A rectangle in frame pixels. Where a rectangle is cut out of an image, an
// x or y below 0 counts as 0.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Rect&) const = default;
};

}  // namespace pellox
