/*
 * Keeps byte counts in a ring of time slots; stale places are reset on writing and skipped on
 * reading, so no timer clears them.
 */
#include "engine/wire/drain_meter.h"

#include <algorithm>
#include <limits>

namespace pellox {

// A slot lasts at least one tick, so slot_of never divides by zero.
DrainMeter::DrainMeter(Clock::duration window)
    : slot_(std::max(Clock::duration{1}, window / static_cast<int>(kSlots))) {
  slot_numbers_.fill(std::numeric_limits<std::int64_t>::min());
}

std::int64_t DrainMeter::slot_of(Clock::time_point at) const {
  return static_cast<std::int64_t>(at.time_since_epoch() / slot_);
}

void DrainMeter::record(Clock::time_point at, std::size_t bytes) {
  const std::int64_t slot = slot_of(at);
  // Slot numbers are never negative on the steady clock.
  const std::size_t place = static_cast<std::size_t>(slot) % kSlots;
  // Slot 57 reuses the place of slot 47, whose bytes must not count towards it.
  if (slot_numbers_[place] != slot) {
    slot_numbers_[place] = slot;
    bytes_[place] = 0;
  }
  bytes_[place] += bytes;
}

std::size_t DrainMeter::drained(Clock::time_point now) const {
  const std::int64_t newest = slot_of(now);
  // At slot 57 this is 48: ten slots, the newest still filling.
  const std::int64_t oldest = newest - static_cast<std::int64_t>(kSlots) + 1;
  std::size_t total = 0;
  for (std::size_t place = 0; place < kSlots; ++place) {
    if (slot_numbers_[place] >= oldest && slot_numbers_[place] <= newest) total += bytes_[place];
  }
  return total;
}

}  // namespace pellox
