#include "engine/secure/secure_frame.h"

#include <cstring>

namespace pellox {

bool seal_secure_frame_into(const TransportState& transport, std::uint64_t nonce, std::uint8_t flag,
                            std::span<const std::uint8_t> chunk, std::span<std::uint8_t> out) {
  const std::size_t plaintext_size = 1 + chunk.size();
  const std::size_t ciphertext_size = plaintext_size + kAeadTagLen;
  if (out.size() != kFrameLengthSize + ciphertext_size) return false;
  const auto length = encode_frame_length(ciphertext_size);
  std::memcpy(out.data(), length.data(), length.size());
  out[kFrameLengthSize] = flag;
  // One memcpy: the range copy compiled to a loop of single bytes, and the chunk is most of the
  // frame.
  if (!chunk.empty()) std::memcpy(out.data() + kFrameLengthSize + 1, chunk.data(), chunk.size());
  // Sealed in place: the plaintext sits where its ciphertext goes.
  const std::span<std::uint8_t> body = out.subspan(kFrameLengthSize, ciphertext_size);
  return transport.encrypt(nonce, body.first(plaintext_size), body);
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
