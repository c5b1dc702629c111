/*
 * Appends emitted events to a list under a mutex and hands out copies, so a test can inspect them
 * while other threads go on emitting.
 */
#include "recording_app_handle.h"

namespace pellox {

std::expected<void, std::string> RecordingAppHandle::emit(std::string_view name,
                                                          std::string payload_json) {
  // The flag is atomic and so can be read before locking. A failed emit leaves nothing in the
  // recorded events.
  if (failing_) return std::unexpected(std::string("the page is gone"));
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), std::move(payload_json)});
  return {};
}

void RecordingAppHandle::reveal_main_window() {
  std::lock_guard lock(mutex_);
  ++reveals_;
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingAppHandle::payloads(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const RecordedEvent& event : events_) {
    if (event.name == name) out.push_back(event.payload_json);
  }
  return out;
}

int RecordingAppHandle::reveal_count() const {
  std::lock_guard lock(mutex_);
  return reveals_;
}

void RecordingAppHandle::fail_emits(bool fail) { failing_ = fail; }

}  // namespace pellox
