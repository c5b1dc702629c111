#include "engine/secure/secure_reader.h"

#include <asio.hpp>

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <optional>

namespace pellox {
namespace {

TimedSecureRead failed(std::string error) {
  return TimedSecureRead{SecureReadStatus::Failed, {}, std::move(error)};
}

// Feeds the outcome of one read into the reader; an outcome when the message
// is done or the read failed, nothing when more bytes are needed.
std::optional<TimedSecureRead> take_read(SecureReader& reader, std::size_t count,
                                         const asio::error_code& error,
                                         std::size_t max_message_size) {
  if (count > 0) {
    switch (reader.frames().commit(count, reader.transport(), max_message_size)) {
      case FrameReadStep::MessageReady:
        return TimedSecureRead{SecureReadStatus::Message, reader.frames().take_message(), {}};
      case FrameReadStep::Failed:
        return failed(reader.frames().failure());
      case FrameReadStep::NeedMore:
        break;
    }
  }
  if (error) {
    return failed(read_error_text(error));
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> read_secure_message(
    SecureReader& reader, std::size_t max_message_size) {
  if (reader.frames().broken()) {
    co_return std::unexpected(reader.frames().failure());
  }
  for (;;) {
    const auto buffer = reader.frames().next_buffer();
    auto [error, count] = co_await reader.read_half().socket().async_read_some(
        asio::buffer(buffer.data(), buffer.size()),
        asio::experimental::as_tuple(asio::use_awaitable));
    if (auto outcome = take_read(reader, count, error, max_message_size)) {
      if (outcome->status == SecureReadStatus::Message) {
        co_return std::move(outcome->message);
      }
      co_return std::unexpected(std::move(outcome->error));
    }
  }
}

asio::awaitable<TimedSecureRead> read_secure_message_with_timeout(
    SecureReader& reader, std::chrono::steady_clock::duration timeout,
    std::size_t max_message_size) {
  if (reader.frames().broken()) {
    co_return failed(reader.frames().failure());
  }
  auto& socket = reader.read_half().socket();
  asio::steady_timer deadline(socket.get_executor(), timeout);
  for (;;) {
    const auto buffer = reader.frames().next_buffer();
    // Both operations run to completion, so the bytes of a read that loses
    // the race against the deadline are still counted.
    auto [order, error, count, timer_error] =
        co_await asio::experimental::make_parallel_group(
            socket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                   asio::experimental::deferred),
            deadline.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const bool expired = order[0] == 1 && !timer_error;
    if (auto outcome =
            take_read(reader, count, expired ? asio::error_code{} : error, max_message_size)) {
      co_return std::move(*outcome);
    }
    if (expired) {
      co_return TimedSecureRead{};
    }
  }
}

}  // namespace pellox
