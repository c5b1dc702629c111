// One connection's bounded first-in first-out queue of encoded messages.
//
// Producers on any thread hold an OutboundQueue (a sending end; copies are
// more sending ends) and never wait, except the file sender's own thread,
// which waits for room with enqueue_waiting. The connection's writer task
// alone holds the OutboundReceiver. Dropping the receiver closes the queue for
// good and discards what was queued; once every sending end is dropped the
// receiver takes what is left and then sees the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio.hpp>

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

class OutboundReceiver {
 public:
  OutboundReceiver(OutboundReceiver&& other) noexcept = default;
  OutboundReceiver& operator=(OutboundReceiver&& other) noexcept;
  ~OutboundReceiver();

  // The next message, or none once every sending end is gone and the queue is
  // drained. One receive at a time. Supports per-operation cancellation
  // (throws operation_aborted then, losing nothing).
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> receive();

  // Drops whatever is waiting; answers how many messages that was.
  std::size_t discard_queued();
  std::size_t queued() const;

 private:
  friend OutboundChannel make_outbound_queue(std::size_t capacity);
  explicit OutboundReceiver(std::shared_ptr<OutboundQueueState> state);
  void close();

  std::shared_ptr<OutboundQueueState> state_;
};

struct OutboundChannel {
  OutboundQueue queue;
  OutboundReceiver receiver;
};

OutboundChannel make_outbound_queue(std::size_t capacity = PEER_QUEUE_CAPACITY);

}  // namespace pellox
