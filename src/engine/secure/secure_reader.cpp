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

// A message the reader can finish from what it keeps, or its failure; nothing when the stream
// must be read.
std::optional<TimedSecureRead> outcome_of(SecureReader& reader, FrameReadStep step) {
  switch (step) {
    case FrameReadStep::MessageReady: {
      const std::span<const std::uint8_t> message = reader.frames().take_message();
      return TimedSecureRead{
          SecureReadStatus::Message, std::vector(message.begin(), message.end()), {}};
    }
    case FrameReadStep::Failed:
      return failed(reader.frames().failure());
    case FrameReadStep::NeedMore:
      break;
  }
  return std::nullopt;
}

// Feeds the outcome of one read into the reader; an outcome when the message
// is done or the read failed, nothing when more bytes are needed.
std::optional<TimedSecureRead> take_read(SecureReader& reader, std::size_t count,
                                         const asio::error_code& error,
                                         std::size_t max_message_size) {
  if (count > 0) {
    if (auto outcome = outcome_of(
            reader, reader.frames().commit(count, reader.transport(), max_message_size))) {
      return outcome;
    }
  }
  if (error) {
    return failed(reader.read_half().error_text(error));
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<std::expected<std::span<const std::uint8_t>, std::string>> read_secure_message_view(
    SecureReader& reader, std::size_t max_message_size) {
  SecureFrameReader& frames = reader.frames();
  // What the last read brought beyond the last message may hold the next one.
  FrameReadStep step = frames.poll(reader.transport(), max_message_size);
  for (;;) {
    switch (step) {
      case FrameReadStep::MessageReady:
        co_return frames.take_message();
      case FrameReadStep::Failed:
        co_return std::unexpected(frames.failure());
      case FrameReadStep::NeedMore:
        break;
    }
    const auto buffer = frames.next_buffer();
    auto [error, count] = co_await reader.read_half().socket().async_read_some(
        asio::buffer(buffer.data(), buffer.size()),
        asio::experimental::as_tuple(asio::use_awaitable));
    step = frames.commit(count, reader.transport(), max_message_size);
    if (step == FrameReadStep::NeedMore && error) {
      co_return std::unexpected(reader.read_half().error_text(error));
    }
  }
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> read_secure_message(
    SecureReader& reader, std::size_t max_message_size) {
  auto message = co_await read_secure_message_view(reader, max_message_size);
  if (!message) co_return std::unexpected(std::move(message.error()));
  co_return std::vector<std::uint8_t>(message->begin(), message->end());
}

asio::awaitable<TimedSecureRead> read_secure_message_with_timeout(
    SecureReader& reader, std::chrono::steady_clock::duration timeout,
    std::size_t max_message_size) {
  if (auto kept = outcome_of(reader, reader.frames().poll(reader.transport(), max_message_size))) {
    co_return std::move(*kept);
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
