// The datagram a discoverable host broadcasts, and how a listener reads one.
// Pure functions, safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/discovery/discovered_device.h"
#include "engine/discovery/discovery_settings.h"

namespace pellox {

inline constexpr std::uint16_t DISCOVERY_PORT = 47808;
inline constexpr std::chrono::milliseconds kAnnounceInterval{2000};
// What a name-less announcement is listed as.
inline constexpr std::string_view kUnnamedDevice = "Pellox device";

// Compact JSON {"id","name","port","pw"} in this order; the port is always
// the LAN host port 7878. Quotes, backslashes and control characters in the
// name are escaped, so every announcement is valid JSON; other characters go
// out unchanged (bytes that are not UTF-8 as U+FFFD).
std::string build_announcement(const DiscoverySettings& settings);

// The device a datagram announces, `ip` being its sender: none unless the
// datagram is one whole JSON value with a non-empty string `id`. `name`
// defaults to "Pellox device", `port` (a non-negative integer, taken modulo
// 65536) to 7878, `pw` to false (only JSON true counts).
std::optional<DiscoveredDevice> parse_announcement(std::string_view datagram, std::string ip);

}  // namespace pellox
