// The file commands in each role: which link a file goes to, what is refused,
// the ids and events. The links are real peer sets over real queues.
#include "app/transfer_commands.h"

#include <asio.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "app/host_sink_slot.h"
#include "app/viewer_link_slot.h"
#include "engine/transport/outbound_receiver.h"
#include "engine/transport/peer_set.h"
#include "engine/wire/wire_codec.h"
#include "fakes/recording_app_handle.h"
#include "support/test_engine.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

// One peer's end of a link: a peer set holding one queue, and that queue's
// receiving end, read back here.
struct PeerEnd {
  // Starts with no peer in it, so a default PeerEnd stands for a link that nobody has joined; its
  // receiver is empty too and take() then returns nothing.
  std::shared_ptr<PeerSet> sink = std::make_shared<PeerSet>();
  std::optional<OutboundReceiver> receiver;

  static PeerEnd with_peer() {
    PeerEnd end;
    OutboundChannel channel = make_outbound_queue();
    // The set gets the sending side and this object keeps the receiving side, so whatever is sent
    // through the set can be read back by take().
    add_peer(*end.sink->list(), 0, channel.queue);
    end.receiver.emplace(std::move(channel.receiver));
    return end;
  }

  // What is queued now, decoded.
  std::vector<TransportMessage> take() {
    std::vector<TransportMessage> out;
    if (!receiver) return out;
    asio::io_context io;
    // The lambda refers to locals by reference; io.run() below drives it on this thread before
    // they go out of scope.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          // Checking queued() first ends the loop once the queue is drained, instead of waiting
          // for a message that may not come.
          while (receiver->queued() > 0) {
            auto bytes = co_await receiver->receive();
            if (!bytes) break;
            // Bytes that do not decode are left out, so they show up in the tests as a missing
            // message.
            if (auto message = decode_transport_message(*bytes)) out.push_back(*message);
          }
        },
        asio::detached);
    io.run();
    return out;
  }

  // Waits for the sender thread to have queued the whole file.
  std::vector<TransportMessage> take_transfer() {
    std::vector<TransportMessage> all;
    // Polls up to 2000 times, 5 ms apart, so about ten seconds. When time runs out it returns what
    // has arrived, and the caller's size check reports the shortfall.
    for (int i = 0; i < 2000; ++i) {
      for (auto& message : take()) all.push_back(std::move(message));
      if (!all.empty() && std::holds_alternative<msg::FileEnd>(all.back())) break;
      std::this_thread::sleep_for(5ms);
    }
    return all;
  }
};

class TransferCommandsTest : public ::testing::Test {
 protected:
  TransferCommandsTest() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the string holds the
    // real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "pellox-send-XXXXXX").native();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    file = folder / "notes.txt";
    // The temporary stream closes at the end of the statement, so all five bytes are in the file
    // before a test sends it.
    std::ofstream(file) << "hello";
    clear_slots();
  }
  ~TransferCommandsTest() override {
    clear_slots();
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(folder, ignored);
  }

  // Brings the engine back to neither role. The inner block releases the first mutex before the
  // second is taken, so this function does not hold both at once.
  void clear_slots() {
    {
      const std::lock_guard lock(engine.viewer_link.mutex);
      engine.viewer_link.link.reset();
    }
    const std::lock_guard lock(engine.host_sink.mutex);
    engine.host_sink.record.reset();
  }
  void set_viewer_link(const PeerEnd& end) {
    const std::lock_guard lock(engine.viewer_link.mutex);
    // The engine's slot and the test's PeerEnd share one PeerSet, which is how the test sees what
    // the commands send.
    engine.viewer_link.link = LinkHandle{end.sink, LinkStop{}};
  }
  void set_hosting(const PeerEnd& end) {
    const std::lock_guard lock(engine.host_sink.mutex);
    engine.host_sink.record = HostingRecord{end.sink, {LinkStop{}}};
  }

  // Payloads are parsed as JSON; a malformed one throws and so fails the test.
  std::vector<nlohmann::json> events(std::string_view name) const {
    std::vector<nlohmann::json> out;
    for (const std::string& payload : app->payloads(name))
      out.push_back(nlohmann::json::parse(payload));
    return out;
  }

  std::filesystem::path folder;
  std::filesystem::path file;
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  // Last: its stop joins the sender threads, which still report to `app`.
  Engine engine{test::test_engine_options()};
};

TEST_F(TransferCommandsTest, RefusesWithoutAPeerToSendTo) {
  struct Case {
    std::string name;
    bool hosting = false;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"neither role", false, "Not connected to a peer"},
      {"hosting, no viewer admitted", true, "This transport does not support file transfer"},
  };
  for (const Case& c : cases) {
    clear_slots();
    // An empty peer set in the hosting slot gives a different refusal from having no link at all,
    // so both paths are told apart by their error text.
    PeerEnd empty;
    if (c.hosting) set_hosting(empty);
    auto answer = send_file(engine, file, app);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
  // Holds for both cases together: a refused send must not have announced a transfer to the page.
  EXPECT_TRUE(app->events().empty());
}

TEST_F(TransferCommandsTest, SendsToTheViewerLinksHostElseToTheSharingsViewer) {
  struct Case {
    std::string name;
    bool viewer_link = false;
    bool hosting = false;
    bool to_viewer_link = false;
  };
  const std::vector<Case> cases = {
      {"host with a viewer", false, true, false},
      {"viewer connected", true, false, true},
      {"viewer connected while hosting", true, true, true},
  };
  for (const Case& c : cases) {
    clear_slots();
    PeerEnd viewer_end = PeerEnd::with_peer();
    PeerEnd host_end = PeerEnd::with_peer();
    if (c.viewer_link) set_viewer_link(viewer_end);
    if (c.hosting) set_hosting(host_end);
    ASSERT_TRUE(send_file(engine, file, app).has_value()) << c.name;

    // With both links set, the third case, the viewer link wins: the file must arrive at
    // viewer_end while host_end stays empty.
    PeerEnd& chosen = c.to_viewer_link ? viewer_end : host_end;
    PeerEnd& other = c.to_viewer_link ? host_end : viewer_end;
    const auto sent = chosen.take_transfer();
    // take_transfer() stops at FileEnd, so three messages mean the offer, one message between, and
    // the end: five bytes fit in a single piece.
    ASSERT_EQ(sent.size(), 3u) << c.name;
    const auto* offer = std::get_if<msg::FileOffer>(&sent[0]);
    ASSERT_NE(offer, nullptr) << c.name;
    EXPECT_EQ(offer->name, "notes.txt");
    EXPECT_EQ(offer->size, 5u);
    EXPECT_TRUE(other.take().empty()) << c.name;
    // The app handle is shared by all cases and its events add up, so the last one belongs to this
    // send.
    EXPECT_EQ(events("file-send-started").back()["id"], offer->transfer_id) << c.name;
  }
}

TEST_F(TransferCommandsTest, TwoSendsInARowGetConsecutiveIds) {
  PeerEnd end = PeerEnd::with_peer();
  set_viewer_link(end);
  ASSERT_TRUE(send_file(engine, file, app).has_value());
  ASSERT_TRUE(send_file(engine, file, app).has_value());
  // Read without waiting, so the start event has to be reported by the time send_file returns, not
  // later from the sender thread.
  const auto started = events("file-send-started");
  ASSERT_EQ(started.size(), 2u);
  // A new engine numbers from 1.
  const std::uint64_t first = started[0]["id"];
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(started[1]["id"], first + 1);
  // Comparing parsed objects ignores key order; the text comparison after it also pins the order
  // of the keys and the absence of spaces.
  EXPECT_EQ(started[0], (nlohmann::json{{"id", first}, {"name", "notes.txt"}}));
  EXPECT_EQ(app->payloads("file-send-started")[0],
            "{\"id\":" + std::to_string(first) + ",\"name\":\"notes.txt\"}");
}

TEST_F(TransferCommandsTest, SendsOnlyRegularFiles) {
  PeerEnd end = PeerEnd::with_peer();
  set_viewer_link(end);
  // A folder and an endless device are both refused in the call itself, before an id is announced
  // or anything is queued.
  for (const std::filesystem::path& path : {folder, std::filesystem::path("/dev/zero")}) {
    auto answer = send_file(engine, path, app);
    ASSERT_FALSE(answer.has_value()) << path;
    EXPECT_EQ(answer.error(), "Only regular files can be sent") << path;
  }
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(end.take().empty());

  // A missing file is the sender's to report.
  ASSERT_TRUE(send_file(engine, folder / "missing.txt", app).has_value());
  ASSERT_EQ(events("file-send-started").size(), 1u);
  const std::uint64_t id = events("file-send-started")[0]["id"];
  // The cancellation comes from the sender thread after send_file has succeeded, so it is polled
  // for, up to about ten seconds.
  for (int i = 0; i < 2000 && events("file-cancelled").empty(); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(events("file-cancelled").size(), 1u);
  EXPECT_EQ(events("file-cancelled")[0]["id"], id);
  EXPECT_EQ(events("file-send-started")[0]["name"], "missing.txt");
}

TEST_F(TransferCommandsTest, CancelTellsThePeerWhenThereIsOneAndThePageAlways) {
  // No link is set and no transfer 7 was started, yet the page is still told.
  cancel_file(engine, 7, *app);
  EXPECT_EQ(app->payloads("file-cancelled"), std::vector<std::string>{"{\"id\":7}"});

  PeerEnd viewer_end = PeerEnd::with_peer();
  PeerEnd host_end = PeerEnd::with_peer();
  set_hosting(host_end);
  cancel_file(engine, 8, *app);
  // take() does not wait for later messages, so the cancel must already be queued when cancel_file
  // returns.
  EXPECT_EQ(host_end.take(), std::vector<TransportMessage>{msg::FileCancel{8}});

  set_viewer_link(viewer_end);
  cancel_file(engine, 9, *app);
  EXPECT_EQ(viewer_end.take(), std::vector<TransportMessage>{msg::FileCancel{9}});
  // Cancel 8 was drained above, so an empty queue here shows that 9 went to the viewer link alone.
  EXPECT_TRUE(host_end.take().empty());
  EXPECT_EQ(app->payloads("file-cancelled"),
            (std::vector<std::string>{"{\"id\":7}", "{\"id\":8}", "{\"id\":9}"}));
}

}  // namespace
}  // namespace pellox
