#include "engine/wire/outbound_queue.h"

#include <utility>

#include "engine/wire/outbound_queue_state.h"

namespace pellox {

using Bytes = std::vector<std::uint8_t>;

namespace {

// Called with the lock held and room checked: hands the message straight to a
// waiting receive, or queues it. Answers the receive to complete after unlock.
ReceiveWaiter put_locked(OutboundQueueState& state, Bytes& message) {
  if (state.waiter) return std::exchange(state.waiter, nullptr);
  state.messages.push_back(std::move(message));
  return {};
}

}  // namespace

OutboundQueue::OutboundQueue(std::shared_ptr<OutboundQueueState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

OutboundQueue::OutboundQueue(const OutboundQueue& other) : OutboundQueue(other.state_) {}

OutboundQueue::OutboundQueue(OutboundQueue&& other) noexcept : state_(std::move(other.state_)) {}

OutboundQueue& OutboundQueue::operator=(OutboundQueue other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

OutboundQueue::~OutboundQueue() {
  if (!state_) return;
  ReceiveWaiter end;
  {
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0 && state_->waiter) end = std::exchange(state_->waiter, nullptr);
  }
  if (end) end({}, std::nullopt);
}

EnqueueResult OutboundQueue::try_enqueue(Bytes message) const {
  ReceiveWaiter wake;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return EnqueueResult::Closed;
    if (state_->messages.size() >= state_->capacity) return EnqueueResult::Full;
    wake = put_locked(*state_, message);
  }
  if (wake) wake({}, std::move(message));
  return EnqueueResult::Queued;
}

EnqueueResult OutboundQueue::enqueue_waiting(Bytes message, const std::function<bool()>& cancelled,
                                             std::chrono::milliseconds check_interval) const {
  ReceiveWaiter wake;
  {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (state_->closed) return EnqueueResult::Closed;
      if (state_->messages.size() < state_->capacity) break;
      state_->room.wait_for(lock, check_interval);
      if (!cancelled || state_->closed || state_->messages.size() < state_->capacity) continue;
      // The check may take locks of its own: never ask it under ours.
      lock.unlock();
      const bool stop = cancelled();
      lock.lock();
      if (stop) return EnqueueResult::Cancelled;
    }
    wake = put_locked(*state_, message);
  }
  if (wake) wake({}, std::move(message));
  return EnqueueResult::Queued;
}

bool OutboundQueue::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

}  // namespace pellox
