// Feeds arbitrary datagrams to the LAN announcement reader. Whatever it
// accepts has a non-empty id and its sender's address, and announcing that
// device again must read back as the same device (on the fixed port).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/host_port.h"
#include "engine/discovery/discovery_announcement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  const auto device = pellox::parse_announcement(datagram, "10.0.0.7");
  if (!device) return 0;
  if (device->id.empty() || device->ip != "10.0.0.7") std::abort();
  pellox::DiscoverySettings settings;
  settings.device_id = device->id;
  settings.name = device->name;
  settings.password_protected = device->password_protected;
  const auto again = pellox::parse_announcement(pellox::build_announcement(settings), "10.0.0.8");
  if (!again || again->id != device->id || again->name != device->name ||
      again->password_protected != device->password_protected || again->port != pellox::HOST_PORT) {
    std::abort();
  }
  return 0;
}
