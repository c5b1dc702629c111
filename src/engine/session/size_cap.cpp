/*
 * Picks the longest side a frame may have and turns it into a scale factor. A viewer's cap of 0
 * means unlimited, while a local 0 means 1920.
 */
#include "engine/session/size_cap.h"

#include <algorithm>

namespace pellox {

std::uint32_t size_cap(const StreamParams& params) {
  if (params.remote_active.load(std::memory_order_relaxed)) {
    return params.remote_max_dim.load(std::memory_order_relaxed);
  }
  const std::uint32_t local = params.local_max_dim.load(std::memory_order_relaxed);
  return local == 0 ? 1920 : local;
}

float frame_scale(std::uint32_t width, std::uint32_t height, std::uint32_t cap) {
  if (cap == 0) return 1.0f;
  // The 1 prevents division by zero for an empty frame.
  const std::uint32_t longest = std::max({width, height, 1u});
  return std::min(1.0f, static_cast<float>(cap) / static_cast<float>(longest));
}

}  // namespace pellox
