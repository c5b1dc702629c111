#pragma once

#include <chrono>
#include <cstdint>

namespace pellox {

// The adaptive JPEG quality: where a key-frame request puts it and the bounds it moves in.
inline constexpr std::uint32_t kStartQuality = 72;
inline constexpr std::uint32_t kLowestQuality = 48;
inline constexpr std::uint32_t kHighestQuality = 92;

// Frames per second a session aims at: its target, 0 counting as 1.
std::uint32_t base_frame_rate(std::uint32_t target_fps);

// The rate a pass paces itself to. A viewer that keeps refusing frames has
// pulled the adaptive quality below 57; the rate then halves (at least 8) so
// its queue can drain, unless the viewer asked for a fixed stream.
std::uint32_t effective_frame_rate(std::uint32_t frame_rate, bool remote_active,
                                   std::uint32_t adaptive_quality);

// Whole milliseconds per frame at `frame_rate` (at least 1).
std::chrono::milliseconds frame_interval(std::uint32_t frame_rate);

// One step up for a packet every viewer took, ten down for a refused one,
// within the adaptive bounds.
std::uint32_t adapted_quality(std::uint32_t quality, bool taken);

// The quality handed to the encoder.
int jpeg_quality(std::uint32_t quality);

}  // namespace pellox
