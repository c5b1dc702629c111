// The transport phase of a finished Noise handshake: one key per direction,
// used with nonces that the caller supplies. Nothing in it changes after the
// handshake, so the reading and the writing half of a channel share it
// without a lock, each keeping its own nonce counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/secure/secret_key.h"

namespace pellox {

// The largest Noise transport message; a longer one is never sealed or opened.
inline constexpr std::size_t kNoiseMaxMessageLen = 65535;

class TransportState {
 public:
  TransportState(const SecretKey& send_key, const SecretKey& receive_key)
      : send_key_(send_key), receive_key_(receive_key) {}

  // `out` is exactly plaintext.size() + 16 bytes and may be the plaintext's
  // own memory. False when sealing is refused.
  bool encrypt(std::uint64_t nonce, std::span<const std::uint8_t> plaintext,
               std::span<std::uint8_t> out) const;
  // Seals `head` followed by `body` into `out`, exactly their sizes + 16 bytes
  // and overlapping neither.
  bool encrypt(std::uint64_t nonce, std::span<const std::uint8_t> head,
               std::span<const std::uint8_t> body, std::span<std::uint8_t> out) const;
  // `out` is exactly ciphertext.size() - 16 bytes and may overlap the
  // ciphertext's start. False on a wrong tag or nonce, or a ciphertext shorter
  // than the tag.
  bool decrypt(std::uint64_t nonce, std::span<const std::uint8_t> ciphertext,
               std::span<std::uint8_t> out) const;

 private:
  SecretKey send_key_;
  SecretKey receive_key_;
};

}  // namespace pellox
