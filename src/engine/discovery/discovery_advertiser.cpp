#include "engine/discovery/discovery_advertiser.h"

#include <cstdint>
#include <iostream>
#include <mutex>

#include "engine/discovery/discovery_settings.h"
#include "engine/discovery/task_fault.h"

namespace pellox {
namespace {

// Taken to switch DISCOVERABLE together with the generation, never across a
// network wait.
std::mutex switch_mutex;
// The generation of the newest advertiser; 0 before the first.
std::atomic<std::uint64_t> newest_generation{0};

bool still_advertising(std::uint64_t generation) {
  return DISCOVERABLE.load() && newest_generation.load() == generation;
}

// However the advertiser ends (bind failure, a fault, the runtime shutting
// down), discovery is off afterwards unless a newer advertiser took over.
class AdvertiserEnd {
 public:
  explicit AdvertiserEnd(std::uint64_t generation) : generation_(generation) {}
  AdvertiserEnd(const AdvertiserEnd&) = delete;
  AdvertiserEnd& operator=(const AdvertiserEnd&) = delete;
  ~AdvertiserEnd() {
    const std::lock_guard lock(switch_mutex);
    if (newest_generation.load() == generation_) DISCOVERABLE.store(false);
  }

 private:
  std::uint64_t generation_;
};

asio::awaitable<void> discovery_advertiser(std::uint64_t generation, AdvertiserOptions options) {
  const AdvertiserEnd end(generation);
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::udp::socket socket(executor);
  asio::error_code error;
  socket.open(options.source.protocol(), error);
  if (!error) socket.bind(options.source, error);
  if (error) {
    std::cerr << "[Pellox Discovery] advertiser bind failed: " << error.message() << std::endl;
    co_return;
  }
  socket.set_option(asio::socket_base::broadcast(true), error);
  const asio::ip::udp::endpoint destination(asio::ip::address_v4::broadcast(), DISCOVERY_PORT);
  asio::steady_timer timer(executor);
  while (still_advertising(generation)) {
    const DiscoverySettings settings = DISCOVERY_SETTINGS.load();
    if (!settings.device_id.empty()) {
      const std::string announcement = build_announcement(settings);
      // A failed send is tried again at the next interval.
      co_await socket.async_send_to(asio::buffer(announcement), destination,
                                    asio::redirect_error(asio::use_awaitable, error));
    }
    timer.expires_after(options.interval);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  }
}

}  // namespace

void set_advertising(const asio::any_io_executor& runtime, bool visible, std::string name,
                     std::string device_id, bool password_protected, AdvertiserOptions options) {
  DISCOVERY_SETTINGS.store({std::move(name), std::move(device_id), password_protected});
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(switch_mutex);
    const bool was_visible = DISCOVERABLE.exchange(visible);
    if (!visible || was_visible) return;
    generation = newest_generation.fetch_add(1) + 1;
  }
  asio::co_spawn(runtime, discovery_advertiser(generation, options),
                 DiscoveryTaskEnd{"advertiser"});
}

}  // namespace pellox
