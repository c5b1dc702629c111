// A network namespace of the test's own beside the one it runs in, for a
// link between two namespaces joined by a veth pair. Sockets live in the
// namespace of the thread that opens them, so a runtime whose threads start
// inside it (run_inside) connects from there while the rest of the process
// stays where it was. Needs root (the e2e tests run under netns-run).
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace pellox::test {

class PeerNamespace {
 public:
  static std::expected<PeerNamespace, std::string> create();
  PeerNamespace(PeerNamespace&& other) noexcept;
  PeerNamespace& operator=(PeerNamespace&&) = delete;
  ~PeerNamespace();

  // What `ip link set DEV netns …` takes to move a device here.
  std::string path() const;
  // Calls `body` on a thread of its own inside the namespace, and waits.
  void run_inside(const std::function<void()>& body) const;
  // Enters the namespace on the calling thread, which stays there; for the
  // first thing a thread of a runtime that belongs here does.
  bool enter() const;
  // A shell command inside the namespace; whether it succeeded.
  bool sh(const std::string& command) const;

 private:
  explicit PeerNamespace(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A shell command where the test runs; whether it succeeded.
bool sh(const std::string& command);

}  // namespace pellox::test
