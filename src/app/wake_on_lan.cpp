/*
 * Turns the text of a MAC address into a magic packet and broadcasts it over a UDP socket that
 * lives for one call. wake_on_lan parses first, then builds the packet, then runs the socket steps
 * in order, each only if none before it failed. Success means the system accepted the datagram,
 * not that a machine woke up.
 */
#include "app/wake_on_lan.h"

#include <asio.hpp>
#include <optional>
#include <vector>

#include "platform/utf8_text.h"

namespace pellox {
namespace {

// One octet: hexadecimal digits after an optional "+", leading zeros allowed,
// at most 0xFF.
std::optional<std::uint8_t> parse_octet(std::string_view part) {
  // Only one "+" is dropped, so "+" alone and "++A" are rejected.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : part) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
    // Checked after each digit, so a long input cannot overflow value: "1FF" gives 1, 31, then 511
    // and fails.
    if (value > 0xFF) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::expected<MacAddress, std::string> parse_mac_octets(std::string_view mac) {
  std::vector<std::uint8_t> octets;
  for (;;) {
    const auto separator = mac.find_first_of(":-");
    const auto octet = parse_octet(trim_white_space(mac.substr(0, separator)));
    // Empty text or a trailing separator leaves an empty piece, which fails here, before the count
    // is checked.
    if (!octet) return std::unexpected(std::string("Invalid MAC address"));
    octets.push_back(*octet);
    if (separator == std::string_view::npos) break;
    mac.remove_prefix(separator + 1);
  }
  if (octets.size() != 6) {
    return std::unexpected(std::string("MAC must have 6 octets, e.g. AA:BB:CC:DD:EE:FF"));
  }
  MacAddress address{};
  std::copy(octets.begin(), octets.end(), address.begin());
  return address;
}

MagicPacket build_magic_packet(const MacAddress& mac) {
  MagicPacket packet{};
  std::fill_n(packet.begin(), 6, std::uint8_t{0xFF});
  for (std::size_t i = 0; i < 16; ++i) {
    // The last copy, i = 15, starts at 6 + 90 = 96 and fills the packet to its end at 102.
    std::copy(mac.begin(), mac.end(), packet.begin() + 6 + i * mac.size());
  }
  return packet;
}

std::expected<void, std::string> wake_on_lan(std::string_view mac, Logger& log) {
  const auto address = parse_mac_octets(mac);
  if (!address) return std::unexpected(address.error());
  const MagicPacket packet = build_magic_packet(*address);

  asio::io_context io;
  asio::ip::udp::socket socket(io);
  asio::error_code error;
  socket.open(asio::ip::udp::v4(), error);
  if (!error) socket.bind({asio::ip::address_v4::any(), 0}, error);
  // Without this option the system refuses to send to the broadcast address.
  if (!error) socket.set_option(asio::socket_base::broadcast(true), error);
  if (!error) {
    socket.send_to(asio::buffer(packet), {asio::ip::address_v4::broadcast(), 9}, 0, error);
  }
  if (error) return std::unexpected(error.message());
  log.info("[Pellox] Sent Wake-on-LAN to " + std::string(mac));
  return {};
}

}  // namespace pellox
