// A host and a viewer in two network namespaces joined by a veth pair: the
// real listener, sessions and capture loop on a private X server, the link
// shaped with tc, cut with `ip link set … down`, or made a black hole with
// a drop rule of nftables. The end-to-end test
// asserts what holds at any speed; the benchmark prints how fast it went.
// Adds devices to the namespace it runs in: only under netns-run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "e2e/link/path_probe.h"
#include "e2e/link/peer_namespace.h"
#include "engine/core/app_handle.h"
#include "engine/session/streaming_session.h"
#include "engine/transport/tcp_host_listener.h"
#include "engine/transport/viewer_session.h"
#include "fakes/recording_app_handle.h"
#include "fakes/recording_logger.h"
#include "fakes/relay_fake.h"

namespace pellox {
class PeerSet;
}

namespace pellox::test {

class XvfbServer;

using LinkClock = std::chrono::steady_clock;

inline constexpr int kLinkScreenWidth = 1280;
inline constexpr int kLinkScreenHeight = 720;

// Counts what the capture loop offers, and how much of it was refused; with
// `splits` cleared it hides the bound on one message, so every picture goes
// whole (what the host did before it split pictures), for comparing both.
class CountingSink : public PeerSink {
 public:
  explicit CountingSink(std::shared_ptr<PeerSet> inner);
  bool push_video(VideoMessage message) override;
  bool push_video_parts(std::vector<VideoMessage> parts, bool whole_frame) override;
  std::optional<std::size_t> video_message_bound() override;
  void push_input(InputEvent event) override;
  void push_control(ControlMessage message) override;
  std::optional<OutboundQueue> outbound_queue() override;
  bool has_peers() override;

  std::atomic<bool> splits{true};
  // Pictures offered (a picture sent as several parts counts once).
  std::atomic<int> offered{0};
  std::atomic<int> split{0};
  std::atomic<int> refused{0};

 private:
  std::shared_ptr<PeerSet> inner_;
};

struct Arrival {
  LinkClock::time_point at;
  std::int64_t captured_ms = 0;  // the frame's capture time
  std::int64_t age_ms = 0;
  std::size_t base64_bytes = 0;
  bool key = false;
};

// The viewer's page: how old each picture is when it arrives (the frame's
// capture time against the clock of this same machine), the round trips,
// and how the link ended.
class ViewerPage : public AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view name, std::string payload) override;
  void reveal_main_window() override {}

  std::vector<Arrival> arrivals() const;
  std::vector<std::int64_t> round_trips() const;
  std::vector<std::string> lost() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::vector<std::int64_t> round_trips_;
  std::vector<std::string> lost_;
};

// The value at `share` (0..1) of `values`, or -1 for none.
std::int64_t percentile(std::vector<std::int64_t> values, double share);

// What the viewer got over one stretch of streaming, and what the host's
// capture loop offered meanwhile.
struct StreamFigures {
  std::chrono::seconds over{};
  std::vector<Arrival> arrivals;
  // One per picture: when it went as several parts, the age of its last.
  std::vector<std::int64_t> ages;
  std::vector<std::int64_t> key_ages;
  std::size_t bytes = 0;
  // The round trip the page shows (the viewer's Ping, the host's Pong), and
  // the path's own beside it.
  std::vector<std::int64_t> pong_trips;
  std::vector<std::int64_t> path_trips;
  int offered = 0;
  int refused = 0;
  // Pictures that went as several parts.
  int split = 0;

  void print(const char* link) const;
};

// The host's "host-log" lines so far.
std::vector<std::string> host_logs(const RecordingAppHandle& app);

class ShapedLinkRig {
 public:
  // The viewer's namespace, the veth pair between it and this one, and one
  // monitor "LINK-1" over the whole screen of `xvfb`.
  static std::expected<std::unique_ptr<ShapedLinkRig>, std::string> create(XvfbServer& xvfb);
  ShapedLinkRig(const ShapedLinkRig&) = delete;
  ShapedLinkRig& operator=(const ShapedLinkRig&) = delete;
  ~ShapedLinkRig();

  // How the viewer reaches the host: straight to its listener, or through a
  // relay (an ordinary TCP relay with default buffers) on the host's side of
  // the link, so that the host's own first hop is fast.
  enum class Road { kLan, kRelay };

  // `rate` each way, with the queue of a home router's uplink (100 ms).
  std::expected<void, std::string> shape(const std::string& rate);
  // Only towards the viewer: on the relay road that is the relay→viewer leg.
  std::expected<void, std::string> shape_towards_viewer(const std::string& rate);
  // The host: its capture loop over a busy screen and its listener on the
  // host's end of the link (or its registration at the relay); the viewer:
  // connected from the other namespace, once its first picture arrived.
  std::expected<void, std::string> start(Road road = Road::kLan);
  // Streams for `settle` (long enough for 64 queued messages and the
  // kernel's buffer to fill, were they allowed to), then measures `over`.
  StreamFigures stream_for(LinkClock::duration settle, std::chrono::seconds over);
  // On the LAN road, the viewer connects once more, as its page does after a
  // lost link, with its events going to `page`.
  void connect_viewer_again(std::shared_ptr<AppHandle> page);
  // Takes the viewer's end of the link down without a word.
  bool cut_viewer_end();
  // Makes every packet of the viewer's namespace vanish, in and out, with the
  // devices left up: neither kernel notices, as when a path between them
  // drops everything. `restore` lets the packets through again.
  bool black_hole();
  bool restore();

  RecordingAppHandle& host_app() { return *host_app_; }
  CountingSink& sink() { return *sink_; }
  ViewerPage& viewer_page() { return *viewer_page_; }
  // On the relay road, the bytes the kernel holds on the relay's connections
  // (unsent and unread, both ends): what waits between host and viewer.
  std::optional<std::size_t> bytes_waiting_at_relay() const;

 private:
  class BusyScreen;
  ShapedLinkRig(PeerNamespace viewer_side, std::unique_ptr<BusyScreen> screen);

  PeerNamespace viewer_side_;
  std::unique_ptr<BusyScreen> screen_;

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
  std::optional<RelayFake> relay_;
  std::thread relay_thread_;

  asio::io_context viewer_io_;
  // Kept running between the viewer's connections.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> viewer_work_;
  std::thread viewer_thread_;
  std::string host_address_;
  std::shared_ptr<ViewerPage> viewer_page_ = std::make_shared<ViewerPage>();
  std::shared_ptr<RecordingLogger> viewer_log_ = std::make_shared<RecordingLogger>();
  LinkStop viewer_stop_;
  std::unique_ptr<PathProbe> path_probe_;
};

}  // namespace pellox::test
