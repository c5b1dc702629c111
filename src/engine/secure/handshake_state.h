// The Noise HandshakeState for the NN family without static keys: NN, NNpsk0
// and NNpsk2 over Curve25519, ChaCha20-Poly1305 and SHA-256. The initiator
// writes message 1 and reads message 2; the responder the other way round.
// After message 2 the state turns into the TransportState.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/secure/secret_key.h"
#include "engine/secure/symmetric_state.h"
#include "engine/secure/transport_state.h"

namespace pellox {

enum class NoisePattern { nn, nn_psk0, nn_psk2 };
enum class NoiseRole { initiator, responder };

inline constexpr std::size_t kNoiseDhLen = 32;

// Accepts "Noise_NN_25519_ChaChaPoly_SHA256", "Noise_NNpsk0_..." and
// "Noise_NNpsk2_..."; refuses every other name.
std::expected<NoisePattern, std::string> parse_noise_protocol_name(std::string_view name);
std::string_view noise_protocol_name(NoisePattern pattern);

struct HandshakeConfig {
  NoisePattern pattern = NoisePattern::nn_psk0;
  NoiseRole role = NoiseRole::initiator;
  // Always mixed into the hash, also when empty.
  std::span<const std::uint8_t> prologue;
  // Required by the psk patterns, refused by NN.
  std::optional<SecretKey> psk;
  // Tests pin the ephemeral private key; otherwise a fresh random one is made.
  std::optional<SecretKey> ephemeral_private;
};

class HandshakeState {
 public:
  static std::expected<HandshakeState, std::string> create(const HandshakeConfig& config);

  // Writes this side's next handshake message with `payload` into `out`;
  // returns its length.
  std::expected<std::size_t, std::string> write_message(std::span<const std::uint8_t> payload,
                                                        std::span<std::uint8_t> out);
  // Reads the peer's next handshake message; its payload goes to
  // `payload_out`, whose size bounds the payload accepted. Returns the
  // payload's length.
  std::expected<std::size_t, std::string> read_message(std::span<const std::uint8_t> message,
                                                       std::span<std::uint8_t> payload_out);

  bool is_finished() const { return next_message_ == 2; }
  const HandshakeHash& handshake_hash() const { return symmetric_.handshake_hash(); }
  // Split: only once the handshake is finished.
  std::expected<TransportState, std::string> into_transport() const;

 private:
  HandshakeState(const HandshakeConfig& config);

  bool writes_next() const;
  void write_e(std::span<std::uint8_t> out);
  std::expected<void, std::string> mix_ee();

  NoisePattern pattern_;
  NoiseRole role_;
  SymmetricState symmetric_;
  std::optional<SecretKey> psk_;
  SecretKey ephemeral_private_;
  bool has_ephemeral_ = false;
  std::array<std::uint8_t, kNoiseDhLen> ephemeral_public_{};
  std::array<std::uint8_t, kNoiseDhLen> remote_ephemeral_{};
  int next_message_ = 0;
  // Set when a message was refused halfway: the state is unusable then.
  bool failed_ = false;
};

}  // namespace pellox
