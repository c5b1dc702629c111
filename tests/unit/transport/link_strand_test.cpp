// A link's tasks run on the link's strand over the runtime's threads: every
// time one resumes, on whichever thread, it is inside that strand and Asio sees
// the thread it now runs on. Compiled optimised, like the code under test (see
// CMakeLists.txt): a compiler that keeps a thread-local's address across a
// coroutine's suspension shows it only in optimised coroutines, and Asio reads
// its strands' call stacks and its handler-memory caches through thread-locals.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "engine/transport/link_stop.h"
#include "engine/transport/outbound_receiver.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr int kRounds = 2000;
constexpr int kMessages = 2000;
constexpr int kRuntimeThreads = 4;

// What the link's tasks saw after each resumption.
struct Resumptions {
  std::atomic<int> count{0};
  std::atomic<int> outside_the_strand{0};
  std::mutex mutex;
  std::set<long> threads;

  // `inside`: what the task itself asked, right after it resumed.
  void seen(bool inside) {
    ++count;
    if (!inside) ++outside_the_strand;
    // The kernel's thread id: a call the compiler has to make each time.
    const long thread = ::syscall(SYS_gettid);
    const std::lock_guard lock(mutex);
    threads.insert(thread);
  }
};

// Gives the strand up and waits to get it back, on any runtime thread.
asio::awaitable<int> one_hop(int round) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return round;
}

// The receive loop's shape: each message raced against the link's stop.
asio::awaitable<void> hop_until_done(Strand strand, LinkStop stop, Resumptions& seen) {
  for (int round = 0; round < kRounds; ++round) {
    auto hopped = co_await until_stopped(stop, one_hop(round));
    seen.seen(strand.running_in_this_thread());
    if (!hopped || *hopped != round) co_return;
  }
}

// The writer's shape: each message waited for in the queue, handed over by
// another thread.
asio::awaitable<void> receive_until_closed(Strand strand, OutboundReceiver receiver,
                                           Resumptions& seen, std::atomic<int>& received) {
  for (;;) {
    auto message = co_await receiver.receive();
    seen.seen(strand.running_in_this_thread());
    if (!message) co_return;
    ++received;
  }
}

TEST(LinkStrand, EveryResumptionOfALinksTasksIsInsideItsStrandOnWhicheverThread) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  const Strand strand = asio::make_strand(io);
  LinkStop stop;
  OutboundChannel channel = make_outbound_queue(16);
  Resumptions seen;
  std::atomic<int> received{0};

  auto reader = asio::co_spawn(strand, hop_until_done(strand, stop, seen), asio::use_future);
  auto writer = asio::co_spawn(
      strand, receive_until_closed(strand, std::move(channel.receiver), seen, received),
      asio::use_future);
  std::vector<std::jthread> runtime;
  for (int i = 0; i < kRuntimeThreads; ++i) runtime.emplace_back([&io] { io.run(); });

  std::jthread producer([queue = std::move(channel.queue)] {
    for (int i = 0; i < kMessages; ++i) {
      (void)queue.enqueue_waiting(std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(i)), {},
                                  1ms);
    }
  });
  producer.join();

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  ASSERT_EQ(reader.wait_until(deadline), std::future_status::ready);
  ASSERT_EQ(writer.wait_until(deadline), std::future_status::ready);
  reader.get();
  writer.get();
  work.reset();
  runtime.clear();

  EXPECT_EQ(received.load(), kMessages);
  EXPECT_EQ(seen.count.load(), kRounds + kMessages + 1);
  EXPECT_EQ(seen.outside_the_strand.load(), 0);
  // The tasks did move between threads, or the check above proved nothing.
  EXPECT_GT(seen.threads.size(), 1u);
}

}  // namespace
}  // namespace pellox
