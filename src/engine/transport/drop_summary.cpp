/*
 * Turns a stream of dropped connections into a few lines. The first drop of a run is logged at
 * once and starts a timer; later ones only raise a count, which the timer logs at each expiry
 * until an interval passes without drops and the run closes. Both note() and the timer's handler
 * work on one State under its mutex. The handler holds it weakly, so a pending wait does not keep
 * it alive.
 */
#include "engine/transport/drop_summary.h"

#include <array>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

#include "engine/core/host_log.h"

namespace pellox {

struct DropSummary::State {
  State(const asio::any_io_executor& executor, std::shared_ptr<AppHandle> app,
        std::shared_ptr<Logger> log, std::chrono::steady_clock::duration interval,
        std::chrono::steady_clock::duration notice_interval)
      : timer(executor),
        app(std::move(app)),
        log(std::move(log)),
        interval(interval),
        notice_interval(notice_interval) {}

  asio::steady_timer timer;
  const std::shared_ptr<AppHandle> app;
  const std::shared_ptr<Logger> log;
  const std::chrono::steady_clock::duration interval;
  const std::chrono::steady_clock::duration notice_interval;

  std::mutex mutex;
  // Set from a run's first drop until an interval without drops. While it is set the timer is
  // already in use, and arming it from note() would cancel the pending wait.
  bool in_run = false;
  std::uint64_t untold = 0;
  std::optional<std::chrono::steady_clock::time_point> last_notice;

  // Under the lock.
  void tell_untold() {
    if (untold == 0) return;
    std::array<char, 32> seconds{};
    std::snprintf(seconds.data(), seconds.size(), "%g",
                  std::chrono::duration<double>(interval).count());
    log->error("[Pellox Tcp] " + std::to_string(untold) + " more connections dropped in the last " +
               seconds.data() + " s: too many connections waiting for admission");
    untold = 0;
  }
};

namespace {

// At the end of each interval of a run: the count, and the run goes on while
// there was one.
void arm(const std::shared_ptr<DropSummary::State>& state) {
  state->timer.expires_after(state->interval);
  state->timer.async_wait([weak = std::weak_ptr(state)](const asio::error_code& error) {
    const auto state = weak.lock();
    if (error || !state) return;
    std::lock_guard lock(state->mutex);
    // With a 10 s interval and drops at 0, 3 and 7 s, the expiry at 10 s tells 2 and the one at 20
    // s closes the run.
    if (state->untold == 0) {
      state->in_run = false;
      return;
    }
    state->tell_untold();
    arm(state);
  });
}

}  // namespace

DropSummary::DropSummary(const asio::any_io_executor& executor, std::shared_ptr<AppHandle> app,
                         std::shared_ptr<Logger> log, std::chrono::steady_clock::duration interval,
                         std::chrono::steady_clock::duration notice_interval)
    : state_(std::make_shared<State>(executor, std::move(app), std::move(log), interval,
                                     notice_interval)) {}

DropSummary::~DropSummary() {
  std::lock_guard lock(state_->mutex);
  // This zeroes the count, so a handler already waiting for the mutex finds nothing to tell twice.
  state_->tell_untold();
  state_->timer.cancel();
}

void DropSummary::note(const std::string& line) {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  if (state.in_run) {
    ++state.untold;
  } else {
    state.in_run = true;
    state.log->error(line);
    arm(state_);
  }
  const auto now = std::chrono::steady_clock::now();
  // Independent of runs: a new run within notice_interval of the last notice reaches the console
  // but not the page.
  if (state.last_notice && now - *state.last_notice < state.notice_interval) return;
  state.last_notice = now;
  emit_host_log(*state.app,
                "⚠ too many connections waiting for admission — connections are being "
                "dropped (a flood on the network?)");
}

}  // namespace pellox
