#include "engine/discovery/discovery_listener.h"

#include <array>
#include <iostream>
#include <string_view>

#include "engine/discovery/discovery_announcement.h"
#include "engine/discovery/task_fault.h"

namespace pellox {

std::atomic<bool> DISCOVERY_LISTENER_STARTED{false};

namespace {

// However the listener ends (a failed bind or receive, the runtime shutting
// down), the next command may start a new one.
class ListenerEnd {
 public:
  ListenerEnd() = default;
  ListenerEnd(const ListenerEnd&) = delete;
  ListenerEnd& operator=(const ListenerEnd&) = delete;
  ~ListenerEnd() { DISCOVERY_LISTENER_STARTED.store(false); }
};

}  // namespace

asio::awaitable<void> discovery_listener(ListenerOptions options) {
  const ListenerEnd end;
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::udp::socket socket(executor);
  asio::error_code error;
  socket.open(asio::ip::udp::v4(), error);
  if (!error) socket.bind({asio::ip::address_v4::any(), DISCOVERY_PORT}, error);
  if (error) {
    std::cerr << "[Pellox Discovery] listener bind failed: " << error.message() << std::endl;
    co_return;
  }
  std::cout << "[Pellox Discovery] listening on UDP " << DISCOVERY_PORT << std::endl;
  std::array<char, 2048> buffer;
  asio::ip::udp::endpoint sender;
  for (;;) {
    const std::size_t size = co_await socket.async_receive_from(
        asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    auto device =
        parse_announcement(std::string_view(buffer.data(), size), sender.address().to_string());
    if (device) DISCOVERED_DEVICES.insert(std::move(*device), options.now());
  }
}

void start_discovery_listener(const asio::any_io_executor& runtime, ListenerOptions options) {
  if (DISCOVERY_LISTENER_STARTED.exchange(true)) return;
  asio::co_spawn(runtime, discovery_listener(std::move(options)), DiscoveryTaskEnd{"listener"});
}

}  // namespace pellox
