#include "app/shell/page_event_queue.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace pellox {

bool is_key_frame_payload(std::string_view payload_json) {
  // Searched from the end: the flag follows the (large) image data.
  return payload_json.rfind("\"is_keyframe\":true") != std::string_view::npos;
}

bool PageEventQueue::push(PageEvent event) {
  std::lock_guard lock(mutex_);
  if (event.name == kVideoPacketEvent && is_key_frame_payload(event.payload_json)) {
    for (const PageEvent& waiting : events_) {
      if (waiting.name == kVideoPacketEvent) bytes_ -= size_of(waiting);
    }
    losses_.overtaken_packets += std::erase_if(
        events_, [](const PageEvent& waiting) { return waiting.name == kVideoPacketEvent; });
  }
  const std::size_t size = size_of(event);
  if (size > byte_bound_ - bytes_) {
    ++losses_.dropped_events;
    losses_.dropped_bytes += size;
    return false;
  }
  bytes_ += size;
  peak_bytes_ = std::max(peak_bytes_, bytes_);
  events_.push_back(std::move(event));
  if (wake_pending_) return false;
  wake_pending_ = true;
  return true;
}

std::optional<PageEvent> PageEventQueue::pop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) {
    wake_pending_ = false;
    return std::nullopt;
  }
  PageEvent event = std::move(events_.front());
  events_.pop_front();
  bytes_ -= size_of(event);
  return event;
}

PageEventLosses PageEventQueue::take_losses() {
  std::lock_guard lock(mutex_);
  return std::exchange(losses_, PageEventLosses{});
}

std::size_t PageEventQueue::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t PageEventQueue::peak_bytes() const {
  std::lock_guard lock(mutex_);
  return peak_bytes_;
}

std::string page_event_losses_line(const PageEventLosses& losses, std::size_t byte_bound) {
  return "[Pellox] page events lost under backlog: " + std::to_string(losses.overtaken_packets) +
         " video packets painted over by a key frame, " + std::to_string(losses.dropped_events) +
         " events (" + std::to_string(losses.dropped_bytes) + " bytes) dropped at the " +
         std::to_string(byte_bound) + "-byte bound";
}

}  // namespace pellox
