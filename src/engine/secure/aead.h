// ChaCha20-Poly1305 (IETF) with the nonce layout of the Noise framework: four
// zero bytes, then the 64-bit counter little-endian. The ciphertext is the
// encrypted bytes followed by the 16-byte tag. Input and output may be the same
// memory (in-place sealing and opening: both start at the same byte). libcrypto
// computes it: its AVX-512 code runs several times faster than libsodium's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/secure/secret_key.h"

namespace pellox {

inline constexpr std::size_t kAeadTagLen = 16;
// The Noise framework reserves the largest nonce; no message is sealed with it.
inline constexpr std::uint64_t kAeadMaxNonce = UINT64_MAX;

// Seals `plaintext` into `out` (exactly plaintext.size() + 16 bytes). False when
// the sizes do not fit or the nonce is the reserved one.
bool aead_seal(const SecretKey& key, std::uint64_t nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);

// Seals the plaintext `head` followed by `body` into `out` (exactly head.size() +
// body.size() + 16 bytes, overlapping neither) without joining them first.
bool aead_seal_parts(const SecretKey& key, std::uint64_t nonce, std::span<const std::uint8_t> head,
                     std::span<const std::uint8_t> body, std::span<std::uint8_t> out);

// Opens `ciphertext` into `out` (exactly ciphertext.size() - 16 bytes). False on
// a wrong tag (checked in constant time by libcrypto), a ciphertext shorter than
// the tag or the reserved nonce; `out` holds no plaintext then.
bool aead_open(const SecretKey& key, std::uint64_t nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out);

}  // namespace pellox
