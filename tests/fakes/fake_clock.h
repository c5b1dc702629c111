#pragma once

// A steady clock that moves only when told: sleeping on it advances it at
// once, running every action the test scheduled for the instants passed on
// the way, in time order. Cadence tests run hours of capture time in
// milliseconds. Safe from any thread; actions run on the sleeping thread,
// outside the clock's lock.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/session/capture_environment.h"

namespace pellox::test {

class FakeClock {
 public:
  using time_point = CaptureClock::time_point;
  using duration = CaptureClock::duration;

  time_point now() const;
  // Time since the clock was made.
  duration elapsed() const;
  // Moves the clock on by `d`, running the actions due on the way.
  void advance(duration d);
  // advance(), noted as a sleep.
  void sleep_for(duration d);
  // Runs `action` when the clock reaches `since_start` (at once when it already has, at the
  // next advance).
  void at(duration since_start, std::function<void()> action);
  // Every sleep so far, in order.
  std::vector<duration> sleeps() const;

  // Puts this clock's now() and sleep_for() into `environment`; the clock must outlive it.
  void install(CaptureEnvironment& environment);

 private:
  struct Scheduled {
    time_point when;
    std::function<void()> action;
  };

  static constexpr time_point kStart = time_point{} + std::chrono::hours(1000);

  mutable std::mutex mutex_;
  time_point now_ = kStart;
  std::vector<Scheduled> scheduled_;
  std::vector<duration> sleeps_;
};

}  // namespace pellox::test
