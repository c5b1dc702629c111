#pragma once

// One monitor as the platform reports it. Every property but the handle may
// be missing when the platform could not read it; callers choose defaults.

#include <cstdint>
#include <optional>
#include <string>

namespace pellox {

struct PlatformMonitor {
  std::uint64_t handle = 0;
  std::optional<std::string> name;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<bool> is_primary;
};

// The id that messages and commands carry: the low 32 bits of the handle.
inline std::uint32_t monitor_id(const PlatformMonitor& monitor) {
  return static_cast<std::uint32_t>(monitor.handle & 0xFFFF'FFFFu);
}

}  // namespace pellox
