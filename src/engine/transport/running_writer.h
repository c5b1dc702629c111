// The writer task of an admitted viewer link, and the way to end it and wait
// until it has (by then it has closed its queue and shut down the sending
// direction). It ends through the one handler of every link task, so a fault
// that escapes it becomes the "link task failed" line.
#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/core/logger.h"

namespace pellox {

class RunningWriter {
 public:
  // Spawns `writer` on `executor`, which must be the caller's strand.
  RunningWriter(const asio::any_io_executor& executor, asio::awaitable<void> writer,
                std::shared_ptr<Logger> log);

  // Stops the writer if it still runs, and waits until it has ended.
  asio::awaitable<void> end();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pellox
