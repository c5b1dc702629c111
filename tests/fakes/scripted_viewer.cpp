/*
 * Drives one client connection from blocking calls: the secure operations are coroutines that
 * State::step runs on a private io_context, turning each into an ordinary return value. The
 * connection starts in State::socket, and handshake() moves it into the halves that end up in
 * State::channel. So send_raw() works only before handshake(), while the message sends and
 * receive() need the channel of a successful one; in the wrong phase they return an error text.
 */
#include "scripted_viewer.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>

#include "engine/secure/secure_channel.h"
#include "engine/secure/secure_frame.h"
#include "engine/wire/wire_codec.h"

namespace pellox {

struct ScriptedViewer::State {
  // Declared first so that it is destroyed last: the socket and the channel below belong to this
  // io_context.
  asio::io_context io;
  std::optional<asio::ip::tcp::socket> socket;
  std::optional<SecureChannel> channel;

  // Runs `operation` on the viewer's io_context until it completes or the
  // limit passes (then the connection is closed and the step fails). The
  // outcome is handed over on the io_context itself: an operation that ends
  // without waiting for anything (a message the reader already holds) would
  // complete a future from another thread, after the io_context ran dry.
  template <typename T>
  std::expected<T, std::string> step(asio::awaitable<std::expected<T, std::string>> operation,
                                     std::chrono::milliseconds limit) {
    std::optional<std::expected<T, std::string>> result;
    std::exception_ptr thrown;
    asio::co_spawn(io, std::move(operation),
                   [&](std::exception_ptr error, std::expected<T, std::string> outcome) {
                     thrown = error;
                     result = std::move(outcome);
                   });
    // An io_context that ran out of work stays stopped; without restart() the second step would
    // return from run_for at once.
    io.restart();
    io.run_for(limit);
    if (!result) {
      drop_connection();
      // Runs without a limit until the abandoned operation has finished, since its handler writes
      // to locals of this frame. Whatever it delivers now is discarded.
      io.restart();
      io.run();
      return std::unexpected(std::string("step did not complete"));
    }
    // With an exception the outcome is only a default-constructed value, so `result` is set in
    // both cases and `thrown` has to be checked before it is used.
    if (thrown) std::rethrow_exception(thrown);
    return std::move(*result);
  }

  // Closes without destroying the objects, because step() calls this while a suspended operation
  // may still refer to them.
  void drop_connection() {
    asio::error_code ignored;
    if (socket) socket->close(ignored);
    if (channel) channel->reader.read_half().socket().close(ignored);
  }
};

ScriptedViewer::ScriptedViewer(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScriptedViewer::ScriptedViewer(ScriptedViewer&&) noexcept = default;
ScriptedViewer& ScriptedViewer::operator=(ScriptedViewer&&) noexcept = default;
ScriptedViewer::~ScriptedViewer() {
  if (state_) close();
}

std::expected<ScriptedViewer, std::string> ScriptedViewer::connect(
    const asio::ip::tcp::endpoint& host, std::optional<asio::ip::address> from) {
  auto state = std::make_unique<State>();
  state->socket.emplace(state->io);
  asio::error_code error;
  if (from) {
    // Binding needs an open socket of the host's address family; port 0 lets the system pick the
    // local port.
    state->socket->open(host.protocol(), error);
    if (!error) state->socket->bind({*from, 0}, error);
    if (error) return std::unexpected(error.message());
  }
  state->socket->connect(host, error);
  if (error) return std::unexpected(error.message());
  return ScriptedViewer(std::move(state));
}

std::expected<ScriptedViewer, std::string> ScriptedViewer::connect_secure(
    const asio::ip::tcp::endpoint& host, std::optional<asio::ip::address> from) {
  auto viewer = connect(host, std::move(from));
  if (!viewer) return viewer;
  if (auto done = viewer->handshake(); !done) return std::unexpected(done.error());
  return viewer;
}

std::expected<void, std::string> ScriptedViewer::handshake(std::optional<SecretKey> psk) {
  if (!state_->socket) return std::unexpected(std::string("no connection"));
  ConnectionHalves halves = split_connection(std::move(*state_->socket));
  // The moved-from socket is removed, so send_raw() and a second handshake() report a missing
  // connection instead of using it.
  state_->socket.reset();
  // Captures nothing: parameters are kept in the coroutine's frame, whereas captures would stay in
  // the lambda object.
  auto run = [](State& state, ConnectionHalves halves,
                std::optional<SecretKey> psk) -> asio::awaitable<std::expected<void, std::string>> {
    // One co_await per statement: GCC 12 mishandles co_await inside ?:.
    std::expected<SecureChannel, std::string> channel = std::unexpected(std::string());
    if (psk) {
      channel =
          co_await initiate_secure_channel(std::move(halves.read), std::move(halves.write), *psk);
    } else {
      channel = co_await initiate_secure_channel(std::move(halves.read), std::move(halves.write));
    }
    if (!channel) co_return std::unexpected(channel.error());
    // Stored only after success, so a failed handshake leaves neither socket nor channel.
    state.channel.emplace(std::move(*channel));
    co_return std::expected<void, std::string>{};
  };
  return state_->step(run(*state_, std::move(halves), std::move(psk)), kStepLimit);
}

std::expected<void, std::string> ScriptedViewer::send(const TransportMessage& message) {
  const std::vector<std::uint8_t> bytes = encode_transport_message(message);
  return send_message_bytes(bytes);
}

std::expected<void, std::string> ScriptedViewer::send_together(
    std::span<const TransportMessage> messages) {
  if (!state_->channel) return std::unexpected(std::string("no secure channel"));
  SecureWriter& writer = state_->channel->writer;
  std::vector<std::uint8_t> wire;
  for (const TransportMessage& message : messages) {
    const std::vector<std::uint8_t> bytes = encode_transport_message(message);
    const std::size_t frames = secure_frame_count(bytes.size());
    // Frames of one message are cut at multiples of SECURE_CHUNK_SIZE and the final one takes what
    // is left. With three frames, k = 0 and 1 are flagged kSecureFlagMore and k = 2
    // kSecureFlagLast.
    for (std::size_t k = 0; k < frames; ++k) {
      const std::size_t start = k * SECURE_CHUNK_SIZE;
      const auto chunk =
          std::span(bytes).subspan(start, std::min(SECURE_CHUNK_SIZE, bytes.size() - start));
      auto frame = seal_secure_frame(writer.transport(), writer.send_nonce(),
                                     k + 1 < frames ? kSecureFlagMore : kSecureFlagLast, chunk);
      if (!frame) return std::unexpected(frame.error());
      // Each sealed frame uses up one nonce, across message boundaries too, so the frames must go
      // out in the order they were sealed.
      writer.advance_nonce();
      wire.insert(wire.end(), frame->begin(), frame->end());
    }
  }
  auto write =
      [](WriteHalf& half,
         std::vector<std::uint8_t> bytes) -> asio::awaitable<std::expected<void, std::string>> {
    const std::array<asio::const_buffer, 1> buffers{asio::buffer(bytes)};
    co_return co_await write_all(half, buffers);
  };
  return state_->step(write(writer.write_half(), std::move(wire)), kStepLimit);
}

std::expected<void, std::string> ScriptedViewer::send_message_bytes(
    std::span<const std::uint8_t> bytes) {
  if (!state_->channel) return std::unexpected(std::string("no secure channel"));
  return state_->step(write_secure_message(state_->channel->writer, bytes), kStepLimit);
}

std::expected<void, std::string> ScriptedViewer::send_raw(std::span<const std::uint8_t> bytes) {
  if (!state_->socket) return std::unexpected(std::string("no plain connection"));
  asio::error_code error;
  asio::write(*state_->socket, asio::buffer(bytes.data(), bytes.size()), error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::expected<TransportMessage, std::string> ScriptedViewer::receive(
    std::chrono::milliseconds timeout) {
  if (!state_->channel) return std::unexpected(std::string("no secure channel"));
  auto read = [](SecureReader& reader, std::chrono::milliseconds timeout)
      -> asio::awaitable<std::expected<TransportMessage, std::string>> {
    TimedSecureRead got =
        co_await read_secure_message_with_timeout(reader, timeout, 64 * 1024 * 1024);
    if (got.status == SecureReadStatus::TimedOut) co_return std::unexpected("timed out");
    if (got.status == SecureReadStatus::Failed) co_return std::unexpected(got.error);
    auto message = decode_transport_message(got.message);
    if (!message) co_return std::unexpected(message.error());
    co_return std::move(*message);
  };
  // The outer limit is longer so that the read's own timeout can fire first: by default 10 s
  // against 20 s. A quiet host then gives "timed out" without step() reaching its limit and
  // closing the connection.
  return state_->step(read(state_->channel->reader, timeout), timeout + kStepLimit);
}

std::string ScriptedViewer::wait_for_close(std::chrono::milliseconds timeout) {
  asio::ip::tcp::socket* socket = state_->socket ? &*state_->socket : nullptr;
  if (state_->channel) socket = &state_->channel->reader.read_half().socket();
  if (!socket) return "no connection";
  auto wait =
      [](asio::ip::tcp::socket& socket) -> asio::awaitable<std::expected<int, std::string>> {
    // The end of the stream shows only through reading, so incoming bytes are read and thrown
    // away; receive() cannot get them afterwards. The loop leaves only on an error, so the int is
    // never produced.
    std::array<std::uint8_t, 4096> dropped;
    for (;;) {
      auto [error, n] = co_await socket.async_read_some(
          asio::buffer(dropped), asio::experimental::as_tuple(asio::use_awaitable));
      if (error) {
        co_return std::unexpected(error == asio::error::eof ? std::string("early eof")
                                                            : error.message());
      }
    }
  };
  auto closed = state_->step(wait(*socket), timeout);
  // On timeout step() has already closed the connection, so after "still open" this viewer cannot
  // go on using it.
  if (closed || closed.error() == "step did not complete") return "still open";
  return closed.error();
}

void ScriptedViewer::close() {
  state_->drop_connection();
  state_->channel.reset();
  state_->socket.reset();
}

}  // namespace pellox
