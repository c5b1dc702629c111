/*
 * Turns the page's discovery requests into calls on the engine's LAN discovery state. Both
 * commands start the listener before anything else, so hosts are being heard whether or not this
 * computer announces itself. Network work goes to the engine's executor, and both log through its
 * logger.
 */
#include "app/discovery_commands.h"

#include <asio.hpp>

#include "app/engine.h"
#include "app/host_info_commands.h"
#include "app/pellox_id.h"
#include "app/unattended_password.h"
#include "engine/discovery/discovered_devices.h"
#include "engine/discovery/discovery_advertiser.h"
#include "engine/discovery/discovery_listener.h"
#include "platform/utf8_text.h"

namespace pellox {
namespace {

ListenerOptions listener_options(Engine& engine) {
  ListenerOptions options;
  options.log = engine.logger();
  return options;
}

}  // namespace

std::string advertised_name(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  // The comparison is exact after trimming: " My PC " gives the computer's name, while "my pc" is
  // announced as it stands.
  if (trimmed.empty() || trimmed == "My PC") return get_hostname();
  return std::string(name);
}

void set_discoverable(Engine& engine, bool visible, std::string_view name) {
  const asio::any_io_executor runtime = engine.executor();
  start_discovery_listener(runtime, engine.discovery, listener_options(engine));
  std::string device_id = get_pellox_id();
  // Only the fact that a password is set reaches the advertiser, not the password.
  const bool password_protected = !get_unattended_password().empty();
  AdvertiserOptions options;
  options.log = engine.logger();
  set_advertising(runtime, engine.discovery, visible, advertised_name(name), std::move(device_id),
                  password_protected, std::move(options));
}

nlohmann::ordered_json get_discovered_devices(Engine& engine) {
  start_discovery_listener(engine.executor(), engine.discovery, listener_options(engine));
  return discovered_devices_to_json(
      engine.discovery.discovered_devices.list_discovered_devices(DiscoveryClock::now()));
}

}  // namespace pellox
