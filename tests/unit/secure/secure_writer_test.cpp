/*
 * Checks the writing side of the secure channel from the peer's end of a loopback connection. One
 * test takes the frames off the socket by hand and opens them, so that the cutting, flags and
 * nonces are judged without the project's reader; the others cover dropping the writer and writing
 * after the peer has closed.
 */
#include "engine/secure/secure_writer.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include "channel_test_support.h"

namespace pellox::test {
namespace {

// The length is the one on the wire and counts flag, chunk and tag; `chunk` is the plaintext
// without its flag.
struct RawFrame {
  std::uint32_t length = 0;
  std::uint8_t flag = 0;
  Bytes chunk;
};

// Reads one frame off the socket and opens it with the given nonce.
RawFrame read_raw_frame(asio::ip::tcp::socket& socket, const TransportState& receiver,
                        std::uint64_t nonce) {
  std::array<std::uint8_t, kFrameLengthSize> length{};
  asio::read(socket, asio::buffer(length));
  RawFrame frame;
  frame.length = decode_frame_length(length);
  Bytes body(frame.length);
  asio::read(socket, asio::buffer(body));
  // Needs a body of at least the tag's 16 bytes, or the unsigned subtraction wraps. A plaintext
  // with no flag byte makes at(0) below throw.
  Bytes plaintext(body.size() - kAeadTagLen);
  EXPECT_TRUE(receiver.decrypt(nonce, body, plaintext)) << "nonce " << nonce;
  frame.flag = plaintext.at(0);
  frame.chunk.assign(plaintext.begin() + 1, plaintext.end());
  return frame;
}

TEST(SecureWriterTest, CutsMessagesIntoFramesWithConsecutiveNonces) {
  struct Case {
    std::size_t message_size;
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint8_t> flags;
  };
  // Each length is the chunk plus 17, for the flag and the tag. So 60001 bytes give 60017 and then
  // 1 + 17 = 18, and an empty message is still one frame of 17. The eight frames use nonces 0 to
  // 7.
  const std::vector<Case> cases{
      {0, {17}, {0}},
      {12, {29}, {0}},
      {60000, {60017}, {0}},
      {60001, {60017, 18}, {1, 0}},
      {150000, {60017, 60017, 30017}, {1, 1, 0}},
  };
  asio::io_context io;
  LoopbackPair pair = make_loopback_pair(io);
  auto [sender, receiver] = make_transport_pair();
  SecureChannel channel = channel_over(std::move(pair.client), sender);
  // Every message goes out first; nonces keep counting across messages.
  for (const Case& c : cases) {
    const Bytes message = pattern_bytes(c.message_size);
    auto written = run_to_completion(io, write_secure_message(channel.writer, message));
    ASSERT_TRUE(written.has_value()) << written.error();
  }
  std::uint64_t nonce = 0;
  for (const Case& c : cases) {
    Bytes joined;
    for (std::size_t k = 0; k < c.lengths.size(); ++k) {
      const RawFrame frame = read_raw_frame(pair.server, receiver, nonce++);
      EXPECT_EQ(frame.length, c.lengths[k]) << c.message_size << " frame " << k;
      EXPECT_EQ(frame.flag, c.flags[k]) << c.message_size << " frame " << k;
      joined.insert(joined.end(), frame.chunk.begin(), frame.chunk.end());
    }
    EXPECT_EQ(joined, pattern_bytes(c.message_size));
  }
  EXPECT_EQ(channel.writer.send_nonce(), nonce);
}

TEST(SecureWriterTest, DroppingTheWriterShutsDownOnlyTheSendingDirection) {
  asio::io_context io;
  LoopbackPair pair = make_loopback_pair(io);
  auto [client_state, server_state] = make_transport_pair();
  SecureChannel client = channel_over(std::move(pair.client), client_state);
  SecureChannel server = channel_over(std::move(pair.server), server_state);
  { SecureWriter dropped = std::move(client.writer); }
  EXPECT_EQ(run_to_completion(io, read_secure_message(server.reader, 1024)).error(), "early eof");
  const Bytes reply{1, 2, 3};
  ASSERT_TRUE(run_to_completion(io, write_secure_message(server.writer, reply)).has_value());
  auto received = run_to_completion(io, read_secure_message(client.reader, 1024));
  ASSERT_TRUE(received.has_value()) << received.error();
  EXPECT_EQ(*received, reply);
}

TEST(SecureWriterTest, WritingToAClosedConnectionFailsWithTheSystemText) {
  asio::io_context io;
  LoopbackPair pair = make_loopback_pair(io);
  auto [client_state, server_state] = make_transport_pair();
  SecureChannel client = channel_over(std::move(pair.client), client_state);
  pair.server.close();
  // The first writes may still land in the socket buffer; a later one fails.
  std::expected<void, std::string> written;
  const Bytes message = pattern_bytes(150000);
  // A default-constructed `written` holds success, so the loop starts; it stops at the first
  // failure, and the 50 rounds keep it from running forever if none comes.
  for (int i = 0; i < 50 && written.has_value(); ++i) {
    written = run_to_completion(io, write_secure_message(client.writer, message));
  }
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(written.error().empty());
  // The text has to come from the system's error and not be the generic one for a write that made
  // no progress.
  EXPECT_NE(written.error(), "write zero");
}

}  // namespace
}  // namespace pellox::test
