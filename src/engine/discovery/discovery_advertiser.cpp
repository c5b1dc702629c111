/*
 * Broadcasts this host's announcement in a coroutine for as long as it stays discoverable.
 * set_advertising stores the settings first, then flips the flag and takes a generation under
 * switch_mutex, and spawns a task only on a change from off to on. The task tests flag, generation
 * and stop before each round and copies the settings anew, so a changed name goes out without a
 * restart.
 */
#include "engine/discovery/discovery_advertiser.h"

#include <cstdint>
#include <mutex>

#include <asio.hpp>

#include "engine/discovery/discovery_settings.h"
#include "engine/discovery/task_fault.h"

namespace pellox {
namespace {

bool still_advertising(const LanDiscovery& discovery, std::uint64_t generation) {
  return discovery.discoverable.load() && discovery.newest_generation.load() == generation &&
         !discovery.stop.is_raised();
}

// However the advertiser ends (bind failure, a fault, the runtime shutting
// down), discovery is off afterwards unless a newer advertiser took over.
class AdvertiserEnd {
 public:
  AdvertiserEnd(LanDiscovery& discovery, std::uint64_t generation)
      : discovery_(discovery), generation_(generation) {}
  AdvertiserEnd(const AdvertiserEnd&) = delete;
  AdvertiserEnd& operator=(const AdvertiserEnd&) = delete;
  ~AdvertiserEnd() {
    const std::lock_guard lock(discovery_.switch_mutex);
    // The test and the store share the lock with set_advertising, or a start could slip between
    // them and be switched off here. If generation 1 ends after 2 has started, the newest is 2 and
    // the flag stays true.
    if (discovery_.newest_generation.load() == generation_) discovery_.discoverable.store(false);
  }

 private:
  LanDiscovery& discovery_;
  std::uint64_t generation_;
};

asio::awaitable<void> discovery_advertiser(LanDiscovery& discovery, std::uint64_t generation,
                                           AdvertiserOptions options) {
  const AdvertiserEnd end(discovery, generation);
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::udp::socket socket(executor);
  asio::error_code error;
  socket.open(options.source.protocol(), error);
  if (!error) socket.bind(options.source, error);
  if (error) {
    options.log->error("[Pellox Discovery] advertiser bind failed: " + error.message());
    co_return;
  }
  socket.set_option(asio::socket_base::broadcast(true), error);
  const asio::ip::udp::endpoint destination(asio::ip::address_v4::broadcast(), DISCOVERY_PORT);
  asio::steady_timer timer(executor);
  while (still_advertising(discovery, generation)) {
    const DiscoverySettings settings = discovery.discovery_settings.load();
    // Without an ID the loop keeps waiting, so one stored later is announced from the next round
    // on.
    if (!settings.device_id.empty()) {
      const std::string announcement = build_announcement(settings);
      // A failed send is tried again at the next interval.
      co_await socket.async_send_to(asio::buffer(announcement), destination,
                                    asio::redirect_error(asio::use_awaitable, error));
    }
    timer.expires_after(options.interval);
    co_await until_stopped(discovery.stop,
                           timer.async_wait(asio::redirect_error(asio::use_awaitable, error)));
  }
}

}  // namespace

void set_advertising(const asio::any_io_executor& runtime, LanDiscovery& discovery, bool visible,
                     std::string name, std::string device_id, bool password_protected,
                     AdvertiserOptions options) {
  discovery.discovery_settings.store({std::move(name), std::move(device_id), password_protected});
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(discovery.switch_mutex);
    const bool was_visible = discovery.discoverable.exchange(visible);
    // When already visible, the running advertiser picks up the new settings; when switched off,
    // its own check ends it.
    if (!visible || was_visible || discovery.stop.is_raised()) return;
    // fetch_add answers the old value, so the first start turns 0 into generation 1.
    generation = discovery.newest_generation.fetch_add(1) + 1;
  }
  // Copied beforehand because the call below moves `options`, and the order in which its arguments
  // are evaluated is not fixed.
  std::shared_ptr<Logger> log = options.log;
  asio::co_spawn(runtime, discovery_advertiser(discovery, generation, std::move(options)),
                 DiscoveryTaskEnd{"advertiser", std::move(log)});
}

}  // namespace pellox
