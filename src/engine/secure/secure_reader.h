// The reading half of an established channel. One task (the session's
// receive loop) reads through it, one read at a time, on the connection's
// strand; the SecureWriter of the same channel may write meanwhile.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/secure/connection_halves.h"
#include "engine/secure/secure_frame_reader.h"
#include "engine/secure/transport_state.h"

namespace pellox {

class SecureReader {
 public:
  SecureReader(ReadHalf read, std::shared_ptr<const TransportState> transport)
      : read_(std::move(read)), transport_(std::move(transport)) {}

  std::uint64_t recv_nonce() const { return frames_.recv_nonce(); }

  ReadHalf& read_half() { return read_; }
  const TransportState& transport() const { return *transport_; }
  SecureFrameReader& frames() { return frames_; }

 private:
  ReadHalf read_;
  std::shared_ptr<const TransportState> transport_;
  SecureFrameReader frames_;
};

// One whole message (its chunks joined), or the failure: "early eof",
// "invalid secure frame length", "decryption failed", "empty secure frame",
// "secure message too large" (the message would exceed `max_message_size`;
// nothing beyond the cap is buffered) or the connection's error text.
asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> read_secure_message(
    SecureReader& reader, std::size_t max_message_size);

// The same without a copy: the message views the reader's buffers, valid until the next read
// through `reader`.
asio::awaitable<std::expected<std::span<const std::uint8_t>, std::string>> read_secure_message_view(
    SecureReader& reader, std::size_t max_message_size);

enum class SecureReadStatus { Message, Failed, TimedOut };

struct TimedSecureRead {
  SecureReadStatus status = SecureReadStatus::TimedOut;
  std::vector<std::uint8_t> message;
  std::string error;
};

// read_secure_message against a deadline `timeout` from now. On a time-out
// what was read of the message stays in the reader, and the next read goes
// on from there.
asio::awaitable<TimedSecureRead> read_secure_message_with_timeout(
    SecureReader& reader, std::chrono::steady_clock::duration timeout,
    std::size_t max_message_size);

}  // namespace pellox
