/*
 * Holds events for the page in one ordered queue with two separate limits: bytes for video, a
 * count for the rest. One mutex guards the queue, its counters and the wake flag. A push returns
 * true only when the consumer must be woken, and the flag is cleared only when pop finds the queue
 * empty, so a woken consumer has to pop until it gets nothing.
 */
#include "app/shell/page_event_queue.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace pellox {

// The match is exact: a space after the colon would hide the flag.
bool is_key_frame_payload(std::string_view payload_json) {
  // Searched from the end: the flag follows the (large) image data.
  return payload_json.rfind("\"is_keyframe\":true") != std::string_view::npos;
}

// False does not mean refused: a second push before the queue is drained is stored and still
// returns false.
bool PageEventQueue::push(PageEvent event) {
  std::lock_guard lock(mutex_);
  if (!(is_video(event) ? push_video(event) : push_other(event))) return false;
  events_.push_back(std::move(event));
  if (wake_pending_) return false;
  wake_pending_ = true;
  return true;
}

bool PageEventQueue::push_video(PageEvent& event) {
  const std::size_t size = size_of(event);
  if (is_key_frame_payload(event.payload_json)) {
    losses_.overtaken_packets += std::erase_if(events_, is_video);
    video_bytes_ = 0;
  }
  // Checked before the loop, which could otherwise run out of video to evict. An oversized key
  // frame has already cleared the older video by now.
  if (size > byte_bound_) {
    ++losses_.evicted_packets;
    losses_.evicted_bytes += size;
    return false;
  }
  // Oldest first: what the page shows next stays as recent as it can be.
  for (auto it = events_.begin(); size > byte_bound_ - video_bytes_;) {
    // With a bound of 100, 40 and 50 queued and 30 arriving, only 10 are free; evicting the 40
    // leaves 50, and the total becomes 80.
    it = std::find_if(it, events_.end(), is_video);
    const std::size_t evicted = size_of(*it);
    video_bytes_ -= evicted;
    ++losses_.evicted_packets;
    losses_.evicted_bytes += evicted;
    it = events_.erase(it);
  }
  video_bytes_ += size;
  peak_bytes_ = std::max(peak_bytes_, video_bytes_);
  return true;
}

// At the bound the new event is refused and the queued ones stay.
bool PageEventQueue::push_other(PageEvent& event) {
  if (other_events_ >= event_bound_) {
    ++losses_.refused_events[event.name];
    return false;
  }
  ++other_events_;
  return true;
}

std::optional<PageEvent> PageEventQueue::pop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) {
    // Cleared under the same lock as the emptiness check, so the next stored push asks for a wake.
    wake_pending_ = false;
    return std::nullopt;
  }
  PageEvent event = std::move(events_.front());
  events_.pop_front();
  if (is_video(event)) {
    video_bytes_ -= size_of(event);
  } else {
    --other_events_;
  }
  return event;
}

PageEventLosses PageEventQueue::take_losses() {
  std::lock_guard lock(mutex_);
  // Reading also resets, so a loss is reported once.
  return std::exchange(losses_, PageEventLosses{});
}

std::size_t PageEventQueue::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return video_bytes_;
}

void PageEventQueue::set_page_backlog(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  page_backlog_ = bytes;
}

std::size_t PageEventQueue::untaken_bytes() const {
  std::lock_guard lock(mutex_);
  return video_bytes_ + page_backlog_;
}

std::size_t PageEventQueue::peak_bytes() const {
  std::lock_guard lock(mutex_);
  return peak_bytes_;
}

std::vector<std::string> page_event_losses_lines(const PageEventLosses& losses,
                                                 std::size_t byte_bound, std::size_t event_bound) {
  std::vector<std::string> lines;
  if (losses.overtaken_packets != 0 || losses.evicted_packets != 0) {
    lines.push_back(
        "[Pellox] page events lost under backlog: " + std::to_string(losses.overtaken_packets) +
        " video packets painted over by a key frame, " + std::to_string(losses.evicted_packets) +
        " video packets (" + std::to_string(losses.evicted_bytes) + " bytes) dropped at the " +
        std::to_string(byte_bound) + "-byte bound");
  }
  if (!losses.refused_events.empty()) {
    std::string line = "[Pellox] the page has not taken its last " + std::to_string(event_bound) +
                       " events; refused:";
    for (const auto& [name, count] : losses.refused_events) {
      line += ' ' + name + " x" + std::to_string(count);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace pellox
