#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace pellox {

// The monitor the capture loop captures; shared by the loop, the start
// commands and input injection.
using MonitorCell = std::shared_ptr<std::atomic<std::uint32_t>>;

// The ACTIVE_MONITOR slot: the running sharing's monitor cell, if any.
class ActiveMonitorSlot {
 public:
  void set(MonitorCell cell) {
    const std::lock_guard lock(mutex_);
    cell_ = std::move(cell);
  }
  MonitorCell get() const {
    const std::lock_guard lock(mutex_);
    return cell_;
  }
  // Stores `monitor_id` into the cell when one is set.
  void store_id(std::uint32_t monitor_id) {
    const std::lock_guard lock(mutex_);
    if (cell_) cell_->exchange(monitor_id);
  }

 private:
  mutable std::mutex mutex_;
  MonitorCell cell_;
};

}  // namespace pellox
