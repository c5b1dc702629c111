// The one queue of events on their way to the page. Engine threads push (any
// thread); the shell's main thread pops and hands each event to the web view.
//
// Video packets keep their order: each carries the changed regions of its
// frame, which no later delta packet repaints, so dropping one would leave
// those regions stale on the page until the next key frame. A key frame
// repaints the whole screen, so when one arrives the video packets still
// waiting before it are dropped. Everything else keeps its place. The queue
// holds at most `byte_bound` bytes of payload; an event that does not fit is
// dropped, and every drop (and every packet a key frame overtook) is counted
// for the drain to log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pellox {

inline constexpr std::size_t kPageEventByteBound = 64 * 1024 * 1024;
inline constexpr std::string_view kVideoPacketEvent = "video-packet";

// Whether a "video-packet" payload, as the engine writes it (compact, in its
// fixed key order), is a key frame. The Base64 data before the flag cannot
// hold a quote, so the flag's text cannot occur inside it.
bool is_key_frame_payload(std::string_view payload_json);

struct PageEvent {
  std::string name;
  std::string payload_json;
};

struct PageEventLosses {
  std::uint64_t overtaken_packets = 0;  // video packets a later key frame painted over
  std::uint64_t dropped_events = 0;     // events refused by the byte bound
  std::uint64_t dropped_bytes = 0;
  bool any() const { return overtaken_packets != 0 || dropped_events != 0; }
};

class PageEventQueue {
 public:
  explicit PageEventQueue(std::size_t byte_bound = kPageEventByteBound) : byte_bound_(byte_bound) {}

  // Queues the event. Answers true when the consumer must be woken: the
  // first push after the consumer saw the queue empty.
  bool push(PageEvent event);

  // The oldest event, or none; seeing the queue empty re-arms the wake-up.
  std::optional<PageEvent> pop();

  // What was lost since the last call.
  PageEventLosses take_losses();

  std::size_t byte_bound() const { return byte_bound_; }
  std::size_t queued_bytes() const;
  // The most bytes the queue ever held at once.
  std::size_t peak_bytes() const;

 private:
  static std::size_t size_of(const PageEvent& event) {
    return event.name.size() + event.payload_json.size();
  }

  const std::size_t byte_bound_;
  mutable std::mutex mutex_;
  std::deque<PageEvent> events_;
  std::size_t bytes_ = 0;
  std::size_t peak_bytes_ = 0;
  bool wake_pending_ = false;
  PageEventLosses losses_;
};

// "[Pellox] page events lost under backlog: ..." for non-empty losses of a
// queue bounded at `byte_bound`.
std::string page_event_losses_line(const PageEventLosses& losses, std::size_t byte_bound);

}  // namespace pellox
