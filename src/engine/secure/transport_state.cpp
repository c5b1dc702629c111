/*
 * Seals and opens single messages with one key for each direction, refusing those over the Noise
 * size limit. No call changes the object: nonces are the caller's to count, which lets a reader
 * and a writer share one instance.
 */
#include "engine/secure/transport_state.h"

#include "engine/secure/aead.h"

namespace pellox {

bool TransportState::encrypt(std::uint64_t nonce, std::span<const std::uint8_t> plaintext,
                             std::span<std::uint8_t> out) const {
  return out.size() <= kNoiseMaxMessageLen && aead_seal(send_key_, nonce, {}, plaintext, out);
}

bool TransportState::encrypt(std::uint64_t nonce, std::span<const std::uint8_t> head,
                             std::span<const std::uint8_t> body,
                             std::span<std::uint8_t> out) const {
  return out.size() <= kNoiseMaxMessageLen && aead_seal_parts(send_key_, nonce, head, body, out);
}

bool TransportState::decrypt(std::uint64_t nonce, std::span<const std::uint8_t> ciphertext,
                             std::span<std::uint8_t> out) const {
  // The limit applies to the ciphertext, tag included, and is checked before the key is used.
  return ciphertext.size() <= kNoiseMaxMessageLen &&
         aead_open(receive_key_, nonce, {}, ciphertext, out);
}

}  // namespace pellox
