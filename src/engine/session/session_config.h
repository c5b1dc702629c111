#pragma once

#include <cstdint>

namespace pellox {

// What sharing was started with.
struct SessionConfig {
  // Named in the loop's start and stop lines only; the monitor captured is the
  // session's monitor cell.
  std::uint32_t monitor_id = 0;
  // Frames per second aimed at; 0 counts as 1.
  std::uint32_t target_fps = 30;
};

}  // namespace pellox
