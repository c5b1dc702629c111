/*
 * Runs the LAN discovery cases over real UDP sockets. By default the listener works on two threads
 * that run io_, while the test thread sends it datagrams over loopback and polls the device list
 * until the expected entry shows. SetUp builds the discovery state, then the context, then the
 * threads; TearDown takes them down in reverse.
 */
#include "unit/discovery/lan/lan_fixture.h"

#include <asio.hpp>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "engine/discovery/discovery_announcement.h"
#include "engine/discovery/discovery_settings.h"

namespace pellox::testing {

DatagramTap::DatagramTap() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(DISCOVERY_PORT);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    ::close(fd_);
    // Makes open() answer false and keeps the destructor from closing the descriptor a second
    // time.
    fd_ = -1;
  }
}

DatagramTap::~DatagramTap() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Datagram> DatagramTap::next(std::chrono::milliseconds timeout) {
  // Polling first bounds the wait, as recvfrom alone would block. poll ignores a negative
  // descriptor, so a tap that failed to open waits out the timeout and gives none.
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  char buffer[4096];
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  const ssize_t n =
      ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
  // Zero is an empty datagram, not a failure, and is returned with an empty payload.
  if (n < 0) return std::nullopt;
  return Datagram{std::string(buffer, static_cast<std::size_t>(n)), ntohs(from.sin_port)};
}

void send_to_listener(const std::string& payload, const std::string& source_ip) {
  asio::io_context io;
  // Port 0 lets the system pick the source port.
  asio::ip::udp::socket socket(io, {asio::ip::make_address_v4(source_ip), 0});
  socket.send_to(asio::buffer(payload), {asio::ip::address_v4::loopback(), DISCOVERY_PORT});
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Checks once more, as the condition may have come true since the last look.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::optional<DiscoveredDevice> find_device(const std::vector<DiscoveredDevice>& devices,
                                            const std::string& id) {
  const auto found = std::ranges::find(devices, id, &DiscoveredDevice::id);
  if (found == devices.end()) return std::nullopt;
  return *found;
}

void LanDiscovery::SetUp() {
  // Zero means there is no such interface. The skip leaves io_ empty, which TearDown checks.
  if (::if_nametoindex("pellox0") == 0) {
    GTEST_SKIP() << "broadcasts only inside a private network namespace: run under netns-run";
  }
  discovery_ = std::make_unique<pellox::LanDiscovery>();
  io_.emplace();
  // Without this guard run() would return at once, as no task is posted yet.
  work_.emplace(io_->get_executor());
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_->run(); });
}

void LanDiscovery::TearDown() {
  if (!io_) return;
  discovery_->stop.raise();
  work_.reset();
  io_->stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // Tasks still suspended end here, closing their sockets.
  io_.reset();
  discovery_.reset();
}

void LanDiscovery::start_listener() { start_listener(listener_options()); }

void LanDiscovery::start_listener(ListenerOptions options) {
  start_discovery_listener(runtime(), discovery(), std::move(options));
  // Probes sent before the listener has its port are lost; the first heard
  // shows it listens.
  ASSERT_TRUE(eventually([this] {
    send_to_listener(R"({"id":"probe"})");
    return find_device(discovery().discovered_devices.list_discovered_devices(now()), "probe")
        .has_value();
  })) << "the listener never heard its probe";
  // Probes still queued are taken before this last one.
  send_to_listener(R"({"id":"last-probe"})");
  ASSERT_TRUE(wait_for_device("last-probe"));
  // Clearing before last-probe was heard would let a late probe add its entry again.
  discovery().discovered_devices.clear();
}

std::optional<DiscoveredDevice> LanDiscovery::wait_for_device(
    const std::string& id, const std::function<bool(const DiscoveredDevice&)>& matches) {
  std::optional<DiscoveredDevice> found;
  eventually([&] {
    found = find_device(discovery().discovered_devices.list_discovered_devices(now()), id);
    return found && matches(*found);
  });
  // Matches again because, after a timeout, found can hold a device with the right id that never
  // satisfied it.
  return found && matches(*found) ? found : std::nullopt;
}

}  // namespace pellox::testing
