#pragma once

// Pixel format conversion shared by the capture backends; pure functions,
// callable from any thread.

#include <cstddef>
#include <cstdint>

namespace pellox {

// Converts `height` rows of 32-bit B, G, R, X pixels, each source row
// `source_stride` bytes apart, into tightly packed R, G, B, 255 pixels.
void bgrx_to_rgba(const std::uint8_t* source, std::size_t source_stride, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* rgba);

}  // namespace pellox
