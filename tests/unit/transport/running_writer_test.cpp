// The viewer link's writer task ends as every link task does: a fault that
// escapes it is one console line, and whoever ends the writer learns that it
// has ended, however it did.
#include "engine/transport/running_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include <asio.hpp>

#include "fakes/recording_logger.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

asio::awaitable<void> failing_writer() {
  asio::steady_timer tick(co_await asio::this_coro::executor, 1ms);
  co_await tick.async_wait(asio::use_awaitable);
  throw std::runtime_error("sealing buffer lost");
}

// Sets `ended` when its frame goes, however the writer left.
struct EndMark {
  bool& ended;
  ~EndMark() { ended = true; }
};

asio::awaitable<void> idle_writer(bool& ended) {
  const EndMark mark{ended};
  asio::steady_timer never(co_await asio::this_coro::executor, 1h);
  co_await never.async_wait(asio::use_awaitable);
}

// Runs `steps` on a strand of `io` until it returns.
void run_on_strand(asio::io_context& io, asio::awaitable<void> steps) {
  auto done = asio::co_spawn(asio::make_strand(io), std::move(steps), asio::use_future);
  io.run();
  done.get();
}

TEST(RunningWriter, AWriterThatThrowsEndsWithTheLinkTaskFailureLine) {
  asio::io_context io;
  const auto log = std::make_shared<RecordingLogger>();
  bool ended = false;
  run_on_strand(io, [](std::shared_ptr<RecordingLogger> log, bool& ended) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    RunningWriter writer(executor, failing_writer(), log);
    asio::steady_timer later(executor, 50ms);
    co_await later.async_wait(asio::use_awaitable);
    co_await writer.end();
    ended = true;
  }(log, ended));
  EXPECT_TRUE(ended);
  EXPECT_THAT(log->error_lines(), ElementsAre("[Pellox] link task failed: sealing buffer lost"));
}

TEST(RunningWriter, EndStopsAWaitingWriterAndReturnsOnceItHasEnded) {
  asio::io_context io;
  const auto log = std::make_shared<RecordingLogger>();
  bool writer_ended = false;
  bool ended_first = false;
  run_on_strand(io,
                [](std::shared_ptr<RecordingLogger> log, bool& writer_ended,
                   bool& ended_first) -> asio::awaitable<void> {
                  const auto executor = co_await asio::this_coro::executor;
                  RunningWriter writer(executor, idle_writer(writer_ended), log);
                  asio::steady_timer later(executor, 10ms);
                  co_await later.async_wait(asio::use_awaitable);
                  co_await writer.end();
                  ended_first = writer_ended;
                }(log, writer_ended, ended_first));
  EXPECT_TRUE(ended_first);
  EXPECT_THAT(log->error_lines(), IsEmpty());
}

}  // namespace
}  // namespace pellox
