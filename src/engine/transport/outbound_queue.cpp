/*
 * Carries byte messages from any number of sending ends to one receiving end through a bounded
 * deque guarded by a mutex. A send passes its message straight to a suspended receive if there is
 * one, and otherwise queues it; a receive takes the oldest message or suspends. Sending ends are
 * counted, so the receive yields an empty result once the last is gone and the deque is drained.
 * Closing the receiving end discards what is queued and refuses later sends. Receives are
 * completed only after the mutex is released.
 */
#include "engine/transport/outbound_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "engine/transport/pending_completion.h"

namespace pellox {

using Bytes = std::vector<std::uint8_t>;
using ReceiveCompletion = PendingCompletion<std::error_code, std::optional<Bytes>>;

// A receive is parked only when the deque is empty, and a send serves it before queueing, so a
// waiter and queued messages do not coexist. The sending ends, the receiving end and a pending
// cancellation each hold this state alive.
struct OutboundQueueState {
  explicit OutboundQueueState(std::size_t capacity) : capacity(capacity) {}

  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable room;
  std::deque<Bytes> messages;
  std::size_t senders = 0;
  bool closed = false;
  // The writer's receive while the queue is empty; `waiter_id` tells a late
  // cancellation of an earlier receive from the current one.
  ReceiveCompletion waiter;
  std::uint64_t waiter_id = 0;
};

namespace {

// Called with the lock held and room checked: hands the message straight to a
// waiting receive, or queues it. Answers the receive to complete after unlock.
ReceiveCompletion put_locked(OutboundQueueState& state, Bytes& message) {
  // The message is left unmoved in this case: the caller still owns it and passes it to the
  // returned completion after unlocking. An empty completion means that it was queued instead.
  if (state.waiter) return std::exchange(state.waiter, ReceiveCompletion{});
  state.messages.push_back(std::move(message));
  return {};
}

}  // namespace

OutboundChannel make_outbound_queue(std::size_t capacity) {
  auto state = std::make_shared<OutboundQueueState>(capacity);
  return OutboundChannel{OutboundQueue(state), OutboundReceiver(state)};
}

// Each construction from a state counts one more sender, and copies come through here as well. The
// channel thus starts with a count of 1.
OutboundQueue::OutboundQueue(std::shared_ptr<OutboundQueueState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

OutboundQueue::OutboundQueue(const OutboundQueue& other) : OutboundQueue(other.state_) {}

// Takes over the other's place in the count without changing it; the source is left with a null
// state, which its destructor skips.
OutboundQueue::OutboundQueue(OutboundQueue&& other) noexcept : state_(std::move(other.state_)) {}

// The by-value parameter has already been counted or moved; after the swap it holds the old state,
// and its destructor gives up that place.
OutboundQueue& OutboundQueue::operator=(OutboundQueue other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

OutboundQueue::~OutboundQueue() {
  if (!state_) return;
  ReceiveCompletion end;
  {
    std::lock_guard lock(state_->mutex);
    // Only the last sender ends a suspended receive. If messages are still queued there is no
    // waiter, and later receives drain them before they see the end.
    if (--state_->senders == 0 && state_->waiter) end = std::exchange(state_->waiter, {});
  }
  if (end) end.complete({}, std::nullopt);
}

EnqueueResult OutboundQueue::try_enqueue(Bytes message) const {
  ReceiveCompletion wake;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return EnqueueResult::Closed;
    // With a capacity of 2, the third unread message is refused. A closed queue answers Closed
    // even when it would also count as full.
    if (state_->messages.size() >= state_->capacity) return EnqueueResult::Full;
    wake = put_locked(*state_, message);
  }
  if (wake) wake.complete({}, std::move(message));
  return EnqueueResult::Queued;
}

// Blocks the calling thread until there is room, the queue closes or the callback says to stop.
// The callback is asked only after a wait that ended with the queue still full and open, so a
// message that fits at once is queued without asking it.
EnqueueResult OutboundQueue::enqueue_waiting(Bytes message, const std::function<bool()>& cancelled,
                                             std::chrono::milliseconds check_interval) const {
  ReceiveCompletion wake;
  {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (state_->closed) return EnqueueResult::Closed;
      if (state_->messages.size() < state_->capacity) break;
      // The time limit makes the callback run about every check_interval even if nobody signals
      // room; without a callback the loop simply waits again.
      state_->room.wait_for(lock, check_interval);
      if (!cancelled || state_->closed || state_->messages.size() < state_->capacity) continue;
      // The check may take locks of its own: never ask it under ours.
      lock.unlock();
      const bool stop = cancelled();
      // The queue may have gained room or closed while unlocked, so unless told to stop, the loop
      // tests both again from the top.
      lock.lock();
      if (stop) return EnqueueResult::Cancelled;
    }
    wake = put_locked(*state_, message);
  }
  if (wake) wake.complete({}, std::move(message));
  return EnqueueResult::Queued;
}

bool OutboundQueue::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

OutboundReceiver::OutboundReceiver(std::shared_ptr<OutboundQueueState> state)
    : state_(std::move(state)) {}

OutboundReceiver& OutboundReceiver::operator=(OutboundReceiver&& other) noexcept {
  if (this != &other) {
    // Closes the queue held so far, so that its senders get Closed instead of filling a queue
    // nobody reads.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

OutboundReceiver::~OutboundReceiver() { close(); }

void OutboundReceiver::close() {
  if (!state_) return;
  // Declared outside the locked block so that the messages are freed after the mutex is released.
  std::deque<Bytes> discarded;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    discarded.swap(state_->messages);
  }
  // Every blocked sender has to wake here to see the closed flag. The reset that follows turns a
  // second close, such as the destructor's, into a no-op.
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
      if (!state->messages.empty()) {
        ready = std::move(state->messages.front());
        state->messages.pop_front();
      } else if (state->senders != 0) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        // The first receive gets id 1 and the next parked one 2. A late cancellation carrying 1
        // then fails the comparison below and leaves the second receive waiting.
        const std::uint64_t id = ++state->waiter_id;
        state->waiter = ReceiveCompletion(std::move(handler));
        if (slot.is_connected()) {
          slot.assign([state = state, id](asio::cancellation_type) {
            ReceiveCompletion aborted;
            {
              std::lock_guard lock(state->mutex);
              // A send or the last sender's departure may already have taken the waiter; then
              // nothing is left to abort, and the receive is not completed twice.
              if (state->waiter && state->waiter_id == id) {
                aborted = std::exchange(state->waiter, {});
              }
            }
            if (aborted) aborted.complete(asio::error::operation_aborted, std::nullopt);
          });
        }
        return;
      }
    }
    // One message taken frees one place, so one blocked sender is enough to wake.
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

// Empties the queue but leaves it open, unlike close. Many places may come free at once, so all
// blocked senders are woken. The answer is the number of messages dropped.
std::size_t OutboundReceiver::discard_queued() {
  std::deque<Bytes> discarded;
  {
    std::lock_guard lock(state_->mutex);
    discarded.swap(state_->messages);
  }
  state_->room.notify_all();
  return discarded.size();
}

std::size_t OutboundReceiver::queued() const {
  std::lock_guard lock(state_->mutex);
  return state_->messages.size();
}

}  // namespace pellox
