// A host for viewer tests: listens on 127.0.0.1 (a free port), runs the real
// responder handshake on each connection it accepts and lets the test script
// what it reads and sends. Everything runs on the test's io_context.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <asio.hpp>

#include "engine/secure/secure_channel.h"
#include "engine/wire/transport_message.h"
#include "engine/wire/wire_codec.h"

namespace pellox::test {

// The host's end of one connection after the handshake.
class ScriptedHostLink {
 public:
  explicit ScriptedHostLink(SecureChannel channel) : channel_(std::move(channel)) {}

  // The next whole message, decoded; fails with the read's or the decoder's text.
  asio::awaitable<std::expected<TransportMessage, std::string>> receive();
  // Any TransportMessage alternative, or a whole TransportMessage; encoded
  // before the call returns. GCC 12 destroys temporaries built inside a
  // co_await expression twice when they hold other objects (msg::Video{p}), so
  // such messages are built as named values first.
  template <typename Message>
  asio::awaitable<bool> send(const Message& message) {
    return send_bytes(encode_transport_message(TransportMessage(message)));
  }
  // Sends bytes that need not be a valid encoding, as one secure message.
  asio::awaitable<bool> send_bytes(std::vector<std::uint8_t> bytes);
  // Closes the connection (both directions).
  void close();

 private:
  SecureChannel channel_;
};

// Runs the responder handshake on `stream`.
asio::awaitable<std::expected<ScriptedHostLink, std::string>> handshake_as_host(
    asio::ip::tcp::socket stream);

class ScriptedHost {
 public:
  explicit ScriptedHost(asio::io_context& io);

  std::uint16_t port() const;
  std::string address() const;  // "127.0.0.1:{port}"

  // Accepts the next connection and completes the handshake on it.
  asio::awaitable<std::expected<ScriptedHostLink, std::string>> accept();

 private:
  asio::ip::tcp::acceptor acceptor_;
};

// Runs `io` until `done` answers true or `limit` passes; answers `done()`.
bool run_io_until(asio::io_context& io, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

}  // namespace pellox::test
