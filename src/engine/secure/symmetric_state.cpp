/*
 * Keeps the running secrets of a handshake: a chaining key that absorbs key material and a hash
 * that absorbs the transcript. Mixing in key material replaces the chaining key and rekeys the
 * cipher; each encrypted or decrypted payload is bound to the hash so far and then added to it.
 * Both peers must therefore make matching calls in the same order, or their keys and hashes part.
 * Splitting comes last and derives the transport keys from the final chaining key.
 */
#include "engine/secure/symmetric_state.h"

#include <sodium.h>

#include <algorithm>

namespace pellox {
namespace {

void hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> first,
                 std::span<const std::uint8_t> second, std::span<std::uint8_t, 32> out) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, first.data(), first.size());
  crypto_auth_hmacsha256_update(&state, second.data(), second.size());
  crypto_auth_hmacsha256_final(&state, out.data());
  // The state is derived from the key, so it is wiped before the stack is reused.
  sodium_memzero(&state, sizeof state);
}

// HKDF(chaining_key, input_key_material, 3): as many outputs as the caller
// uses; the third one only costs when asked for.
std::array<SecretKey, 3> hkdf(const SecretKey& chaining_key,
                              std::span<const std::uint8_t> input_key_material, int outputs) {
  SecretKey temp_key;
  hmac_sha256(chaining_key.bytes(), input_key_material, {}, temp_key.mutable_bytes());
  std::array<SecretKey, 3> result;
  const std::uint8_t one = 0x01;
  hmac_sha256(temp_key.bytes(), std::span(&one, 1), {}, result[0].mutable_bytes());
  // With outputs 3, the second key is the HMAC of the first key followed by byte 2, and the third
  // that of the second key followed by byte 3. Entries past outputs stay default-constructed, and
  // outputs must not exceed 3.
  for (int i = 1; i < outputs; ++i) {
    const auto counter = static_cast<std::uint8_t>(i + 1);
    hmac_sha256(temp_key.bytes(), result[i - 1].bytes(), std::span(&counter, 1),
                result[i].mutable_bytes());
  }
  return result;
}

}  // namespace

SymmetricState::SymmetricState(std::string_view protocol_name) {
  // kNoiseProtocolName has 36 characters, over the limit of 32, so it is hashed; a shorter name
  // relies on hash_ starting out zeroed for its padding.
  if (protocol_name.size() <= kNoiseHashLen) {
    std::ranges::copy(protocol_name, hash_.begin());
  } else {
    crypto_hash_sha256(hash_.data(), reinterpret_cast<const unsigned char*>(protocol_name.data()),
                       protocol_name.size());
  }
  chaining_key_ = SecretKey(std::span<const std::uint8_t, 32>(hash_));
}

void SymmetricState::mix_key(std::span<const std::uint8_t> input_key_material) {
  auto [ck, temp_k, unused] = hkdf(chaining_key_, input_key_material, 2);
  chaining_key_ = ck;
  cipher_.initialize_key(temp_k);
}

void SymmetricState::mix_hash(std::span<const std::uint8_t> data) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, hash_.data(), hash_.size());
  crypto_hash_sha256_update(&state, data.data(), data.size());
  crypto_hash_sha256_final(&state, hash_.data());
}

void SymmetricState::mix_key_and_hash(std::span<const std::uint8_t> input_key_material) {
  auto [ck, temp_h, temp_k] = hkdf(chaining_key_, input_key_material, 3);
  chaining_key_ = ck;
  // The middle output goes into the transcript hash and the third keys the cipher, unlike mix_key,
  // where the second is the cipher key.
  mix_hash(temp_h.bytes());
  cipher_.initialize_key(temp_k);
}

std::expected<std::size_t, std::string> SymmetricState::encrypt_and_hash(
    std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  auto written = cipher_.encrypt_with_ad(hash_, plaintext, out);
  if (written) {
    mix_hash(out.first(*written));
  }
  return written;
}

std::expected<std::size_t, std::string> SymmetricState::decrypt_and_hash(
    std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out) {
  auto written = cipher_.decrypt_with_ad(hash_, ciphertext, out);
  if (written) {
    // The ciphertext is mixed in, as the sender does, so both hashes agree. It is read after out
    // has been written, so the two must not overlap. A failed decryption leaves the hash
    // unchanged.
    mix_hash(ciphertext);
  }
  return written;
}

std::pair<SecretKey, SecretKey> SymmetricState::split() const {
  auto [k1, k2, unused] = hkdf(chaining_key_, {}, 2);
  return {k1, k2};
}

}  // namespace pellox
