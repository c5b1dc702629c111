#include "engine/file_transfer/file_send_worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_transfer/file_sends.h"
#include "file_link.h"
#include "temp_folder.h"

namespace pellox {
namespace {

using nlohmann::json;

std::vector<std::uint8_t> random_bytes(std::size_t size) {
  std::mt19937 generator(12345);
  std::vector<std::uint8_t> out(size);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(generator());
  return out;
}

// The variant index of each message, as the wire numbers them.
std::vector<std::size_t> kinds(const std::vector<TransportMessage>& messages) {
  std::vector<std::size_t> out;
  for (const auto& message : messages) out.push_back(message.index());
  return out;
}

constexpr std::size_t kOffer = 5, kChunk = 6, kEnd = 7, kCancel = 8;

// Both ends wired back to back with queues of `Capacity` messages.
template <std::size_t Capacity>
class FileTransfer : public ::testing::Test {
 protected:
  std::uint64_t send(const std::filesystem::path& path) {
    auto id = link.a().sends.start(link.a().app, path, link.a().out);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }
  std::filesystem::path source(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = sources.path() / name;
    write_bytes(path, bytes);
    return path;
  }
  // The path of the file the receiving end created for the transfer.
  std::filesystem::path incoming_path() {
    const auto incoming = parsed(link.b().app->payloads("file-incoming"));
    if (incoming.empty()) return {};
    return incoming.front()["path"].get<std::string>();
  }
  // Both ends finished with "file-cancelled" and the receiver kept nothing;
  // the sending end reports once from its thread, once more for each
  // FileCancel it was sent.
  void expect_cancelled_on_both_ends(std::uint64_t id, std::size_t sender_reports) {
    auto& a = link.a();
    auto& b = link.b();
    ASSERT_TRUE(eventually([&] { return a.count("file-cancelled") == sender_reports; }));
    ASSERT_TRUE(eventually([&] { return b.count("file-cancelled") >= 1; }));
    ASSERT_TRUE(eventually([&] {
      const auto got = kinds(b.messages());
      return !got.empty() && got.back() == kCancel;
    }));
    EXPECT_EQ(a.count("file-sent"), 0u);
    EXPECT_EQ(b.count("file-received"), 0u);
    for (const auto& payload : parsed(a.app->payloads("file-cancelled"))) {
      EXPECT_EQ(payload, (json{{"id", id}}));
    }
    EXPECT_TRUE(received.names().empty());
  }

  TempFolder sources;
  TempFolder received;
  FileLink link{folder_at(sources.path()), folder_at(received.path()), Capacity};
};

using FileSendWorker = FileTransfer<PEER_QUEUE_CAPACITY>;

// Ten chunks over queues of two messages: the sender is still mid-file when
// the receiving end is held after a few messages.
class FileSendWorkerPaused : public FileTransfer<2> {
 protected:
  std::vector<std::uint8_t> content = random_bytes(10 * kFileChunkSize);
};

TEST_F(FileSendWorker, SendsAMebibyteAsFourChunksWithOneProgressReport) {
  const auto content = random_bytes(1'048'576);
  const std::uint64_t id = send(source("data.bin", content));
  auto& a = link.a();
  auto& b = link.b();
  ASSERT_TRUE(
      eventually([&] { return a.count("file-sent") == 1 && b.count("file-received") == 1; }));

  const auto messages = b.messages();
  EXPECT_EQ(kinds(messages),
            (std::vector<std::size_t>{kOffer, kChunk, kChunk, kChunk, kChunk, kEnd}));
  EXPECT_EQ(std::get<msg::FileOffer>(messages[0]), (msg::FileOffer{id, "data.bin", 1'048'576}));
  for (std::size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(std::get<msg::FileChunk>(messages[i]).data.size(), kFileChunkSize);
  }

  const std::string id_text = std::to_string(id);
  EXPECT_EQ(a.app->events(),
            (std::vector<RecordedEvent>{
                {"file-send-started", R"({"id":)" + id_text + R"(,"name":"data.bin"})"},
                {"file-progress", R"({"id":)" + id_text + R"(,"received":1048576,"size":1048576})"},
                {"file-sent", R"({"id":)" + id_text + R"(,"name":"data.bin","size":1048576})"}}));

  const auto path = received.path() / "data.bin";
  // Written under a temporary name until complete.
  const auto partial = received.path() / "data.bin.part";
  EXPECT_EQ(
      parsed(b.app->payloads("file-incoming")),
      (std::vector<json>{
          {{"id", id}, {"name", "data.bin"}, {"path", partial.string()}, {"size", 1'048'576}}}));
  const auto progress = parsed(b.app->payloads("file-progress"));
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[3], (json{{"id", id}, {"received", 1'048'576}, {"size", 1'048'576}}));
  EXPECT_EQ(parsed(b.app->payloads("file-received")),
            (std::vector<json>{{{"id", id}, {"name", "data.bin"}, {"path", path.string()}}}));
  EXPECT_EQ(read_bytes(path), content);
  EXPECT_EQ(received.names(), (std::vector<std::string>{"data.bin"}));
}

TEST_F(FileSendWorker, SendsAnEmptyFileAsOfferAndEndOnly) {
  const std::uint64_t id = send(source("empty.txt", {}));
  auto& a = link.a();
  auto& b = link.b();
  ASSERT_TRUE(
      eventually([&] { return a.count("file-sent") == 1 && b.count("file-received") == 1; }));
  EXPECT_EQ(kinds(b.messages()), (std::vector<std::size_t>{kOffer, kEnd}));
  EXPECT_EQ(parsed(a.app->payloads("file-sent")),
            (std::vector<json>{{{"id", id}, {"name", "empty.txt"}, {"size", 0}}}));
  EXPECT_EQ(a.count("file-progress") + b.count("file-progress"), 0u);
  EXPECT_EQ(received.names(), (std::vector<std::string>{"empty.txt"}));
  EXPECT_TRUE(read_bytes(received.path() / "empty.txt").empty());
}

TEST_F(FileSendWorker, RefusesWhatIsNotARegularFileBeforeOffering) {
  const auto fifo = sources.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path paths[] = {sources.path(), fifo, sources.path() / "missing.txt"};
  std::vector<std::uint64_t> ids;
  for (const auto& path : paths) ids.push_back(send(path));
  auto& a = link.a();
  ASSERT_TRUE(eventually([&] { return a.count("file-cancelled") == ids.size(); }));
  // Each refusal comes from its own thread, so in any order.
  std::vector<std::uint64_t> cancelled;
  for (const auto& payload : parsed(a.app->payloads("file-cancelled"))) {
    cancelled.push_back(payload["id"].get<std::uint64_t>());
  }
  std::sort(cancelled.begin(), cancelled.end());
  EXPECT_EQ(cancelled, ids);
  EXPECT_EQ(a.count("file-send-started"), ids.size());
  EXPECT_EQ(a.count("file-sent"), 0u);
  EXPECT_TRUE(link.b().messages().empty());
  EXPECT_TRUE(link.b().app->events().empty());
}

TEST_F(FileSendWorker, StaleCancelDoesNotTouchALaterSend) {
  auto& a = link.a();
  const std::uint64_t next = a.sends.next_transfer_id.load();
  // The peer cancels its own transfer `next`, and so does the page: no local
  // sender has that id yet.
  ASSERT_EQ(link.b().out.try_enqueue(encode_transport_message(msg::FileCancel{next})),
            EnqueueResult::Queued);
  ASSERT_TRUE(eventually([&] { return a.count("file-cancelled") == 1; }));
  a.sends.cancel_send(next);

  const std::uint64_t id = send(source("later.txt", {'o', 'k'}));
  ASSERT_EQ(id, next);
  ASSERT_TRUE(eventually(
      [&] { return a.count("file-sent") == 1 && link.b().count("file-received") == 1; }));
  EXPECT_EQ(a.count("file-cancelled"), 1u);
  EXPECT_EQ(read_bytes(received.path() / "later.txt"), (std::vector<std::uint8_t>{'o', 'k'}));
}

TEST_F(FileSendWorker, ReadFailurePartWayCancelsBothEnds) {
  const auto path = source("flaky.bin", random_bytes(3 * kFileChunkSize));
  // Two chunks come through, then the disk gives up.
  int reads = 0;
  const FileChunkReader fails_on_third_read = [&](int fd, std::span<std::uint8_t> buffer) {
    if (++reads == 3) {
      errno = EIO;
      return ssize_t{-1};
    }
    return ::read(fd, buffer.data(), buffer.size());
  };
  auto& a = link.a();
  const std::uint64_t id = a.sends.take_transfer_id();
  std::thread sender(
      [&] { file_send_worker(a.sends, a.app, path, a.out, id, fails_on_third_read); });
  sender.join();
  const std::string errors = error_text(*a.log);

  EXPECT_NE(errors.find("[Pellox File] read " + path.string() + " failed: Input/output error"),
            std::string::npos)
      << errors;
  expect_cancelled_on_both_ends(id, 1);
  EXPECT_EQ(kinds(link.b().messages()),
            (std::vector<std::size_t>{kOffer, kChunk, kChunk, kCancel}));
  EXPECT_EQ(
      link.a().app->events(),
      (std::vector<RecordedEvent>{{"file-cancelled", R"({"id":)" + std::to_string(id) + "}"}}));
}

TEST_F(FileSendWorkerPaused, CancelOnTheSendingEndDeletesThePartialFile) {
  auto& b = link.b();
  b.gate.hold(2);  // the offer and the first chunk
  const std::uint64_t id = send(source("big.bin", content));
  ASSERT_TRUE(eventually([&] { return b.count("file-progress") == 1; }));
  const auto partial = incoming_path();
  EXPECT_EQ(std::filesystem::file_size(partial), kFileChunkSize);

  link.a().sends.cancel_send(id);
  // The sender is waiting for room on a link that takes nothing: the cancel
  // ends that wait.
  ASSERT_TRUE(eventually([&] { return link.a().count("file-cancelled") == 1; }));
  EXPECT_EQ(kinds(b.messages()), (std::vector<std::size_t>{kOffer, kChunk}));
  b.gate.open();
  expect_cancelled_on_both_ends(id, 1);
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(FileSendWorkerPaused, CancelOnTheReceivingEndStopsTheSender) {
  auto& a = link.a();
  auto& b = link.b();
  b.gate.hold(2);
  const std::uint64_t id = send(source("big.bin", content));
  ASSERT_TRUE(eventually([&] { return b.count("file-progress") == 1; }));
  const auto partial = incoming_path();

  // What the receiving page's cancel sends.
  ASSERT_EQ(b.out.try_enqueue(encode_transport_message(msg::FileCancel{id})),
            EnqueueResult::Queued);
  ASSERT_TRUE(eventually([&] { return a.count("file-cancelled") >= 1; }));
  EXPECT_TRUE(std::filesystem::exists(partial));
  b.gate.open();
  expect_cancelled_on_both_ends(id, 2);
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(FileSendWorkerPaused, ReceiverThatCannotCreateTheFileCancelsTheSender) {
  const auto plain = received.path() / "plain";
  write_bytes(plain, {});
  FileLink refusing{folder_at(sources.path()), folder_at(plain), 2};
  auto& a = refusing.a();
  auto& b = refusing.b();
  b.gate.hold(1);
  auto id = a.sends.start(a.app, source("big.bin", content), a.out);
  ASSERT_TRUE(id);
  ASSERT_TRUE(eventually([&] { return a.count("file-cancelled") >= 1; }));
  b.gate.open();
  ASSERT_TRUE(eventually([&] { return a.count("file-cancelled") == 2; }));
  EXPECT_EQ(a.count("file-sent"), 0u);
  // The receiver tells the sender before its own page: wait for that too.
  ASSERT_TRUE(eventually([&] { return b.count("file-cancelled") >= 1; }));
  EXPECT_EQ(parsed(b.app->payloads("file-cancelled")).front(), (json{{"id", *id}}));
  EXPECT_EQ(b.count("file-incoming"), 0u);
}

// Lowers the largest file this process may write, so the receiver's write
// fails part-way (EFBIG) as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_signal_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_signal_{};
};

TEST_F(FileSendWorkerPaused, WriteFailureCancelsBothEndsAndKeepsNoPartialFile) {
  auto& a = link.a();
  auto& b = link.b();
  const auto path = source("big.bin", content);
  b.gate.hold(3);  // the offer and two chunks, the second one too many
  const FileSizeLimit limit(kFileChunkSize + kFileChunkSize / 2);
  const std::uint64_t id = send(path);
  ASSERT_TRUE(eventually([&] { return a.count("file-cancelled") >= 1; }));
  EXPECT_EQ(b.count("file-progress"), 1u);
  b.gate.open();
  expect_cancelled_on_both_ends(id, 2);
  EXPECT_EQ(b.count("file-incoming"), 1u);
}

// The link goes while the sender waits for room (its writer ends and drops
// the queue's receiving end): the send ends as failed, never as sent.
TEST(FileSends, ALinkThatEndsMidFileEndsTheSendAsFailed) {
  TempFolder sources;
  const auto path = sources.path() / "large.bin";
  write_bytes(path, random_bytes(4 * kFileChunkSize));
  auto app = std::make_shared<RecordingAppHandle>();
  auto link = make_outbound_queue(1);
  std::optional<OutboundReceiver> writer(std::move(link.receiver));
  auto log = std::make_shared<RecordingLogger>();
  FileSends sends(log);
  const auto id = sends.start(app, path, std::move(link.queue));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(eventually([&] { return writer->queued() == 1; }));

  writer.reset();
  ASSERT_TRUE(eventually([&] { return !sends.busy(); }));
  EXPECT_EQ(
      app->events(),
      (std::vector<RecordedEvent>{
          {"file-send-started", R"({"id":)" + std::to_string(*id) + R"(,"name":"large.bin"})"},
          {"file-send-failed", R"({"id":)" + std::to_string(*id) +
                                   R"(,"name":"large.bin","error":"connection lost"})"}}));
  const std::string errors = error_text(*log);
  EXPECT_NE(errors.find("[Pellox File] send " + std::to_string(*id) + " of " + path.string() +
                        " failed: connection lost"),
            std::string::npos)
      << errors;
}

std::size_t sender_threads() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "pellox-file") ++count;
  }
  return count;
}

// A sender waiting for room on a link that takes nothing used to be left
// behind, detached, reading the send table after it was gone; its owner now
// ends and joins it.
TEST(FileSends, StopEndsASenderWaitingForRoomAndJoinsItsThread) {
  TempFolder sources;
  const auto path = sources.path() / "large.bin";
  write_bytes(path, random_bytes(4 * kFileChunkSize));
  auto app = std::make_shared<RecordingAppHandle>();
  // Room for one message, and nobody takes it.
  auto stalled = make_outbound_queue(1);
  auto log = std::make_shared<RecordingLogger>();
  std::optional<FileSends> sends(std::in_place, log);
  const auto id = sends->start(app, path, stalled.queue);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(eventually([&] { return stalled.receiver.queued() == 1; }));
  EXPECT_TRUE(sends->busy());
  EXPECT_EQ(sender_threads(), 1u);

  sends->stop();
  EXPECT_FALSE(sends->busy());
  EXPECT_EQ(sender_threads(), 0u);
  EXPECT_EQ(parsed(app->payloads("file-cancelled")), (std::vector<json>{json{{"id", *id}}}));
  EXPECT_TRUE(app->payloads("file-sent").empty());
  const auto refused = sends->start(app, path, stalled.queue);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the engine is stopping");
  // Nothing of the stopped sends runs when they go.
  sends.reset();
  EXPECT_EQ(sender_threads(), 0u);
}

}  // namespace
}  // namespace pellox
