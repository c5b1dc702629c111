#include "engine/clipboard/clipboard_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "clipboard_test_images.h"
#include "engine/clipboard/clipboard_apply.h"
#include "engine/clipboard/clipboard_fingerprint.h"
#include "engine/transport/outbound_receiver.h"
#include "engine/wire/wire_codec.h"
#include "fakes/fake_clipboard.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using test::FakeClipboard;

// Only a guard against hangs: a poll of the large test images takes seconds
// under ThreadSanitizer, and tens of seconds on a busy two-core machine.
constexpr auto kWaitLimit = 120s;

// A view of the shared clipboard that counts the polls of the one watcher that holds it.
class CountingClipboard final : public Clipboard {
 public:
  explicit CountingClipboard(std::shared_ptr<FakeClipboard> inner) : inner_(std::move(inner)) {}

  std::expected<std::string, std::string> read_text() override {
    auto text = inner_->read_text();
    std::lock_guard lock(mutex_);
    ++polls_;
    changed_.notify_all();
    return text;
  }
  std::expected<std::vector<std::uint8_t>, std::string> read_png() override {
    return inner_->read_png();
  }
  std::expected<void, std::string> write_text(std::string text) override {
    pass_gate();
    return inner_->write_text(std::move(text));
  }
  std::expected<void, std::string> write_png(std::vector<std::uint8_t> png) override {
    pass_gate();
    return inner_->write_png(std::move(png));
  }

  // Writes wait at the gate while it is closed.
  void close_gate() {
    std::lock_guard lock(mutex_);
    gate_open_ = false;
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
    changed_.notify_all();
  }
  bool wait_for_writer_at_gate() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return at_gate_ > 0; });
  }

  int polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
  }
  // Waits until `more` polls have begun and ended after this call.
  bool wait_for_polls(int more) {
    std::unique_lock lock(mutex_);
    const int target = polls_ + more;
    return changed_.wait_for(lock, kWaitLimit, [&] { return polls_ >= target; });
  }

 private:
  void pass_gate() {
    std::unique_lock lock(mutex_);
    ++at_gate_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return gate_open_; });
    --at_gate_;
  }

  std::shared_ptr<FakeClipboard> inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int polls_ = 0;
  bool gate_open_ = true;
  int at_gate_ = 0;
};

// Collects what a watcher sends, decoded; a watcher that has ended has dropped its copy.
struct Outbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TransportMessage> messages;
  bool accept = true;

  std::vector<TransportMessage> taken() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

// `token` lives as long as the watcher holds its sending end.
ClipboardSend send_into(const std::shared_ptr<Outbox>& outbox, std::shared_ptr<int> token) {
  return [outbox, token = std::move(token)](std::vector<std::uint8_t> bytes) {
    auto message = decode_transport_message(bytes);
    std::lock_guard lock(outbox->mutex);
    if (!outbox->accept || !message) return false;
    outbox->messages.push_back(std::move(*message));
    outbox->changed.notify_all();
    return true;
  };
}

// One connection's watcher over a shared clipboard, with a poll interval short enough for a
// test. Stops the watcher and waits for its thread to let go on destruction.
class Watcher {
 public:
  explicit Watcher(std::shared_ptr<FakeClipboard> shared)
      : clipboard_(std::make_shared<CountingClipboard>(std::move(shared))),
        outbox_(std::make_shared<Outbox>()) {
    auto token = std::make_shared<int>(0);
    token_ = token;
    EXPECT_TRUE(watchers_.start_clipboard_watcher(clipboard_, send_into(outbox_, std::move(token)),
                                                  sync_, 1ms));
    // Once the first loop poll has read, the baseline is stored.
    EXPECT_TRUE(clipboard_->wait_for_polls(2));
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() { EXPECT_TRUE(stop()); }

  // Clears `running` and waits until the thread has released its sending end.
  bool stop() {
    sync_.running->store(false);
    const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
    while (!token_.expired()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  ClipboardSync& sync() { return sync_; }
  CountingClipboard& clipboard() { return *clipboard_; }
  Outbox& outbox() { return *outbox_; }
  std::vector<TransportMessage> sent() { return outbox_->taken(); }

  // Waits for `count` messages in all.
  bool wait_for_sent(std::size_t count) {
    std::unique_lock lock(outbox_->mutex);
    return outbox_->changed.wait_for(lock, kWaitLimit,
                                     [&] { return outbox_->messages.size() >= count; });
  }
  // Waits until a poll that began after this call has ended, sending included: the poll under
  // way may have read before, the next one reads after, the third starts once it is done.
  void settle() { ASSERT_TRUE(clipboard_->wait_for_polls(3)); }

 private:
  std::shared_ptr<CountingClipboard> clipboard_;
  std::shared_ptr<Outbox> outbox_;
  std::weak_ptr<int> token_;
  ClipboardSync sync_;
  ClipboardWatchers watchers_;
};

TransportMessage text_message(std::string text) { return msg::Clipboard{std::move(text)}; }

TEST(ClipboardWatcherTest, SendsOnlyTextThatChangedSinceTheConnectionStarted) {
  auto clipboard = std::make_shared<FakeClipboard>();
  clipboard->copy_text("copied before");
  Watcher watcher(clipboard);
  watcher.settle();
  EXPECT_TRUE(watcher.sent().empty());

  // The same text copied again matches the baseline.
  clipboard->copy_text("copied before");
  watcher.settle();
  EXPECT_TRUE(watcher.sent().empty());

  clipboard->copy_text("copied after");
  ASSERT_TRUE(watcher.wait_for_sent(1));
  watcher.settle();
  EXPECT_EQ(watcher.sent(), std::vector{text_message("copied after")});

  clipboard->copy_text("copied before");
  ASSERT_TRUE(watcher.wait_for_sent(2));
  EXPECT_EQ(watcher.sent().back(), text_message("copied before"));
}

TEST(ClipboardWatcherTest, SendsTextOnlyWithinItsSizeLimitsAndThenTriesNoImage) {
  struct Case {
    std::string name;
    std::string text;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"one byte", "x", true},
      {"at the limit", std::string(1'000'000, 'a'), true},
      {"over the limit", std::string(1'000'001, 'b'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clipboard = std::make_shared<FakeClipboard>();
    Watcher watcher(clipboard);
    clipboard->copy_text(c.text);
    watcher.settle();
    if (c.sent) {
      ASSERT_TRUE(watcher.wait_for_sent(1));
      EXPECT_EQ(watcher.sent(), std::vector{text_message(c.text)});
    } else {
      EXPECT_TRUE(watcher.sent().empty());
    }
    // While text is on the clipboard, sendable or not, no image is read.
    const int image_reads = clipboard->png_reads();
    watcher.settle();
    EXPECT_EQ(clipboard->png_reads(), image_reads);
  }
}

TEST(ClipboardWatcherTest, SendsAChangedImageAsAnRgbaPng) {
  auto clipboard = std::make_shared<FakeClipboard>();
  Watcher watcher(clipboard);
  const RgbaImage image = test::opaque_image(9, 7, 11);
  clipboard->copy_png(test::rgb_png(image));
  ASSERT_TRUE(watcher.wait_for_sent(1));
  watcher.settle();
  const auto sent = watcher.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* message = std::get_if<msg::ClipboardImage>(&sent[0]);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(decode_clipboard_png(message->png).value_or(RgbaImage{}), image);
}

TEST(ClipboardWatcherTest, DoesNotSendAnImageWhosePngIsTooLarge) {
  auto clipboard = std::make_shared<FakeClipboard>();
  Watcher watcher(clipboard);
  // Noise: its PNG is about 17.3 MB.
  clipboard->copy_png(test::rgb_png(test::opaque_image(2400, 2400, 12)));
  watcher.settle();
  EXPECT_TRUE(watcher.sent().empty());
  clipboard->copy_text("still watching");
  ASSERT_TRUE(watcher.wait_for_sent(1));
  EXPECT_EQ(watcher.sent(), std::vector{text_message("still watching")});
}

TEST(ClipboardWatcherTest, DoesNotSendBackWhatThePeerSent) {
  auto clipboard = std::make_shared<FakeClipboard>();
  Watcher watcher(clipboard);
  apply_remote_clipboard_text(watcher.clipboard(), "from the peer",
                              *watcher.sync().last_fingerprint);
  ASSERT_EQ(clipboard->text(), "from the peer");
  watcher.settle();
  // An image from an encoder other than ours: the picture is the same, the file is not.
  const RgbaImage image = test::opaque_image(8, 8, 13);
  const auto png = test::rgb_png(image);
  ASSERT_NE(png, encode_clipboard_png(image).value());
  apply_remote_clipboard_image(watcher.clipboard(), png, *watcher.sync().last_fingerprint);
  ASSERT_EQ(clipboard->png(), png);
  watcher.settle();
  EXPECT_TRUE(watcher.sent().empty());
}

TEST(ClipboardWatcherTest, DoesNotTakeWhatWasThereForNewsWhileReceivedContentIsWritten) {
  auto clipboard = std::make_shared<FakeClipboard>();
  clipboard->copy_text("older");
  Watcher watcher(clipboard);
  // The received image's fingerprint is stored, its write held up: the clipboard still shows
  // the older text, which the peer must not get back over the image it just copied.
  watcher.clipboard().close_gate();
  const auto png = *encode_clipboard_png(test::opaque_image(4, 4, 14));
  std::thread session([&] {
    apply_remote_clipboard_image(watcher.clipboard(), png, *watcher.sync().last_fingerprint);
  });
  ASSERT_TRUE(watcher.clipboard().wait_for_writer_at_gate());
  std::this_thread::sleep_for(20ms);  // room for polls while the write is under way
  watcher.clipboard().open_gate();
  session.join();
  watcher.settle();
  EXPECT_EQ(clipboard->png(), png);
  EXPECT_TRUE(watcher.sent().empty());
}

TEST(ClipboardWatcherTest, PassesTextFromOneViewerToTheOtherThroughTheHost) {
  auto host_clipboard = std::make_shared<FakeClipboard>();
  Watcher viewer_a(host_clipboard);
  Watcher viewer_b(host_clipboard);
  // A's session receives the text and puts it on the host's clipboard.
  apply_remote_clipboard_text(viewer_a.clipboard(), "from A", *viewer_a.sync().last_fingerprint);
  ASSERT_TRUE(viewer_b.wait_for_sent(1));
  viewer_a.settle();
  viewer_b.settle();
  EXPECT_EQ(viewer_b.sent(), std::vector{text_message("from A")});
  EXPECT_TRUE(viewer_a.sent().empty());
}

TEST(ClipboardWatcherTest, KeepsPollingThroughFailedReads) {
  auto clipboard = std::make_shared<FakeClipboard>();
  Watcher watcher(clipboard);
  clipboard->set_failing(true);
  watcher.settle();
  clipboard->copy_text("after the failures");
  clipboard->set_failing(false);
  ASSERT_TRUE(watcher.wait_for_sent(1));
  EXPECT_EQ(watcher.sent(), std::vector{text_message("after the failures")});
}

TEST(ClipboardWatcherTest, DropsWhatTheQueueRefusesWithoutRetrying) {
  auto clipboard = std::make_shared<FakeClipboard>();
  Watcher watcher(clipboard);
  {
    std::lock_guard lock(watcher.outbox().mutex);
    watcher.outbox().accept = false;
  }
  clipboard->copy_text("refused");
  watcher.settle();
  {
    std::lock_guard lock(watcher.outbox().mutex);
    watcher.outbox().accept = true;
  }
  watcher.settle();
  EXPECT_TRUE(watcher.sent().empty());
}

TEST(ClipboardWatcherTest, OffersChangesToTheConnectionQueueWithoutWaiting) {
  auto clipboard = std::make_shared<FakeClipboard>();
  auto counting = std::make_shared<CountingClipboard>(clipboard);
  auto channel = make_outbound_queue(1);
  // One message already fills the queue: the first change is refused and dropped.
  ASSERT_EQ(channel.queue.try_enqueue(std::vector<std::uint8_t>{1}), EnqueueResult::Queued);
  ClipboardSync sync;
  ClipboardWatchers watchers;
  ASSERT_TRUE(watchers.start_clipboard_watcher(counting, send_to_queue(channel.queue), sync, 1ms));
  ASSERT_TRUE(counting->wait_for_polls(2));
  clipboard->copy_text("dropped");
  ASSERT_TRUE(counting->wait_for_polls(3));
  EXPECT_EQ(channel.receiver.discard_queued(), 1u);
  clipboard->copy_text("queued");
  ASSERT_TRUE(counting->wait_for_polls(3));
  EXPECT_EQ(channel.receiver.queued(), 1u);

  sync.running->store(false);
  // The thread's end drops its hold on the clipboard along with its sending end.
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  while (counting.use_count() > 1 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(counting.use_count(), 1);
}

TEST(ClipboardWatcherTest, StopJoinsEveryWatcherAndRefusesNewOnes) {
  auto clipboard = std::make_shared<FakeClipboard>();
  auto counting = std::make_shared<CountingClipboard>(clipboard);
  const auto keep = [](std::vector<std::uint8_t>) { return true; };
  ClipboardWatchers watchers;
  ClipboardSync first;
  ClipboardSync second;
  ASSERT_TRUE(watchers.start_clipboard_watcher(counting, keep, first, 1ms));
  ASSERT_TRUE(watchers.start_clipboard_watcher(counting, keep, second, 1ms));
  ASSERT_TRUE(counting->wait_for_polls(4));
  watchers.stop();
  EXPECT_FALSE(first.running->load());
  EXPECT_FALSE(second.running->load());
  // Both threads have ended: their copies of the clipboard are gone.
  EXPECT_EQ(counting.use_count(), 1);
  EXPECT_FALSE(watchers.start_clipboard_watcher(counting, keep, ClipboardSync{}, 1ms));
}

TEST(ClipboardWatcherTest, EndsAndLetsGoOfTheQueueOnceRunningIsCleared) {
  auto clipboard = std::make_shared<FakeClipboard>();
  Watcher watcher(clipboard);
  ASSERT_TRUE(watcher.stop());
  const int polls = watcher.clipboard().polls();
  clipboard->copy_text("after the end");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(watcher.clipboard().polls(), polls);
}

}  // namespace
}  // namespace pellox
