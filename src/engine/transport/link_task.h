// The one completion of every task a link spawns (listener, host session,
// writer, ping tick): a fault that escaped the task becomes one console line,
// and the task's clean-up runs whether it returned or threw, so a throw never
// leaves a peer in the set, the viewer count unsaid or a clipboard watcher
// running.
//
// The completion runs on the executor the task was spawned on (the link's
// strand), like the task itself.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/core/logger.h"

namespace pellox {

struct LinkTaskEnd {
  std::shared_ptr<Logger> log;
  // Runs after the fault line, if any; may be empty.
  std::function<void()> clean_up;

  void operator()(std::exception_ptr fault) const;
};

void spawn_link_task(const asio::any_io_executor& executor, asio::awaitable<void> task,
                     LinkTaskEnd end);

// Runs `task` as a task of its own on the caller's executor and waits for it;
// its end goes through `end` as a spawned task's would.
asio::awaitable<void> run_link_task(asio::awaitable<void> task, LinkTaskEnd end);

}  // namespace pellox
