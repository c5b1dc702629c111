// A host and a viewer in two network namespaces joined by a veth pair: the
// real listener, sessions and capture loop on a private X server, the link
// shaped with tc or cut with `ip link set … down`.
#include <net/if.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "../../support/xvfb_server.h"
#include "e2e/link/path_probe.h"
#include "e2e/link/peer_namespace.h"
#include "engine/session/streaming_session.h"
#include "engine/transport/outbound_receiver.h"
#include "engine/transport/peer_set.h"
#include "engine/transport/ping_loop.h"
#include "engine/transport/relay_client.h"
#include "engine/transport/relay_host.h"
#include "engine/transport/tcp_host_listener.h"
#include "engine/transport/viewer_session.h"
#include "fakes/recording_app_handle.h"
#include "fakes/recording_logger.h"
#include "fakes/relay_fake.h"

// Xlib's macros (None, Bool, Status) clash with gtest's names: included last.
#include <X11/Xlib.h>

namespace pellox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
const auto* const kXvfb =
    test::register_xvfb_environment({.width = kScreenWidth, .height = kScreenHeight, .depth = 24});

// The veth pair: the host's end stays where the test runs, the viewer's end
// goes into the test's second namespace.
constexpr const char* kHostDevice = "plhost0";
constexpr const char* kViewerDevice = "plview0";
constexpr const char* kHostIp = "10.78.0.1";
constexpr const char* kViewerIp = "10.78.0.2";
constexpr const char* kPassword = "pw";
constexpr const char* kDeviceId = "123456789";
// The UDP echo that measures the path's own round trip.
constexpr std::uint16_t kPathProbePort = 7999;

// Counts what the capture loop offers, and how much of it was refused.
class CountingSink : public PeerSink {
 public:
  explicit CountingSink(std::shared_ptr<PeerSet> inner) : inner_(std::move(inner)) {}
  bool push_video(EncodedVideoPacket packet) override {
    ++offered;
    const bool taken = inner_->push_video(std::move(packet));
    if (!taken) ++refused;
    return taken;
  }
  void push_input(InputEvent event) override { inner_->push_input(std::move(event)); }
  void push_control(ControlMessage message) override { inner_->push_control(std::move(message)); }
  std::optional<OutboundQueue> outbound_queue() override { return inner_->outbound_queue(); }
  bool has_peers() override { return inner_->has_peers(); }

  std::atomic<int> offered{0};
  std::atomic<int> refused{0};

 private:
  std::shared_ptr<PeerSet> inner_;
};

struct Arrival {
  Clock::time_point at;
  std::int64_t age_ms = 0;
  std::size_t base64_bytes = 0;
  bool key = false;
};

// The viewer's page: how old each picture is when it arrives (the frame's
// capture time against the clock of this same machine), the round trips,
// and how the link ended.
class ViewerPage : public AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view name, std::string payload) override {
    const Clock::time_point at = Clock::now();
    std::lock_guard lock(mutex_);
    if (name == "video-packet") {
      const auto json = nlohmann::json::parse(payload);
      const auto sent = json["timestamp_ms"].get<std::int64_t>();
      arrivals_.push_back({at, static_cast<std::int64_t>(unix_time_ms_now()) - sent,
                           json["data_base64"].get_ref<const std::string&>().size(),
                           json["is_keyframe"].get<bool>()});
    } else if (name == "net-stats") {
      round_trips_.push_back(nlohmann::json::parse(payload)["latency_ms"].get<std::int64_t>());
    } else if (name == "connection-lost") {
      lost_.push_back(nlohmann::json::parse(payload).get<std::string>());
    }
    return {};
  }
  void reveal_main_window() override {}

  std::vector<Arrival> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  std::vector<std::int64_t> round_trips() const {
    std::lock_guard lock(mutex_);
    return round_trips_;
  }
  std::vector<std::string> lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::vector<std::int64_t> round_trips_;
  std::vector<std::string> lost_;
};

// A busy screen: a static page of small text-like marks, and in a 480 × 270
// window of it blocks that change like a video, redrawn every 33 ms.
class BusyScreen {
 public:
  explicit BusyScreen(const std::string& display_name)
      : display_(XOpenDisplay(display_name.c_str())) {}
  ~BusyScreen() {
    stop();
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  void start() {
    painter_ = std::thread([this] {
      std::mt19937 random(7);
      const Window root = DefaultRootWindow(display_);
      GC gc = XCreateGC(display_, root, 0, nullptr);
      XSetSubwindowMode(display_, gc, IncludeInferiors);
      XSetForeground(display_, gc, 0xf4f4f4);
      XFillRectangle(display_, root, gc, 0, 0, kScreenWidth, kScreenHeight);
      for (int y = 8; y < kScreenHeight; y += 24) {
        for (int x = 8; x < kScreenWidth - 40;) {
          const int word = 6 + static_cast<int>(random() % 40);
          XSetForeground(display_, gc, random() % 2 ? 0x202020 : 0x3050a0);
          XFillRectangle(display_, root, gc, x, y, word, 8);
          x += word + 8;
        }
      }
      XSync(display_, False);
      for (int frame = 0; running_; ++frame) {
        for (int k = 0; k < 60; ++k) {
          XSetForeground(display_, gc, random() & 0xffffff);
          XFillRectangle(display_, root, gc, 200 + static_cast<int>(random() % 448),
                         150 + static_cast<int>(random() % 238), 4 + random() % 32,
                         4 + random() % 32);
        }
        XSync(display_, False);
        std::this_thread::sleep_for(33ms);
      }
      XFreeGC(display_, gc);
    });
  }
  void stop() {
    running_ = false;
    if (painter_.joinable()) painter_.join();
  }
  std::uint32_t monitor_id(const char* name) const {
    return static_cast<std::uint32_t>(XInternAtom(display_, name, False));
  }

 private:
  Display* display_;
  std::atomic<bool> running_{true};
  std::thread painter_;
};

template <typename Predicate>
bool wait_until(Predicate done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::int64_t percentile(std::vector<std::int64_t> values, double share) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[at];
}

// The bytes that the kernel holds on the connections to and from `port` in
// the namespace the caller runs in (unsent and unread, both ends): what waits
// between the host and the viewer on the relay's machine.
std::optional<std::size_t> buffered_bytes(std::uint16_t port) {
  const std::string command = "ss -Htn state established '( sport = :" + std::to_string(port) +
                              " or dport = :" + std::to_string(port) + " )'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::size_t total = 0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    unsigned long long receive_queue = 0, send_queue = 0;
    if (std::sscanf(line, "%llu %llu", &receive_queue, &send_queue) == 2) {
      total += receive_queue + send_queue;
    }
  }
  if (::pclose(pipe) != 0) return std::nullopt;
  return total;
}

std::vector<std::string> host_logs(const RecordingAppHandle& app) {
  std::vector<std::string> lines;
  for (const std::string& payload : app.payloads("host-log")) {
    lines.push_back(nlohmann::json::parse(payload).get<std::string>());
  }
  return lines;
}

std::int64_t whole_ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// What the viewer got over one stretch of streaming, and what the host's
// capture loop offered meanwhile.
struct StreamFigures {
  std::chrono::seconds over{};
  std::vector<std::int64_t> ages;
  std::vector<std::int64_t> key_ages;
  std::size_t bytes = 0;
  // The round trip the page shows (the viewer's Ping, the host's Pong), and
  // the path's own beside it.
  std::vector<std::int64_t> pong_trips;
  std::vector<std::int64_t> path_trips;
  int offered = 0;
  int refused = 0;

  void print(const char* link) const {
    std::printf(
        "%s, %lld s: %zu pictures (%.1f per s, %zu KB each), age p50 %lld ms p95 %lld ms max "
        "%lld ms (%zu key frames, max %lld ms); Pong rtt p50 %lld ms p95 %lld ms; path rtt p50 "
        "%lld ms p95 %lld ms (%zu probes); %d of %d offered refused\n",
        link, static_cast<long long>(over.count()), ages.size(),
        static_cast<double>(ages.size()) / static_cast<double>(over.count()),
        ages.empty() ? 0 : bytes / ages.size() / 1024,
        static_cast<long long>(percentile(ages, 0.5)),
        static_cast<long long>(percentile(ages, 0.95)),
        static_cast<long long>(percentile(ages, 1.0)), key_ages.size(),
        static_cast<long long>(percentile(key_ages, 1.0)),
        static_cast<long long>(percentile(pong_trips, 0.5)),
        static_cast<long long>(percentile(pong_trips, 0.95)),
        static_cast<long long>(percentile(path_trips, 0.5)),
        static_cast<long long>(percentile(path_trips, 0.95)), path_trips.size(), refused, offered);
  }
};

bool has_line_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.starts_with(prefix); });
}

class ShapedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test adds devices to the namespace it runs in: never outside netns-run.
    if (::if_nametoindex("pellox0") == 0) {
      GTEST_SKIP() << "links between namespaces only inside a private one: run under netns-run";
    }
    ASSERT_NE(kXvfb->server(), nullptr);
    auto made = test::PeerNamespace::create();
    ASSERT_TRUE(made) << made.error();
    viewer_side_.emplace(std::move(*made));
    ASSERT_TRUE(test::sh(std::string("ip link add ") + kHostDevice + " type veth peer name " +
                         kViewerDevice));
    ASSERT_TRUE(
        test::sh(std::string("ip link set ") + kViewerDevice + " netns " + viewer_side_->path()));
    ASSERT_TRUE(test::sh(std::string("ip addr add ") + kHostIp + "/24 dev " + kHostDevice +
                         " && ip link set " + kHostDevice + " up"));
    ASSERT_TRUE(viewer_side_->sh(std::string("ip addr add ") + kViewerIp + "/24 dev " +
                                 kViewerDevice + " && ip link set " + kViewerDevice + " up"));
    ASSERT_TRUE(kXvfb->server()
                    ->set_monitors({{"LINK-1", 0, 0, kScreenWidth, kScreenHeight, true}})
                    .has_value());
    screen_.emplace(kXvfb->server()->display_name());
    ASSERT_TRUE(screen_->open());
  }

  void TearDown() override {
    viewer_stop_.raise();
    config_.stop.raise();
    path_probe_.reset();
    if (viewer_thread_.joinable()) viewer_thread_.join();
    if (session_) join_capture_thread(*session_);
    if (listener_.valid()) listener_.wait_for(10s);
    host_work_.reset();
    for (std::thread& thread : host_threads_) thread.join();
    if (relay_thread_.joinable()) {
      relay_io_.stop();
      relay_thread_.join();
    }
    if (screen_) screen_->stop();
  }

  // Only the relay→viewer leg: the relay sits on the host's side of the link,
  // and the host reaches it without crossing the link.
  void shape_towards_viewer(const std::string& rate) {
    const std::string tbf = " root tbf rate " + rate + " burst 16kb latency 100ms";
    ASSERT_TRUE(test::sh(std::string("tc qdisc add dev ") + kHostDevice + tbf));
  }

  // `rate` each way, with the queue of a home router's uplink (100 ms).
  void shape(const std::string& rate) {
    const std::string tbf = " root tbf rate " + rate + " burst 16kb latency 100ms";
    ASSERT_TRUE(test::sh(std::string("tc qdisc add dev ") + kHostDevice + tbf));
    ASSERT_TRUE(viewer_side_->sh(std::string("tc qdisc add dev ") + kViewerDevice + tbf));
  }

  // The host: its capture loop over the busy screen and its listener on the
  // host's end of the link; the viewer: connected from the other namespace.
  // With `through_relay`, host and viewer meet at a relay on the host's side
  // of the link (an ordinary TCP relay with default buffers) instead.
  void start(bool through_relay = false) {
    auto peers = std::make_shared<PeerList>();
    sink_ = std::make_shared<CountingSink>(std::make_shared<PeerSet>(peers));
    config_.app = host_app_;
    config_.log = host_log_;
    config_.keyframe_request = std::make_shared<std::atomic<bool>>(false);
    config_.peers = peers;
    config_.admission.unattended_password = kPassword;
    screen_->start();
    const std::uint32_t monitor = screen_->monitor_id("LINK-1");
    session_ =
        new_streaming_session({monitor, 30}, sink_, config_.keyframe_request,
                              std::make_shared<std::atomic<std::uint32_t>>(monitor), host_app_,
                              desktop_capture_environment(host_log_, config_.stream_params));
    ASSERT_TRUE(start_capture_thread(*session_).has_value());

    host_work_.emplace(host_io_.get_executor());
    for (int i = 0; i < 2; ++i) host_threads_.emplace_back([this] { host_io_.run(); });
    auto queue = make_outbound_queue();
    ViewerSessionOptions options;
    options.log = viewer_log_;
    if (through_relay) {
      relay_.emplace(relay_io_, kHostIp);
      relay_thread_ = std::thread([this] { relay_io_.run(); });
      const std::string address = relay_->address();
      listener_ = asio::co_spawn(
          asio::make_strand(host_io_),
          relay_host_loop({.relay_address = address, .device_id = kDeviceId, .token = ""}, config_),
          asio::use_future);
      ASSERT_TRUE(host_log_->wait_for_line_containing("Registered with relay", 10s));
      asio::co_spawn(viewer_io_,
                     relay_viewer_connect({address, kDeviceId, ""}, kPassword, viewer_page_,
                                          std::move(queue.receiver), std::move(queue.queue),
                                          viewer_stop_, std::move(options)),
                     asio::detached);
    } else {
      const std::string address = std::string(kHostIp) + ":" + std::to_string(HOST_PORT);
      listener_ = asio::co_spawn(host_io_, host_listener(address, config_), asio::use_future);
      ASSERT_TRUE(host_log_->wait_for_line_containing("Host listening on", 10s));
      asio::co_spawn(
          viewer_io_,
          direct_viewer_connect(address, kPassword, viewer_page_, std::move(queue.receiver),
                                std::move(queue.queue), viewer_stop_, std::move(options)),
          asio::detached);
    }
    viewer_thread_ = std::thread([this] {
      if (viewer_side_->enter()) viewer_io_.run();
    });
    ASSERT_TRUE(wait_until([&] { return !viewer_page_->arrivals().empty(); }, 30s))
        << "no picture reached the viewer";
    auto probe = test::PathProbe::start(kHostIp, kPathProbePort, *viewer_side_);
    ASSERT_TRUE(probe) << probe.error();
    path_probe_ = std::move(*probe);
  }

  // Streams for `settle` (long enough for 64 queued messages and the
  // kernel's buffer to fill, were they allowed to), then measures `over`.
  StreamFigures stream_for(Clock::duration settle, std::chrono::seconds over) {
    std::this_thread::sleep_for(settle);
    StreamFigures figures;
    figures.over = over;
    const Clock::time_point from = Clock::now();
    const int offered_before = sink_->offered;
    const int refused_before = sink_->refused;
    const std::size_t pongs_before = viewer_page_->round_trips().size();
    std::this_thread::sleep_for(over);
    for (const Arrival& arrival : viewer_page_->arrivals()) {
      if (arrival.at < from) continue;
      figures.ages.push_back(arrival.age_ms);
      if (arrival.key) figures.key_ages.push_back(arrival.age_ms);
      figures.bytes += arrival.base64_bytes * 3 / 4;
    }
    const auto pongs = viewer_page_->round_trips();
    figures.pong_trips.assign(pongs.begin() + static_cast<std::ptrdiff_t>(pongs_before),
                              pongs.end());
    for (const test::PathProbe::Trip& trip : path_probe_->trips()) {
      if (trip.at >= from) figures.path_trips.push_back(whole_ms(trip.took));
    }
    figures.offered = sink_->offered - offered_before;
    figures.refused = sink_->refused - refused_before;
    return figures;
  }

  std::optional<test::PeerNamespace> viewer_side_;
  std::optional<BusyScreen> screen_;

  asio::io_context host_io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> host_work_;
  std::vector<std::thread> host_threads_;
  std::shared_ptr<RecordingAppHandle> host_app_ = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<RecordingLogger> host_log_ = std::make_shared<RecordingLogger>();
  HostLinkConfig config_;
  std::shared_ptr<CountingSink> sink_;
  std::optional<StreamingSession> session_;
  std::future<void> listener_;

  asio::io_context relay_io_;
  std::optional<test::RelayFake> relay_;
  std::thread relay_thread_;

  asio::io_context viewer_io_;
  std::thread viewer_thread_;
  std::shared_ptr<ViewerPage> viewer_page_ = std::make_shared<ViewerPage>();
  std::shared_ptr<RecordingLogger> viewer_log_ = std::make_shared<RecordingLogger>();
  LinkStop viewer_stop_;
  std::unique_ptr<test::PathProbe> path_probe_;
};

// On 2 Mbit/s a busy screen makes far more video than the link carries: what
// the viewer sees stays recent, and the quality and rate give way instead.
TEST_F(ShapedLink, SlowLinkKeepsThePictureRecent) {
  shape("2mbit");
  start();
  if (HasFatalFailure()) return;
  const StreamFigures figures = stream_for(5s, 12s);
  figures.print("2 Mbit/s");
  ASSERT_GE(figures.ages.size(), 10u) << "the stream stalled";
  EXPECT_LE(percentile(figures.ages, 0.95), 1000);
  // The Pong waits for no queued video: beyond the path's own round trip
  // only for the rest of the picture being written and the kernel's few
  // unsent KiB, together well under 350 ms here (the queue's video budget
  // alone is 260 ms).
  ASSERT_GE(figures.pong_trips.size(), 5u);
  ASSERT_GE(figures.path_trips.size(), 5u);
  EXPECT_LE(percentile(figures.pong_trips, 0.5), percentile(figures.path_trips, 0.5) + 350);
}

// Through a relay whose leg to the viewer is slow, the host's first hop is
// fast: what holds the stream to the viewer's pace is the viewer's own word
// of what it has taken, so the relay's buffers never fill with pictures.
TEST_F(ShapedLink, SlowRelayLegHoldsNoBacklogOfPictures) {
  shape_towards_viewer("2mbit");
  start(/*through_relay=*/true);
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(5s);
  // Sampled over a stretch that fills several megabytes of buffers when the
  // host goes by its first hop alone.
  std::size_t most = 0;
  const Clock::time_point from = Clock::now();
  for (int i = 0; i < 40; ++i) {
    const auto buffered = buffered_bytes(relay_->port());
    ASSERT_TRUE(buffered) << "ss failed";
    most = std::max(most, *buffered);
    std::this_thread::sleep_for(250ms);
  }
  std::vector<std::int64_t> ages;
  for (const Arrival& arrival : viewer_page_->arrivals()) {
    if (arrival.at >= from) ages.push_back(arrival.age_ms);
  }
  std::printf(
      "relay, 2 Mbit/s towards the viewer: at most %zu KB waiting at the relay, %zu "
      "pictures in 10 s, age p50 %lld ms p95 %lld ms\n",
      most / 1024, ages.size(), static_cast<long long>(percentile(ages, 0.5)),
      static_cast<long long>(percentile(ages, 0.95)));
  EXPECT_FALSE(ages.empty()) << "the stream stalled";
  // Two seconds of the leg's pace: the window and a key frame beyond it.
  EXPECT_LE(most, 512u * 1024);
}

// Unshaped, the same screen streams at the loop's own pace: the budgets
// that hold a slow link back leave a fast one alone.
TEST_F(ShapedLink, FastLinkTakesThePicturesAtTheLoopsPace) {
  start();
  if (HasFatalFailure()) return;
  const StreamFigures figures = stream_for(5s, 12s);
  figures.print("unshaped veth");
  ASSERT_GE(figures.ages.size(), 10u) << "the stream stalled";
  EXPECT_LE(percentile(figures.ages, 0.95), 1000);
  EXPECT_LE(figures.refused * 10, figures.offered) << "the link held the stream back";
}

// The viewer's end of the link goes away without a word: both sides end the
// link within the timeout, and the capture loop stops working for nobody.
TEST_F(ShapedLink, CutLinkEndsOnBothSides) {
  start();
  if (HasFatalFailure()) return;
  // The viewer's pings are flowing too.
  ASSERT_TRUE(wait_until([&] { return !viewer_page_->round_trips().empty(); }, 10s));
  ASSERT_TRUE(viewer_side_->sh(std::string("ip link set ") + kViewerDevice + " down"));
  const Clock::time_point cut = Clock::now();

  std::optional<Clock::duration> host_noticed, viewer_noticed;
  wait_until(
      [&] {
        const auto now = Clock::now();
        if (!host_noticed && has_line_starting(host_logs(*host_app_), "viewer link closed: ") &&
            !sink_->has_peers()) {
          host_noticed = now - cut;
        }
        if (!viewer_noticed && !viewer_page_->lost().empty()) viewer_noticed = now - cut;
        return host_noticed && viewer_noticed;
      },
      45s);
  const auto seconds = [](std::optional<Clock::duration> d) {
    return d ? std::chrono::duration<double>(*d).count() : -1.0;
  };
  const auto lost = viewer_page_->lost();
  std::printf("cut link noticed after %.1f s by the host, %.1f s by the viewer (\"%s\")\n",
              seconds(host_noticed), seconds(viewer_noticed),
              lost.empty() ? "" : lost.front().c_str());
  ASSERT_TRUE(host_noticed) << "the host still serves a viewer that is gone";
  ASSERT_TRUE(viewer_noticed) << "the viewer still waits for a host that is gone";
  // The host names what ended the link (its writes went unanswered; with the
  // device gone, the system says so), not the end of a stream nobody closed.
  const auto logs = host_logs(*host_app_);
  const auto closed = std::find_if(logs.begin(), logs.end(), [](const std::string& line) {
    return line.starts_with("viewer link closed: ");
  });
  EXPECT_THAT(*closed, ::testing::AnyOf("viewer link closed: Connection timed out",
                                        "viewer link closed: No route to host"));
  ASSERT_FALSE(host_app_->payloads("viewers").empty());
  EXPECT_EQ(host_app_->payloads("viewers").back(), "0");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_TRUE(lost[0].starts_with("link error: ")) << lost[0];

  // Idle: no frame is made for nobody.
  const int offered = sink_->offered;
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sink_->offered, offered);
}

}  // namespace
}  // namespace pellox
