/*
 * Time here is a number under a mutex, and advance is what moves it. sleep_for notes the duration
 * and then advances, and install routes a capture environment's clock and sleep to this object.
 */
#include "fake_clock.h"

#include <algorithm>

namespace pellox::test {

FakeClock::time_point FakeClock::now() const {
  const std::lock_guard lock(mutex_);
  return now_;
}

FakeClock::duration FakeClock::elapsed() const { return now() - kStart; }

void FakeClock::advance(duration d) {
  std::unique_lock lock(mutex_);
  const time_point target = now_ + d;
  for (;;) {
    // Among equal times the earliest scheduled wins, as min_element returns the first.
    const auto next = std::ranges::min_element(scheduled_, {}, &Scheduled::when);
    if (next == scheduled_.end() || next->when > target) break;
    now_ = std::max(now_, next->when);
    std::function<void()> action = std::move(next->action);
    // Erased before unlocking, because the action may call at() and so invalidate the iterator.
    scheduled_.erase(next);
    lock.unlock();
    action();
    lock.lock();
  }
  // An action may itself have advanced past the target; time must not go back.
  now_ = std::max(now_, target);
}

void FakeClock::sleep_for(duration d) {
  {
    const std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
  }
  advance(d);
}

void FakeClock::at(duration since_start, std::function<void()> action) {
  const std::lock_guard lock(mutex_);
  scheduled_.push_back({kStart + since_start, std::move(action)});
}

std::vector<FakeClock::duration> FakeClock::sleeps() const {
  const std::lock_guard lock(mutex_);
  return sleeps_;
}

void FakeClock::install(CaptureEnvironment& environment) {
  environment.now = [this] { return now(); };
  environment.sleep_for = [this](duration d) { sleep_for(d); };
}

}  // namespace pellox::test
