/*
 * Splits one TCP socket into a read half and a write half and runs whole-buffer reads and writes
 * on them. Both halves hold the socket and one error slot through shared pointers: write_all
 * records its failure there through note_failure, and read_exact consults it through error_text
 * when a read fails.
 */
#include "engine/secure/connection_halves.h"

#include <asio.hpp>

namespace pellox {

// Ends sending on the socket held so far before taking the other one. Self-assignment must skip
// this, or it would shut down its own connection.
WriteHalf& WriteHalf::operator=(WriteHalf&& other) noexcept {
  if (this != &other) {
    shut_down();
    socket_ = std::move(other.socket_);
    write_failure_ = std::move(other.write_failure_);
  }
  return *this;
}

void WriteHalf::note_failure(const asio::error_code& error) {
  // A zero error code means that none was noted yet, so later errors do not replace the first.
  if (write_failure_ && !*write_failure_) *write_failure_ = error;
}

std::string ReadHalf::error_text(const asio::error_code& error) const {
  if (error == asio::error::eof && write_failure_ && *write_failure_) {
    return write_failure_->message();
  }
  return read_error_text(error);
}

WriteHalf::~WriteHalf() { shut_down(); }

void WriteHalf::shut_down() {
  // A moved-from half has a null socket_, so its destructor does nothing.
  if (socket_ && socket_->is_open()) {
    asio::error_code ignored;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
}

ConnectionHalves split_connection(asio::ip::tcp::socket socket) {
  auto shared = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
  auto write_failure = std::make_shared<asio::error_code>();
  return ConnectionHalves{ReadHalf(shared, write_failure), WriteHalf(shared, write_failure)};
}

std::string read_error_text(const asio::error_code& error) {
  if (error == asio::error::eof) {
    return "early eof";
  }
  return error.message();
}

asio::awaitable<std::expected<void, std::string>> read_exact(ReadHalf& read,
                                                             std::span<std::uint8_t> buffer) {
  auto [error, count] =
      co_await asio::async_read(read.socket(), asio::buffer(buffer.data(), buffer.size()),
                                asio::experimental::as_tuple(asio::use_awaitable));
  if (error) {
    co_return std::unexpected(read.error_text(error));
  }
  if (count != buffer.size()) {
    co_return std::unexpected("early eof");
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> write_all(
    WriteHalf& write, std::span<const asio::const_buffer> buffers) {
  auto [error, count] = co_await asio::async_write(
      write.socket(), buffers, asio::experimental::as_tuple(asio::use_awaitable));
  // Some of the bytes may already have been sent, so the stream can stop in the middle of a frame.
  if (error) {
    write.note_failure(error);
    co_return std::unexpected(error.message());
  }
  if (count != asio::buffer_size(buffers)) {
    co_return std::unexpected("write zero");
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace pellox
