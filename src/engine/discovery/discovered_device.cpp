/*
 * Turns device records into JSON whose keys stay in the order written here, since ordered_json
 * keeps insertion order.
 */
#include "engine/discovery/discovered_device.h"

namespace pellox {

nlohmann::ordered_json discovered_device_to_json(const DiscoveredDevice& device) {
  return nlohmann::ordered_json{{"id", device.id},
                                {"name", device.name},
                                {"ip", device.ip},
                                {"port", device.port},
                                {"password_protected", device.password_protected}};
}

nlohmann::ordered_json discovered_devices_to_json(const std::vector<DiscoveredDevice>& devices) {
  // Made an array explicitly, so that an empty list gives [] and not null.
  auto list = nlohmann::ordered_json::array();
  for (const DiscoveredDevice& device : devices) list.push_back(discovered_device_to_json(device));
  return list;
}

}  // namespace pellox
