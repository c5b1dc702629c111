/*
 * Runs both ends of the secure channel against each other over a loopback socket pair, and single
 * ends against bytes the test writes or a peer that has gone. The ends are coroutines on one
 * io_context, driven on the test's thread by run_all, so nothing moves until it is called. A
 * handshake comes first and yields a reader and a writer for each side, which then carry encoded
 * messages. Other tests pin down how the shared key is derived from label and PIN, and which error
 * text each side reports when a handshake fails.
 */
#include "engine/secure/secure_channel.h"

#include <asio.hpp>

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <variant>

#include "channel_test_support.h"
#include "engine/secure/handshake_frame.h"
#include "engine/secure/psk.h"
#include "engine/wire/wire_codec.h"

namespace pellox::test {
namespace {

using ChannelResult = std::expected<SecureChannel, std::string>;

struct HandshakeOutcome {
  // Starts as an error, so an outcome nobody filled in reads as a failure.
  ChannelResult viewer = std::unexpected("not run");
  ChannelResult host = std::unexpected("not run");
};

// Takes both sockets out of pair, which can't be used for another handshake afterwards.
HandshakeOutcome run_handshake(asio::io_context& io, LoopbackPair& pair, SecretKey viewer_psk,
                               SecretKey host_psk) {
  auto viewer = split_connection(std::move(pair.client));
  auto host = split_connection(std::move(pair.server));
  std::optional<ChannelResult> viewer_result;
  std::optional<ChannelResult> host_result;
  // Both ends have to be spawned before run_all: each waits for a message from the other, so
  // running one alone to its end would never finish.
  spawn_into(io,
             initiate_secure_channel(std::move(viewer.read), std::move(viewer.write), viewer_psk),
             viewer_result);
  spawn_into(io, accept_secure_channel(std::move(host.read), std::move(host.write), host_psk),
             host_result);
  run_all(io);
  // value() throws if an end never stored its result, so an unfinished coroutine can't pass
  // unnoticed.
  return HandshakeOutcome{std::move(viewer_result.value()), std::move(host_result.value())};
}

// Hashes the label alone, which is the key derivation for an empty PIN, but lets a test choose
// another label. The caller must include the label's closing zero byte.
SecretKey psk_with_label(std::string_view label) {
  SecretKey key;
  crypto_hash_sha256(key.data(), reinterpret_cast<const unsigned char*>(label.data()),
                     label.size());
  return key;
}

TEST(PskTest, LabelIsThirteenAsciiCharactersAndAZeroByte) {
  ASSERT_EQ(PSK_LABEL.size(), 14u);
  // Leaves out the last byte, checked separately, and admits only visible characters: 0x20 is the
  // space and 0x7f is delete.
  EXPECT_TRUE(std::all_of(PSK_LABEL.begin(), PSK_LABEL.end() - 1,
                          [](std::uint8_t c) { return c > 0x20 && c < 0x7f; }));
  EXPECT_EQ(PSK_LABEL.back(), 0);
}

TEST(PskTest, KeyIsTheHashOfLabelAndPin) {
  // The empty PIN is a valid input; its key is the hash of the label by itself.
  for (std::string pin : {"", "1234", "correct horse"}) {
    // Label first, then PIN, with nothing between them but the label's own zero byte.
    Bytes input(PSK_LABEL.begin(), PSK_LABEL.end());
    input.insert(input.end(), pin.begin(), pin.end());
    std::array<std::uint8_t, 32> expected{};
    crypto_hash_sha256(expected.data(), input.data(), input.size());
    const SecretKey key = derive_psk(Bytes(pin.begin(), pin.end()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), key.bytes().begin())) << pin;
  }
}

std::vector<TransportMessage> one_of_every_variant() {
  // Expands to one message for each index of the variant, each holding a default-made alternative.
  // A new alternative joins the round trip without a change here.
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<TransportMessage>{TransportMessage(std::in_place_index<I>)...};
  }
  (std::make_index_sequence<std::variant_size_v<TransportMessage>>());
}

TEST(SecureChannelTest, HandshakeOverLoopbackCarriesEveryMessageBothWays) {
  asio::io_context io;
  LoopbackPair pair = make_loopback_pair(io);
  auto outcome = run_handshake(io, pair, derive_psk({}), derive_psk({}));
  ASSERT_TRUE(outcome.viewer.has_value()) << outcome.viewer.error();
  ASSERT_TRUE(outcome.host.has_value()) << outcome.host.error();
  SecureChannel& viewer = *outcome.viewer;
  SecureChannel& host = *outcome.host;

  auto messages = one_of_every_variant();
  msg::Video big;
  // The other messages are default-made; this one makes the channel carry a body of 200000
  // patterned bytes, where lost or swapped pieces would show.
  big.packet.data = pattern_bytes(200000);
  messages.emplace_back(big);
  // Both directions at once: each side's writer runs while its reader reads.
  auto send_all = [&](SecureWriter& writer) -> asio::awaitable<void> {
    for (const auto& message : messages) {
      const Bytes bytes = encode_transport_message(message);
      auto written = co_await write_secure_message(writer, bytes);
      EXPECT_TRUE(written.has_value());
    }
  };
  std::vector<TransportMessage> got_by_host;
  std::vector<TransportMessage> got_by_viewer;
  auto receive_all = [&](SecureReader& reader,
                         std::vector<TransportMessage>& into) -> asio::awaitable<void> {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      // The limit of 67108864 bytes is far above the largest message here, so it plays no part in
      // the result.
      auto bytes = co_await read_secure_message(reader, 64 * 1024 * 1024);
      if (!bytes) {
        ADD_FAILURE() << bytes.error();
        // Stops at the first failure; the list stays short and the comparison at the end fails as
        // well.
        co_return;
      }
      auto decoded = decode_transport_message(*bytes);
      if (!decoded) {
        ADD_FAILURE() << decoded.error();
        co_return;
      }
      into.push_back(std::move(*decoded));
    }
  };
  // The four coroutines use captures kept in send_all and receive_all, so those two must stay
  // alive until run_all returns. A temporary lambda would be gone before its coroutine first ran.
  asio::co_spawn(io, send_all(viewer.writer), asio::detached);
  asio::co_spawn(io, send_all(host.writer), asio::detached);
  asio::co_spawn(io, receive_all(host.reader, got_by_host), asio::detached);
  asio::co_spawn(io, receive_all(viewer.reader, got_by_viewer), asio::detached);
  run_all(io);
  EXPECT_EQ(got_by_host, messages);
  EXPECT_EQ(got_by_viewer, messages);
  // The sender's next nonce equals the receiver's only if both counted the same number of frames.
  EXPECT_EQ(viewer.writer.send_nonce(), host.reader.recv_nonce());
  EXPECT_EQ(host.writer.send_nonce(), viewer.reader.recv_nonce());
}

TEST(SecureChannelTest, DifferentLabelFailsOnTheHostAndEndsTheViewerWithEarlyEof) {
  asio::io_context io;
  LoopbackPair pair = make_loopback_pair(io);
  // The length 14 takes in the closing zero byte after 13 characters, so this label has the shape
  // of the real one and differs only in content.
  const std::string other_label("other-label-1\0", 14);
  // The host is the first to check a tag, so it names the cause. It ends without replying, and the
  // viewer, still waiting for the answer, just sees the stream close.
  auto outcome = run_handshake(io, pair, derive_psk({}), psk_with_label(other_label));
  ASSERT_FALSE(outcome.host.has_value());
  EXPECT_EQ(outcome.host.error(), "secure handshake failed (wrong PIN?)");
  ASSERT_FALSE(outcome.viewer.has_value());
  EXPECT_EQ(outcome.viewer.error(), "early eof");
}

// What a host makes of a first handshake frame sent raw by a fake viewer.
TEST(SecureChannelTest, HostRefusesBadFirstFrames) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  // Makes a frame whose length prefix is right but whose body is a fixed pattern, so framing
  // succeeds and the Noise layer has to refuse it.
  auto frame_of = [](std::size_t size) {
    Bytes bytes = length_prefix(static_cast<std::uint32_t>(size));
    const Bytes body = pattern_bytes(size);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  };
  // 4 bytes of length and 48 of body; cutting it to 20 leaves 16 body bytes.
  const Bytes whole = frame_of(48);
  const std::vector<Case> cases{
      // Only the length is sent: the host must not wait for the body.
      {"8193 announced", length_prefix(8193), "handshake frame too large"},
      {"largest frame", frame_of(MAX_HANDSHAKE_FRAME_LEN), "secure handshake failed (wrong PIN?)"},
      {"empty frame", frame_of(0), "secure handshake failed (wrong PIN?)"},
      {"47 bytes", frame_of(47), "secure handshake failed (wrong PIN?)"},
      {"48 bytes of noise", frame_of(48), "secure handshake failed (wrong PIN?)"},
      {"cut inside the length", Bytes{0, 0}, "early eof"},
      {"cut inside the body", Bytes(whole.begin(), whole.begin() + 20), "early eof"},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    LoopbackPair pair = make_loopback_pair(io);
    // Written before the host runs; the socket buffers keep the bytes until it reads.
    asio::write(pair.client, asio::buffer(c.bytes));
    // Only the cut-off cases end the stream. In the others it stays open, so a host that waited
    // for more bytes would hang instead of returning its error.
    if (std::string(c.error) == "early eof") {
      pair.client.shutdown(asio::ip::tcp::socket::shutdown_send);
    }
    auto host = split_connection(std::move(pair.server));
    auto result =
        run_to_completion(io, accept_secure_channel(std::move(host.read), std::move(host.write)));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// A viewer made by hand from the Noise primitives completes the handshake
// with the host and reads what the host sends.
TEST(SecureChannelTest, HostSpeaksNoiseNnPsk0WithFortyEightByteMessages) {
  asio::io_context io;
  LoopbackPair pair = make_loopback_pair(io);
  HandshakeConfig config;
  config.pattern = NoisePattern::nn_psk0;
  config.role = NoiseRole::initiator;
  // Has to equal the key accept_secure_channel uses when none is passed, as in the call below.
  config.psk = derive_psk({});
  auto viewer = HandshakeState::create(config);
  ASSERT_TRUE(viewer.has_value());
  Bytes message(HANDSHAKE_BUFFER_SIZE);
  const auto size = viewer->write_message({}, message);
  ASSERT_EQ(size.value(), 48u);
  message.resize(*size);
  // Noise itself has no framing; the channel puts a length before each message, so the test adds
  // it by hand.
  Bytes first = length_prefix(48);
  first.insert(first.end(), message.begin(), message.end());
  asio::write(pair.client, asio::buffer(first));

  auto host_halves = split_connection(std::move(pair.server));
  const Bytes hello{'h', 'i'};
  // The channel lives only inside this coroutine, so the greeting is sent from here too.
  auto host_task = [&]() -> asio::awaitable<void> {
    auto channel =
        co_await accept_secure_channel(std::move(host_halves.read), std::move(host_halves.write));
    if (!channel) {
      ADD_FAILURE() << channel.error();
      co_return;
    }
    EXPECT_TRUE((co_await write_secure_message(channel->writer, hello)).has_value());
  };
  // Can finish before the viewer reads: the first frame is already waiting, and the reply and
  // greeting fit into the socket buffers.
  run_to_completion(io, host_task());

  std::array<std::uint8_t, 4> length{};
  asio::read(pair.client, asio::buffer(length));
  // The reply has the size of the first message, a 32-byte public key and a 16-byte tag.
  ASSERT_EQ(decode_frame_length(length), 48u);
  Bytes reply(48);
  asio::read(pair.client, asio::buffer(reply));
  Bytes payload(HANDSHAKE_BUFFER_SIZE);
  // Zero is the length of the reply's payload; reading it completes the viewer's handshake, which
  // into_transport needs.
  ASSERT_EQ(viewer->read_message(reply, payload).value(), 0u);
  const auto transport = viewer->into_transport();
  ASSERT_TRUE(transport.has_value());
  asio::read(pair.client, asio::buffer(length));
  // The prefix counts the tag as well, which is why opened is 16 bytes shorter.
  Bytes sealed(decode_frame_length(length));
  asio::read(pair.client, asio::buffer(sealed));
  Bytes opened(sealed.size() - 16);
  // Transport nonces start again at 0 after the handshake, and this is the host's first message.
  ASSERT_TRUE(transport->decrypt(0, sealed, opened));
  // The plaintext starts with a flag byte before the message, so "hi" travels as 3 bytes and 19
  // once sealed.
  EXPECT_EQ(opened, (Bytes{kSecureFlagLast, 'h', 'i'}));
}

TEST(SecureChannelTest, ViewerFailsWithEarlyEofWhenTheHostCloses) {
  asio::io_context io;
  LoopbackPair pair = make_loopback_pair(io);
  // Closed before the viewer starts, so no reply can come and its read meets the end of the
  // stream.
  pair.server.close();
  auto viewer = split_connection(std::move(pair.client));
  auto result = run_to_completion(
      io, initiate_secure_channel(std::move(viewer.read), std::move(viewer.write)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "early eof");
}

TEST(HandshakeFrameTest, ReadsFramesUpToTheLimitAndEmptyOnes) {
  // The limit itself must still be accepted; the host test above covers a length beyond it.
  for (std::size_t size : {std::size_t{0}, std::size_t{48}, MAX_HANDSHAKE_FRAME_LEN}) {
    asio::io_context io;
    LoopbackPair pair = make_loopback_pair(io);
    auto sender = split_connection(std::move(pair.client));
    auto receiver = split_connection(std::move(pair.server));
    const Bytes body = pattern_bytes(size);
    // Writing finishes before reading starts, which works because the socket buffers hold a frame
    // of these sizes. The second run depends on run_all restarting the io_context, which has
    // stopped by then.
    ASSERT_TRUE(run_to_completion(io, write_handshake_frame(sender.write, body)).has_value());
    auto frame = run_to_completion(io, read_handshake_frame(receiver.read));
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(*frame, body);
  }
}

}  // namespace
}  // namespace pellox::test
