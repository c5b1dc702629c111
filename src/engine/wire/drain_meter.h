// How many bytes a connection's writer handed to its socket lately. The
// writer records each message it finished writing; producers ask how much
// went in the window that ends now, which is what the link carries in that
// time while the writer has work. A ring of short slots, so a question costs
// the same however many messages went. Not locked: its owner locks.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pellox {

class DrainMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kSlots = 10;

  explicit DrainMeter(Clock::duration window);

  void record(Clock::time_point at, std::size_t bytes);
  // What was recorded within `window` before `now` (to one slot's precision).
  std::size_t drained(Clock::time_point now) const;

 private:
  std::int64_t slot_of(Clock::time_point at) const;

  Clock::duration slot_;
  std::array<std::size_t, kSlots> bytes_{};
  // Which slot number each place holds; a place that never held one counts for none.
  std::array<std::int64_t, kSlots> slot_numbers_;
};

}  // namespace pellox
