/*
 * Makes a network namespace and keeps it alive through one open descriptor, which moves with the
 * object and is closed by its destructor. Commands and callbacks run on a short-lived thread that
 * enters the namespace first, so the caller's thread stays where it was; calling enter() directly
 * moves the calling thread itself.
 */
#include "e2e/link/peer_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace pellox::test {

std::expected<PeerNamespace, std::string> PeerNamespace::create() {
  int fd = -1;
  std::string error;
  // A thread of its own makes the namespace and leaves with it; the
  // descriptor keeps it alive.
  std::thread maker([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      error = "unshare: " + std::string(std::strerror(errno));
      return;
    }
    // thread-self is needed because unshare moved only this thread; /proc/self would lead to the
    // main thread's namespace.
    fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0) error = "open: " + std::string(std::strerror(errno));
  });
  maker.join();
  if (fd < 0) return std::unexpected(error);
  PeerNamespace made(fd);
  if (!made.sh("ip link set lo up")) return std::unexpected(std::string("no loopback inside"));
  return made;
}

PeerNamespace::PeerNamespace(PeerNamespace&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PeerNamespace::~PeerNamespace() {
  if (fd_ >= 0) ::close(fd_);
}

std::string PeerNamespace::path() const {
  // Names the process by number because another process opens this path, and there "self" would
  // mean that process. The path works only while this object holds the descriptor.
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
}

bool PeerNamespace::enter() const { return ::setns(fd_, CLONE_NEWNET) == 0; }

void PeerNamespace::run_inside(const std::function<void()>& body) const {
  std::thread inside([&] {
    if (enter()) body();
  });
  inside.join();
}

bool PeerNamespace::sh(const std::string& command) const {
  bool ok = false;
  // The shell inherits the namespace of the thread that starts it. If entering fails, the lambda
  // never runs and ok stays false.
  run_inside([&] { ok = test::sh(command); });
  return ok;
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace pellox::test
