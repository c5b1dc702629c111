/*
 * Sends and receives handshake messages as length-prefixed frames on top of write_all and
 * read_exact.
 */
#include "engine/secure/handshake_frame.h"

#include <asio.hpp>

#include <array>

#include "engine/secure/frame_length.h"

namespace pellox {

asio::awaitable<std::expected<void, std::string>> write_handshake_frame(
    WriteHalf& write, std::span<const std::uint8_t> bytes) {
  // The length bytes and the buffer list live in this coroutine's frame, so the write is awaited
  // here; handing its awaitable back to the caller would leave them dangling.
  const auto length = encode_frame_length(bytes.size());
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(length),
                                                  asio::buffer(bytes.data(), bytes.size())};
  co_return co_await write_all(write, buffers);
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> read_handshake_frame(
    ReadHalf& read) {
  std::array<std::uint8_t, kFrameLengthSize> length{};
  if (auto got = co_await read_exact(read, length); !got) {
    co_return std::unexpected(got.error());
  }
  const std::uint32_t size = decode_frame_length(length);
  // Checked before the allocation, because the four bytes can announce almost 4 GiB.
  if (size > MAX_HANDSHAKE_FRAME_LEN) {
    co_return std::unexpected("handshake frame too large");
  }
  std::vector<std::uint8_t> frame(size);
  if (auto got = co_await read_exact(read, frame); !got) {
    co_return std::unexpected(got.error());
  }
  co_return frame;
}

}  // namespace pellox
