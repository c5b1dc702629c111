// What the two ends of one outbound queue share. Only the queue's own ends
// (OutboundQueue here, OutboundReceiver in the transport) include this.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace pellox {

// Completes the writer's waiting receive with a message, or with none for the
// end; never runs the receiver's code inline, so it may be called with the
// lock held and from any thread.
using ReceiveWaiter =
    std::move_only_function<void(std::error_code, std::optional<std::vector<std::uint8_t>>)>;

struct OutboundQueueState {
  explicit OutboundQueueState(std::size_t capacity) : capacity(capacity) {}

  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable room;
  std::deque<std::vector<std::uint8_t>> messages;
  std::size_t senders = 0;
  bool closed = false;
  // The writer's receive while the queue is empty; `waiter_id` tells a late
  // cancellation of an earlier receive from the current one.
  ReceiveWaiter waiter;
  std::uint64_t waiter_id = 0;
};

}  // namespace pellox
