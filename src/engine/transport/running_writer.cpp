#include "engine/transport/running_writer.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "engine/transport/link_stop.h"
#include "engine/transport/link_task.h"

namespace pellox {

struct RunningWriter::State {
  explicit State(const asio::any_io_executor& executor) : finished(executor) {}
  LinkStop stop;
  bool done = false;
  // Cancelled once the writer has ended.
  asio::steady_timer finished;
};

namespace {

asio::awaitable<void> write_until_stopped(LinkStop stop, asio::awaitable<void> writer) {
  co_await until_stopped(stop, std::move(writer));
}

}  // namespace

RunningWriter::RunningWriter(const asio::any_io_executor& executor, asio::awaitable<void> writer,
                             std::shared_ptr<Logger> log)
    : state_(std::make_shared<State>(executor)) {
  state_->finished.expires_at(asio::steady_timer::time_point::max());
  spawn_link_task(executor, write_until_stopped(state_->stop, std::move(writer)),
                  LinkTaskEnd{std::move(log), [state = state_] {
                                state->done = true;
                                state->finished.cancel();
                              }});
}

asio::awaitable<void> RunningWriter::end() {
  state_->stop.raise();
  if (!state_->done) {
    co_await state_->finished.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

}  // namespace pellox
