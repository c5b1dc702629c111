/*
 * Hashes the label and then the PIN into a 32-byte key; an empty PIN gives the hash of the label
 * alone.
 */
#include "engine/secure/psk.h"

#include <sodium.h>

namespace pellox {

SecretKey derive_psk(std::span<const std::uint8_t> pin) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, PSK_LABEL.data(), PSK_LABEL.size());
  crypto_hash_sha256_update(&state, pin.data(), pin.size());
  SecretKey key;
  crypto_hash_sha256_final(&state, key.data());
  // The hash state can hold bytes of the PIN.
  sodium_memzero(&state, sizeof state);
  return key;
}

}  // namespace pellox
