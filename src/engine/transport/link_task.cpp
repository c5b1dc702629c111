/*
 * Routes the end of a task, returned or thrown, through one function object that logs a fault and
 * then runs the clean-up. One entry point spawns the task and leaves it; the other waits for it
 * inside the calling coroutine.
 */
#include "engine/transport/link_task.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <string>
#include <utility>

namespace pellox {

void LinkTaskEnd::operator()(std::exception_ptr fault) const {
  // Null when the task returned normally, so then only the clean-up runs.
  if (fault) {
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& e) {
      log->task_failed(std::string("[Pellox] link task failed: ") + e.what());
    } catch (...) {
      log->task_failed("[Pellox] link task failed");
    }
  }
  if (clean_up) clean_up();
}

void spawn_link_task(const asio::any_io_executor& executor, asio::awaitable<void> task,
                     LinkTaskEnd end) {
  asio::co_spawn(executor, std::move(task), std::move(end));
}

asio::awaitable<void> run_link_task(asio::awaitable<void> task, LinkTaskEnd end) {
  const auto executor = co_await asio::this_coro::executor;
  // as_tuple delivers the exception as a value instead of throwing it here, so the end below runs
  // for a failed task too and the caller does not see the fault.
  auto [fault] = co_await asio::co_spawn(executor, std::move(task),
                                         asio::experimental::as_tuple(asio::use_awaitable));
  end(fault);
}

}  // namespace pellox
