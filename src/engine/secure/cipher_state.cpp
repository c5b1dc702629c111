/*
 * Encrypts and decrypts one message at a time under an optional key, copying the bytes unchanged
 * until initialize_key supplies one. Both operations use the same counter as nonce and advance it
 * after a success with a key, so the two peers must process the same messages in the same order.
 */
#include "engine/secure/cipher_state.h"

#include <algorithm>

#include "engine/secure/aead.h"

namespace pellox {

// A new key restarts the counter at 0, since nonces must be unique only under one key.
void CipherState::initialize_key(const SecretKey& key) {
  key_ = key;
  nonce_ = 0;
}

std::expected<std::size_t, std::string> CipherState::encrypt_with_ad(
    std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
    std::span<std::uint8_t> out) {
  if (!key_) {
    if (out.size() < plaintext.size()) {
      return std::unexpected("noise: output buffer too small");
    }
    std::ranges::copy(plaintext, out.begin());
    return plaintext.size();
  }
  const std::size_t size = plaintext.size() + kAeadTagLen;
  if (out.size() < size) {
    return std::unexpected("noise: output buffer too small");
  }
  // The sizes fit by now, which leaves the reserved nonce as the refusal.
  if (!aead_seal(*key_, nonce_, ad, plaintext, out.first(size))) {
    return std::unexpected("noise: nonce exhausted");
  }
  ++nonce_;
  return size;
}

std::expected<std::size_t, std::string> CipherState::decrypt_with_ad(
    std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
    std::span<std::uint8_t> out) {
  if (!key_) {
    if (out.size() < ciphertext.size()) {
      return std::unexpected("noise: output buffer too small");
    }
    std::ranges::copy(ciphertext, out.begin());
    return ciphertext.size();
  }
  if (ciphertext.size() < kAeadTagLen) {
    return std::unexpected("noise: decryption failed");
  }
  // A 48-byte ciphertext gives 32 bytes of plaintext; the length check above keeps this
  // subtraction from wrapping around.
  const std::size_t size = ciphertext.size() - kAeadTagLen;
  if (out.size() < size) {
    return std::unexpected("noise: output buffer too small");
  }
  if (!aead_open(*key_, nonce_, ad, ciphertext, out.first(size))) {
    return std::unexpected("noise: decryption failed");
  }
  ++nonce_;
  return size;
}

}  // namespace pellox
