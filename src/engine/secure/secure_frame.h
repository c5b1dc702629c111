// Secure frames: a 4-byte big-endian length N, then N bytes of ciphertext,
// the Noise transport encryption of one flag byte and one chunk of a message.
// Flag 1: more frames of the same message follow; any other value ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/secure/aead.h"
#include "engine/secure/frame_length.h"
#include "engine/secure/transport_state.h"

namespace pellox {

inline constexpr std::size_t SECURE_CHUNK_SIZE = 60000;
// A writer never goes above 1 + SECURE_CHUNK_SIZE + 16 = 60017; a reader
// accepts N from 1 up to this.
inline constexpr std::size_t MAX_SECURE_FRAME_LEN = 60064;
inline constexpr std::uint8_t kSecureFlagMore = 1;
inline constexpr std::uint8_t kSecureFlagLast = 0;
// Bytes a frame adds around its chunk: length, flag and tag.
inline constexpr std::size_t kSecureFrameOverhead = kFrameLengthSize + 1 + kAeadTagLen;

// Frames a message of `size` bytes takes; an empty message still takes one.
constexpr std::size_t secure_frame_count(std::size_t size) {
  return size == 0 ? 1 : (size + SECURE_CHUNK_SIZE - 1) / SECURE_CHUNK_SIZE;
}

// Seals the whole frame as it goes on the wire, length prefix included, into
// `out`, exactly chunk.size() + kSecureFrameOverhead bytes and apart from the
// chunk. False when encryption is refused.
bool seal_secure_frame_into(const TransportState& transport, std::uint64_t nonce, std::uint8_t flag,
                            std::span<const std::uint8_t> chunk, std::span<std::uint8_t> out);

// The same in one buffer of its exact size. Fails with "encryption failed".
std::expected<std::vector<std::uint8_t>, std::string> seal_secure_frame(
    const TransportState& transport, std::uint64_t nonce, std::uint8_t flag,
    std::span<const std::uint8_t> chunk);

}  // namespace pellox
