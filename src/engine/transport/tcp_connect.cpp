#include "engine/transport/tcp_connect.h"

#include <asio.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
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

asio::awaitable<std::optional<std::expected<asio::ip::tcp::socket, std::string>>> connect_within(
    std::string address, std::chrono::steady_clock::duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto outcome = co_await (connect_optional(std::move(address)) ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) {
    co_return std::unexpected(asio::error::make_error_code(asio::error::timed_out).message());
  }
  co_return std::get<0>(std::move(outcome));
}

}  // namespace

asio::awaitable<std::optional<std::expected<asio::ip::tcp::socket, std::string>>> connect_tcp(
    std::string address, const LinkStop& stop,
    std::optional<std::chrono::steady_clock::duration> timeout) {
  // Named, not a temporary of the co_await: GCC 12 destroys some of those twice.
  asio::awaitable<std::optional<std::expected<asio::ip::tcp::socket, std::string>>> attempt =
      timeout ? connect_within(std::move(address), *timeout) : connect_optional(std::move(address));
  auto outcome = co_await until_stopped(stop, std::move(attempt));
  if (!outcome) co_return std::nullopt;
  co_return std::move(*outcome);
}

}  // namespace pellox
