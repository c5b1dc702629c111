// The Noise SymmetricState: chaining key ck, handshake hash h and the
// CipherState, with SHA-256 as the hash and HKDF over HMAC-SHA256.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/secure/cipher_state.h"
#include "engine/secure/secret_key.h"

namespace pellox {

inline constexpr std::size_t kNoiseHashLen = 32;
using HandshakeHash = std::array<std::uint8_t, kNoiseHashLen>;

class SymmetricState {
 public:
  // InitializeSymmetric: h is the protocol name, zero-padded when it fits in
  // the hash length, else its hash; ck starts equal to h.
  explicit SymmetricState(std::string_view protocol_name);

  void mix_key(std::span<const std::uint8_t> input_key_material);
  void mix_hash(std::span<const std::uint8_t> data);
  void mix_key_and_hash(std::span<const std::uint8_t> input_key_material);
  const HandshakeHash& handshake_hash() const { return hash_; }

  std::expected<std::size_t, std::string> encrypt_and_hash(std::span<const std::uint8_t> plaintext,
                                                           std::span<std::uint8_t> out);
  std::expected<std::size_t, std::string> decrypt_and_hash(std::span<const std::uint8_t> ciphertext,
                                                           std::span<std::uint8_t> out);

  // The two transport keys: the first for initiator to responder.
  std::pair<SecretKey, SecretKey> split() const;

 private:
  CipherState cipher_;
  SecretKey chaining_key_;
  HandshakeHash hash_{};
};

}  // namespace pellox
