/*
 * Measures round trips with two threads: one echoes UDP datagrams in the caller's namespace, the
 * other moves to the far side, sends a numbered datagram and waits for that number to return. The
 * echo socket is bound before either thread starts, so the first probe already has a target. The
 * threads share running_, which stops them, and finished trips go into a list guarded by the
 * mutex.
 */
#include "e2e/link/path_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pellox::test {
namespace {

// How long a blocked read waits before it looks whether the probe stops.
constexpr timeval kReadTick{0, 100'000};
// A probe not echoed within this counts as lost (the bottleneck dropped it).
constexpr auto kLostAfter = std::chrono::seconds(1);

// Owns a UDP socket whose reads give up after kReadTick, so a loop waiting in one can notice that
// running_ has turned false. Opening may fail, so users test fd() for a negative value.
class Datagrams {
 public:
  Datagrams() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ >= 0) (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &kReadTick, sizeof kReadTick);
  }
  Datagrams(const Datagrams&) = delete;
  Datagrams& operator=(const Datagrams&) = delete;
  ~Datagrams() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // Leaves -1 behind, so the destructor does not close a descriptor that now belongs to someone
  // else.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<sockaddr_in, std::string> address_of(const std::string& ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
    return std::unexpected("not an IPv4 address: " + ip);
  }
  return address;
}

// Call it straight after the failed call, before anything else can change errno.
std::string system_error(const char* what) {
  return what + std::string(": ") + std::strerror(errno);
}

}  // namespace

std::expected<std::unique_ptr<PathProbe>, std::string> PathProbe::start(const std::string& host_ip,
                                                                        std::uint16_t port,
                                                                        EnterFarSide enter_far_side,
                                                                        Clock::duration interval) {
  const auto address = address_of(host_ip, port);
  if (!address) return std::unexpected(address.error());
  Datagrams echo_socket;
  if (echo_socket.fd() < 0) return std::unexpected(system_error("socket"));
  if (::bind(echo_socket.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
      0) {
    return std::unexpected(system_error("bind"));
  }
  std::unique_ptr<PathProbe> made(new PathProbe());
  // Handed over before the echo thread starts, because that thread reads echo_fd_. From here the
  // probe's destructor closes it.
  made->echo_fd_ = echo_socket.release();
  made->echo_thread_ = std::thread([probe = made.get()] { probe->echo(probe->echo_fd_); });
  // The address and the function are captured by value because the thread outlives this call.
  made->probe_thread_ =
      std::thread([probe = made.get(), host_ip, port, enter = std::move(enter_far_side), interval] {
        probe->probe(host_ip, port, enter, interval);
      });
  return made;
}

// Both threads are joined before the descriptor is closed, so the echo loop cannot read from a
// closed or reused number. The wait can last a read tick or the probe thread's sleep of one
// interval.
PathProbe::~PathProbe() {
  running_ = false;
  if (probe_thread_.joinable()) probe_thread_.join();
  if (echo_thread_.joinable()) echo_thread_.join();
  if (echo_fd_ >= 0) ::close(echo_fd_);
}

std::vector<PathProbe::Trip> PathProbe::trips() const {
  std::lock_guard lock(mutex_);
  return trips_;
}

void PathProbe::echo(int fd) const {
  std::uint64_t datagram = 0;
  while (running_) {
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t got = ::recvfrom(fd, &datagram, sizeof datagram, 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_size);
    // A timeout returns -1 and also lands here, which leads back to the running_ test. Datagrams
    // shorter than eight bytes are not echoed.
    if (got != sizeof datagram) continue;
    (void)::sendto(fd, &datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&from),
                   from_size);
  }
}

void PathProbe::probe(const std::string& host_ip, std::uint16_t port,
                      const EnterFarSide& enter_far_side, Clock::duration interval) {
  // A failure here or in the socket set-up below ends the thread, and trips() stays empty.
  if (!enter_far_side()) return;
  // Opened after entering, so it lives on the far side.
  Datagrams socket;
  const auto address = address_of(host_ip, port);
  // Connecting a UDP socket sends nothing; it fixes the peer, so datagrams from other addresses
  // are not delivered to recv.
  if (socket.fd() < 0 || !address ||
      ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return;
  }
  for (std::uint64_t sequence = 1; running_; ++sequence) {
    const Clock::time_point sent = Clock::now();
    if (::send(socket.fd(), &sequence, sizeof sequence, 0) != sizeof sequence) return;
    while (running_ && Clock::now() - sent < kLostAfter) {
      std::uint64_t echoed = 0;
      if (::recv(socket.fd(), &echoed, sizeof echoed, 0) != sizeof echoed) continue;
      if (echoed != sequence) continue;  // a late echo of a probe counted as lost
      // Read before taking the lock, so that waiting for a trips() call does not lengthen the
      // measured trip.
      const Clock::time_point back = Clock::now();
      std::lock_guard lock(mutex_);
      trips_.push_back({back, back - sent});
      break;
    }
    // The pause follows the echo or the loss, so a 20 ms trip with a 100 ms interval puts about
    // 120 ms between sends.
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace pellox::test
