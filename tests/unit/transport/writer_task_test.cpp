#include "engine/transport/writer_task.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace pellox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what the writer task writes; fails the write numbered `fail_at`.
struct RecordingWriter {
  std::shared_ptr<std::vector<Bytes>> written = std::make_shared<std::vector<Bytes>>();
  std::size_t fail_at = SIZE_MAX;
};

asio::awaitable<std::expected<void, std::string>> write_secure_message(
    RecordingWriter& writer, std::span<const std::uint8_t> message) {
  if (writer.written->size() == writer.fail_at) co_return std::unexpected("broken pipe");
  writer.written->emplace_back(message.begin(), message.end());
  co_return std::expected<void, std::string>{};
}

TEST(SecureWriterTask, DrainsWhatIsQueuedAfterEverySenderIsDroppedThenStops) {
  asio::io_context io;
  auto channel = make_outbound_queue();
  RecordingWriter writer;
  for (std::uint8_t i = 1; i <= 3; ++i) channel.queue.try_enqueue(Bytes{i});
  { OutboundQueue last_sender = std::move(channel.queue); }
  bool finished = false;
  asio::co_spawn(io, secure_writer(std::move(channel.receiver), writer),
                 [&](std::exception_ptr) { finished = true; });
  io.run();
  EXPECT_TRUE(finished);
  EXPECT_EQ(*writer.written, (std::vector<Bytes>{{1}, {2}, {3}}));
}

TEST(SecureWriterTask, FailedWriteEndsTheTaskAndClosesTheQueue) {
  asio::io_context io;
  auto channel = make_outbound_queue();
  RecordingWriter writer{.fail_at = 1};
  for (std::uint8_t i = 1; i <= 3; ++i) channel.queue.try_enqueue(Bytes{i});
  asio::co_spawn(io, secure_writer(std::move(channel.receiver), writer), asio::detached);
  io.run();  // returns although a sender is alive: the task has ended
  EXPECT_EQ(*writer.written, (std::vector<Bytes>{{1}}));
  EXPECT_EQ(channel.queue.try_enqueue(Bytes{4}), EnqueueResult::Closed);
}

TEST(SecureWriterTask, SessionCancellingTheTaskClosesTheQueue) {
  asio::io_context io;
  auto channel = make_outbound_queue();
  RecordingWriter writer;
  asio::cancellation_signal abort;
  std::exception_ptr error;
  bool finished = false;
  asio::co_spawn(io, secure_writer(std::move(channel.receiver), writer),
                 asio::bind_cancellation_slot(abort.slot(), [&](std::exception_ptr e) {
                   finished = true;
                   error = e;
                 }));
  channel.queue.try_enqueue(Bytes{1});
  io.poll();
  EXPECT_EQ(*writer.written, (std::vector<Bytes>{{1}}));
  abort.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(error);  // no exception leaves the task
  EXPECT_EQ(channel.queue.try_enqueue(Bytes{2}), EnqueueResult::Closed);
}

}  // namespace
}  // namespace pellox
