// The stop signal of one link: goes from clear to raised once and stays
// raised, waking every task that waits on it.
//
// Anyone may raise it, from any thread (a command on the shell's main thread,
// a task of the runtime); raising never waits. Tasks of the link race their
// network waits against it with until_stopped: when the stop wins, the losing
// operation is cancelled through its own cancellation slot on its own
// executor, so other operations on the same socket (the writer's) go on.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace pellox {

struct LinkStopState;

class LinkStop {
 public:
  LinkStop();

  // Idempotent.
  void raise() const;
  bool is_raised() const;
  // Completes once the stop is raised (at once if it already is). Supports
  // per-operation cancellation (throws operation_aborted then).
  asio::awaitable<void> wait() const;

 private:
  std::shared_ptr<LinkStopState> state_;
};

// Runs `operation` until it completes (its result) or the stop is raised
// (none; the operation is cancelled and its result, if any, dropped). An
// exception of the operation is rethrown. T must be default-constructible.
template <typename T>
asio::awaitable<std::optional<T>> until_stopped(const LinkStop& stop,
                                                asio::awaitable<T> operation) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, error, result, stop_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(operation), asio::experimental::deferred),
          asio::co_spawn(executor, stop.wait(), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1) co_return std::nullopt;
  if (error) std::rethrow_exception(error);
  co_return std::optional<T>(std::move(result));
}

// The same for an operation without a result: true when it completed.
asio::awaitable<bool> until_stopped(const LinkStop& stop, asio::awaitable<void> operation);

}  // namespace pellox
