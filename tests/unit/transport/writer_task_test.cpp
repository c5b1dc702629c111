/*
 * Runs the task that takes messages from an outbound queue and writes them to a connection, and
 * checks how it ends, how it paces itself and what the senders then see. Most tests pair the real
 * queue with a fake writer whose record outlives the task, and step the io_context by hand so that
 * the order of writes is fixed. Dropping the last sender lets the task drain and finish; a failed
 * write or a cancellation closes the queue. The last two tests repeat the endings over a real
 * secure channel on loopback.
 */
#include "engine/transport/writer_task.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "engine/secure/secure_channel.h"
#include "engine/secure/secure_reader.h"
#include "engine/wire/delivery_window.h"
#include "engine/wire/wire_codec.h"
#include "support/loopback_pair.h"

namespace pellox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what the writer task writes and the unsent limits it sets; fails
// the write numbered `fail_at`.
struct RecordingWriter {
  // The records are shared, so the test sees what was written even through a copy of the writer
  // held by the task.
  std::shared_ptr<std::vector<Bytes>> written = std::make_shared<std::vector<Bytes>>();
  std::shared_ptr<std::vector<std::size_t>> limits = std::make_shared<std::vector<std::size_t>>();
  // Compared with the number of messages already written, so it counts from 0: a value of 1 lets
  // the first write pass and fails the second.
  std::size_t fail_at = SIZE_MAX;
};

// The writer's type selects this overload and the two below it, which is how the task can drive a
// fake in place of a connection.
asio::awaitable<std::expected<void, std::string>> write_secure_message(
    RecordingWriter& writer, std::span<const std::uint8_t> message) {
  // Nothing is recorded on failure, so the count stays at fail_at and any further write would fail
  // as well.
  if (writer.written->size() == writer.fail_at) co_return std::unexpected("broken pipe");
  // The span only borrows the message, so the bytes are copied to stay readable after the write.
  writer.written->emplace_back(message.begin(), message.end());
  co_return std::expected<void, std::string>{};
}

// Finishes at once: this writer is always ready for the next message.
asio::awaitable<void> wait_writable(RecordingWriter&) { co_return; }

void limit_unsent(RecordingWriter& writer, std::size_t bytes) { writer.limits->push_back(bytes); }

TEST(SecureWriterTask, DrainsWhatIsQueuedAfterEverySenderIsDroppedThenStops) {
  asio::io_context io;
  auto channel = make_outbound_queue();
  RecordingWriter writer;
  // All three messages are queued before the task starts, so they must survive the loss of the
  // last sender on the next line.
  for (std::uint8_t i = 1; i <= 3; ++i) channel.queue.try_enqueue(Bytes{i});
  { OutboundQueue last_sender = std::move(channel.queue); }
  bool finished = false;
  asio::co_spawn(io, drain_into(std::move(channel.receiver), writer),
                 [&](std::exception_ptr) { finished = true; });
  // With no sender left the task has nothing to wait for; finished then shows that it really
  // completed and was not merely left suspended.
  io.run();
  EXPECT_TRUE(finished);
  EXPECT_EQ(*writer.written, (std::vector<Bytes>{{1}, {2}, {3}}));
}

TEST(SecureWriterTask, FailedWriteEndsTheTaskAndClosesTheQueue) {
  asio::io_context io;
  auto channel = make_outbound_queue();
  // Message 1 is recorded, message 2 fails, and message 3 must not be tried.
  RecordingWriter writer{.fail_at = 1};
  for (std::uint8_t i = 1; i <= 3; ++i) channel.queue.try_enqueue(Bytes{i});
  asio::co_spawn(io, drain_into(std::move(channel.receiver), writer), asio::detached);
  io.run();  // returns although a sender is alive: the task has ended
  EXPECT_EQ(*writer.written, (std::vector<Bytes>{{1}}));
  // A closed queue is how a sender learns that the connection is gone.
  EXPECT_EQ(channel.queue.try_enqueue(Bytes{4}), EnqueueResult::Closed);
}

TEST(SecureWriterTask, TellsTheQueueWhatItWroteSoVideoFollowsTheLinksPace) {
  asio::io_context io;
  auto channel = make_outbound_queue();
  RecordingWriter writer;
  asio::co_spawn(io, drain_into(std::move(channel.receiver), writer), asio::detached);
  // Three times the floor goes out in one message, which gives the queue a measure of what the
  // link takes.
  channel.queue.try_enqueue(Bytes(3 * kVideoBacklogFloor, 1), OutboundKind::Video);
  // poll() runs what is ready and returns, leaving the task suspended while the sender stays
  // alive.
  io.poll();
  ASSERT_EQ(writer.written->size(), 1u);
  // The writer is handed this one; the next waits in the queue.
  channel.queue.try_enqueue(Bytes(kVideoBacklogFloor, 2));
  // No poll follows, so this message is still waiting when the video below is judged against the
  // backlog.
  channel.queue.try_enqueue(Bytes(kVideoBacklogFloor, 3));
  // More waits than the floor, less than the link just took.
  EXPECT_EQ(channel.queue.try_enqueue(Bytes{4}, OutboundKind::Video), EnqueueResult::Queued);
}

// Towards a peer whose echoes measure its path end to end, the socket may
// hold unsent only what that rate moves in kUnsentHold (never less than the
// floor); the usual limit again once no rate is known.
TEST(SecureWriterTask, HoldsLessUnsentTowardsAPeerMeasuredSlowEndToEnd) {
  using namespace std::chrono_literals;
  // The expected limit is the rate times 20 ms. 300,000 bytes in 600 ms is 500,000 per second,
  // which gives 10,000; 10,000 bytes in the same time gives about 333, so the floor applies.
  struct Case {
    std::size_t delivered;  // between two echoes 600 ms apart
    std::size_t limit;
  };
  // The numbers in the cases were worked out for this hold time and must be redone if it changes.
  static_assert(kUnsentHold == 20ms);
  for (const Case& c : {Case{10'000, kUnsentFloor}, Case{300'000, 10'000}}) {
    SCOPED_TRACE(c.delivered);
    asio::io_context io;
    // A clock moved by hand. The queue's lambda holds a share of it, so advancing *at changes the
    // time the queue sees without any real waiting.
    auto at = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
    auto channel = make_outbound_queue(PEER_QUEUE_CAPACITY, [at] { return *at; });
    RecordingWriter writer;
    asio::co_spawn(io, drain_into(std::move(channel.receiver), writer), asio::detached);
    // Polling after each message gets it written before the next step, so the order of writes and
    // echoes is exact. An ASSERT in here leaves only the lambda, not the test.
    const auto send = [&](Bytes message, OutboundKind kind) {
      ASSERT_EQ(channel.queue.try_enqueue(std::move(message), kind), EnqueueResult::Queued);
      io.poll();
    };
    send(encode_transport_message(msg::Ping{1}), OutboundKind::Probe);
    // The echo carries the number of the ping it answers. This first one marks the start of the
    // measured span; the echo of ping 2 marks its end.
    channel.queue.record_echo(1);
    send(Bytes(c.delivered, 1), OutboundKind::Other);
    send(encode_transport_message(msg::Ping{2}), OutboundKind::Probe);
    *at += 600ms;
    channel.queue.record_echo(2);
    ASSERT_TRUE(writer.limits->empty()) << "no rate was known at any write";
    // The first write after the second echo, and so the first that has a rate to set a limit from.
    send(Bytes{2}, OutboundKind::Other);
    ASSERT_EQ(writer.limits->size(), 1u);
    // The probe's own bytes count as delivered too.
    EXPECT_NEAR(static_cast<double>(writer.limits->back()), static_cast<double>(c.limit), 5);
    *at += kDeliveryRateWindow + 1s;
    // The clock has passed the rate window, so the old measurement no longer counts.
    send(Bytes{3}, OutboundKind::Other);
    EXPECT_EQ(writer.limits->back(), kLinkUnsentLimit);
  }
}

// A writer whose connection takes nothing until `open` is set.
struct GatedWriter {
  RecordingWriter inner;
  // Shared, so the test can open the gate after the task has been given the writer.
  std::shared_ptr<bool> open = std::make_shared<bool>(false);
};

// Hands back the inner awaitable without a coroutine of its own, so recording works as for the
// plain writer.
asio::awaitable<std::expected<void, std::string>> write_secure_message(
    GatedWriter& writer, std::span<const std::uint8_t> message) {
  return write_secure_message(writer.inner, message);
}

void limit_unsent(GatedWriter& writer, std::size_t bytes) { limit_unsent(writer.inner, bytes); }

asio::awaitable<void> wait_writable(GatedWriter& writer) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  // Each round suspends on the timer. A loop without the wait would hold the only thread and the
  // test could never set open.
  while (!*writer.open) {
    tick.expires_after(std::chrono::milliseconds(1));
    co_await tick.async_wait(asio::use_awaitable);
  }
}

TEST(SecureWriterTask, LeavesTheNextMessageQueuedWhileTheConnectionTakesNothing) {
  asio::io_context io;
  auto channel = make_outbound_queue();
  GatedWriter writer;
  asio::co_spawn(io, drain_into(std::move(channel.receiver), writer), asio::detached);
  // Brings the task to its first suspension with the gate shut, before anything is queued.
  io.poll();
  // Still in the queue, so the key frame replaces the picture before it.
  channel.queue.try_enqueue(Bytes{1}, OutboundKind::Video);
  channel.queue.try_enqueue(Bytes{2});
  // The result would be 1, 2, 3 if the task had already taken the first picture; leaving it queued
  // lets the key frame drop it, and message 2 keeps its place.
  channel.queue.try_enqueue(Bytes{3}, OutboundKind::KeyFrame);
  *writer.open = true;
  { OutboundQueue last_sender = std::move(channel.queue); }
  io.run();
  EXPECT_EQ(*writer.inner.written, (std::vector<Bytes>{{2}, {3}}));
}

TEST(SecureWriterTask, SessionCancellingTheTaskClosesTheQueue) {
  asio::io_context io;
  auto channel = make_outbound_queue();
  RecordingWriter writer;
  // Binding the signal's slot to the completion handler lets emit() reach the spawned task.
  asio::cancellation_signal abort;
  std::exception_ptr error;
  bool finished = false;
  asio::co_spawn(io, drain_into(std::move(channel.receiver), writer),
                 asio::bind_cancellation_slot(abort.slot(), [&](std::exception_ptr e) {
                   finished = true;
                   error = e;
                 }));
  channel.queue.try_enqueue(Bytes{1});
  // The first message is written and the task suspends again, so the cancellation meets it while
  // waiting.
  io.poll();
  EXPECT_EQ(*writer.written, (std::vector<Bytes>{{1}}));
  abort.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(error);  // no exception leaves the task
  EXPECT_EQ(channel.queue.try_enqueue(Bytes{2}), EnqueueResult::Closed);
}

// Both ends of a real secure channel over loopback: the host's and the viewer's.
std::pair<SecureChannel, SecureChannel> channel_pair(asio::io_context& io) {
  auto pair = test::make_loopback_pair(io);
  auto server = split_connection(std::move(pair.server));
  auto client = split_connection(std::move(pair.client));
  // Unset means that the handshake never finished, which differs from one that finished with an
  // error.
  std::optional<std::expected<SecureChannel, std::string>> host, viewer;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        host = co_await accept_secure_channel(std::move(server.read), std::move(server.write));
      },
      asio::detached);
  // Both sides are started before the context runs, because the handshake needs each to answer the
  // other. Capturing locals by reference works since io.run() finishes before they go out of
  // scope.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        viewer = co_await initiate_secure_channel(std::move(client.read), std::move(client.write));
      },
      asio::detached);
  io.run();
  // A context that ran out of work stays stopped; without the restart, the caller's next run()
  // would return at once.
  io.restart();
  EXPECT_TRUE(host && *host);
  EXPECT_TRUE(viewer && *viewer);
  return {std::move(**host), std::move(**viewer)};
}

// 64 << 20 is 67,108,864 bytes, the largest message the reading side accepts here.
constexpr std::size_t kMaxMessage = 64 << 20;

TEST(SecureWriterTaskOverChannel, WritesEachQueuedMessageThenShutsTheSendingDirection) {
  asio::io_context io;
  auto [host, viewer] = channel_pair(io);
  auto channel = make_outbound_queue();
  // The empty message must arrive as a message of its own and not be taken for the end of the
  // stream.
  const std::vector<Bytes> sent{{1, 2, 3}, Bytes(150000, 0x42), {}};
  for (const Bytes& message : sent) channel.queue.try_enqueue(message);
  { OutboundQueue last_sender = std::move(channel.queue); }
  asio::co_spawn(io, secure_writer(std::move(channel.receiver), std::move(host.writer)),
                 asio::detached);
  std::vector<Bytes> received;
  std::string end;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Reads until an error, which is also how an orderly end appears: once the sending
        // direction is shut, the read reports "early eof".
        for (;;) {
          auto message = co_await read_secure_message(viewer.reader, kMaxMessage);
          if (!message) {
            end = message.error();
            co_return;
          }
          received.push_back(std::move(*message));
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(received, sent);
  EXPECT_EQ(end, "early eof");
}

TEST(SecureWriterTaskOverChannel, BrokenConnectionEndsTheTaskAndClosesTheQueue) {
  asio::io_context io;
  // Declared outside the block so that the sender outlives both channels and can observe the
  // closing.
  auto channel = make_outbound_queue();
  {
    auto [host, viewer] = channel_pair(io);
    asio::co_spawn(io, secure_writer(std::move(channel.receiver), std::move(host.writer)),
                   asio::detached);
  }  // the viewer's halves are gone: its end of the connection is closed
  EnqueueResult last = EnqueueResult::Queued;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer pause(io);
        // Writes to a closed peer may succeed at first, so the loop keeps sending 1 MiB messages,
        // pausing 1 ms each time for the task to run. The bound of 2000 rounds turns a queue that
        // never closes into a failed test instead of a hang.
        for (int i = 0; i < 2000 && last != EnqueueResult::Closed; ++i) {
          last = channel.queue.try_enqueue(Bytes(1 << 20, 0x17));
          pause.expires_after(std::chrono::milliseconds(1));
          co_await pause.async_wait(asio::use_awaitable);
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(last, EnqueueResult::Closed);
}

}  // namespace
}  // namespace pellox
