// What clipboard synchronisation carries, in both directions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pellox {

inline constexpr std::size_t kMinClipboardTextBytes = 1;
inline constexpr std::size_t kMaxClipboardTextBytes = 1'000'000;
inline constexpr std::size_t kMaxClipboardPngBytes = 16'777'216;
// A small PNG can unpack into a huge picture: width × height is checked against this before
// any pixel is decoded (2^25 pixels, 128 MiB of RGBA, holds an 8K screenshot).
inline constexpr std::uint64_t kMaxClipboardImagePixels = std::uint64_t{1} << 25;
inline constexpr std::chrono::milliseconds kClipboardPollInterval{600};

}  // namespace pellox
