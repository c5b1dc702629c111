// An established encrypted link, held as its two halves. The viewer runs
// initiate_secure_channel (Noise initiator), the host accept_secure_channel
// (responder), each on the session's task; the handshake has no deadline of
// its own. On failure both halves are dropped, which closes the connection.
//
// The channel is encrypted but does not authenticate the host: the
// pre-shared key is the same on every installation and NNpsk0 has no static
// keys.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "engine/secure/connection_halves.h"
#include "engine/secure/secret_key.h"
#include "engine/secure/secure_reader.h"
#include "engine/secure/secure_writer.h"
#include "engine/secure/transport_state.h"

namespace pellox {

inline constexpr std::string_view kNoiseProtocolName = "Noise_NNpsk0_25519_ChaChaPoly_SHA256";
// Each handshake message is written into, and read into, a buffer this big.
inline constexpr std::size_t HANDSHAKE_BUFFER_SIZE = 1024;

struct SecureChannel {
  SecureReader reader;
  SecureWriter writer;
};

// Both halves share the transport state; both nonces start at 0.
SecureChannel split_secure_channel(TransportState transport, ReadHalf read, WriteHalf write);

// With the key derive_psk of the empty PIN. A peer's handshake message that
// is refused fails with "secure handshake failed (wrong PIN?)"; frame failures
// keep their own text.
asio::awaitable<std::expected<SecureChannel, std::string>> initiate_secure_channel(ReadHalf read,
                                                                                   WriteHalf write);
asio::awaitable<std::expected<SecureChannel, std::string>> accept_secure_channel(ReadHalf read,
                                                                                 WriteHalf write);

// The same with a given pre-shared key.
asio::awaitable<std::expected<SecureChannel, std::string>> initiate_secure_channel(ReadHalf read,
                                                                                   WriteHalf write,
                                                                                   SecretKey psk);
asio::awaitable<std::expected<SecureChannel, std::string>> accept_secure_channel(ReadHalf read,
                                                                                 WriteHalf write,
                                                                                 SecretKey psk);

}  // namespace pellox
