#pragma once

// Two whole installations, A (the host) and B (the viewer), each with its own
// X server, window manager, session bus and folders: in two network
// namespaces joined by a veth pair (a relay fake listening on A's side), or
// both in A's namespace, reaching each other over its loopback. The end-to-end
// test and the whole-program benchmark share this set-up.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/whole_program/installation.h"
#include "support/whole_program/network_pair.h"
#include "support/whole_program/screen_probe.h"

namespace pellox::test {

struct InstallationPairOptions {
  int width_a = 1024, height_a = 768;
  int width_b = 1024, height_b = 768;
  // RandR monitors on A's screen; none leaves the server's own one.
  std::vector<XvfbMonitor> monitors_a;
  // Both in A's namespace: B reaches A on 127.0.0.1.
  bool one_namespace = false;
  // Settings each page starts with, over the device name and relay address.
  Json settings_a = Json::object();
  Json settings_b = Json::object();
};

class InstallationPair {
 public:
  static std::expected<std::unique_ptr<InstallationPair>, std::string> start(
      const InstallationPairOptions& options);
  InstallationPair(const InstallationPair&) = delete;
  InstallationPair& operator=(const InstallationPair&) = delete;
  ~InstallationPair();

  NetworkPair& network() { return *network_; }
  Installation& a() { return *a_; }
  Installation& b() { return *b_; }
  ScreenProbe& screen_a() { return *screen_a_; }
  ScreenProbe& screen_b() { return *screen_b_; }
  // Where B reaches A's host.
  std::string address_of_a() const;
  // Viewers the relay has paired with a host so far.
  std::size_t relay_pairings();

 private:
  InstallationPair() = default;
  struct Relay;

  std::unique_ptr<NetworkPair> network_;
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<Installation> a_, b_;
  std::unique_ptr<ScreenProbe> screen_a_, screen_b_;
  bool one_namespace_ = false;
};

// The host's consent prompt for a viewer, allowed.
std::expected<void, std::string> allow_connection(Installation& host);
// The viewer's home page connects to `address` with `password`, as a person types them.
std::expected<void, std::string> connect_by_address(Installation& viewer,
                                                    const std::string& address,
                                                    const std::string& password);
// The viewer connects by the host's Pellox ID, through the relay, from the
// Settings page's viewer form.
std::expected<void, std::string> connect_by_id(Installation& viewer, const std::string& id,
                                               const std::string& pin);

// The process that runs `program` (its file, as the link of the process names it).
pid_t program_pid(const std::filesystem::path& program);

}  // namespace pellox::test
