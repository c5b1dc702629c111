#include "app/shell/page_event_queue.h"

#include <algorithm>
#include <utility>

namespace pellox {

bool PageEventQueue::push(PageEvent event) {
  std::lock_guard lock(mutex_);
  if (event.name == kVideoPacketEvent) {
    // At most one packet waits at any time, so one look suffices.
    const auto waiting = std::ranges::find(events_, kVideoPacketEvent, &PageEvent::name);
    if (waiting != events_.end()) {
      bytes_ -= size_of(*waiting);
      events_.erase(waiting);
      ++losses_.replaced_packets;
    }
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
  return "[Pellox] page events lost under backlog: " + std::to_string(losses.replaced_packets) +
         " video packets replaced by newer ones, " + std::to_string(losses.dropped_events) +
         " events (" + std::to_string(losses.dropped_bytes) + " bytes) dropped at the " +
         std::to_string(byte_bound) + "-byte bound";
}

}  // namespace pellox
