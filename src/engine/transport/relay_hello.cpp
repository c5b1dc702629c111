#include "engine/transport/relay_hello.h"

#include <asio.hpp>

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <nlohmann/json.hpp>

#include "engine/secure/connection_halves.h"
#include "engine/secure/frame_length.h"

namespace pellox {

std::expected<std::vector<std::uint8_t>, std::string> relay_hello_bytes(std::string_view role,
                                                                        std::string_view id,
                                                                        std::string_view token) {
  nlohmann::ordered_json hello;
  hello["id"] = std::string(id);
  hello["role"] = std::string(role);
  if (!token.empty()) hello["token"] = std::string(token);
  std::string text;
  try {
    text = hello.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  const auto length = encode_frame_length(text.size());
  std::vector<std::uint8_t> bytes(length.begin(), length.end());
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

asio::awaitable<std::expected<void, std::string>> send_relay_hello(asio::ip::tcp::socket& stream,
                                                                   std::string_view role,
                                                                   std::string_view id,
                                                                   std::string_view token) {
  auto bytes = relay_hello_bytes(role, id, token);
  if (!bytes) co_return std::unexpected(bytes.error());
  auto [error, count] = co_await asio::async_write(
      stream, asio::buffer(*bytes), asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(error.message());
  if (count != bytes->size()) co_return std::unexpected(std::string("write zero"));
  co_return std::expected<void, std::string>{};
}

std::expected<void, std::string> check_relay_reply(std::span<const std::uint8_t> bytes) {
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (reply.is_object()) {
    const auto ok = reply.find("ok");
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return {};
    const auto error = reply.find("error");
    if (error != reply.end() && error->is_string()) {
      return std::unexpected(error->get<std::string>());
    }
  }
  return std::unexpected(std::string("relay rejected the connection"));
}

namespace {

asio::awaitable<std::expected<void, std::string>> read_exactly(asio::ip::tcp::socket& stream,
                                                               std::span<std::uint8_t> buffer) {
  auto [error, count] =
      co_await asio::async_read(stream, asio::buffer(buffer.data(), buffer.size()),
                                asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(read_error_text(error));
  if (count != buffer.size()) co_return std::unexpected(std::string("early eof"));
  co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> read_relay_reply(
    asio::ip::tcp::socket& stream) {
  std::array<std::uint8_t, kFrameLengthSize> length_bytes{};
  auto length_read = co_await read_exactly(stream, length_bytes);
  if (!length_read) co_return std::unexpected(length_read.error());
  const std::uint32_t length = decode_frame_length(length_bytes);
  if (length > MAX_RELAY_REPLY_LEN) {
    co_return std::unexpected(std::string("malformed relay response"));
  }
  std::vector<std::uint8_t> body(length);
  if (length > 0) {
    auto body_read = co_await read_exactly(stream, body);
    if (!body_read) co_return std::unexpected(body_read.error());
  }
  co_return body;
}

}  // namespace pellox
