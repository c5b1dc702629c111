/*
 * Receives announcements in a coroutine and files each one that parses in the device table under
 * its arrival time. start_discovery_listener claims the started flag before it spawns the task,
 * and the task's guard gives it back at the end.
 */
#include "engine/discovery/discovery_listener.h"

#include <array>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "engine/discovery/discovery_announcement.h"
#include "engine/discovery/task_fault.h"

namespace pellox {

namespace {

// However the listener ends (a failed bind or receive, the runtime shutting
// down), the next command may start a new one.
class ListenerEnd {
 public:
  explicit ListenerEnd(LanDiscovery& discovery) : discovery_(discovery) {}
  ListenerEnd(const ListenerEnd&) = delete;
  ListenerEnd& operator=(const ListenerEnd&) = delete;
  ~ListenerEnd() { discovery_.discovery_listener_started.store(false); }

 private:
  LanDiscovery& discovery_;
};

}  // namespace

asio::awaitable<void> discovery_listener(LanDiscovery& discovery, ListenerOptions options) {
  // Declared before the socket and so destroyed after it: the port is already released when the
  // flag clears, and a listener started right then can bind it.
  const ListenerEnd end(discovery);
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::udp::socket socket(executor);
  asio::error_code error;
  socket.open(asio::ip::udp::v4(), error);
  if (!error) socket.bind({asio::ip::address_v4::any(), DISCOVERY_PORT}, error);
  if (error) {
    options.log->error("[Pellox Discovery] listener bind failed: " + error.message());
    co_return;
  }
  options.log->info("[Pellox Discovery] listening on UDP " + std::to_string(DISCOVERY_PORT));
  std::array<char, 2048> buffer;
  asio::ip::udp::endpoint sender;
  for (;;) {
    const auto size = co_await until_stopped(
        discovery.stop,
        socket.async_receive_from(asio::buffer(buffer), sender,
                                  asio::redirect_error(asio::use_awaitable, error)));
    // A receive failure lands in `error` instead of being thrown, so both are tested, and `size`
    // is read only after this check.
    if (!size || error) co_return;
    auto device =
        parse_announcement(std::string_view(buffer.data(), *size), sender.address().to_string());
    if (device) discovery.discovered_devices.insert(std::move(*device), options.now());
  }
}

void start_discovery_listener(const asio::any_io_executor& runtime, LanDiscovery& discovery,
                              ListenerOptions options) {
  // The stop is tested first: if the exchange ran and no task followed, nothing would clear the
  // flag again.
  if (discovery.stop.is_raised() || discovery.discovery_listener_started.exchange(true)) return;
  std::shared_ptr<Logger> log = options.log;
  asio::co_spawn(runtime, discovery_listener(discovery, std::move(options)),
                 DiscoveryTaskEnd{"listener", std::move(log)});
}

}  // namespace pellox
