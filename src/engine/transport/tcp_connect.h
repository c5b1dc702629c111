// Opening an outgoing TCP connection to an address given as text, for the
// viewer's direct road and both relay roads. Awaited on the link's task.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/transport/link_stop.h"

namespace pellox {

// `address` is "host:port" (an IPv6 literal in brackets: "[::1]:7878"). The
// host part is resolved by the runtime and every address it gives is tried in
// turn. Fails with the resolver's or the connection's error text.
asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>> connect_tcp(std::string address);

// How long a viewer's connect may take, resolving included: a host or relay
// that never answers would otherwise hold the page at "Connecting…" until the
// kernel gives up, minutes later.
inline constexpr std::chrono::milliseconds kConnectTimeout{10000};

// The same raced against `stop`: none when the stop came first (the attempt
// is abandoned). With a `timeout`, an attempt still going when it passes
// fails with the text of a timed-out connection.
asio::awaitable<std::optional<std::expected<asio::ip::tcp::socket, std::string>>> connect_tcp(
    std::string address, const LinkStop& stop,
    std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt);

}  // namespace pellox
