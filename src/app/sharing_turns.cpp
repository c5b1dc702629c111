/*
 * Hands a single turn from one start to the next in first-come order. wait_turn either takes a
 * free turn or queues its completion, and destroying the Turn passes it on.
 */
#include "app/sharing_turns.h"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace pellox {

// The moved-from Turn loses its owner, so only one destructor passes the turn on.
SharingTurns::Turn::Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

SharingTurns::Turn::~Turn() {
  if (owner_ != nullptr) owner_->pass_on();
}

asio::awaitable<SharingTurns::Turn> SharingTurns::wait_turn() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        PendingCompletion<> pending(std::move(handler));
        {
          const std::lock_guard lock(mutex_);
          if (taken_) {
            waiting_.push_back(std::move(pending));
            return;
          }
          taken_ = true;
        }
        // Completed after mutex_ is released, so nothing it runs can meet the lock still held.
        pending.complete();
      },
      asio::use_awaitable);
  co_return Turn(this);
}

void SharingTurns::pass_on() {
  PendingCompletion<> next;
  {
    const std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      taken_ = false;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  // The turn goes straight to the next start; it stays taken.
  next.complete();
}

void SharingTurns::abandon() {
  // Declared outside the lock's scope so that the dropped completions are destroyed after
  // unlocking.
  std::deque<PendingCompletion<>> dropped;
  {
    const std::lock_guard lock(mutex_);
    dropped.swap(waiting_);
  }
}

}  // namespace pellox
