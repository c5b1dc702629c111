// Plain handshake frames: a 4-byte big-endian length N, then N bytes of Noise
// handshake message (N = 0 gives an empty message).
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/secure/connection_halves.h"

namespace pellox {

inline constexpr std::size_t MAX_HANDSHAKE_FRAME_LEN = 8192;

// Fails with the connection's error text or "write zero". `bytes` must stay
// alive until the write completes.
asio::awaitable<std::expected<void, std::string>> write_handshake_frame(
    WriteHalf& write, std::span<const std::uint8_t> bytes);

// Fails with "handshake frame too large" (without reading the body) when N is
// above MAX_HANDSHAKE_FRAME_LEN, "early eof" when the connection ends inside
// the frame, else the connection's error text.
asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> read_handshake_frame(
    ReadHalf& read);

}  // namespace pellox
