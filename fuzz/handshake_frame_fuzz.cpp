// Feeds a byte stream to the host's side of the secure handshake: the
// handshake frame reader and the responder behind it, over one end of a local
// socket pair (no network is involved). The outcome must be the one the
// frame's length and bytes call for: "early eof" for a stream that ends inside
// the frame, "handshake frame too large" above the cap (without reading the
// body), the refusal text when the message is refused, the responder's own
// text when it cannot answer, and otherwise an established channel that
// answered with one 48-byte handshake frame.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <asio.hpp>

#include "engine/secure/frame_length.h"
#include "engine/secure/handshake_frame.h"
#include "engine/secure/handshake_state.h"
#include "engine/secure/psk.h"
#include "engine/secure/secure_channel.h"

namespace {

// Beyond one frame at the cap nothing more is read.
constexpr std::size_t kMaxFed = 4 + pellox::MAX_HANDSHAKE_FRAME_LEN + 64;

struct SocketPair {
  int host = -1;
  int peer = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    host = fds[0];
    peer = fds[1];
  }
  ~SocketPair() {
    if (host >= 0) ::close(host);
    if (peer >= 0) ::close(peer);
  }
};

// The responder's verdict on message 1 by itself: empty when it answers.
std::string responder_outcome(std::span<const std::uint8_t> message) {
  pellox::HandshakeConfig config;
  config.pattern = pellox::NoisePattern::nn_psk0;
  config.role = pellox::NoiseRole::responder;
  config.psk = pellox::derive_psk({});
  auto state = pellox::HandshakeState::create(config);
  if (!state) std::abort();
  std::vector<std::uint8_t> buffer(pellox::HANDSHAKE_BUFFER_SIZE);
  if (!state->read_message(message, buffer)) return "secure handshake failed (wrong PIN?)";
  // A peer's key of low order fails message 2 with the state's own text.
  auto written = state->write_message({}, buffer);
  return written ? std::string() : written.error();
}

std::string expected_outcome(std::span<const std::uint8_t> stream) {
  if (stream.size() < pellox::kFrameLengthSize) return "early eof";
  const std::uint32_t length =
      pellox::decode_frame_length(stream.first<pellox::kFrameLengthSize>());
  if (length > pellox::MAX_HANDSHAKE_FRAME_LEN) return "handshake frame too large";
  if (stream.size() - pellox::kFrameLengthSize < length) return "early eof";
  return responder_outcome(stream.subspan(pellox::kFrameLengthSize, length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> stream(data, std::min(size, kMaxFed));
  SocketPair pair;
  // The whole input waits in the socket, then the stream ends.
  std::size_t sent = 0;
  while (sent < stream.size()) {
    const ssize_t n = ::send(pair.peer, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(pair.peer, SHUT_WR);

  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  // A stream socket of another family serves as well for reading and writing.
  socket.assign(asio::ip::tcp::v4(), std::exchange(pair.host, -1));
  std::string outcome = "not finished";
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto halves = pellox::split_connection(std::move(socket));
        auto channel =
            co_await pellox::accept_secure_channel(std::move(halves.read), std::move(halves.write));
        outcome = channel ? std::string() : channel.error();
      },
      asio::detached);
  context.run();

  if (outcome != expected_outcome(stream)) std::abort();
  if (outcome.empty()) {
    std::array<std::uint8_t, 64> answer{};
    const ssize_t n = ::recv(pair.peer, answer.data(), answer.size(), MSG_DONTWAIT);
    if (n != 4 + 48 || pellox::decode_frame_length(std::span(answer).first<4>()) != 48) {
      std::abort();
    }
  }
  return 0;
}
