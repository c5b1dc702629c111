#include "engine/wire/delivery_window.h"

#include <algorithm>
#include <cmath>

namespace pellox {
namespace {

using Clock = DeliveryWindow::Clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Adds a sample to a window kept in order by `keeps_before` (a sample that a
// newer one beats can never be the window's extreme again), and forgets what
// has left the window.
template <typename Samples, typename Before>
void add_sample(Samples& samples, Clock::time_point at, double value, Clock::duration window,
                Before keeps_before) {
  while (!samples.empty() && !keeps_before(samples.back().value, value)) samples.pop_back();
  samples.push_back({at, value});
  while (samples.front().at < at - window) samples.pop_front();
}

}  // namespace

void DeliveryWindow::record_written(std::size_t bytes) { written_ += bytes; }

void DeliveryWindow::record_probe_written(Clock::time_point at, std::uint64_t value) {
  if (unanswered_.size() == kUnansweredProbeLimit) unanswered_.pop_front();
  unanswered_.push_back({value, at, written_});
}

bool DeliveryWindow::record_echo(Clock::time_point at, std::uint64_t value) {
  const auto echoed = std::find_if(unanswered_.begin(), unanswered_.end(),
                                   [&](const Probe& probe) { return probe.value == value; });
  if (echoed == unanswered_.end()) return false;
  const Probe probe = *echoed;
  unanswered_.erase(unanswered_.begin(), echoed + 1);
  echoed_after_gap_ = !recent_echoes_.empty() && at - recent_echoes_.back().at >= kEchoGap;
  // What came through over a span that holds the gap says nothing of the
  // path's rate: a rate measured across it would cut pictures into tiny parts.
  if (echoed_after_gap_) recent_echoes_.clear();
  answering_ = true;
  echoed_ = std::max(echoed_, probe.written_before);

  add_sample(round_trips_, at, seconds(at - probe.written_at), kBaseRoundTripWindow,
             [](double kept, double newer) { return kept < newer; });

  // The rate over at least kDeliveryRateSpan, so that echoes that bunch up on
  // their way back do not read as a burst of speed.
  while (recent_echoes_.size() >= 2 && recent_echoes_[1].at <= at - kDeliveryRateSpan) {
    recent_echoes_.pop_front();
  }
  if (!recent_echoes_.empty() && recent_echoes_.front().at <= at - kDeliveryRateSpan) {
    const Echo& from = recent_echoes_.front();
    const double rate = static_cast<double>(echoed_ - from.echoed) / seconds(at - from.at);
    add_sample(rates_, at, rate, kDeliveryRateWindow,
               [](double kept, double newer) { return kept > newer; });
  }
  recent_echoes_.push_back({at, echoed_});
  return true;
}

std::optional<Clock::duration> DeliveryWindow::base_round_trip(Clock::time_point now) const {
  for (const Sample& sample : round_trips_) {
    if (sample.at >= now - kBaseRoundTripWindow) {
      return std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(sample.value));
    }
  }
  return std::nullopt;
}

double DeliveryWindow::delivery_rate(Clock::time_point now) const {
  for (const Sample& sample : rates_) {
    if (sample.at >= now - kDeliveryRateWindow) return sample.value;
  }
  return 0;
}

std::size_t DeliveryWindow::window(Clock::time_point now) const {
  const Clock::duration round_trip = base_round_trip(now).value_or(Clock::duration::zero());
  const double bytes = delivery_rate(now) * seconds(round_trip + kDeliveryMargin);
  return std::max(kDeliveryWindowFloor, static_cast<std::size_t>(std::lround(bytes)));
}

bool DeliveryWindow::takes_video(Clock::time_point now, std::size_t pending) const {
  if (!answering_) return true;
  if (in_flight() + pending > window(now)) return false;
  const auto round_trip = base_round_trip(now);
  return unanswered_.empty() || !round_trip ||
         now - unanswered_.front().written_at <= *round_trip + kDeliveryMargin;
}

std::optional<std::size_t> DeliveryWindow::held_for(Clock::time_point now, Clock::duration hold,
                                                    std::size_t floor) const {
  const double rate = delivery_rate(now);
  if (!answering_ || rate <= 0) return std::nullopt;
  return std::max(floor, static_cast<std::size_t>(std::lround(rate * seconds(hold))));
}

std::optional<std::size_t> DeliveryWindow::message_bound(Clock::time_point now) const {
  return held_for(now, kVideoMessageHold, kVideoMessageFloor);
}

std::optional<std::size_t> DeliveryWindow::unsent_bound(Clock::time_point now) const {
  return held_for(now, kUnsentHold, kUnsentFloor);
}

}  // namespace pellox
