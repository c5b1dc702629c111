/*
 * The test keeps a FakeMonitorLayout and hands it to enumerators, which ask it afresh on each
 * call, so a later set shows in the next enumeration.
 */
#pragma once

// A monitor enumerator answering a layout the test sets (and may change)
// through shared state, or an error.

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/monitor_enumerator.h"

namespace pellox::test {

class FakeMonitorLayout {
 public:
  void set(std::expected<std::vector<PlatformMonitor>, std::string> monitors) {
    const std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
  }
  std::expected<std::vector<PlatformMonitor>, std::string> get() const {
    const std::lock_guard lock(mutex_);
    // Counts reads that answer an error too.
    ++reads_;
    return monitors_;
  }
  int reads() const {
    const std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  // Until set is called this holds an empty list, a success with no monitors, not an error.
  std::expected<std::vector<PlatformMonitor>, std::string> monitors_;
  // Mutable because enumerators hold the layout as const, yet their reads must be counted.
  mutable int reads_ = 0;
};

class FakeMonitorEnumerator final : public MonitorEnumerator {
 public:
  explicit FakeMonitorEnumerator(std::shared_ptr<const FakeMonitorLayout> layout)
      : layout_(std::move(layout)) {}
  std::expected<std::vector<PlatformMonitor>, std::string> enumerate() override {
    return layout_->get();
  }

 private:
  std::shared_ptr<const FakeMonitorLayout> layout_;
};

}  // namespace pellox::test
