// The relay's introduction: the clear hello either side sends first on a
// fresh relay connection, and the answer the relay gives a viewer. Used by the
// relay host loop and the relay viewer task on their own task, before the
// secure channel starts on the same connection.
//
// The hello carries the relay token in clear, as the relay protocol requires;
// it is never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

namespace pellox {

// The largest relay answer a viewer reads.
inline constexpr std::size_t MAX_RELAY_REPLY_LEN = 4096;

// The whole hello: a 4-byte big-endian length, then the compact JSON object
// {"id","role"} with "token" last and only when `token` is not empty. Fails
// with the JSON writer's text (an ID or token that is not UTF-8).
std::expected<std::vector<std::uint8_t>, std::string> relay_hello_bytes(std::string_view role,
                                                                        std::string_view id,
                                                                        std::string_view token);

// Writes the hello on the raw stream. Fails with the JSON writer's or the
// write's error text.
asio::awaitable<std::expected<void, std::string>> send_relay_hello(asio::ip::tcp::socket& stream,
                                                                   std::string_view role,
                                                                   std::string_view id,
                                                                   std::string_view token);

// Accepted when the bytes are a JSON object whose `ok` is the value true;
// else its `error` string (even an empty one), else "relay rejected the
// connection"; bytes that are not JSON fail with the JSON reader's text.
std::expected<void, std::string> check_relay_reply(std::span<const std::uint8_t> bytes);

// Reads the length and the body of the relay's answer: "early eof" when the
// relay ends the connection first, "malformed relay response" for a length
// above MAX_RELAY_REPLY_LEN (the body is then not read), else a read error's
// text. Answers the body, for check_relay_reply.
asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> read_relay_reply(
    asio::ip::tcp::socket& stream);

}  // namespace pellox
