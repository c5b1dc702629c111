#include "engine/transport/tcp_connect.h"

#include <asio.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <optional>
#include <utility>

namespace pellox {
namespace {

struct HostAndPort {
  std::string host;
  std::string port;
};

std::optional<HostAndPort> split_address(std::string_view address) {
  std::size_t colon;
  std::string_view host;
  if (address.starts_with('[')) {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return std::nullopt;
    }
    host = address.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = address.substr(0, colon);
  }
  const std::string_view port = address.substr(colon + 1);
  if (host.empty() || port.empty()) return std::nullopt;
  return HostAndPort{std::string(host), std::string(port)};
}

}  // namespace

asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>> connect_tcp(
    std::string address) {
  auto executor = co_await asio::this_coro::executor;
  const auto parts = split_address(address);
  if (!parts) co_return std::unexpected(std::string("invalid socket address syntax"));
  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(
      parts->host, parts->port, asio::experimental::as_tuple(asio::use_awaitable));
  if (resolve_error) co_return std::unexpected(resolve_error.message());
  asio::ip::tcp::socket socket(executor);
  auto [connect_error, endpoint] = co_await asio::async_connect(
      socket, endpoints, asio::experimental::as_tuple(asio::use_awaitable));
  if (connect_error) co_return std::unexpected(connect_error.message());
  co_return std::move(socket);
}

namespace {

// until_stopped needs a default-constructible result.
asio::awaitable<std::optional<std::expected<asio::ip::tcp::socket, std::string>>> connect_optional(
    std::string address) {
  co_return co_await connect_tcp(std::move(address));
}

}  // namespace

asio::awaitable<std::optional<std::expected<asio::ip::tcp::socket, std::string>>> connect_tcp(
    std::string address, const LinkStop& stop) {
  auto outcome = co_await until_stopped(stop, connect_optional(std::move(address)));
  if (!outcome) co_return std::nullopt;
  co_return std::move(*outcome);
}

}  // namespace pellox
