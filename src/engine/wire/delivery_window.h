// What one viewer has taken, as the host learns it end to end. The host
// sends Pings of its own (probes) among its messages, a few times a second
// and after every picture; a Pellox viewer answers each with a Pong of the
// same value once it has taken what came before it. So an echo says that
// every byte written before that probe has arrived (and, for a Pellox viewer,
// been drawn), whatever relay or buffer lies between.
//
// From the echoes: the bytes still in flight (written, not yet echoed), the
// path's base round trip (the least over kBaseRoundTripWindow) and the rate
// at which the path delivers (the most over kDeliveryRateWindow, measured
// between echoes at least kDeliveryRateSpan apart). Video counts as not taken
// while the bytes in flight exceed what that rate moves in the base round
// trip plus kDeliveryMargin (never less than kDeliveryWindowFloor), and
// while the oldest probe not yet echoed was written longer ago than the base
// round trip plus kDeliveryMargin: a queue has formed on the path, whatever
// the rate says (echoes that bunch up can make it read high).
//
// Echoes that come again after kEchoGap without one (the path lost
// everything for a while, or the viewer stalled): what reached the viewer
// meanwhile was written long ago, so the host follows it with a whole frame.
//
// A viewer that never answers (one that ignores the host's Pings) leaves the
// window open for good: only the first hop's budget then holds video back.
//
// The same rate bounds one video message: at kVideoMessageHold of it, a
// picture larger than that travels as several, so a Pong, clipboard or file
// message waits behind no more than that much of a picture. And what the
// system may hold unsent for this viewer: at kUnsentHold of it, so that on a
// slow path a Pong does not also wait behind the system's own backlog.
// Not locked: the outbound queue's state owns it and locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace pellox {

inline constexpr std::chrono::milliseconds kDeliveryMargin{150};
inline constexpr std::size_t kDeliveryWindowFloor = 32 * 1024;
inline constexpr std::chrono::seconds kBaseRoundTripWindow{10};
inline constexpr std::chrono::seconds kDeliveryRateWindow{2};
// Long enough that the echoes of a backlog that a stalled viewer (or relay)
// works off in a burst add little to the rate over it.
inline constexpr std::chrono::milliseconds kDeliveryRateSpan{500};
inline constexpr std::chrono::milliseconds kVideoMessageHold{125};
// A bound never below this: smaller parts would cost more in JPEG headers
// than they save in waiting.
inline constexpr std::size_t kVideoMessageFloor = 8 * 1024;
inline constexpr std::chrono::milliseconds kUnsentHold{20};
// Below this the writer would wake for every few packets.
inline constexpr std::size_t kUnsentFloor = 4 * 1024;
// Probes written and not yet echoed that are remembered; older ones are
// forgotten (their echoes are then ignored).
inline constexpr std::size_t kUnansweredProbeLimit = 256;
// Eight probe intervals, and more than a heartbeat's: no answering viewer on
// a working path stays this long without an echo.
inline constexpr std::chrono::milliseconds kEchoGap{2000};

class DeliveryWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // Every message the writer finished writing, probes included.
  void record_written(std::size_t bytes);
  // The probe carrying `value` was the message just recorded.
  void record_probe_written(Clock::time_point at, std::uint64_t value);
  // A Pong echoing `value` came back; false when it echoes no probe still
  // remembered (it is then ignored). Probes written before the echoed one
  // count as answered too.
  bool record_echo(Clock::time_point at, std::uint64_t value);

  // Whether the viewer has answered a probe at all.
  bool answering() const { return answering_; }
  // Whether the last echo recorded came kEchoGap or more after the one before.
  bool echoed_after_gap() const { return echoed_after_gap_; }
  std::size_t in_flight() const { return written_ - echoed_; }
  std::optional<Clock::duration> base_round_trip(Clock::time_point now) const;
  // Bytes per second; 0 while no rate has been measured within the window.
  double delivery_rate(Clock::time_point now) const;
  std::size_t window(Clock::time_point now) const;
  // Whether video may join `pending` bytes still waiting to be written.
  bool takes_video(Clock::time_point now, std::size_t pending) const;
  // The most bytes one video message should carry; none while the viewer
  // has not answered or no rate has been measured (then nothing is split).
  std::optional<std::size_t> message_bound(Clock::time_point now) const;
  // The most the system should hold unsent towards this viewer; none while
  // it has not answered or no rate has been measured.
  std::optional<std::size_t> unsent_bound(Clock::time_point now) const;

 private:
  // What the delivery rate moves in `hold`, at least `floor`.
  std::optional<std::size_t> held_for(Clock::time_point now, Clock::duration hold,
                                      std::size_t floor) const;

  struct Probe {
    std::uint64_t value = 0;
    Clock::time_point written_at;
    std::uint64_t written_before = 0;  // bytes written up to and including the probe
  };
  struct Sample {
    Clock::time_point at;
    double value = 0;
  };
  struct Echo {
    Clock::time_point at;
    std::uint64_t echoed = 0;
  };

  std::uint64_t written_ = 0;
  std::uint64_t echoed_ = 0;
  bool answering_ = false;
  bool echoed_after_gap_ = false;
  std::deque<Probe> unanswered_;
  // Increasing from front to back (the least is at the front), within its window.
  std::deque<Sample> round_trips_;
  // Decreasing from front to back (the most is at the front), within its window.
  std::deque<Sample> rates_;
  // The echoes of the last kDeliveryRateSpan and the newest one before it.
  std::deque<Echo> recent_echoes_;
};

}  // namespace pellox
