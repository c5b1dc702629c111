/*
 * Builds one encrypted frame, either in a buffer the caller supplies or in a new vector that is
 * sized first and then filled through the same path. The nonce comes from the caller, who must
 * move it on after each frame, since one key must not seal two frames under the same nonce.
 */
#include "engine/secure/secure_frame.h"

#include <array>
#include <cstring>

namespace pellox {

bool seal_secure_frame_into(const TransportState& transport, std::uint64_t nonce, std::uint8_t flag,
                            std::span<const std::uint8_t> chunk, std::span<std::uint8_t> out) {
  const std::size_t plaintext_size = 1 + chunk.size();
  const std::size_t ciphertext_size = plaintext_size + kAeadTagLen;
  // A 5-byte chunk makes 6 bytes of plaintext and 22 of ciphertext, so out must be exactly 26
  // bytes; any other size is refused before anything is written.
  if (out.size() != kFrameLengthSize + ciphertext_size) return false;
  const auto length = encode_frame_length(ciphertext_size);
  std::memcpy(out.data(), length.data(), length.size());
  // The flag and the chunk are sealed from where they are, without copying the chunk in first.
  const std::array<std::uint8_t, 1> head{flag};
  return transport.encrypt(nonce, head, chunk, out.subspan(kFrameLengthSize, ciphertext_size));
}

std::expected<std::vector<std::uint8_t>, std::string> seal_secure_frame(
    const TransportState& transport, std::uint64_t nonce, std::uint8_t flag,
    std::span<const std::uint8_t> chunk) {
  std::vector<std::uint8_t> frame(kSecureFrameOverhead + chunk.size());
  if (!seal_secure_frame_into(transport, nonce, flag, chunk, frame)) {
    return std::unexpected("encryption failed");
  }
  return frame;
}

}  // namespace pellox
