// The receiving end of one connection's outbound queue: the connection's
// writer task alone holds it and awaits each message. Dropping it closes the
// queue for good and discards what was queued.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/wire/outbound_queue.h"

namespace pellox {

class OutboundReceiver {
 public:
  OutboundReceiver(OutboundReceiver&& other) noexcept = default;
  OutboundReceiver& operator=(OutboundReceiver&& other) noexcept;
  ~OutboundReceiver();

  // The next message, or none once every sending end is gone and the queue is
  // drained. One receive at a time. Supports per-operation cancellation
  // (throws operation_aborted then, losing nothing).
  asio::awaitable<std::optional<SharedBytes>> receive();

  // The writer tells what it has written, which sets the video budget.
  void record_written(std::size_t bytes);
  // What the system should hold unsent towards this peer, from what it has
  // taken end to end (DeliveryWindow::unsent_bound); none when it sets none.
  std::optional<std::size_t> unsent_bound() const;

  // Drops whatever is waiting; answers how many messages that was.
  std::size_t discard_queued();
  std::size_t queued() const;
  std::size_t queued_bytes() const;

 private:
  friend OutboundChannel make_outbound_queue(std::size_t capacity, OutboundClock now);
  explicit OutboundReceiver(std::shared_ptr<OutboundQueueState> state);
  void close();

  std::shared_ptr<OutboundQueueState> state_;
};

struct OutboundChannel {
  OutboundQueue queue;
  OutboundReceiver receiver;
};

OutboundChannel make_outbound_queue(std::size_t capacity = PEER_QUEUE_CAPACITY,
                                    OutboundClock now = {});

}  // namespace pellox
