/*
 * Converts between discovery settings and the JSON datagram. Reading is lenient about every field
 * except the ID: a missing or mistyped one falls back to its default, while a bad ID rejects the
 * whole datagram.
 */
#include "engine/discovery/discovery_announcement.h"

#include <nlohmann/json.hpp>

#include "engine/transport/tcp_host_listener.h"

namespace pellox {
namespace {

// Negative numbers, fractions and strings all give HOST_PORT.
std::uint16_t announced_port(const nlohmann::json& value) {
  // The reader keeps every integer written without a minus sign as unsigned.
  if (!value.is_number_unsigned()) return HOST_PORT;
  // Larger values wrap around: 70000 becomes 4464.
  return static_cast<std::uint16_t>(value.get<std::uint64_t>() % 65536);
}

}  // namespace

std::string build_announcement(const DiscoverySettings& settings) {
  const nlohmann::ordered_json announcement{{"id", settings.device_id},
                                            {"name", settings.name},
                                            {"port", HOST_PORT},
                                            {"pw", settings.password_protected}};
  return announcement.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<DiscoveredDevice> parse_announcement(std::string_view datagram, std::string ip) {
  // With exceptions turned off, malformed input comes back as a discarded value, so garbage from
  // the network cannot throw into the listener's loop.
  const nlohmann::json value = nlohmann::json::parse(datagram, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto id = value.find("id");
  if (id == value.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  DiscoveredDevice device;
  device.id = id->get<std::string>();
  const auto name = value.find("name");
  device.name = name != value.end() && name->is_string() ? name->get<std::string>()
                                                         : std::string(kUnnamedDevice);
  const auto port = value.find("port");
  device.port = port != value.end() ? announced_port(*port) : HOST_PORT;
  const auto pw = value.find("pw");
  // The type is tested before get<bool>, which throws on anything but a boolean.
  device.password_protected = pw != value.end() && pw->is_boolean() && pw->get<bool>();
  device.ip = std::move(ip);
  return device;
}

}  // namespace pellox
