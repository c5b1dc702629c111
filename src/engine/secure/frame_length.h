// The 4-byte big-endian length before every frame on a socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pellox {

// Converts a frame's length to and from four bytes, most significant first: 300 becomes 0, 0, 1,
// 44, which decodes as 1 * 256 + 44.
inline constexpr std::size_t kFrameLengthSize = 4;

// Only the low 32 bits are kept, so lengths must stay below 2^32.
constexpr std::array<std::uint8_t, kFrameLengthSize> encode_frame_length(std::size_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

constexpr std::uint32_t decode_frame_length(std::span<const std::uint8_t, kFrameLengthSize> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace pellox
