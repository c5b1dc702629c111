#include "engine/secure/secure_frame.h"

#include <algorithm>

namespace pellox {

std::expected<std::vector<std::uint8_t>, std::string> seal_secure_frame(
    const TransportState& transport, std::uint64_t nonce, std::uint8_t flag,
    std::span<const std::uint8_t> chunk) {
  const std::size_t plaintext_size = 1 + chunk.size();
  const std::size_t ciphertext_size = plaintext_size + AEAD_TAG_LEN;
  std::vector<std::uint8_t> frame(FRAME_LENGTH_SIZE + ciphertext_size);
  const auto length = encode_frame_length(ciphertext_size);
  std::ranges::copy(length, frame.begin());
  frame[FRAME_LENGTH_SIZE] = flag;
  std::ranges::copy(chunk, frame.begin() + FRAME_LENGTH_SIZE + 1);
  // Sealed in place: the plaintext sits where its ciphertext goes.
  const std::span<std::uint8_t> body(frame.data() + FRAME_LENGTH_SIZE, ciphertext_size);
  if (!transport.encrypt(nonce, body.first(plaintext_size), body)) {
    return std::unexpected("encryption failed");
  }
  return frame;
}

}  // namespace pellox
