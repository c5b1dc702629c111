// The one queue of events on their way to the page. Engine threads push (any
// thread); the shell's main thread pops and hands each event to the web view.
//
// Only video may be lost. Video packets keep their order: each carries the
// changed regions of its frame, which no later delta packet repaints. A key
// frame repaints the whole screen, so when one arrives the video packets still
// waiting before it are dropped. Queued video is held to `byte_bound` bytes of
// payload: a packet that does not fit first evicts the oldest queued video
// packets (the page catches up at the next key frame); only a packet larger
// than the whole bound is itself dropped. Every other event (connection,
// consent, viewers, files, logs) keeps its place and is never evicted; those
// are held to `event_bound` events, and an event over that count is refused
// and named in the losses, since the page has then stopped taking events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellox {

inline constexpr std::size_t kPageEventByteBound = 64 * 1024 * 1024;
inline constexpr std::size_t kPageEventCountBound = 16384;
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
  std::uint64_t evicted_packets = 0;    // video packets dropped at the byte bound
  std::uint64_t evicted_bytes = 0;
  // Other events refused at the count bound, by name.
  std::map<std::string, std::uint64_t> refused_events;
  bool any() const {
    return overtaken_packets != 0 || evicted_packets != 0 || !refused_events.empty();
  }
};

class PageEventQueue {
 public:
  explicit PageEventQueue(std::size_t byte_bound = kPageEventByteBound,
                          std::size_t event_bound = kPageEventCountBound)
      : byte_bound_(byte_bound), event_bound_(event_bound) {}

  // Queues the event. Answers true when the consumer must be woken: the
  // first push after the consumer saw the queue empty.
  bool push(PageEvent event);

  // The oldest event, or none; seeing the queue empty re-arms the wake-up.
  std::optional<PageEvent> pop();

  // What was lost since the last call.
  PageEventLosses take_losses();

  std::size_t byte_bound() const { return byte_bound_; }
  std::size_t event_bound() const { return event_bound_; }
  // Payload bytes of the queued video packets.
  std::size_t queued_bytes() const;
  // The video waiting in the page for its decode, as the page last told
  // (bytes of its Base64).
  void set_page_backlog(std::size_t bytes);
  // What the page has yet to take: the queued video and the page's backlog.
  std::size_t untaken_bytes() const;
  // The most video bytes the queue ever held at once.
  std::size_t peak_bytes() const;

 private:
  static std::size_t size_of(const PageEvent& event) {
    return event.name.size() + event.payload_json.size();
  }
  static bool is_video(const PageEvent& event) { return event.name == kVideoPacketEvent; }
  bool push_video(PageEvent& event);
  bool push_other(PageEvent& event);

  const std::size_t byte_bound_;
  const std::size_t event_bound_;
  mutable std::mutex mutex_;
  std::deque<PageEvent> events_;
  std::size_t video_bytes_ = 0;
  std::size_t other_events_ = 0;
  std::size_t peak_bytes_ = 0;
  std::size_t page_backlog_ = 0;
  bool wake_pending_ = false;
  PageEventLosses losses_;
};

// The console lines for `losses` of a queue with these bounds: one for lost
// video, one for events refused at the count bound, each only when there is
// something to say.
std::vector<std::string> page_event_losses_lines(const PageEventLosses& losses,
                                                 std::size_t byte_bound, std::size_t event_bound);

}  // namespace pellox
