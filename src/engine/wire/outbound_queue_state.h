// What the two ends of one outbound queue share. Only the queue's own ends
// (OutboundQueue here, OutboundReceiver in the transport) include this.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/wire/delivery_window.h"
#include "engine/wire/drain_meter.h"
#include "engine/wire/outbound_queue.h"

namespace pellox {

// Completes the writer's waiting receive with a message, or with none for the
// end; never runs the receiver's code inline, so it may be called with the
// lock held and from any thread.
using ReceiveWaiter = std::move_only_function<void(std::error_code, std::optional<SharedBytes>)>;

struct QueuedMessage {
  SharedBytes bytes;
  OutboundKind kind = OutboundKind::Other;
  // A probe's Ping value.
  std::uint64_t probe = 0;
};

struct OutboundQueueState {
  OutboundQueueState(std::size_t capacity, OutboundClock now)
      : capacity(capacity), now(std::move(now)) {}

  const std::size_t capacity;
  const OutboundClock now;
  std::mutex mutex;
  std::condition_variable room;
  std::deque<QueuedMessage> messages;
  // The bytes of `messages`, and of the message the writer took last until it
  // says it has written it: what still waits to be sent.
  std::size_t queued_bytes = 0;
  std::size_t writing_bytes = 0;
  // The Ping value of that message when it is a probe.
  std::optional<std::uint64_t> writing_probe;
  // What the writer wrote lately, for the video budget.
  DrainMeter written{kVideoBacklogWindow};
  // Whether the last video message offered entered: the further parts of its
  // picture follow it in or stay out with it.
  bool picture_admitted = false;
  // What the peer has taken, from its echoes of the probes.
  DeliveryWindow delivered;
  std::size_t senders = 0;
  bool closed = false;
  // The writer's receive while the queue is empty; `waiter_id` tells a late
  // cancellation of an earlier receive from the current one.
  ReceiveWaiter waiter;
  std::uint64_t waiter_id = 0;
};

}  // namespace pellox
