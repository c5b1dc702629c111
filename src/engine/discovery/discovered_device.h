// One host heard on the local network, as the listing hands it out and the
// page receives it. Plain record; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellox {

struct DiscoveredDevice {
  std::string id;
  std::string name;
  // The sender's IPv4 address, dotted decimal.
  std::string ip;
  std::uint16_t port = 0;
  bool password_protected = false;
  bool operator==(const DiscoveredDevice&) const = default;
};

// {"id","name","ip","port","password_protected"}, in this order.
nlohmann::ordered_json discovered_device_to_json(const DiscoveredDevice& device);

// An array of discovered_device_to_json, in the order given.
nlohmann::ordered_json discovered_devices_to_json(const std::vector<DiscoveredDevice>& devices);

}  // namespace pellox
