#include "engine/secure/aead.h"

#include <sodium.h>

#include <array>

namespace pellox {
namespace {

std::array<std::uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> noise_nonce(
    std::uint64_t counter) {
  std::array<std::uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> nonce{};
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  }
  return nonce;
}

// libsodium picks its fastest ChaCha20 and Poly1305 code for this CPU in
// sodium_init; without it every frame would go through the portable code.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

bool aead_seal(const SecretKey& key, std::uint64_t nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  if (!sodium_ready() || nonce == kAeadMaxNonce || out.size() != plaintext.size() + kAeadTagLen) {
    return false;
  }
  const auto npub = noise_nonce(nonce);
  unsigned long long written = 0;
  return crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(),
                                                   plaintext.size(), ad.data(), ad.size(), nullptr,
                                                   npub.data(), key.data()) == 0 &&
         written == out.size();
}

bool aead_open(const SecretKey& key, std::uint64_t nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out) {
  if (!sodium_ready() || nonce == kAeadMaxNonce || ciphertext.size() < kAeadTagLen ||
      out.size() != ciphertext.size() - kAeadTagLen) {
    return false;
  }
  const auto npub = noise_nonce(nonce);
  unsigned long long written = 0;
  return crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, ciphertext.data(),
                                                   ciphertext.size(), ad.data(), ad.size(),
                                                   npub.data(), key.data()) == 0 &&
         written == out.size();
}

}  // namespace pellox
