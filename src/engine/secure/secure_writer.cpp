#include "engine/secure/secure_writer.h"

#include <asio.hpp>

#include <algorithm>
#include <array>

#include "engine/secure/secure_frame.h"

namespace pellox {

asio::awaitable<std::expected<void, std::string>> write_secure_message(
    SecureWriter& writer, std::span<const std::uint8_t> message) {
  const std::size_t frames = secure_frame_count(message.size());
  // One buffer for the connection's life: fresh memory for each frame costs a page fault per
  // 4 KiB. Each frame is written as soon as it is sealed, so the reader can open it while the
  // next one is sealed.
  std::vector<std::uint8_t>& sealed = writer.sealing_buffer();
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t start = k * SECURE_CHUNK_SIZE;
    const auto chunk = message.subspan(start, std::min(SECURE_CHUNK_SIZE, message.size() - start));
    const std::uint8_t flag = k + 1 < frames ? kSecureFlagMore : kSecureFlagLast;
    const std::size_t frame_size = chunk.size() + kSecureFrameOverhead;
    if (sealed.size() < frame_size) sealed.resize(SECURE_CHUNK_SIZE + kSecureFrameOverhead);
    const auto frame = std::span(sealed).first(frame_size);
    if (!seal_secure_frame_into(writer.transport(), writer.send_nonce(), flag, chunk, frame)) {
      co_return std::unexpected("encryption failed");
    }
    writer.advance_nonce();
    const std::array<asio::const_buffer, 1> buffers{asio::buffer(frame.data(), frame.size())};
    if (auto written = co_await write_all(writer.write_half(), buffers); !written) {
      co_return written;
    }
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace pellox
