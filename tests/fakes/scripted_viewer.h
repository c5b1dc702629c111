// A viewer for host-side tests, driven step by step from the test's thread:
// a real TCP connection to 127.0.0.1, the real Noise initiator (or one with
// another pre-shared key), real secure messages. Every step waits for its
// own completion, at most `kStepLimit`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio.hpp>

#include "engine/secure/secret_key.h"
#include "engine/wire/transport_message.h"

namespace pellox {

class ScriptedViewer {
 public:
  static constexpr std::chrono::milliseconds kStepLimit{10000};

  // A connected viewer that has not started its handshake; from the local
  // address `from` when one is given (any of 127.0.0.0/8 will do).
  static std::expected<ScriptedViewer, std::string> connect(
      const asio::ip::tcp::endpoint& host, std::optional<asio::ip::address> from = std::nullopt);
  // Connected and through the handshake.
  static std::expected<ScriptedViewer, std::string> connect_secure(
      const asio::ip::tcp::endpoint& host, std::optional<asio::ip::address> from = std::nullopt);

  ScriptedViewer(ScriptedViewer&&) noexcept;
  ScriptedViewer& operator=(ScriptedViewer&&) noexcept;
  ~ScriptedViewer();

  // The Noise initiator with the key of the empty PIN, or with `psk`.
  std::expected<void, std::string> handshake(std::optional<SecretKey> psk = std::nullopt);
  std::expected<void, std::string> send(const TransportMessage& message);
  // Several messages sealed as write_secure_message would, in one write to the
  // socket, so that they arrive together.
  std::expected<void, std::string> send_together(std::span<const TransportMessage> messages);
  // Any bytes as one secure message (they need not decode).
  std::expected<void, std::string> send_message_bytes(std::span<const std::uint8_t> bytes);
  // Bytes straight onto the TCP stream.
  std::expected<void, std::string> send_raw(std::span<const std::uint8_t> bytes);
  // The next message; the error is the channel's failure text, or "timed out".
  std::expected<TransportMessage, std::string> receive(
      std::chrono::milliseconds timeout = kStepLimit);
  // Waits until the host ends the connection: "early eof" or another error.
  std::string wait_for_close(std::chrono::milliseconds timeout = kStepLimit);
  // Closes the connection at once.
  void close();

 private:
  struct State;
  explicit ScriptedViewer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pellox
