// Wake-on-LAN: the magic packet for a MAC address, broadcast to UDP port 9.
// Page command on the shell's main thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "engine/core/logger.h"

namespace pellox {

using MacAddress = std::array<std::uint8_t, 6>;
using MagicPacket = std::array<std::uint8_t, 102>;

// Six hexadecimal octets separated by ":" or "-" (mixed allowed), white
// space around each. Errors: "Invalid MAC address" for a bad octet,
// "MAC must have 6 octets, e.g. AA:BB:CC:DD:EE:FF" for a wrong count.
std::expected<MacAddress, std::string> parse_mac_octets(std::string_view mac);

// Six 0xFF bytes, then the address sixteen times.
MagicPacket build_magic_packet(const MacAddress& mac);

// Sends one magic packet for `mac` to 255.255.255.255:9. The error is the
// parser's text or the system's text for the failed socket call; a malformed
// address never opens a socket.
std::expected<void, std::string> wake_on_lan(std::string_view mac, Logger& log);

}  // namespace pellox
