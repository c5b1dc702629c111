// A completion posted from another thread while the waiting context is
// about to finish: the context may only run out of work once the post has
// returned, so destroying it right after run() never races the poster. The
// race shows under AddressSanitizer and ThreadSanitizer, which this binary
// runs under in the sanitizer build. A handler that is never completed goes
// with its context.
#include "engine/transport/pending_completion.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <memory>
#include <optional>
#include <thread>

namespace pellox {
namespace {

TEST(PendingCompletion, CompletingFromAnotherThreadWhileTheContextEndsIsSafe) {
  for (int round = 0; round < 2000; ++round) {
    std::optional<int> delivered;
    std::thread completer;
    {
      asio::io_context io;
      PendingCompletion<int> pending(
          asio::bind_executor(io, [&delivered](int value) { delivered = value; }));
      completer = std::thread([pending = std::move(pending)]() mutable { pending.complete(7); });
      // Returns once the completion has run and no work is left; the
      // context is destroyed at the end of this block.
      io.run();
      ASSERT_EQ(delivered, 7);
    }
    completer.join();
  }
}

TEST(PendingCompletion, RunsTheHandlerOnItsOwnExecutorNeverInline) {
  asio::io_context io;
  bool ran = false;
  std::thread::id ran_on;
  PendingCompletion<> pending(asio::bind_executor(io, [&] {
    ran = true;
    ran_on = std::this_thread::get_id();
  }));
  pending.complete();
  // Completing posted the handler: it has not run yet.
  EXPECT_FALSE(ran);
  io.run();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// The shape of a stop signal or queue and the coroutine that waits on it: the
// state keeps the pending completion, whose handler keeps the state.
struct WaitingState {
  PendingCompletion<> pending;
};

TEST(PendingCompletion, AHandlerNeverCompletedGoesWithItsContextThoughItHoldsItsOwnKeeper) {
  std::weak_ptr<WaitingState> watched;
  PendingCompletion<> outliving;
  bool ran = false;
  {
    asio::io_context io;
    auto state = std::make_shared<WaitingState>();
    state->pending = PendingCompletion<>(asio::bind_executor(io, [state] {}));
    watched = state;
    outliving = PendingCompletion<>(asio::bind_executor(io, [&ran] { ran = true; }));
  }
  EXPECT_TRUE(watched.expired());
  // Completing once the context is gone does nothing.
  outliving.complete();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pellox
