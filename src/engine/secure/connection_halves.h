// The two directions of one TCP connection, for a channel's reader and writer.
// The receive loop owns the ReadHalf and the writer task the WriteHalf; each
// keeps at most one operation in flight, and both must run on the
// connection's strand (or a one-thread io_context) so that they never start
// operations on the socket at the same moment. Dropping the WriteHalf shuts
// down the sending direction; dropping both closes the connection.
//
// The system reports a connection's failure (a reset, the user time-out) to
// one call only. When the writer's call took it, the reader then sees only
// the end of the stream; the halves of one connection share the write's
// error so that the reader can still tell the real reason.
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
  // `write_failure`: where the connection's write half keeps the error a write met, if any.
  explicit ReadHalf(std::shared_ptr<asio::ip::tcp::socket> socket,
                    std::shared_ptr<const asio::error_code> write_failure = nullptr)
      : socket_(std::move(socket)), write_failure_(std::move(write_failure)) {}
  asio::ip::tcp::socket& socket() { return *socket_; }

  // The failure text of a read that ended with `error` (read_error_text), except that an end of
  // the stream after a failed write gives the write's error.
  std::string error_text(const asio::error_code& error) const;

 private:
  std::shared_ptr<asio::ip::tcp::socket> socket_;
  std::shared_ptr<const asio::error_code> write_failure_;
};

class WriteHalf {
 public:
  // `write_failure`: where the first error of a write is kept for the read half, if anywhere.
  explicit WriteHalf(std::shared_ptr<asio::ip::tcp::socket> socket,
                     std::shared_ptr<asio::error_code> write_failure = nullptr)
      : socket_(std::move(socket)), write_failure_(std::move(write_failure)) {}
  WriteHalf(WriteHalf&& other) noexcept = default;
  WriteHalf& operator=(WriteHalf&& other) noexcept;
  WriteHalf(const WriteHalf&) = delete;
  WriteHalf& operator=(const WriteHalf&) = delete;
  ~WriteHalf();

  asio::ip::tcp::socket& socket() { return *socket_; }
  // Keeps the first error a write met, for the read half.
  void note_failure(const asio::error_code& error);

 private:
  void shut_down();

  std::shared_ptr<asio::ip::tcp::socket> socket_;
  std::shared_ptr<asio::error_code> write_failure_;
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
