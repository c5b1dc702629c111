#include "platform/pixel_convert.h"

#include <cstring>

namespace pellox {

void bgrx_to_rgba(const std::uint8_t* source, std::size_t source_stride, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* rgba) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* in = source + row * source_stride;
    std::uint8_t* out = rgba + row * row_bytes;
    // Whole 32-bit words: the compiler turns this loop into shuffles.
    for (std::uint32_t i = 0; i < width; ++i) {
      std::uint32_t pixel;
      std::memcpy(&pixel, in + i * 4, 4);
      const std::uint32_t swapped = ((pixel & 0x00FF0000u) >> 16) | (pixel & 0x0000FF00u) |
                                    ((pixel & 0x000000FFu) << 16) | 0xFF000000u;
      std::memcpy(out + i * 4, &swapped, 4);
    }
  }
}

}  // namespace pellox
