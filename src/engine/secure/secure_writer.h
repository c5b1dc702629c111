// The writing half of an established channel. One party writes through it at
// a time: the session for its first messages, then the writer task. Dropping
// it shuts down the sending direction of the connection.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/secure/connection_halves.h"
#include "engine/secure/transport_state.h"

namespace pellox {

class SecureWriter {
 public:
  SecureWriter(WriteHalf write, std::shared_ptr<const TransportState> transport)
      : write_(std::move(write)), transport_(std::move(transport)) {}

  std::uint64_t send_nonce() const { return send_nonce_; }

  WriteHalf& write_half() { return write_; }
  const TransportState& transport() const { return *transport_; }
  // Called once per sealed frame.
  void advance_nonce() { ++send_nonce_; }
  // Where write_secure_message seals each frame; kept from frame to frame.
  std::vector<std::uint8_t>& sealing_buffer() { return sealed_; }

 private:
  WriteHalf write_;
  std::shared_ptr<const TransportState> transport_;
  std::uint64_t send_nonce_ = 0;
  std::vector<std::uint8_t> sealed_;
};

// Writes `message` as one or more secure frames of at most SECURE_CHUNK_SIZE
// bytes of message each. Fails with "encryption failed", "write zero" or the
// connection's error text. `message` must stay alive until the write completes.
asio::awaitable<std::expected<void, std::string>> write_secure_message(
    SecureWriter& writer, std::span<const std::uint8_t> message);

}  // namespace pellox
