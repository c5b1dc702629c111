/*
 * Plays the host's end of a connection: accepts a socket, splits it, runs the responder handshake
 * and wraps the resulting channel in a link that exchanges encoded messages. Failures travel back
 * as text in the result, or as false from a send. Nothing advances unless the io_context runs,
 * which run_io_until does in short slices while it polls a condition.
 */
#include "scripted_host.h"

#include <asio.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <thread>

#include "engine/wire/wire_codec.h"

namespace pellox::test {

asio::awaitable<std::expected<TransportMessage, std::string>> ScriptedHostLink::receive() {
  auto bytes = co_await read_secure_message(channel_.reader, 64 * 1024 * 1024);
  if (!bytes) co_return std::unexpected(bytes.error());
  auto decoded = decode_transport_message(*bytes);
  if (!decoded) co_return std::unexpected(decoded.error());
  co_return std::move(*decoded);
}

asio::awaitable<bool> ScriptedHostLink::send_bytes(std::vector<std::uint8_t> bytes) {
  // The span points into the by-value parameter, which lives in the coroutine frame until the
  // write completes.
  auto written =
      co_await write_secure_message(channel_.writer, std::span<const std::uint8_t>(bytes));
  co_return written.has_value();
}

void ScriptedHostLink::close() {
  asio::error_code ignored;
  channel_.reader.read_half().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  channel_.reader.read_half().socket().close(ignored);
}

asio::awaitable<std::expected<ScriptedHostLink, std::string>> handshake_as_host(
    asio::ip::tcp::socket stream) {
  auto halves = split_connection(std::move(stream));
  auto channel = co_await accept_secure_channel(std::move(halves.read), std::move(halves.write));
  if (!channel) co_return std::unexpected(channel.error());
  co_return ScriptedHostLink(std::move(*channel));
}

ScriptedHost::ScriptedHost(asio::io_context& io)
    : acceptor_(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

std::uint16_t ScriptedHost::port() const { return acceptor_.local_endpoint().port(); }

std::string ScriptedHost::address() const { return "127.0.0.1:" + std::to_string(port()); }

asio::awaitable<std::expected<ScriptedHostLink, std::string>> ScriptedHost::accept() {
  auto [error, socket] =
      co_await acceptor_.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(error.message());
  co_return co_await handshake_as_host(std::move(socket));
}

bool run_io_until(asio::io_context& io, const std::function<bool()>& done,
                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // An io_context that ran out of work stays stopped, and would run nothing more until
    // restarted.
    if (io.stopped()) io.restart();
    // With no work pending run_for returns at once, so the sleep below keeps the loop from
    // spinning.
    if (io.run_for(std::chrono::milliseconds(5)) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Asked again because the last slice may have met the condition just as the limit passed.
  return done();
}

}  // namespace pellox::test
