#include "engine/secure/secure_writer.h"

#include <asio.hpp>

#include <algorithm>
#include <array>

#include "engine/secure/secure_frame.h"

namespace pellox {

asio::awaitable<std::expected<void, std::string>> write_secure_message(
    SecureWriter& writer, std::span<const std::uint8_t> message) {
  const std::size_t frames = secure_frame_count(message.size());
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t start = k * SECURE_CHUNK_SIZE;
    const auto chunk = message.subspan(start, std::min(SECURE_CHUNK_SIZE, message.size() - start));
    const std::uint8_t flag = k + 1 < frames ? SECURE_FLAG_MORE : SECURE_FLAG_LAST;
    auto frame = seal_secure_frame(writer.transport(), writer.send_nonce(), flag, chunk);
    if (!frame) {
      co_return std::unexpected(frame.error());
    }
    writer.advance_nonce();
    const std::array<asio::const_buffer, 1> buffers{asio::buffer(*frame)};
    if (auto written = co_await write_all(writer.write_half(), buffers); !written) {
      co_return written;
    }
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace pellox
