/*
 * Exercises the reading side of the secure channel over a loopback socket pair: sealed frames go
 * in as raw bytes at one end, and the reader at the other must join them, refuse them or time out.
 * The fixture holds one connected channel, with transports_.first sealing and transports_.second
 * opening. The reader counts nonces from 0, so genuine frames must be sealed with consecutive
 * nonces in sending order. Tests whose cases break the reader or start again at nonce 0 build a
 * new io_context, socket pair and channel per case and reuse the fixture's keys. Error texts and
 * recv_nonce values pin what an outcome leaves behind for the next read.
 */
#include "engine/secure/secure_reader.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "channel_test_support.h"

namespace pellox::test {
namespace {

using namespace std::chrono_literals;

// Still a cap, but at 64 MiB far above the largest message sent here (150000 bytes), so a read
// given this value does not fail for size.
constexpr std::size_t kNoCap = 64 * 1024 * 1024;

// The reading end under test on the server socket; raw bytes go in through
// the client socket, sealed with the matching initiator state.
class SecureReaderTest : public testing::Test {
 protected:
  // The initialisers rely on the order in which the members are declared: io_ must exist before
  // pair_, and pair_ and transports_ before channel_, which takes over pair_.server. From here on
  // pair_.server is moved from, and tests use only pair_.client directly.
  SecureReaderTest()
      : pair_(make_loopback_pair(io_)),
        transports_(make_transport_pair()),
        channel_(channel_over(std::move(pair_.server), transports_.second)) {}

  // The write blocks until the kernel has taken all the bytes, and no read runs meanwhile on this
  // thread, so what a test sends ahead of its reads has to fit in the socket buffers.
  void send_raw(const Bytes& bytes) { asio::write(pair_.client, asio::buffer(bytes)); }

  // The plaintext is sealed as given, flag byte included, so a test can choose an unusual flag or
  // leave it out: {kSecureFlagMore, 'x'} is a one-byte chunk with more to follow, while {} gives a
  // body that is only the tag.
  Bytes frame(std::uint64_t nonce, const Bytes& plaintext) {
    return raw_frame(transports_.first, nonce, plaintext);
  }

  // The frames of `message` as write_secure_message cuts them, from `nonce` on.
  Bytes message_frames(const Bytes& message, std::uint64_t nonce = 0) {
    Bytes out;
    const std::size_t count = secure_frame_count(message.size());
    // The count is 1 even for an empty message, which goes out as a single frame with the last
    // flag and no chunk. For 150000 bytes the chunks are 60000, 60000 and 30000, sealed with
    // nonce, nonce + 1 and nonce + 2 and flagged more, more, last.
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t start = k * SECURE_CHUNK_SIZE;
      const std::size_t size = std::min(SECURE_CHUNK_SIZE, message.size() - start);
      auto sealed = seal_secure_frame(transports_.first, nonce + k,
                                      k + 1 < count ? kSecureFlagMore : kSecureFlagLast,
                                      std::span(message).subspan(start, size));
      out.insert(out.end(), sealed->begin(), sealed->end());
    }
    return out;
  }

  std::expected<Bytes, std::string> read(std::size_t cap = kNoCap) {
    return run_to_completion(io_, read_secure_message(channel_.reader, cap));
  }

  TimedSecureRead read_within(std::chrono::milliseconds timeout, std::size_t cap = kNoCap) {
    return run_to_completion(io_, read_secure_message_with_timeout(channel_.reader, timeout, cap));
  }

  // Declared first so that it is destroyed last, after the sockets in pair_ and channel_ that
  // depend on it.
  asio::io_context io_;
  LoopbackPair pair_;
  std::pair<TransportState, TransportState> transports_;
  SecureChannel channel_;
};

TEST_F(SecureReaderTest, ReadsMessagesOfEverySizeInOrder) {
  // Sizes on both sides of the 60000-byte chunk: they take 1, 1, 1, 2 and 3 frames, so the nonce
  // ends at 8. It runs on across messages and does not restart with each one.
  const std::vector<std::size_t> sizes{0, 12, 60000, 60001, 150000};
  std::uint64_t nonce = 0;
  for (std::size_t size : sizes) {
    send_raw(message_frames(pattern_bytes(size), nonce));
    nonce += secure_frame_count(size);
  }
  for (std::size_t size : sizes) {
    auto message = read();
    ASSERT_TRUE(message.has_value()) << message.error();
    EXPECT_EQ(*message, pattern_bytes(size));
  }
  EXPECT_EQ(channel_.reader.recv_nonce(), nonce);
}

TEST_F(SecureReaderTest, MessagesThatArriveTogetherGoToEachKindOfReadInTurn) {
  // One write, so one read of the socket may bring all of them: what the reader
  // took beyond a message is where the next read starts, whichever read it is.
  const std::vector<std::size_t> sizes{12, 150000, 5, 60000};
  Bytes wire;
  std::uint64_t nonce = 0;
  for (std::size_t size : sizes) {
    const Bytes frames = message_frames(pattern_bytes(size), nonce);
    wire.insert(wire.end(), frames.begin(), frames.end());
    nonce += secure_frame_count(size);
  }
  send_raw(wire);
  // Closing straight away loses none of the bytes already written. The end of the stream comes
  // after the last frame, so the first four reads succeed and only the fifth reports early eof.
  pair_.client.close();

  const TimedSecureRead first = read_within(5s);
  ASSERT_EQ(first.status, SecureReadStatus::Message) << first.error;
  EXPECT_EQ(first.message, pattern_bytes(sizes[0]));
  auto second = run_to_completion(io_, read_secure_message_view(channel_.reader, kNoCap));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(Bytes(second->begin(), second->end()), pattern_bytes(sizes[1]));
  // A message already held is handed out even when the deadline has passed.
  const TimedSecureRead third = read_within(0ms);
  ASSERT_EQ(third.status, SecureReadStatus::Message) << third.error;
  EXPECT_EQ(third.message, pattern_bytes(sizes[2]));
  auto fourth = read();
  ASSERT_TRUE(fourth.has_value()) << fourth.error();
  EXPECT_EQ(*fourth, pattern_bytes(sizes[3]));
  // The four messages took 1 + 3 + 1 + 1 frames, so the count is 6 whichever kind of read consumed
  // them.
  EXPECT_EQ(channel_.reader.recv_nonce(), nonce);
  EXPECT_EQ(read().error(), "early eof");
}

TEST_F(SecureReaderTest, ReadsAMessageThatArrivesOneByteAtATime) {
  const Bytes frames = message_frames(pattern_bytes(70000));
  // The coroutine reaches `frames` and the fixture through the captures of this closure, so the
  // closure needs a name that outlives the coroutine; a temporary lambda would be gone after the
  // first suspension. The 70000 bytes make two frames, so byte-wise arrival also crosses a frame
  // boundary.
  auto writer = [&]() -> asio::awaitable<void> {
    for (std::uint8_t byte : frames) {
      co_await asio::async_write(pair_.client, asio::buffer(&byte, 1), asio::use_awaitable);
    }
  };
  asio::co_spawn(io_, writer(), asio::detached);
  auto message = read();
  ASSERT_TRUE(message.has_value()) << message.error();
  EXPECT_EQ(*message, pattern_bytes(70000));
}

TEST_F(SecureReaderTest, RefusesFrameLengthsOutOfRangeBeforeReadingTheBody) {
  // Each length gets its own connection, because a reader that has refused a length keeps failing.
  // The status tells the two behaviours apart: Failed means the length was judged alone, TimedOut
  // would mean the reader went on to wait for a body.
  for (std::uint32_t length : {0u, 60065u, 65536u, 0xFFFFFFFFu}) {
    asio::io_context io;
    LoopbackPair pair = make_loopback_pair(io);
    SecureChannel channel = channel_over(std::move(pair.server), transports_.second);
    // Only the length goes out: a reader waiting for the body would time out.
    asio::write(pair.client, asio::buffer(length_prefix(length)));
    auto outcome = run_to_completion(
        io, read_secure_message_with_timeout(channel.reader, std::chrono::seconds(5), kNoCap));
    EXPECT_EQ(outcome.status, SecureReadStatus::Failed) << length;
    EXPECT_EQ(outcome.error, "invalid secure frame length") << length;
  }
}

TEST_F(SecureReaderTest, ReadsAFrameOfTheLargestLengthAndThenFailsDecryption) {
  // The body is a plain pattern that was never sealed. Getting "decryption failed" rather than
  // "invalid secure frame length" shows that the limit itself is accepted and the whole body is
  // read before opening it.
  Bytes bytes = length_prefix(MAX_SECURE_FRAME_LEN);
  const Bytes body = pattern_bytes(MAX_SECURE_FRAME_LEN);
  bytes.insert(bytes.end(), body.begin(), body.end());
  send_raw(bytes);
  EXPECT_EQ(read().error(), "decryption failed");
}

TEST_F(SecureReaderTest, FailsDecryptionOfFramesShorterThanTheTag) {
  // The tag is 16 bytes, so 1 to 15 cannot hold even an empty plaintext. These lengths still pass
  // the range check, and the failure has to come from the opening step without the size of the
  // plaintext going below zero.
  for (std::uint32_t length = 1; length <= 15; ++length) {
    asio::io_context io;
    LoopbackPair pair = make_loopback_pair(io);
    SecureChannel channel = channel_over(std::move(pair.server), transports_.second);
    Bytes bytes = length_prefix(length);
    const Bytes body = pattern_bytes(length);
    bytes.insert(bytes.end(), body.begin(), body.end());
    asio::write(pair.client, asio::buffer(bytes));
    auto message = run_to_completion(io, read_secure_message(channel.reader, kNoCap));
    EXPECT_EQ(message.error(), "decryption failed") << length;
  }
}

TEST_F(SecureReaderTest, RefusesFramesSealedWithAnotherNonceOrKeyOrDamaged) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const auto [other_initiator, other_responder] = make_transport_pair();
  Bytes damaged = frame(0, {0, 1, 2, 3});
  // Byte 6 lies in the sealed body, so the length still reads correctly and it is the tag check
  // that catches the flipped bit.
  damaged[6] ^= 0x40;
  const std::vector<Case> cases{
      {"next nonce", frame(1, {0, 1, 2, 3})},
      {"other key", raw_frame(other_initiator, 0, {0, 1, 2, 3})},
      {"own direction's key", raw_frame(transports_.second, 0, {0, 1, 2, 3})},
      {"damaged", damaged},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    LoopbackPair pair = make_loopback_pair(io);
    SecureChannel channel = channel_over(std::move(pair.server), transports_.second);
    asio::write(pair.client, asio::buffer(c.bytes));
    auto message = run_to_completion(io, read_secure_message(channel.reader, kNoCap));
    EXPECT_EQ(message.error(), "decryption failed") << c.name;
    // A frame that fails to open does not use up its nonce, so the count stays at 0.
    EXPECT_EQ(channel.reader.recv_nonce(), 0u) << c.name;
  }
}

TEST_F(SecureReaderTest, AnyFlagOtherThanOneEndsTheMessage) {
  std::uint64_t nonce = 0;
  // Each round uses three nonces. Were the flag taken as "more", the first read would return
  // "abcd" instead of "abc" and nothing would be left for the second.
  for (std::uint8_t flag : {0, 2, 255}) {
    send_raw(frame(nonce++, {kSecureFlagMore, 'a', 'b'}));
    send_raw(frame(nonce++, {flag, 'c'}));
    send_raw(frame(nonce++, {kSecureFlagLast, 'd'}));
    auto first = read();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, (Bytes{'a', 'b', 'c'})) << int{flag};
    auto second = read();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, Bytes{'d'}) << int{flag};
  }
}

TEST_F(SecureReaderTest, EmptyFrameFailsThatMessageOnly) {
  send_raw(frame(0, {kSecureFlagMore, 'x'}));
  // This frame opens correctly but has no flag byte. It uses up nonce 1 and ends the message begun
  // by 'x', whose chunk is dropped with it; the reader stays usable and the next read starts
  // cleanly at 'y'.
  send_raw(frame(1, {}));
  send_raw(frame(2, {kSecureFlagLast, 'y'}));
  EXPECT_EQ(read().error(), "empty secure frame");
  auto next = read();
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(*next, Bytes{'y'});
}

TEST_F(SecureReaderTest, LongFramesThatArriveTogetherFailAndEndMessagesAsFramesOneByOneDo) {
  // Frames long enough that one read's worth is opened several at a time.
  Bytes wire = frame(0, [] {
    Bytes plaintext = pattern_bytes(60001);
    plaintext[0] = kSecureFlagMore;
    return plaintext;
  }());
  const Bytes empty = frame(1, {});
  const Bytes joined = message_frames(pattern_bytes(120000), 2);
  // The nonces in the wire are 0 for the long frame, 1 for the empty one, 2 and 3 for the
  // 120000-byte message and 4 for this one. The flipped byte is in the middle of the body, so the
  // length stays valid.
  const Bytes damaged = [&] {
    Bytes bytes = message_frames(pattern_bytes(60000), 4);
    bytes[30000] ^= 0x01;
    return bytes;
  }();
  for (const Bytes* part : {&empty, &joined, &damaged}) {
    wire.insert(wire.end(), part->begin(), part->end());
  }
  send_raw(wire);
  EXPECT_EQ(read().error(), "empty secure frame");
  // Both the long frame and the empty one count as opened, although their message failed. Frames
  // further on that arrived in the same read must not show in the count yet.
  EXPECT_EQ(channel_.reader.recv_nonce(), 2u);
  auto message = read();
  ASSERT_TRUE(message.has_value()) << message.error();
  EXPECT_EQ(*message, pattern_bytes(120000));
  EXPECT_EQ(read().error(), "decryption failed");
  EXPECT_EQ(channel_.reader.recv_nonce(), 4u);
  // Unlike the empty frame, a failed decryption is final: the reader gives the same error again
  // and the count stays at 4.
  EXPECT_EQ(read().error(), "decryption failed");
}

TEST_F(SecureReaderTest, CapsTheReassembledMessage) {
  struct Case {
    std::size_t message_size;
    std::size_t cap;
    bool fits;
  };
  // The cap limits the joined chunks, without flags, tags or lengths, and a message of exactly the
  // cap fits. With 150000 bytes, a cap of 149999 is passed only by the third frame and a cap of
  // 60000 by the second.
  const std::vector<Case> cases{
      {10, 10, true},
      {11, 10, false},
      {0, 0, true},
      {150000, 150000, true},
      {150000, 149999, false},
      {150000, 60000, false},
      {60001, 60000, false},
      {64 * 1024, 64 * 1024, true},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    LoopbackPair pair = make_loopback_pair(io);
    SecureChannel channel = channel_over(std::move(pair.server), transports_.second);
    asio::write(pair.client, asio::buffer(message_frames(pattern_bytes(c.message_size))));
    auto message = run_to_completion(io, read_secure_message(channel.reader, c.cap));
    if (c.fits) {
      ASSERT_TRUE(message.has_value()) << c.message_size << " " << message.error();
      EXPECT_EQ(message->size(), c.message_size);
    } else {
      EXPECT_EQ(message.error(), "secure message too large") << c.message_size << " " << c.cap;
    }
  }
}

TEST_F(SecureReaderTest, RefusesAnOversizedFrameBeforeItsBodyArrives) {
  send_raw(frame(0, {kSecureFlagMore, 'a', 'b', 'c'}));
  // The second frame's length alone shows the message would pass the cap.
  send_raw(length_prefix(1 + 8 + kAeadTagLen));
  const auto outcome = read_within(5s, 10);
  EXPECT_EQ(outcome.status, SecureReadStatus::Failed);
  EXPECT_EQ(outcome.error, "secure message too large");
}

TEST_F(SecureReaderTest, BrokenReaderKeepsFailingWithTheSameText) {
  struct Case {
    const char* error;
    Bytes bytes;
    std::size_t cap;
  };
  // One case per lasting failure: nonce 5 where 0 is expected, a zero length, and a genuine
  // two-byte message against a cap of 1. The later reads use kNoCap, so the third case shows that
  // a larger cap does not revive the reader.
  const std::vector<Case> cases{
      {"decryption failed", frame(5, {kSecureFlagLast, 'a'}), kNoCap},
      {"invalid secure frame length", length_prefix(0), kNoCap},
      {"secure message too large", frame(0, {kSecureFlagLast, 'a', 'b'}), 1},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    LoopbackPair pair = make_loopback_pair(io);
    SecureChannel channel = channel_over(std::move(pair.server), transports_.second);
    asio::write(pair.client, asio::buffer(c.bytes));
    EXPECT_EQ(run_to_completion(io, read_secure_message(channel.reader, c.cap)).error(), c.error);
    // A genuine frame for every nonce the reader might expect next.
    for (std::uint64_t nonce = 0; nonce < 2; ++nonce) {
      asio::write(pair.client,
                  asio::buffer(raw_frame(transports_.first, nonce, {kSecureFlagLast, 'z'})));
    }
    EXPECT_EQ(run_to_completion(io, read_secure_message(channel.reader, kNoCap)).error(), c.error);
    const auto timed = run_to_completion(
        io, read_secure_message_with_timeout(channel.reader, std::chrono::seconds(5), kNoCap));
    EXPECT_EQ(timed.status, SecureReadStatus::Failed) << c.error;
    EXPECT_EQ(timed.error, c.error);
  }
}

TEST_F(SecureReaderTest, TimeOutWithNothingReadLeavesTheLateMessageForTheNextRead) {
  auto [client_read, client_write] = split_connection(std::move(pair_.client));
  SecureWriter writer(std::move(client_write),
                      std::make_shared<const TransportState>(transports_.first));
  // The results are kept outside the coroutine so they can be checked after the run: ASSERT macros
  // contain a plain return, which a coroutine does not allow, hence only EXPECT inside it.
  TimedSecureRead first;
  TimedSecureRead second;
  auto reader_task = [&]() -> asio::awaitable<void> {
    first = co_await read_secure_message_with_timeout(channel_.reader, 20ms, kNoCap);
    // The late message goes out only once the first read has given up.
    const Bytes late = pattern_bytes(100);
    auto written = co_await write_secure_message(writer, late);
    EXPECT_TRUE(written.has_value());
    second = co_await read_secure_message_with_timeout(channel_.reader, 5s, kNoCap);
  };
  asio::co_spawn(io_, reader_task(), asio::detached);
  run_all(io_);
  EXPECT_EQ(first.status, SecureReadStatus::TimedOut);
  ASSERT_EQ(second.status, SecureReadStatus::Message) << second.error;
  EXPECT_EQ(second.message, pattern_bytes(100));
}

TEST_F(SecureReaderTest, TimeOutInsideAChunkedMessageResumesWhereItStopped) {
  const Bytes message = pattern_bytes(150000);
  const Bytes frames = message_frames(message);
  const std::size_t frame_size = kFrameLengthSize + 60017;
  // The three frames take 60021, 60021 and 30021 bytes on the wire. The cuts fall inside the first
  // length, inside the first body, exactly between two frames, inside the second length, inside
  // the second body, and one byte before the end.
  const std::vector<std::size_t> cuts{
      2, kFrameLengthSize + 100, frame_size, frame_size + 3, frame_size + 30000, frames.size() - 1};
  for (std::size_t cut : cuts) {
    asio::io_context io;
    LoopbackPair pair = make_loopback_pair(io);
    SecureChannel channel = channel_over(std::move(pair.server), transports_.second);
    asio::write(pair.client, asio::buffer(frames.data(), cut));
    const auto first = run_to_completion(
        io,
        read_secure_message_with_timeout(channel.reader, std::chrono::milliseconds(30), kNoCap));
    EXPECT_EQ(first.status, SecureReadStatus::TimedOut) << cut;
    // Only the remaining bytes follow, so the second read succeeds only if the timed-out one kept
    // its partial length, partial body and joined chunks.
    asio::write(pair.client, asio::buffer(frames.data() + cut, frames.size() - cut));
    const auto second = run_to_completion(
        io, read_secure_message_with_timeout(channel.reader, std::chrono::seconds(5), kNoCap));
    ASSERT_EQ(second.status, SecureReadStatus::Message) << cut << " " << second.error;
    EXPECT_EQ(second.message, message) << cut;
    EXPECT_EQ(channel.reader.recv_nonce(), 3u);
  }
}

TEST_F(SecureReaderTest, PeerClosingGivesEarlyEof) {
  const Bytes one = message_frames(pattern_bytes(10));
  struct Case {
    const char* name;
    std::size_t bytes_before_close;
  };
  const std::vector<Case> cases{
      {"between messages", 0}, {"inside a length", 2}, {"inside a body", kFrameLengthSize + 5}};
  for (const Case& c : cases) {
    asio::io_context io;
    LoopbackPair pair = make_loopback_pair(io);
    SecureChannel channel = channel_over(std::move(pair.server), transports_.second);
    Bytes bytes = one;
    const Bytes second = message_frames(pattern_bytes(10), 1);
    // The second message is cut short after its first 0, 2 or kFrameLengthSize + 5 bytes. The
    // complete message before it must still be delivered, and all three cuts give the same text.
    bytes.insert(bytes.end(), second.begin(), second.begin() + c.bytes_before_close);
    asio::write(pair.client, asio::buffer(bytes));
    pair.client.close();
    auto first = run_to_completion(io, read_secure_message(channel.reader, kNoCap));
    ASSERT_TRUE(first.has_value()) << c.name;
    EXPECT_EQ(run_to_completion(io, read_secure_message(channel.reader, kNoCap)).error(),
              "early eof")
        << c.name;
  }
}

// The system hands a connection's failure to one call only: when the writer's
// call took it, the reader, which then sees only the end of the stream, still
// tells the real reason (the same way as a time-out of the link).
TEST_F(SecureReaderTest, AReadAfterAWriteTookTheConnectionsFailureGivesThatFailure) {
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "with a deadline" : "without a deadline");
    asio::io_context io;
    LoopbackPair pair = make_loopback_pair(io);
    SecureChannel host = channel_over(std::move(pair.server), transports_.second);
    // The peer resets the connection.
    const ::linger abort_on_close{.l_onoff = 1, .l_linger = 0};
    ASSERT_EQ(::setsockopt(pair.client.native_handle(), SOL_SOCKET, SO_LINGER, &abort_on_close,
                           sizeof abort_on_close),
              0);
    pair.client.close();
    // Waits until the reset has arrived, since a write made earlier could still succeed. Polling
    // reports POLLERR without being asked for it and leaves the pending error in place for the
    // write below to take.
    pollfd entry{
        .fd = host.reader.read_half().socket().native_handle(), .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&entry, 1, 10000), 1);
    ASSERT_NE(entry.revents & POLLERR, 0);

    const auto written =
        run_to_completion(io, write_secure_message(host.writer, pattern_bytes(10)));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Connection reset by peer");
    const std::string read_error =
        timed
            ? run_to_completion(io, read_secure_message_with_timeout(host.reader, 5s, kNoCap)).error
            : run_to_completion(io, read_secure_message(host.reader, kNoCap)).error();
    EXPECT_EQ(read_error, "Connection reset by peer");
  }
}

}  // namespace
}  // namespace pellox::test
