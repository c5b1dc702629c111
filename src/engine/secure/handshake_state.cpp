/*
 * Runs the two-message Noise handshake as a small state machine. A table gives the tokens of each
 * message; write_message and read_message walk the same tokens and feed the same values in the
 * same order into symmetric_, so both sides arrive at equal keys and hashes. next_message_ decides
 * whose turn it is, and failed_ blocks further messages after an error. Once both messages are
 * through, into_transport splits the result into one key for each direction.
 */
#include "engine/secure/handshake_state.h"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace pellox {
namespace {

enum class Token { e, ee, psk };

constexpr std::array kNnTokens1{Token::e};
constexpr std::array kNnTokens2{Token::e, Token::ee};
constexpr std::array kNnPsk0Tokens1{Token::psk, Token::e};
constexpr std::array kNnPsk2Tokens2{Token::e, Token::ee, Token::psk};

// `message` counts from 0. Only the message that carries the psk differs from plain NN: nn_psk0
// changes message 0 and nn_psk2 message 1, while the others fall through to the NN tables.
std::span<const Token> message_tokens(NoisePattern pattern, int message) {
  switch (pattern) {
    case NoisePattern::nn:
      break;
    case NoisePattern::nn_psk0:
      if (message == 0) {
        return kNnPsk0Tokens1;
      }
      break;
    case NoisePattern::nn_psk2:
      if (message == 1) {
        return kNnPsk2Tokens2;
      }
      break;
  }
  return message == 0 ? std::span<const Token>(kNnTokens1) : std::span<const Token>(kNnTokens2);
}

bool uses_psk(NoisePattern pattern) { return pattern != NoisePattern::nn; }

constexpr std::string_view kNnName = "Noise_NN_25519_ChaChaPoly_SHA256";
constexpr std::string_view kNnPsk0Name = "Noise_NNpsk0_25519_ChaChaPoly_SHA256";
constexpr std::string_view kNnPsk2Name = "Noise_NNpsk2_25519_ChaChaPoly_SHA256";

}  // namespace

std::expected<NoisePattern, std::string> parse_noise_protocol_name(std::string_view name) {
  if (name == kNnName) {
    return NoisePattern::nn;
  }
  if (name == kNnPsk0Name) {
    return NoisePattern::nn_psk0;
  }
  if (name == kNnPsk2Name) {
    return NoisePattern::nn_psk2;
  }
  return std::unexpected("noise: unsupported protocol name");
}

std::string_view noise_protocol_name(NoisePattern pattern) {
  switch (pattern) {
    case NoisePattern::nn:
      return kNnName;
    case NoisePattern::nn_psk0:
      return kNnPsk0Name;
    case NoisePattern::nn_psk2:
      return kNnPsk2Name;
  }
  // Reached only by a value outside the enumeration.
  return kNnName;
}

// The protocol name and then the prologue enter the hash before any message, so peers that differ
// in either one end up with different hashes. A pinned private key gets its public key here, and
// has_ephemeral_ then keeps write_e from making a random one.
HandshakeState::HandshakeState(const HandshakeConfig& config)
    : pattern_(config.pattern),
      role_(config.role),
      symmetric_(noise_protocol_name(config.pattern)),
      psk_(config.psk) {
  symmetric_.mix_hash(config.prologue);
  if (config.ephemeral_private) {
    ephemeral_private_ = *config.ephemeral_private;
    crypto_scalarmult_base(ephemeral_public_.data(), ephemeral_private_.data());
    has_ephemeral_ = true;
  }
}

std::expected<HandshakeState, std::string> HandshakeState::create(const HandshakeConfig& config) {
  // Must come before the constructor, which may already call libsodium. A positive result means
  // that it was initialised earlier and is no failure.
  if (sodium_init() < 0) {
    return std::unexpected("noise: libsodium could not be initialised");
  }
  // One comparison catches both mismatches, a psk pattern without a key and NN with one. The
  // message functions rely on it when they dereference psk_ unchecked.
  if (uses_psk(config.pattern) != config.psk.has_value()) {
    return std::unexpected(config.psk ? "noise: pattern takes no pre-shared key"
                                      : "noise: pre-shared key required");
  }
  return HandshakeState(config);
}

bool HandshakeState::writes_next() const {
  // For the initiator this is true at message 0 and false at message 1; for the responder it is
  // the reverse. At 2 it is still true for the responder, so callers test is_finished() as well.
  return (next_message_ == 0) == (role_ == NoiseRole::initiator);
}

void HandshakeState::write_e(std::span<std::uint8_t> out) {
  if (!has_ephemeral_) {
    randombytes_buf(ephemeral_private_.data(), SecretKey::kSize);
    crypto_scalarmult_base(ephemeral_public_.data(), ephemeral_private_.data());
    has_ephemeral_ = true;
  }
  std::ranges::copy(ephemeral_public_, out.begin());
  symmetric_.mix_hash(ephemeral_public_);
  // Psk patterns also mix the public key into the cipher key. In nn_psk0 the first payload is
  // encrypted before any ee, so this is what makes its key differ from one handshake to the next.
  if (uses_psk(pattern_)) {
    symmetric_.mix_key(ephemeral_public_);
  }
}

std::expected<void, std::string> HandshakeState::mix_ee() {
  SecretKey shared;
  // libsodium returns nonzero when the shared secret would be all zeros, as happens with a remote
  // key of low order.
  if (crypto_scalarmult(shared.data(), ephemeral_private_.data(), remote_ephemeral_.data()) != 0) {
    return std::unexpected("noise: invalid remote ephemeral key");
  }
  symmetric_.mix_key(shared.bytes());
  return {};
}

std::expected<std::size_t, std::string> HandshakeState::write_message(
    std::span<const std::uint8_t> payload, std::span<std::uint8_t> out) {
  if (failed_ || is_finished() || !writes_next()) {
    return std::unexpected("noise: no handshake message to write now");
  }
  // Set before any work, so that each early return below leaves the state refused: symmetric_ may
  // have absorbed part of the message and cannot be rolled back. A call out of turn returns above
  // and does no harm.
  failed_ = true;
  std::size_t pos = 0;
  for (const Token token : message_tokens(pattern_, next_message_)) {
    switch (token) {
      case Token::e:
        // pos never exceeds out.size(), so the subtraction cannot wrap around.
        if (out.size() - pos < kNoiseDhLen) {
          return std::unexpected("noise: output buffer too small");
        }
        write_e(out.subspan(pos, kNoiseDhLen));
        pos += kNoiseDhLen;
        break;
      case Token::ee:
        if (auto mixed = mix_ee(); !mixed) {
          return std::unexpected(mixed.error());
        }
        break;
      case Token::psk:
        symmetric_.mix_key_and_hash(psk_->bytes());
        break;
    }
  }
  // The payload follows the tokens. With an empty one, message 0 of nn_psk0 takes 32 bytes for e
  // and 16 for the tag, 48 in all; in plain NN there is no key yet, so it is 32.
  auto written = symmetric_.encrypt_and_hash(payload, out.subspan(pos));
  if (!written) {
    return std::unexpected(written.error());
  }
  pos += *written;
  if (pos > kNoiseMaxMessageLen) {
    return std::unexpected("noise: handshake message too long");
  }
  failed_ = false;
  ++next_message_;
  return pos;
}

std::expected<std::size_t, std::string> HandshakeState::read_message(
    std::span<const std::uint8_t> message, std::span<std::uint8_t> payload_out) {
  if (failed_ || is_finished() || writes_next()) {
    return std::unexpected("noise: no handshake message to read now");
  }
  failed_ = true;
  if (message.size() > kNoiseMaxMessageLen) {
    return std::unexpected("noise: handshake message too long");
  }
  std::size_t pos = 0;
  for (const Token token : message_tokens(pattern_, next_message_)) {
    switch (token) {
      case Token::e:
        if (message.size() - pos < kNoiseDhLen) {
          return std::unexpected("noise: handshake message too short");
        }
        // The key is stored before ee needs it, then mixed exactly as the peer's write_e did;
        // another order would make the hashes differ and decryption fail.
        std::ranges::copy(message.subspan(pos, kNoiseDhLen), remote_ephemeral_.begin());
        pos += kNoiseDhLen;
        symmetric_.mix_hash(remote_ephemeral_);
        if (uses_psk(pattern_)) {
          symmetric_.mix_key(remote_ephemeral_);
        }
        break;
      case Token::ee:
        if (auto mixed = mix_ee(); !mixed) {
          return std::unexpected(mixed.error());
        }
        break;
      case Token::psk:
        symmetric_.mix_key_and_hash(psk_->bytes());
        break;
    }
  }
  // The tag check here is where a different psk, prologue or altered message shows up once a key
  // is set. failed_ then stays set, and the handshake must start over with a new state.
  auto payload = symmetric_.decrypt_and_hash(message.subspan(pos), payload_out);
  if (!payload) {
    return std::unexpected(payload.error());
  }
  failed_ = false;
  ++next_message_;
  return *payload;
}

std::expected<TransportState, std::string> HandshakeState::into_transport() const {
  if (!is_finished()) {
    return std::unexpected("noise: handshake not finished");
  }
  // The first key of the split protects what the initiator sends. The responder passes the two in
  // swapped order, so that one side's first key is the other side's second.
  auto [initiator_to_responder, responder_to_initiator] = symmetric_.split();
  if (role_ == NoiseRole::initiator) {
    return TransportState(initiator_to_responder, responder_to_initiator);
  }
  return TransportState(responder_to_initiator, initiator_to_responder);
}

}  // namespace pellox
