// What a viewer shows when its link comes back after a silence (a path that
// lost everything for a while, neither end noticing): what the host had
// already sent arrives first, as old as the silence was long, and a host that
// probes follows it with a fresh whole frame as soon as the viewer echoes its
// probes again. Those old pictures are not shown.
//
// A host that probes tells its clock in every probe (a Ping of its own
// time). The probe least delayed on its way over kHostClockWindow gives the
// host's clock against this one's: never ahead of the host's, so a picture
// is never taken for older than it is. A picture is stale when it was
// captured more than kStalePictureAge before the host's now.
//
// After kLinkSilence without any message, stale pictures are skipped until
// one that is not stale comes, or for kCatchUpLimit at most: a link that
// stays slow afterwards still shows what it gets. A host that never probes
// gives no clock, and nothing is skipped. Touched by the receive loop alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace pellox {

// Eight probe intervals: a probing host on a working link is never this quiet.
inline constexpr std::chrono::milliseconds kLinkSilence{2000};
inline constexpr std::chrono::milliseconds kStalePictureAge{1000};
inline constexpr std::chrono::milliseconds kCatchUpLimit{2000};
inline constexpr std::chrono::seconds kHostClockWindow{60};

class StalePictures {
 public:
  using Clock = std::chrono::steady_clock;

  // Any message from the host, before it is handled.
  void record_message(Clock::time_point at);
  // A host's probe carrying its clock, in milliseconds since the Unix epoch.
  void record_host_clock(Clock::time_point at, std::uint64_t host_ms);
  // Whether to show a picture captured at `captured_ms` of the host's clock
  // that arrived at `at`.
  bool shows(Clock::time_point at, std::uint64_t captured_ms);

  bool catching_up() const { return catching_up_since_.has_value(); }
  // Pictures skipped since the last silence ended.
  std::uint64_t skipped() const { return skipped_; }

 private:
  struct Offset {
    Clock::time_point at;
    std::int64_t host_minus_local_ms = 0;
  };

  std::optional<Clock::time_point> last_message_;
  std::optional<Clock::time_point> catching_up_since_;
  std::uint64_t skipped_ = 0;
  // Decreasing from front to back (the largest at the front), within its window.
  std::deque<Offset> offsets_;
};

}  // namespace pellox
