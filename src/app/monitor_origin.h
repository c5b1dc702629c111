#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/monitor_enumerator.h"

namespace pellox {

// The desktop position of the monitor that viewer pointer positions are
// relative to.
struct MonitorOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MonitorOrigin&) const = default;
};

// The MONITOR_ORIGIN slot: written by select_monitor, read by input
// injection. In the lock order it comes after INPUT_SIMULATOR.
class MonitorOriginSlot {
 public:
  MonitorOrigin load() const {
    const std::lock_guard lock(mutex_);
    return origin_;
  }
  void store(MonitorOrigin origin) {
    const std::lock_guard lock(mutex_);
    origin_ = origin;
  }

 private:
  mutable std::mutex mutex_;
  MonitorOrigin origin_;
};

// The position of the first listed monitor with `monitor_id` (a coordinate
// that cannot be read counts as 0); none when listing fails or no monitor has
// the id.
std::optional<MonitorOrigin> find_monitor_origin(std::uint32_t monitor_id,
                                                 MonitorEnumerator& monitors);

// Makes `monitor_id` the monitor input maps to: stores its origin into
// `slot`, or changes nothing when it cannot be found. Lists the monitors
// before it takes the slot's lock.
void select_monitor(std::uint32_t monitor_id, MonitorEnumerator& monitors, MonitorOriginSlot& slot);

// The same on the desktop's monitors.
void select_monitor(std::uint32_t monitor_id, MonitorOriginSlot& slot);

}  // namespace pellox
