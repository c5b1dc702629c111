/*
 * Feeds transport messages to the receiving side and checks three results: the JSON events given
 * to the app, the messages queued back to the peer, and the files left in a temporary folder. A
 * Receiver holds the state of one connection, so a test passes messages in and then reads the
 * events and the replies. Order matters within a transfer: an offer opens the partial file, chunks
 * extend it, and an end or a cancel closes it. The last test goes through file_link_handlers,
 * which works on a table of its own and empties it when the link ends.
 */
#include "engine/file_transfer/handle_file_message.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/file_transfer/file_sends.h"
#include "engine/transport/outbound_receiver.h"
#include "engine/wire/wire_codec.h"
#include "fakes/recording_app_handle.h"
#include "fakes/recording_logger.h"
#include "temp_folder.h"

namespace pellox {
namespace {

using nlohmann::json;

// One receiving end: its table, its queue toward the sender and its page.
struct Receiver {
  // The callback keeps its own copy of the path, so it stays usable after the constructor's
  // argument is gone.
  explicit Receiver(const std::filesystem::path& folder)
      : table{.folder = [folder] { return folder; }, .files = {}} {}

  void handle(const TransportMessage& message) {
    handle_file_message(app, sends, table, channel.queue, message);
  }
  // What the receiver sent back toward the peer, decoded.
  std::vector<TransportMessage> sent_back() {
    std::vector<TransportMessage> out;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          // Checking queued() before each receive takes just what is already waiting, so the
          // coroutine ends instead of waiting on an empty queue. The queue is drained: a second
          // call returns only what was sent since the first.
          while (channel.receiver.queued() > 0) {
            auto bytes = co_await channel.receiver.receive();
            out.push_back(decode_transport_message(*bytes).value());
          }
        },
        asio::detached);
    // The coroutine writes to out by reference, so it has to finish here, before out is returned.
    io.run();
    return out;
  }
  std::vector<json> events(std::string_view name) {
    std::vector<json> out;
    // Parsing first makes comparisons independent of key order and spacing. Events keep the order
    // in which they were reported.
    for (const auto& payload : app.payloads(name)) out.push_back(json::parse(payload));
    return out;
  }

  RecordingAppHandle app;
  IncomingFiles table;
  OutboundChannel channel = make_outbound_queue();
  // Must stay declared before sends, which is built from it: members are initialized in
  // declaration order.
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  FileSends sends{log};
};

TEST(HandleFileMessage, ReportsEveryOfferOfOneNameUnderItsCleanName) {
  TempFolder dir;
  Receiver receiver(dir.path());
  // None of these offers is ended, so all three partial files exist together and each needs its
  // own name on disk.
  for (std::uint64_t id = 1; id <= 3; ++id) {
    receiver.handle(msg::FileOffer{id, "docs\\report.pdf", 42});
  }
  const auto incoming = receiver.events("file-incoming");
  ASSERT_EQ(incoming.size(), 3u);
  // Where each is written until it is complete.
  const std::string expected_paths[] = {(dir.path() / "report.pdf.part").string(),
                                        (dir.path() / "report (1).pdf.part").string(),
                                        (dir.path() / "report (2).pdf.part").string()};
  // Ids start at 1 and the array at 0, so index 2 checks id 3 against "report (2).pdf.part".
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(
        incoming[i],
        (json{{"id", i + 1}, {"name", "report.pdf"}, {"path", expected_paths[i]}, {"size", 42}}));
  }
  // The raw text pins what parsing hides: the key order and the absence of blanks. The path is
  // pasted in as it is, which works while it holds no character that JSON would escape.
  EXPECT_EQ(receiver.app.events()[0].payload_json,
            R"({"id":1,"name":"report.pdf","path":")" + expected_paths[0] + R"(","size":42})");
  // An accepted offer gets no answer; the peer hears back only when one is refused.
  EXPECT_TRUE(receiver.sent_back().empty());
}

TEST(HandleFileMessage, ReportsChunksAndTheFinishedFile) {
  TempFolder dir;
  Receiver receiver(dir.path());
  receiver.handle(msg::FileOffer{9, "a.txt", 5});
  receiver.handle(msg::FileChunk{9, {'h', 'e'}});
  receiver.handle(msg::FileChunk{9, {'l', 'l', 'o'}});
  // All 5 offered bytes have arrived by now, yet the file keeps its temporary name. The end
  // message completes a transfer, not the byte count.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt.part"}));
  receiver.handle(msg::FileEnd{9});
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt"}));
  // "received" is a running total, not the size of the chunk: 2, then 2 + 3 = 5.
  EXPECT_EQ(receiver.events("file-progress"),
            (std::vector<json>{{{"id", 9}, {"received", 2}, {"size", 5}},
                               {{"id", 9}, {"received", 5}, {"size", 5}}}));
  const auto path = (dir.path() / "a.txt").string();
  EXPECT_EQ(receiver.events("file-received"),
            (std::vector<json>{{{"id", 9}, {"name", "a.txt"}, {"path", path}}}));
  EXPECT_EQ(read_bytes(path), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

TEST(HandleFileMessage, IgnoresChunksAndEndsOfUnknownTransfersButReportsTheirCancel) {
  TempFolder dir;
  Receiver receiver(dir.path());
  receiver.handle(msg::FileChunk{77, {1, 2, 3}});
  receiver.handle(msg::FileEnd{77});
  receiver.handle(msg::Clipboard{"not a file message"});
  receiver.handle(msg::Ping{5});
  EXPECT_TRUE(receiver.app.events().empty());
  // A cancel is reported even without a table entry, because the same message can also concern a
  // file that this side is sending.
  receiver.handle(msg::FileCancel{77});
  EXPECT_EQ(receiver.app.events(),
            (std::vector<RecordedEvent>{{"file-cancelled", R"({"id":77})"}}));
  EXPECT_TRUE(receiver.sent_back().empty());
  EXPECT_TRUE(dir.names().empty());
}

TEST(HandleFileMessage, PeerCancelDeletesThePartialFile) {
  TempFolder dir;
  Receiver receiver(dir.path());
  receiver.handle(msg::FileOffer{3, "big.bin", 1000});
  // The parentheses matter: they make 100 bytes of value 7, where braces would make the two bytes
  // 100 and 7.
  receiver.handle(msg::FileChunk{3, std::vector<std::uint8_t>(100, 7)});
  ASSERT_EQ(dir.names(), (std::vector<std::string>{"big.bin.part"}));
  receiver.handle(msg::FileCancel{3});
  EXPECT_TRUE(dir.names().empty());
  EXPECT_EQ(receiver.events("file-cancelled"), (std::vector<json>{{{"id", 3}}}));
  // Later chunks and the end of that transfer are ignored.
  receiver.handle(msg::FileChunk{3, {1}});
  receiver.handle(msg::FileEnd{3});
  EXPECT_TRUE(receiver.events("file-received").empty());
  EXPECT_TRUE(dir.names().empty());
}

TEST(HandleFileMessage, RefusesOffersItCannotTakeWithFileCancel) {
  TempFolder dir;
  Receiver receiver(dir.path());
  // Ids 0 to 31 fill the table, so id 0 counts as an ordinary id and the offer of 500 below is one
  // too many.
  for (std::uint64_t id = 0; id < kMaxIncomingFiles; ++id) {
    receiver.handle(msg::FileOffer{id, "many.bin", 1});
  }
  ASSERT_EQ(receiver.events("file-incoming").size(), kMaxIncomingFiles);
  receiver.handle(msg::FileOffer{500, "one-too-many.bin", 1});

  // A second receiver gets a plain file as its folder, so it fails while creating the file rather
  // than on the limit.
  const auto unusable = dir.path() / "plain-file";
  write_bytes(unusable, {});
  Receiver no_folder(unusable);
  no_folder.handle(msg::FileOffer{600, "a.txt", 1});
  // The refused offer left no entry, so this chunk must be dropped without a progress event.
  no_folder.handle(msg::FileChunk{600, {1}});

  // Both kinds of refusal look alike from outside: one FileCancel with the offered id goes to the
  // peer, and the app gets one file-cancelled event.
  for (const auto& [receiver_end, id] : {std::pair{&receiver, 500}, std::pair{&no_folder, 600}}) {
    EXPECT_EQ(receiver_end->sent_back(),
              (std::vector<TransportMessage>{msg::FileCancel{static_cast<std::uint64_t>(id)}}));
    EXPECT_EQ(receiver_end->events("file-cancelled"), (std::vector<json>{{{"id", id}}}));
    EXPECT_TRUE(receiver_end->events("file-progress").empty());
  }
  EXPECT_EQ(dir.names().size(), kMaxIncomingFiles + 1);  // the 32 and "plain-file"
}

TEST(HandleFileMessage, PeerCancelOfAnIdWithNoLocalSenderIsForgotten) {
  TempFolder dir;
  Receiver receiver(dir.path());
  FileSends& sends = receiver.sends;
  const std::uint64_t next = sends.next_transfer_id.load();
  EXPECT_EQ(next, 1u);
  // This id has not been handed out yet. If the cancel were remembered, the next local send, which
  // gets this very id, would start out cancelled.
  receiver.handle(msg::FileCancel{next});
  const std::uint64_t id = sends.take_transfer_id();
  ASSERT_EQ(id, next);
  EXPECT_FALSE(sends.is_send_cancelled(id));
  // The id now belongs to a local send, so the same message takes effect.
  receiver.handle(msg::FileCancel{id});
  EXPECT_TRUE(sends.is_send_cancelled(id));
  sends.clear_send_cancel(id);
  EXPECT_FALSE(sends.is_send_cancelled(id));
  // Clearing also ends the id's life: a later cancel of it is not recorded, so ids of finished
  // sends do not pile up.
  sends.cancel_send(id);
  EXPECT_FALSE(sends.is_send_cancelled(id));
}

TEST(FileLinkHandlers, KeepOneTableForTheirConnectionAndEndItsFilesWithTheLink) {
  TempFolder dir;
  Receiver receiver(dir.path());
  // The handlers are not given receiver.table. The folder callback refers to dir, which is
  // declared first and so outlives them.
  const auto handlers = file_link_handlers(receiver.app, receiver.sends, receiver.channel.queue,
                                           [&dir] { return dir.path(); });
  const auto& handle = handlers.message;
  handle(msg::FileOffer{1, "kept.txt", 2});
  handle(msg::FileChunk{1, {'o', 'k'}});
  handle(msg::FileEnd{1});
  EXPECT_EQ(receiver.events("file-received").size(), 1u);
  EXPECT_EQ(read_bytes(dir.path() / "kept.txt"), (std::vector<std::uint8_t>{'o', 'k'}));
  // Sends 33 offers, ids 10 to 42. Transfer 1 has finished and takes no place, so ids 10 to 41 fit
  // and 42, which is 10 + 32, is refused.
  for (std::uint64_t id = 10; id < 10 + kMaxIncomingFiles + 1; ++id) {
    handle(msg::FileOffer{id, "open.bin", 1});
  }
  EXPECT_EQ(receiver.sent_back(),
            (std::vector<TransportMessage>{msg::FileCancel{10 + kMaxIncomingFiles}}));
  handle(msg::FileChunk{10, {'h', 'a', 'l', 'f'}});
  // One finished file and 32 partial ones; the refused offer left nothing behind.
  ASSERT_EQ(dir.names().size(), 1 + kMaxIncomingFiles);

  // The link ends with 32 files half-way: each is removed and reported.
  handlers.link_ended();
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"kept.txt"}));
  std::vector<json> expected;
  // The failures are expected in ascending id order, and the refused id 42 is not among them.
  for (std::uint64_t id = 10; id < 10 + kMaxIncomingFiles; ++id) {
    expected.push_back(
        {{"id", id}, {"name", "open.bin"}, {"error", "connection lost, partial file removed"}});
  }
  EXPECT_EQ(receiver.events("file-receive-failed"), expected);
  EXPECT_NE(error_text(*receiver.log)
                .find("[Pellox File] receive 10 of open.bin failed: connection lost, partial file "
                      "removed"),
            std::string::npos);
  // A second end finds nothing left to report; the finished file stays.
  handlers.link_ended();
  EXPECT_EQ(receiver.events("file-receive-failed").size(), kMaxIncomingFiles);
  EXPECT_EQ(receiver.events("file-received").size(), 1u);
}

}  // namespace
}  // namespace pellox
