// The round trip of the path itself, beside a stream over it: small UDP
// datagrams echoed across the same link. They wait in the same bottleneck
// queue as the stream's packets but in no socket or application queue, so
// what they take is the loaded path's round trip, the yardstick for the
// round trip an application message takes over that path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellox::test {

class PathProbe {
 public:
  using Clock = std::chrono::steady_clock;
  struct Trip {
    Clock::time_point at;  // when the echo came back
    Clock::duration took;
  };

  // Moves the calling thread into the far side's network namespace for good.
  using EnterFarSide = std::function<bool()>;

  // Echoes on `host_ip`:`port` in the namespace the caller runs in, and
  // probes it from a thread that `enter_far_side` has moved, one probe at a
  // time, every `interval`.
  static std::expected<std::unique_ptr<PathProbe>, std::string> start(
      const std::string& host_ip, std::uint16_t port, EnterFarSide enter_far_side,
      Clock::duration interval = std::chrono::milliseconds(100));
  PathProbe(const PathProbe&) = delete;
  PathProbe& operator=(const PathProbe&) = delete;
  ~PathProbe();

  std::vector<Trip> trips() const;

 private:
  PathProbe() = default;
  void echo(int fd) const;
  void probe(const std::string& host_ip, std::uint16_t port, const EnterFarSide& enter_far_side,
             Clock::duration interval);

  std::atomic<bool> running_{true};
  mutable std::mutex mutex_;
  std::vector<Trip> trips_;
  int echo_fd_ = -1;
  std::thread echo_thread_;
  std::thread probe_thread_;
};

}  // namespace pellox::test
