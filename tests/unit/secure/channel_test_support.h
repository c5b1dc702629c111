// Shared set-up of the channel tests: running coroutines to completion,
// matching transport states, raw frames.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "engine/secure/handshake_state.h"
#include "engine/secure/secure_channel.h"
#include "engine/secure/secure_frame.h"
#include "support/loopback_pair.h"

namespace pellox::test {

using Bytes = std::vector<std::uint8_t>;

// Runs the io_context until every spawned coroutine is done.
inline void run_all(asio::io_context& io) {
  io.restart();
  io.run();
}

inline void rethrow(std::exception_ptr error) {
  if (error) {
    std::rethrow_exception(error);
  }
}

// Spawns `task` and stores its result into `into` (results need not be
// default-constructible).
template <typename T>
void spawn_into(asio::io_context& io, asio::awaitable<T> task, std::optional<T>& into) {
  asio::co_spawn(
      io,
      [](asio::awaitable<T> task, std::optional<T>& into) -> asio::awaitable<void> {
        into.emplace(co_await std::move(task));
      }(std::move(task), into),
      rethrow);
}

template <typename T>
T run_to_completion(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  spawn_into(io, std::move(task), result);
  run_all(io);
  return std::move(result.value());
}

inline void run_to_completion(asio::io_context& io, asio::awaitable<void> task) {
  asio::co_spawn(io, std::move(task), rethrow);
  run_all(io);
}

// The two ends of a finished NNpsk0 handshake, done in memory: the first for
// the initiator, the second for the responder.
inline std::pair<TransportState, TransportState> make_transport_pair() {
  HandshakeConfig config;
  config.pattern = NoisePattern::nn_psk0;
  config.psk = SecretKey();
  auto initiator = HandshakeState::create(config);
  config.role = NoiseRole::responder;
  auto responder = HandshakeState::create(config);
  Bytes message(1024);
  Bytes payload(1024);
  auto size = initiator->write_message({}, message);
  (void)responder->read_message(std::span(message).first(*size), payload);
  size = responder->write_message({}, message);
  (void)initiator->read_message(std::span(message).first(*size), payload);
  return {*initiator->into_transport(), *responder->into_transport()};
}

// A channel end over `socket` with the given transport state.
inline SecureChannel channel_over(asio::ip::tcp::socket socket, TransportState transport) {
  auto halves = split_connection(std::move(socket));
  return split_secure_channel(std::move(transport), std::move(halves.read),
                              std::move(halves.write));
}

// A sealed secure frame with any plaintext (flag byte included), length prefix first.
inline Bytes raw_frame(const TransportState& sender, std::uint64_t nonce, const Bytes& plaintext) {
  Bytes frame(kFrameLengthSize + plaintext.size() + kAeadTagLen);
  const auto length = encode_frame_length(plaintext.size() + kAeadTagLen);
  std::copy(length.begin(), length.end(), frame.begin());
  (void)sender.encrypt(nonce, plaintext, std::span(frame).subspan(kFrameLengthSize));
  return frame;
}

inline Bytes length_prefix(std::uint32_t length) {
  const auto bytes = encode_frame_length(length);
  return Bytes(bytes.begin(), bytes.end());
}

inline Bytes pattern_bytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  return bytes;
}

}  // namespace pellox::test
