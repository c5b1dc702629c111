#include "engine/secure/secure_frame.h"

#include <algorithm>

namespace pellox {

bool seal_secure_frame_into(const TransportState& transport, std::uint64_t nonce, std::uint8_t flag,
                            std::span<const std::uint8_t> chunk, std::span<std::uint8_t> out) {
  const std::size_t plaintext_size = 1 + chunk.size();
  const std::size_t ciphertext_size = plaintext_size + AEAD_TAG_LEN;
  if (out.size() != FRAME_LENGTH_SIZE + ciphertext_size) return false;
  const auto length = encode_frame_length(ciphertext_size);
  std::ranges::copy(length, out.begin());
  out[FRAME_LENGTH_SIZE] = flag;
  std::ranges::copy(chunk, out.begin() + FRAME_LENGTH_SIZE + 1);
  // Sealed in place: the plaintext sits where its ciphertext goes.
  const std::span<std::uint8_t> body = out.subspan(FRAME_LENGTH_SIZE, ciphertext_size);
  return transport.encrypt(nonce, body.first(plaintext_size), body);
}

std::expected<std::vector<std::uint8_t>, std::string> seal_secure_frame(
    const TransportState& transport, std::uint64_t nonce, std::uint8_t flag,
    std::span<const std::uint8_t> chunk) {
  std::vector<std::uint8_t> frame(SECURE_FRAME_OVERHEAD + chunk.size());
  if (!seal_secure_frame_into(transport, nonce, flag, chunk, frame)) {
    return std::unexpected("encryption failed");
  }
  return frame;
}

}  // namespace pellox
