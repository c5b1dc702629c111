// The Noise CipherState of the handshake phase: an optional key k and the
// nonce n, encrypting with associated data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "engine/secure/secret_key.h"

namespace pellox {

class CipherState {
 public:
  void initialize_key(const SecretKey& key);
  bool has_key() const { return key_.has_value(); }
  void set_nonce(std::uint64_t nonce) { nonce_ = nonce; }
  std::uint64_t nonce() const { return nonce_; }

  // Without a key the plaintext is copied as it is. Returns the bytes written
  // to `out`, which must have room for the plaintext and, with a key, the tag.
  std::expected<std::size_t, std::string> encrypt_with_ad(std::span<const std::uint8_t> ad,
                                                          std::span<const std::uint8_t> plaintext,
                                                          std::span<std::uint8_t> out);
  // The nonce moves on only when the ciphertext is accepted.
  std::expected<std::size_t, std::string> decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                          std::span<const std::uint8_t> ciphertext,
                                                          std::span<std::uint8_t> out);

 private:
  std::optional<SecretKey> key_;
  std::uint64_t nonce_ = 0;
};

}  // namespace pellox
