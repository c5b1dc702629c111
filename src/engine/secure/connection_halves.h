// The two directions of one TCP connection, for a channel's reader and writer.
// The receive loop owns the ReadHalf and the writer task the WriteHalf; each
// keeps at most one operation in flight, and both must run on the
// connection's strand (or a one-thread io_context) so that they never start
// operations on the socket at the same moment. Dropping the WriteHalf shuts
// down the sending direction; dropping both closes the connection.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace pellox {

class ReadHalf {
 public:
  explicit ReadHalf(std::shared_ptr<asio::ip::tcp::socket> socket) : socket_(std::move(socket)) {}
  asio::ip::tcp::socket& socket() { return *socket_; }

 private:
  std::shared_ptr<asio::ip::tcp::socket> socket_;
};

class WriteHalf {
 public:
  explicit WriteHalf(std::shared_ptr<asio::ip::tcp::socket> socket) : socket_(std::move(socket)) {}
  WriteHalf(WriteHalf&& other) noexcept = default;
  WriteHalf& operator=(WriteHalf&& other) noexcept;
  WriteHalf(const WriteHalf&) = delete;
  WriteHalf& operator=(const WriteHalf&) = delete;
  ~WriteHalf();

  asio::ip::tcp::socket& socket() { return *socket_; }

 private:
  void shut_down();

  std::shared_ptr<asio::ip::tcp::socket> socket_;
};

struct ConnectionHalves {
  ReadHalf read;
  WriteHalf write;
};

ConnectionHalves split_connection(asio::ip::tcp::socket socket);

// The failure text of a read: "early eof" when the peer ended the
// connection, else the operating system's text.
std::string read_error_text(const asio::error_code& error);

// Reads exactly `buffer.size()` bytes.
asio::awaitable<std::expected<void, std::string>> read_exact(ReadHalf& read,
                                                             std::span<std::uint8_t> buffer);
// Writes every byte of `buffers`, repeating partial writes; a write that
// accepts nothing fails with "write zero". The bytes must stay alive until the
// write completes.
asio::awaitable<std::expected<void, std::string>> write_all(
    WriteHalf& write, std::span<const asio::const_buffer> buffers);

}  // namespace pellox
