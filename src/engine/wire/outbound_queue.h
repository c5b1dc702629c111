// The sending end of one connection's bounded first-in first-out queue of
// encoded messages (the receiving end, which the connection's writer task
// awaits, is OutboundReceiver in the transport).
//
// Producers on any thread hold an OutboundQueue (copies are more sending
// ends) and never wait, except the file sender's own thread, which waits for
// room with enqueue_waiting. Dropping the receiver closes the queue for good
// and discards what was queued; once every sending end is dropped the
// receiver takes what is left and then sees the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pellox {

inline constexpr std::size_t PEER_QUEUE_CAPACITY = 64;
// How often enqueue_waiting asks its cancel check while the queue stays full.
inline constexpr std::chrono::milliseconds kEnqueueCancelCheckInterval{100};

enum class EnqueueResult { Queued, Full, Closed, Cancelled };

struct OutboundQueueState;
struct OutboundChannel;

class OutboundQueue {
 public:
  OutboundQueue(const OutboundQueue& other);
  OutboundQueue(OutboundQueue&& other) noexcept;
  OutboundQueue& operator=(OutboundQueue other) noexcept;
  ~OutboundQueue();

  // Queued, Full (capacity messages waiting) or Closed; never waits.
  EnqueueResult try_enqueue(std::vector<std::uint8_t> message) const;
  // Waits for room: Queued, or Closed as soon as the receiver goes away, or
  // Cancelled when `cancelled` (asked every `check_interval` while the queue
  // stays full) answers true. Never call it from a task of the runtime.
  EnqueueResult enqueue_waiting(
      std::vector<std::uint8_t> message, const std::function<bool()>& cancelled = {},
      std::chrono::milliseconds check_interval = kEnqueueCancelCheckInterval) const;

  bool is_closed() const;

 private:
  friend OutboundChannel make_outbound_queue(std::size_t capacity);
  explicit OutboundQueue(std::shared_ptr<OutboundQueueState> state);

  std::shared_ptr<OutboundQueueState> state_;
};

}  // namespace pellox
