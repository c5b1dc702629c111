/*
 * Turns viewers' acceptance of pictures into JPEG quality and frame rate, as pure functions whose
 * state the caller keeps.
 */
#include "engine/session/stream_pacing.h"

#include <algorithm>

namespace pellox {

std::uint32_t base_frame_rate(std::uint32_t target_fps) { return std::max(1u, target_fps); }

std::uint32_t effective_frame_rate(std::uint32_t frame_rate, bool remote_active,
                                   std::uint32_t adaptive_quality) {
  const std::uint32_t rate = base_frame_rate(frame_rate);
  if (remote_active || adaptive_quality >= 57) return rate;
  // A rate of 30 drops to 15, and 10 drops to 8.
  return std::max(8u, rate / 2);
}

std::chrono::milliseconds frame_interval(std::uint32_t frame_rate) {
  return std::chrono::milliseconds(1000 / base_frame_rate(frame_rate));
}

std::uint32_t adapted_quality(std::uint32_t quality, bool taken) {
  if (taken) return std::min(quality + 1, kHighestQuality);
  // Comparing before subtracting keeps the unsigned value from wrapping: 60 gives 50, but 55 gives
  // 48.
  return quality < kLowestQuality + 10 ? kLowestQuality : quality - 10;
}

int jpeg_quality(std::uint32_t quality) { return static_cast<int>(std::clamp(quality, 20u, 95u)); }

}  // namespace pellox
