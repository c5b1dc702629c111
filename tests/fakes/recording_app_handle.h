// An AppHandle that records every event, for tests. Safe to call from any
// thread; `fail_emits` makes later emits fail as if the page were gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/app_handle.h"

namespace pellox {

struct RecordedEvent {
  std::string name;
  std::string payload_json;
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingAppHandle : public AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view name, std::string payload_json) override;
  void reveal_main_window() override;
  std::size_t pending_event_bytes() const override { return pending_bytes_; }

  std::vector<RecordedEvent> events() const;
  // Payloads of the events called `name`, in order.
  std::vector<std::string> payloads(std::string_view name) const;
  int reveal_count() const;
  void fail_emits(bool fail);
  // What pending_event_bytes answers from now on: a page that far behind.
  void set_pending_event_bytes(std::size_t bytes) { pending_bytes_ = bytes; }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  int reveals_ = 0;
  std::atomic<bool> failing_{false};
  std::atomic<std::size_t> pending_bytes_{0};
};

}  // namespace pellox
