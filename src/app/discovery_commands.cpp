#include "app/discovery_commands.h"

#include "app/host_info_commands.h"
#include "app/pellox_id.h"
#include "app/unattended_password.h"
#include "engine/discovery/discovered_devices.h"
#include "engine/discovery/discovery_advertiser.h"
#include "engine/discovery/discovery_listener.h"
#include "platform/utf8_text.h"

namespace pellox {

std::string advertised_name(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty() || trimmed == "My PC") return get_hostname();
  return std::string(name);
}

void set_discoverable(const asio::any_io_executor& runtime, bool visible, std::string_view name) {
  start_discovery_listener(runtime);
  std::string device_id = get_pellox_id();
  const bool password_protected = !get_unattended_password().empty();
  set_advertising(runtime, visible, advertised_name(name), std::move(device_id),
                  password_protected);
}

nlohmann::ordered_json get_discovered_devices(const asio::any_io_executor& runtime) {
  start_discovery_listener(runtime);
  return discovered_devices_to_json(list_discovered_devices());
}

}  // namespace pellox
