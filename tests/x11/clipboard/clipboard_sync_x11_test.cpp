// Clipboard synchronisation over the real X11 clipboard: what another program copies reaches
// the peer, and what the peer sends can be pasted by another program without coming back.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "engine/clipboard/clipboard_apply.h"
#include "engine/clipboard/clipboard_png.h"
#include "engine/clipboard/clipboard_watcher.h"
#include "engine/wire/wire_codec.h"
#include "platform/linux/x11_clipboard.h"
#include "support/xvfb_server.h"
#include "xclip.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using namespace test;

const auto* const kXvfb = test::register_xvfb_environment({});

// One connection's watcher over the shared service; counts its polls and keeps what it sent.
class Connection {
 public:
  // Wraps the service in a counter, gives the watcher a send callback that stores decoded
  // messages, and returns only after two polls. By then the content present at the start has been
  // read, so what a test copies next counts as new.
  explicit Connection(std::shared_ptr<Clipboard> service)
      : counter_(std::make_shared<Counter>(std::move(service))), state_(std::make_shared<State>()) {
    // The callback holds the only lasting reference to this token, as the local one is moved into
    // it. Once the watcher has dropped the callback, token_ expires, which tells the destructor
    // that the watcher is done.
    auto token = std::make_shared<int>(0);
    token_ = token;
    auto send = [state = state_, token = std::move(token)](std::vector<std::uint8_t> bytes) {
      auto message = decode_transport_message(bytes);
      // Bytes that do not decode are reported to the watcher as a failed send and are not stored.
      if (!message) return false;
      std::lock_guard lock(state->mutex);
      state->sent.push_back(std::move(*message));
      state->changed.notify_all();
      return true;
    };
    EXPECT_TRUE(
        watchers_.start_clipboard_watcher(counter_, std::move(send), sync_, 5ms).has_value());
    wait_for_polls(2);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Asks the watcher to stop, then waits for the token to expire. The wait is bounded, so a stuck
  // watcher fails the test instead of hanging it.
  ~Connection() {
    sync_.running->store(false);
    const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
    while (!token_.expired() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(token_.expired());
  }

  // The fingerprint this connection's watcher compares against. Tests hand it to the apply
  // functions, so that content from the peer is recognised and not sent back.
  ClipboardFingerprint& last() { return *sync_.last_fingerprint; }
  Clipboard& clipboard() { return *counter_; }

  // Returns a copy made under the lock, because the watcher may append at the same time.
  std::vector<TransportMessage> sent() {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
  }
  // True as soon as at least `count` messages are there, false on timeout. It cannot notice one
  // too many; for that, tests call settle() and then compare the whole list.
  bool wait_for_sent(std::size_t count) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kWaitLimit, [&] { return state_->sent.size() >= count; });
  }
  // A poll that began after this call has ended, sending included.
  void settle() { ASSERT_TRUE(wait_for_polls(3)); }

 private:
  // Owned jointly with the send callback, so a late send still finds its mutex and list.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TransportMessage> sent;
  };
  // Forwards calls to the real service and counts finished text reads; one read_text stands for
  // one poll.
  class Counter final : public Clipboard {
   public:
    explicit Counter(std::shared_ptr<Clipboard> inner) : inner_(std::move(inner)) {}
    std::expected<std::string, std::string> read_text() override {
      // Read before locking: the count rises only when the read is over, and waiting tests are not
      // blocked while the clipboard owner answers.
      auto text = inner_->read_text();
      std::lock_guard lock(mutex);
      ++polls;
      changed.notify_all();
      return text;
    }
    std::expected<std::vector<std::uint8_t>, std::string> read_png() override {
      return inner_->read_png();
    }
    std::expected<void, std::string> write_text(std::string text) override {
      return inner_->write_text(std::move(text));
    }
    std::expected<void, std::string> write_png(std::vector<std::uint8_t> png) override {
      return inner_->write_png(std::move(png));
    }
    std::mutex mutex;
    std::condition_variable changed;
    int polls = 0;

   private:
    std::shared_ptr<Clipboard> inner_;
  };

  // Waits for `more` further reads. With 7 counted, settle() waits for 10: read 8 may already have
  // been under way, read 9 began after the call, and read 10 shows that the poll of read 9 is
  // finished.
  bool wait_for_polls(int more) {
    std::unique_lock lock(counter_->mutex);
    const int target = counter_->polls + more;
    return counter_->changed.wait_for(lock, kWaitLimit, [&] { return counter_->polls >= target; });
  }

  std::shared_ptr<Counter> counter_;
  std::shared_ptr<State> state_;
  std::weak_ptr<int> token_;
  ClipboardSync sync_;
  // Declared last and so destroyed first, while the counter and the sync state still exist.
  ClipboardWatchers watchers_;
};

// Starts a separate service per test, so no clipboard state is carried over inside the process.
std::shared_ptr<Clipboard> start_service() {
  auto started = start_x11_clipboard({});
  EXPECT_TRUE(started.has_value()) << started.error();
  return started.value_or(nullptr);
}

class ClipboardSyncX11Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(kXvfb->server(), nullptr); }
};

TEST_F(ClipboardSyncX11Test, SendsWhatAnotherProgramCopiesAfterTheStart) {
  // Must never be sent: it was there before the watcher started. The comparison of the full list
  // below would show it.
  XclipOwner before("UTF8_STRING", to_bytes("copied before the connection"));
  ASSERT_TRUE(before.owns());
  auto service = start_service();
  Connection connection(service);
  XclipOwner after("UTF8_STRING", to_bytes("copied in xclip"));
  ASSERT_TRUE(after.owns());
  ASSERT_TRUE(connection.wait_for_sent(1));
  connection.settle();
  EXPECT_EQ(connection.sent(), std::vector<TransportMessage>{msg::Clipboard{"copied in xclip"}});
}

TEST_F(ClipboardSyncX11Test, SendsAnImageAnotherProgramCopies) {
  auto service = start_service();
  Connection connection(service);
  // Two pixels of four bytes; the alpha of 128 shows that partial transparency survives the trip.
  RgbaImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  XclipOwner xclip("image/png", *encode_clipboard_png(image));
  ASSERT_TRUE(xclip.owns());
  ASSERT_TRUE(connection.wait_for_sent(1));
  const auto messages = connection.sent();
  // Null if the message is of another kind. The pointer leads into `messages`, which therefore has
  // to be a named copy.
  const auto* sent = std::get_if<msg::ClipboardImage>(&messages[0]);
  ASSERT_NE(sent, nullptr);
  // Compares pixels, not PNG bytes, as the image may be encoded anew on the way.
  EXPECT_EQ(decode_clipboard_png(sent->png).value_or(RgbaImage{}), image);
}

TEST_F(ClipboardSyncX11Test, LetsOtherProgramsPasteWhatThePeerSentWithoutSendingItBack) {
  auto service = start_service();
  Connection connection(service);
  apply_remote_clipboard_text(connection.clipboard(), "from the peer ✓", connection.last());
  EXPECT_EQ(xclip_read("UTF8_STRING").value_or(Bytes{}), to_bytes("from the peer ✓"));
  // Gives the watcher full polls with the text in place before the image replaces it; otherwise an
  // echo of the text could go unnoticed.
  connection.settle();

  const auto png = *encode_clipboard_png(RgbaImage{1, 2, {1, 2, 3, 4, 5, 6, 7, 8}});
  apply_remote_clipboard_image(connection.clipboard(), png, connection.last());
  EXPECT_EQ(xclip_read("image/png").value_or(Bytes{}), png);
  connection.settle();
  EXPECT_TRUE(connection.sent().empty());
}

// Both connections share one service but have a fingerprint each. Only A's knows the text, so to B
// it looks like a fresh local copy and goes out once, while A stays silent.
TEST_F(ClipboardSyncX11Test, PassesTextFromOneViewerToAnotherOnTheSameHost) {
  auto service = start_service();
  Connection viewer_a(service);
  Connection viewer_b(service);
  apply_remote_clipboard_text(viewer_a.clipboard(), "from A", viewer_a.last());
  ASSERT_TRUE(viewer_b.wait_for_sent(1));
  viewer_a.settle();
  viewer_b.settle();
  EXPECT_EQ(viewer_b.sent(), std::vector<TransportMessage>{msg::Clipboard{"from A"}});
  EXPECT_TRUE(viewer_a.sent().empty());
}

}  // namespace
}  // namespace pellox
