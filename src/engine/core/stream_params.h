// An engine's stream settings a viewer sets (REMOTE_ACTIVE, REMOTE_MAX_DIM,
// REMOTE_QUALITY, LOCAL_MAX_DIM). Host sessions store into them from the
// runtime's threads when a viewer sends its settings; the capture thread
// loads them each time it uses one. Single lock-free values with no ordering
// between them: the last writer wins.
#pragma once

#include <atomic>
#include <cstdint>

namespace pellox {

struct StreamParams {
  // Every frame whole, at `remote_quality`, capped by `remote_max_dim`, never slowed down.
  std::atomic<bool> remote_active{false};
  // Size cap while `remote_active`; 0: no cap.
  std::atomic<std::uint32_t> remote_max_dim{1920};
  // JPEG quality while `remote_active`.
  std::atomic<std::uint32_t> remote_quality{70};
  // Size cap otherwise; 0: 1920.
  std::atomic<std::uint32_t> local_max_dim{0};
};

}  // namespace pellox
