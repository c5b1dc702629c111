/*
 * Exercises a stop signal whose copies share one state, and `until_stopped`, which races an
 * awaited operation against it. The tests park coroutines on an `io_context`, raise the stop
 * through some copy, sometimes on another thread, and run the context until the coroutines finish.
 * Results come back through locals captured by reference, so those must outlive the run.
 * `until_stopped` hands back the operation's value, rethrows its exception, or gives `nullopt`
 * when the stop wins.
 */
#include "engine/transport/link_stop.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/loopback_pair.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

TEST(LinkStop, RaisingTwiceIsRaisingOnce) {
  asio::io_context io;
  LinkStop stop;
  LinkStop copy = stop;
  int woken = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await stop.wait();
        ++woken;
      },
      asio::detached);
  // Carries the coroutine as far as its wait without blocking; `run()` would hang here, since
  // nothing has raised the stop yet.
  io.poll();
  EXPECT_FALSE(copy.is_raised());
  copy.raise();
  stop.raise();
  io.run();
  EXPECT_TRUE(stop.is_raised());
  EXPECT_EQ(woken, 1);
  // A raised stop stays raised: a later wait completes at once.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await copy.wait();
        ++woken;
      },
      asio::detached);
  // The earlier `run()` ran out of work and left the context stopped; without a restart the next
  // one returns at once and `woken` stays 1.
  io.restart();
  io.run();
  EXPECT_EQ(woken, 2);
}

TEST(LinkStop, RaiseFromAnotherThreadWakesEveryWaiterOnItsOwnContext) {
  asio::io_context first, second;
  LinkStop stop;
  // Atomic because the two contexts resume their waiters on different threads.
  std::atomic<int> woken{0};
  for (asio::io_context* io : {&first, &first, &second}) {
    asio::co_spawn(
        *io,
        [&]() -> asio::awaitable<void> {
          co_await stop.wait();
          ++woken;
        },
        asio::detached);
  }
  // Both contexts are polled before the raiser starts, so all three waiters are already suspended
  // when the stop is raised.
  first.poll();
  second.poll();
  std::thread raiser([stop] {
    std::this_thread::sleep_for(10ms);
    stop.raise();
  });
  std::thread second_runner([&] { second.run(); });
  first.run();
  second_runner.join();
  raiser.join();
  EXPECT_EQ(woken, 3);
}

TEST(LinkStop, UntilStoppedGivesTheOperationsResultAndLeavesNoWaiterBehind) {
  asio::io_context io;
  LinkStop stop;
  std::optional<int> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result = co_await until_stopped(stop, []() -> asio::awaitable<int> { co_return 7; }());
      },
      asio::detached);
  io.run();  // would not return while the stop's wait were still pending
  EXPECT_EQ(result, 7);
}

TEST(LinkStop, UntilStoppedRethrowsTheOperationsFailure) {
  asio::io_context io;
  LinkStop stop;
  bool caught = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await until_stopped(
              stop, []() -> asio::awaitable<void> { throw std::runtime_error("read failed"); }());
        } catch (const std::runtime_error& e) {
          // Any other exception would end in `detached`, which ignores it, and leave `caught`
          // false.
          caught = std::string(e.what()) == "read failed";
        }
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(caught);
}

TEST(LinkStop, StopRaisedFromAnotherThreadEndsAPendingReadButNotTheWriteOnTheSameSocket) {
  asio::io_context io;
  auto [local, remote] = test::make_loopback_pair(io);
  LinkStop stop;
  // Big enough to stay pending until the remote side reads.
  std::vector<std::uint8_t> outgoing(32 << 20, 0xab);
  // The outer optional says whether the read's coroutine finished, the inner one whether the read
  // beat the stop.
  std::optional<std::optional<std::size_t>> read_result;
  std::optional<std::size_t> written;
  std::array<std::uint8_t, 16> read_buffer{};

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        read_result = co_await until_stopped(
            stop, local.async_read_some(asio::buffer(read_buffer), asio::use_awaitable));
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        written = co_await asio::async_write(local, asio::buffer(outgoing), asio::use_awaitable);
      },
      asio::detached);
  io.poll();

  std::thread raiser([stop] { stop.raise(); });
  // Joining first means the stop is already raised when the loop starts. The loop steps with
  // `run_one()` because `run()` would also wait for the write, which needs the remote side to
  // read.
  raiser.join();
  while (!read_result) io.run_one();
  EXPECT_EQ(*read_result, std::nullopt);
  EXPECT_FALSE(written.has_value());

  // The socket is still open and the pending write goes on once the far side reads.
  std::thread drain([&remote, total = outgoing.size()] {
    std::vector<std::uint8_t> buffer(1 << 20);
    std::size_t got = 0;
    while (got < total) got += remote.read_some(asio::buffer(buffer));
  });
  // No restart is needed: the pending write kept the context from running out of work.
  io.run();
  drain.join();
  EXPECT_EQ(written, outgoing.size());
}

}  // namespace
}  // namespace pellox
