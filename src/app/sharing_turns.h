// The order of the starts and stops of sharing on one engine. Starts take
// turns: each runs to its end, across its waits on the runtime, before the
// next one begins, so a second start never finds the port still held by the
// first one's listener. A stop is inline and does not wait; it counts itself
// here, and a start that a stop overtook takes back what it started instead
// of leaving a sharing behind the stop.
//
// Starts wait on runtime tasks; stops count from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include <asio/awaitable.hpp>

#include "engine/transport/pending_completion.h"

namespace pellox {

class SharingTurns {
 public:
  // Held for one start; the next start in line goes on when it goes.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class SharingTurns;
    explicit Turn(SharingTurns* owner) : owner_(owner) {}
    SharingTurns* owner_;
  };

  // Waits until no other start runs; starts go in the order they asked.
  asio::awaitable<Turn> wait_turn();

  // The stops so far: a start reads it when it is called and again when it
  // has started everything.
  std::uint64_t stops() const { return stops_.load(); }
  void count_stop() { stops_.fetch_add(1); }

  // Drops the starts still waiting for their turn, without running them.
  // Only once the runtime's threads have ended.
  void abandon();

 private:
  void pass_on();

  std::mutex mutex_;
  bool taken_ = false;
  std::deque<PendingCompletion<>> waiting_;
  std::atomic<std::uint64_t> stops_{0};
};

}  // namespace pellox
