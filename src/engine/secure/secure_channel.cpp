/*
 * Turns the two halves of a connection into an encrypted channel. The initiator sends a handshake
 * message and then receives one, the responder does the reverse, and both pass the finished state
 * to finish_handshake, which moves the halves and the transport keys into a SecureReader and a
 * SecureWriter. The first error ends the attempt and is returned as text.
 */
#include "engine/secure/secure_channel.h"

#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/secure/handshake_frame.h"
#include "engine/secure/handshake_state.h"
#include "engine/secure/psk.h"

namespace pellox {
namespace {

constexpr std::string_view kHandshakeRefused = "secure handshake failed (wrong PIN?)";

// A psk is always set here, so kNoiseProtocolName has to name a psk pattern;
// HandshakeState::create refuses a key for plain NN.
std::expected<HandshakeState, std::string> start_handshake(NoiseRole role, const SecretKey& psk) {
  const auto pattern = parse_noise_protocol_name(kNoiseProtocolName);
  if (!pattern) {
    return std::unexpected("bad noise params");
  }
  HandshakeConfig config;
  config.pattern = *pattern;
  config.role = role;
  config.psk = psk;
  return HandshakeState::create(config);
}

asio::awaitable<std::expected<void, std::string>> send_handshake_message(HandshakeState& handshake,
                                                                         WriteHalf& write) {
  std::vector<std::uint8_t> message(HANDSHAKE_BUFFER_SIZE);
  // The payload is empty: the message carries only the handshake's own bytes.
  const auto written = handshake.write_message({}, message);
  if (!written) {
    co_return std::unexpected(written.error());
  }
  // Only the part that was written is sent, not the whole buffer. Awaiting here keeps `message`
  // alive until the write completes.
  co_return co_await write_handshake_frame(write, std::span(message).first(*written));
}

asio::awaitable<std::expected<void, std::string>> receive_handshake_message(
    HandshakeState& handshake, ReadHalf& read) {
  const auto frame = co_await read_handshake_frame(read);
  if (!frame) {
    co_return std::unexpected(frame.error());
  }
  std::vector<std::uint8_t> payload(HANDSHAKE_BUFFER_SIZE);
  // Every refusal gets this one text, whatever the cause, because a different PIN shows up only as
  // a failed decryption. Errors of the connection itself were returned above with their own text.
  if (!handshake.read_message(*frame, payload)) {
    co_return std::unexpected(std::string(kHandshakeRefused));
  }
  co_return std::expected<void, std::string>{};
}

std::expected<SecureChannel, std::string> finish_handshake(const HandshakeState& handshake,
                                                           ReadHalf& read, WriteHalf& write) {
  // The halves are moved only after the split succeeded; on an error they stay with the calling
  // coroutine.
  auto transport = handshake.into_transport();
  if (!transport) {
    return std::unexpected(transport.error());
  }
  return split_secure_channel(std::move(*transport), std::move(read), std::move(write));
}

}  // namespace

SecureChannel split_secure_channel(TransportState transport, ReadHalf read, WriteHalf write) {
  // Reader and writer share one const state, which lives until the last of them is gone.
  auto shared = std::make_shared<const TransportState>(std::move(transport));
  return SecureChannel{SecureReader(std::move(read), shared),
                       SecureWriter(std::move(write), shared)};
}

asio::awaitable<std::expected<SecureChannel, std::string>> initiate_secure_channel(
    ReadHalf read, WriteHalf write) {
  // Without a PIN the key comes from the label alone, so both sides must use this form or pass a
  // key derived from an empty PIN.
  co_return co_await initiate_secure_channel(std::move(read), std::move(write), derive_psk({}));
}

asio::awaitable<std::expected<SecureChannel, std::string>> accept_secure_channel(ReadHalf read,
                                                                                 WriteHalf write) {
  co_return co_await accept_secure_channel(std::move(read), std::move(write), derive_psk({}));
}

// The halves and the key are taken by value, so they live in the coroutine's frame across every
// suspension. When a step fails, returning destroys the halves: the write half shuts down sending,
// and the socket closes once nothing else holds it.
asio::awaitable<std::expected<SecureChannel, std::string>> initiate_secure_channel(ReadHalf read,
                                                                                   WriteHalf write,
                                                                                   SecretKey psk) {
  auto handshake = start_handshake(NoiseRole::initiator, psk);
  if (!handshake) {
    co_return std::unexpected(handshake.error());
  }
  if (auto sent = co_await send_handshake_message(*handshake, write); !sent) {
    co_return std::unexpected(sent.error());
  }
  if (auto received = co_await receive_handshake_message(*handshake, read); !received) {
    co_return std::unexpected(received.error());
  }
  co_return finish_handshake(*handshake, read, write);
}

asio::awaitable<std::expected<SecureChannel, std::string>> accept_secure_channel(ReadHalf read,
                                                                                 WriteHalf write,
                                                                                 SecretKey psk) {
  auto handshake = start_handshake(NoiseRole::responder, psk);
  if (!handshake) {
    co_return std::unexpected(handshake.error());
  }
  // The responder must read first, since write_message refuses to run before message 0 was
  // accepted. A peer whose first message is refused therefore gets no reply.
  if (auto received = co_await receive_handshake_message(*handshake, read); !received) {
    co_return std::unexpected(received.error());
  }
  if (auto sent = co_await send_handshake_message(*handshake, write); !sent) {
    co_return std::unexpected(sent.error());
  }
  co_return finish_handshake(*handshake, read, write);
}

}  // namespace pellox
