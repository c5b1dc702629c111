#pragma once

// Two network namespaces of the test's own, "a" and "b", joined by a veth
// pair: each end has an address of one private /24 and the default route,
// so that broadcasts to 255.255.255.255 cross to the other side as on a LAN.
// Nothing else is reachable from either. The namespaces carry the test
// process's id in their names; they are deleted when the pair goes away,
// and pairs left by a test that died are deleted by the next one.

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace pellox::test {

class NetworkPair {
 public:
  enum Side { A = 0, B = 1 };

  static std::expected<std::unique_ptr<NetworkPair>, std::string> create();
  NetworkPair(const NetworkPair&) = delete;
  NetworkPair& operator=(const NetworkPair&) = delete;
  ~NetworkPair();

  const std::string& name(Side side) const { return names_[side]; }
  // The namespace's file, for setns.
  std::string path(Side side) const { return "/run/netns/" + names_[side]; }
  // The address of the side's veth end, such as "10.231.0.1".
  std::string address(Side side) const;
  // The command to put before a program that must run in the side's namespace.
  std::vector<std::string> exec_prefix(Side side) const;

  // Takes the link down (both ends lose it) or brings it back with its routes.
  std::expected<void, std::string> set_link(bool up);

 private:
  NetworkPair() = default;
  std::string names_[2];
};

// Moves the calling thread into a namespace for the scope's life, so that
// the sockets it opens meanwhile live there; back home when it ends.
class InNamespace {
 public:
  explicit InNamespace(const std::string& path);
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  ~InNamespace();
  bool entered() const { return entered_; }

 private:
  int home_ = -1;
  bool entered_ = false;
};

// Runs `argv` to its end (at most 20 s); the error names the command and
// its exit code.
std::expected<void, std::string> run_command(const std::vector<std::string>& argv);

}  // namespace pellox::test
