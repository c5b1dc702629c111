/*
 * Implements the receiving end of an outbound queue over a state shared with its sending ends. A
 * receive either finishes at once, with the front message or the end, or parks its handler in the
 * state as the waiter. The state's mutex covers the list, the byte counts and the waiter, while
 * wake-ups and the freeing of discarded messages happen after it is let go. The writer calls
 * record_written after each message it has written and before the next receive, which overwrites
 * what is noted about the message in hand.
 */
#include "engine/transport/outbound_receiver.h"

#include <asio.hpp>

#include <deque>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/transport/pending_completion.h"
#include "engine/wire/outbound_queue_state.h"

namespace pellox {

using Bytes = SharedBytes;
using ReceiveCompletion = PendingCompletion<std::error_code, std::optional<Bytes>>;

OutboundChannel make_outbound_queue(std::size_t capacity, OutboundClock now) {
  // An empty clock becomes steady_clock here, so record_written and unsent_bound can call it
  // without a check.
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  auto state = std::make_shared<OutboundQueueState>(capacity, std::move(now));
  return OutboundChannel{OutboundQueue(state), OutboundReceiver(state)};
}

OutboundReceiver::OutboundReceiver(std::shared_ptr<OutboundQueueState> state)
    : state_(std::move(state)) {}

OutboundReceiver& OutboundReceiver::operator=(OutboundReceiver&& other) noexcept {
  if (this != &other) {
    // The old queue is closed first, or its producers would go on filling a queue that nobody
    // reads. Without the self check, close would drop the very state about to be moved.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

OutboundReceiver::~OutboundReceiver() { close(); }

void OutboundReceiver::close() {
  // A moved-from receiver has no state, so destroying it closes nothing.
  if (!state_) return;
  // Declared outside the locked block so that the messages are freed after the mutex is released.
  std::deque<QueuedMessage> discarded;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    discarded.swap(state_->messages);
    state_->queued_bytes = 0;
  }
  // Every producer waiting for room has to wake to see that the queue is closed, so one
  // notification would not do.
  state_->room.notify_all();
  state_.reset();
}

namespace {

struct StartReceive {
  std::shared_ptr<OutboundQueueState> state;

  template <typename Handler>
  void operator()(Handler handler) const {
    std::optional<Bytes> ready;
    {
      std::lock_guard lock(state->mutex);
      // Messages are looked at before the sender count, so what is left is still delivered after
      // the last sending end goes.
      if (!state->messages.empty()) {
        QueuedMessage& next = state->messages.front();
        state->writing_probe.reset();
        if (next.kind == OutboundKind::Probe) state->writing_probe = next.probe;
        ready = std::move(next.bytes);
        state->messages.pop_front();
        // The bytes move from queued to being written: with 1500 queued and a front message of
        // 1000, 500 stay queued and writing_bytes becomes 1000.
        state->queued_bytes -= ready->size();
        state->writing_bytes = ready->size();
      } else if (state->senders != 0) {
        // Read the slot before the handler is moved into the completion below.
        auto slot = asio::get_associated_cancellation_slot(handler);
        const std::uint64_t id = ++state->waiter_id;
        state->waiter = [completion = ReceiveCompletion(std::move(handler))](
                            std::error_code error, std::optional<Bytes> message) mutable {
          completion.complete(error, std::move(message));
        };
        if (slot.is_connected()) {
          slot.assign([state = state, id](asio::cancellation_type) {
            ReceiveWaiter aborted;
            {
              std::lock_guard lock(state->mutex);
              // The id keeps a late cancellation off a newer receive: one made for waiter 1 does
              // nothing once waiter 2 is parked.
              if (state->waiter && state->waiter_id == id) {
                aborted = std::exchange(state->waiter, nullptr);
              }
            }
            if (aborted) aborted(asio::error::operation_aborted, std::nullopt);
          });
        }
        return;
      }
    }
    if (ready) state->room.notify_one();
    // Either a message or, with every sending end gone, the end.
    ReceiveCompletion(std::move(handler)).complete({}, std::move(ready));
  }
};

}  // namespace

// Not a coroutine itself: the operation's own frame holds the initiation.
asio::awaitable<std::optional<Bytes>> OutboundReceiver::receive() {
  return asio::async_initiate<decltype(asio::use_awaitable),
                              void(std::error_code, std::optional<Bytes>)>(StartReceive{state_},
                                                                           asio::use_awaitable);
}

void OutboundReceiver::record_written(std::size_t bytes) {
  std::lock_guard lock(state_->mutex);
  const auto now = state_->now();
  state_->written.record(now, bytes);
  state_->delivered.record_written(bytes);
  if (state_->writing_probe) state_->delivered.record_probe_written(now, *state_->writing_probe);
  state_->writing_probe.reset();
  state_->writing_bytes = 0;
}

std::optional<std::size_t> OutboundReceiver::unsent_bound() const {
  std::lock_guard lock(state_->mutex);
  return state_->delivered.unsent_bound(state_->now());
}

// Unlike close, this leaves the queue open, so producers woken here can enqueue again.
std::size_t OutboundReceiver::discard_queued() {
  std::deque<QueuedMessage> discarded;
  {
    std::lock_guard lock(state_->mutex);
    discarded.swap(state_->messages);
    state_->queued_bytes = 0;
  }
  state_->room.notify_all();
  return discarded.size();
}

std::size_t OutboundReceiver::queued() const {
  std::lock_guard lock(state_->mutex);
  return state_->messages.size();
}

std::size_t OutboundReceiver::queued_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->queued_bytes;
}

}  // namespace pellox
