/*
 * Keeps a one-way flag and a map of suspended waits behind a shared state, so that copies of a
 * LinkStop act as one signal. A wait either completes at once or parks its completion under a
 * fresh id; raising the stop or cancelling the wait takes it out of the map under the mutex and
 * completes it after unlocking. Whoever removes the entry completes it, so a wait ends exactly
 * once.
 */
#include "engine/transport/link_stop.h"

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "engine/transport/pending_completion.h"

namespace pellox {

using StopCompletion = PendingCompletion<std::error_code>;

struct LinkStopState {
  // Written only under the mutex, in the same step that empties the map; atomic so that is_raised
  // can read it without locking.
  std::atomic<bool> raised{false};
  std::mutex mutex;
  std::uint64_t next_waiter = 0;
  std::map<std::uint64_t, StopCompletion> waiters;
};

LinkStop::LinkStop() : state_(std::make_shared<LinkStopState>()) {}

void LinkStop::raise() const {
  std::map<std::uint64_t, StopCompletion> woken;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->raised) return;
    state_->raised = true;
    // The swap empties the map under the lock, so a cancellation arriving later finds no entry,
    // and no completion runs while the mutex is held.
    woken.swap(state_->waiters);
  }
  for (auto& [id, waiter] : woken) waiter.complete({});
}

bool LinkStop::is_raised() const { return state_->raised; }

namespace {

struct StartWait {
  std::shared_ptr<LinkStopState> state;

  template <typename Handler>
  void operator()(Handler handler) const {
    {
      std::lock_guard lock(state->mutex);
      // Checked under the same mutex that raise takes: a wait is either in the map before the swap
      // or sees the flag here, so no wake-up is lost between the two.
      if (!state->raised) {
        // Fetched before the handler is moved into the map, since the slot belongs to the handler.
        auto slot = asio::get_associated_cancellation_slot(handler);
        const std::uint64_t id = state->next_waiter++;
        state->waiters.emplace(id, StopCompletion(std::move(handler)));
        if (slot.is_connected()) {
          slot.assign([state = state, id](asio::cancellation_type) {
            StopCompletion aborted;
            {
              std::lock_guard lock(state->mutex);
              auto it = state->waiters.find(id);
              if (it == state->waiters.end()) return;
              aborted = std::move(it->second);
              state->waiters.erase(it);
            }
            aborted.complete(asio::error::operation_aborted);
          });
        }
        return;
      }
    }
    StopCompletion(std::move(handler)).complete({});
  }
};

}  // namespace

// Not a coroutine itself: the operation's own frame holds the initiation.
asio::awaitable<void> LinkStop::wait() const {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
      StartWait{state_}, asio::use_awaitable);
}

asio::awaitable<bool> until_stopped(const LinkStop& stop, asio::awaitable<void> operation) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, error, stop_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(operation), asio::experimental::deferred),
          asio::co_spawn(executor, stop.wait(), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // An order[0] of 1 means the second operation, the stop, finished first. This test precedes the
  // error test because the cancelled operation usually reports an abort, which must not be
  // rethrown as its own failure.
  if (order[0] == 1) co_return false;
  if (error) std::rethrow_exception(error);
  co_return true;
}

}  // namespace pellox
