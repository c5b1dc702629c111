/*
 * Builds a two-namespace link, runs a streaming host on one end and a viewer on the other, and
 * measures what gets through. create() lays the veth pair and sets up the screen, shape() may then
 * limit the link, and start() brings up capture, host and viewer in that order and returns once a
 * first picture has arrived. Pictures go from the capture loop through CountingSink into the
 * PeerSet, over the link, and end as events in ViewerPage. stream_for() then compares counters and
 * arrivals before and after a stretch of time. Host, relay and viewer each have their own
 * io_context, and the destructor takes them down in a fixed order.
 */
#include "e2e/link/shaped_link_rig.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

#include "../../support/xvfb_server.h"
#include "engine/transport/outbound_receiver.h"
#include "engine/transport/peer_set.h"
#include "engine/transport/ping_loop.h"
#include "engine/transport/relay_client.h"
#include "engine/transport/relay_host.h"

// Xlib's macros (None, Bool, Status) clash with other names: included last.
#include <X11/Xlib.h>

namespace pellox::test {
namespace {

using namespace std::chrono_literals;

// The veth pair: the host's end stays where the rig runs, the viewer's end
// goes into the rig's second namespace.
constexpr const char* kHostDevice = "plhost0";
constexpr const char* kViewerDevice = "plview0";
// Both addresses lie in the same /24, so each namespace reaches the other directly over the pair
// and needs no further route.
constexpr const char* kHostIp = "10.78.0.1";
constexpr const char* kViewerIp = "10.78.0.2";
constexpr const char* kPassword = "pw";
constexpr const char* kDeviceId = "123456789";
// The UDP echo that measures the path's own round trip.
constexpr std::uint16_t kPathProbePort = 7999;

// The bytes that the kernel holds on the connections to and from `port` in
// the namespace the caller runs in (unsent and unread, both ends): what waits
// between the host and the viewer on the relay's machine.
std::optional<std::size_t> buffered_bytes(std::uint16_t port) {
  // With the state filtered, ss leaves out its state column, so each line begins with the receive
  // and the send queue. It lists sockets, not connections: a connection with both ends in this
  // namespace gives two lines.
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
  // A failed ss gives nullopt, so that it can't be taken for an empty queue, which is a total of
  // 0.
  if (::pclose(pipe) != 0) return std::nullopt;
  return total;
}

template <typename Predicate>
bool wait_until(Predicate done, LinkClock::duration limit) {
  const auto deadline = LinkClock::now() + limit;
  while (!done()) {
    // The predicate gets one more look after the deadline, so a condition met during the last 20
    // ms sleep still counts as met.
    if (LinkClock::now() >= deadline) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::int64_t whole_ms(LinkClock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Turns a command's yes or no into the expected type that create() and shape() return, with `what`
// naming the stage in the error.
std::expected<void, std::string> step(bool done, const std::string& what) {
  if (!done) return std::unexpected(what + " failed");
  return {};
}

}  // namespace

CountingSink::CountingSink(std::shared_ptr<PeerSet> inner) : inner_(std::move(inner)) {}

bool CountingSink::push_video(VideoMessage message) {
  // Counted before the call into the PeerSet, so a refused picture is in both counters. They are
  // atomic because the capture side raises them while a test reads them.
  ++offered;
  const bool taken = inner_->push_video(std::move(message));
  if (!taken) ++refused;
  return taken;
}
bool CountingSink::push_video_parts(std::vector<VideoMessage> parts, bool whole_frame) {
  ++offered;
  ++split;
  const bool taken = inner_->push_video_parts(std::move(parts), whole_frame);
  if (!taken) ++refused;
  return taken;
}
std::optional<std::size_t> CountingSink::video_message_bound() {
  // Without a bound the caller has no size to split at. The flag is read on each call, so clearing
  // it takes effect in the middle of a stream.
  if (!splits) return std::nullopt;
  return inner_->video_message_bound();
}
void CountingSink::push_input(InputEvent event) { inner_->push_input(std::move(event)); }
void CountingSink::push_control(ControlMessage message) {
  inner_->push_control(std::move(message));
}
std::optional<OutboundQueue> CountingSink::outbound_queue() { return inner_->outbound_queue(); }
bool CountingSink::has_peers() { return inner_->has_peers(); }

std::expected<void, std::string> ViewerPage::emit(std::string_view name, std::string payload) {
  // Taken before the lock and the parsing, so neither delays the arrival time. This steady clock
  // places the arrival in a measuring window, while the age below needs the wall clock, because
  // the frame's timestamp is in Unix milliseconds.
  const LinkClock::time_point at = LinkClock::now();
  std::lock_guard lock(mutex_);
  if (name == "video-packet") {
    const auto json = nlohmann::json::parse(payload);
    const auto sent = json["timestamp_ms"].get<std::int64_t>();
    arrivals_.push_back({at, sent, static_cast<std::int64_t>(unix_time_ms_now()) - sent,
                         json["data_base64"].get_ref<const std::string&>().size(),
                         json["is_keyframe"].get<bool>()});
  } else if (name == "net-stats") {
    round_trips_.push_back(nlohmann::json::parse(payload)["latency_ms"].get<std::int64_t>());
  } else if (name == "connection-lost") {
    lost_.push_back(nlohmann::json::parse(payload).get<std::string>());
  }
  return {};
}

std::vector<Arrival> ViewerPage::arrivals() const {
  // Returns a copy made under the lock, so the caller can walk it while the viewer's thread goes
  // on adding arrivals.
  std::lock_guard lock(mutex_);
  return arrivals_;
}
std::vector<std::int64_t> ViewerPage::round_trips() const {
  std::lock_guard lock(mutex_);
  return round_trips_;
}
std::vector<std::string> ViewerPage::lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

std::int64_t percentile(std::vector<std::int64_t> values, double share) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  // The position is rounded down, with no interpolation: of 5 values, a share of 0.95 gives 0.95 *
  // 4 = 3.8 and so index 3, the second largest. Only a share of 1.0 is sure to give the maximum.
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[at];
}

// Percentiles of an empty list print as -1, and the size per picture is guarded against a division
// by zero when none arrived.
void StreamFigures::print(const char* link) const {
  std::printf(
      "%s, %lld s: %zu pictures (%.1f per s, %zu KB each), age p50 %lld ms p95 %lld ms max "
      "%lld ms (%zu key frames, max %lld ms); Pong rtt p50 %lld ms p95 %lld ms; path rtt p50 "
      "%lld ms p95 %lld ms (%zu probes); %d of %d offered refused, %d split\n",
      link, static_cast<long long>(over.count()), ages.size(),
      static_cast<double>(ages.size()) / static_cast<double>(over.count()),
      ages.empty() ? 0 : bytes / ages.size() / 1024, static_cast<long long>(percentile(ages, 0.5)),
      static_cast<long long>(percentile(ages, 0.95)), static_cast<long long>(percentile(ages, 1.0)),
      key_ages.size(), static_cast<long long>(percentile(key_ages, 1.0)),
      static_cast<long long>(percentile(pong_trips, 0.5)),
      static_cast<long long>(percentile(pong_trips, 0.95)),
      static_cast<long long>(percentile(path_trips, 0.5)),
      static_cast<long long>(percentile(path_trips, 0.95)), path_trips.size(), refused, offered,
      split);
}

std::vector<std::string> host_logs(const RecordingAppHandle& app) {
  std::vector<std::string> lines;
  for (const std::string& payload : app.payloads("host-log")) {
    // Each payload is a JSON string; parsing takes off the quotes and escapes, so that callers can
    // compare the plain text.
    lines.push_back(nlohmann::json::parse(payload).get<std::string>());
  }
  return lines;
}

// A busy screen: a static page of small text-like marks, and in a 480 × 270
// window of it blocks that change like a video, redrawn every 33 ms.
class ShapedLinkRig::BusyScreen {
 public:
  // XOpenDisplay gives null on failure, so open() has to be checked before start() or monitor_id()
  // uses the display, as create() does.
  explicit BusyScreen(const std::string& display_name)
      : display_(XOpenDisplay(display_name.c_str())) {}
  ~BusyScreen() {
    // The painter draws over this display connection, so it has to be joined before the connection
    // is closed.
    stop();
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  void start() {
    painter_ = std::thread([this] {
      // The fixed seed repeats the same page and the same run of blocks, which keeps the load
      // comparable between runs.
      std::mt19937 random(7);
      const Window root = DefaultRootWindow(display_);
      GC gc = XCreateGC(display_, root, 0, nullptr);
      // Lets the drawing on the root window show through any child windows instead of being
      // clipped by them.
      XSetSubwindowMode(display_, gc, IncludeInferiors);
      XSetForeground(display_, gc, 0xf4f4f4);
      XFillRectangle(display_, root, gc, 0, 0, kLinkScreenWidth, kLinkScreenHeight);
      for (int y = 8; y < kLinkScreenHeight; y += 24) {
        for (int x = 8; x < kLinkScreenWidth - 40;) {
          const int word = 6 + static_cast<int>(random() % 40);
          XSetForeground(display_, gc, random() % 2 ? 0x202020 : 0x3050a0);
          XFillRectangle(display_, root, gc, x, y, word, 8);
          x += word + 8;
        }
      }
      XSync(display_, False);
      while (running_) {
        for (int k = 0; k < 60; ++k) {
          XSetForeground(display_, gc, random() & 0xffffff);
          // Blocks start at x 200 to 647 and y 150 to 387 and are 4 to 35 pixels a side, so they
          // end by 682 and 422. The page outside that area stays still.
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
  // Can be called more than once: the rig's destructor calls it, then this class's own. `running_`
  // is not set again, so a stopped screen can't be restarted.
  void stop() {
    running_ = false;
    if (painter_.joinable()) painter_.join();
  }
  std::uint32_t monitor_id(const char* name) const {
    // The monitor's number is the X atom of its name. With False the atom is created if it is
    // missing, so a result doesn't prove that such a monitor exists.
    return static_cast<std::uint32_t>(XInternAtom(display_, name, False));
  }

 private:
  Display* display_;
  std::atomic<bool> running_{true};
  std::thread painter_;
};

ShapedLinkRig::ShapedLinkRig(PeerNamespace viewer_side, std::unique_ptr<BusyScreen> screen)
    : viewer_side_(std::move(viewer_side)), screen_(std::move(screen)) {}

std::expected<std::unique_ptr<ShapedLinkRig>, std::string> ShapedLinkRig::create(XvfbServer& xvfb) {
  auto made = PeerNamespace::create();
  if (!made) return std::unexpected(made.error());
  const PeerNamespace& viewer_side = *made;
  if (auto done = step(
          sh(std::string("ip link add ") + kHostDevice + " type veth peer name " + kViewerDevice),
          "adding the veth pair");
      !done) {
    return std::unexpected(done.error());
  }
  // The device moves first and gets its address afterwards, because a change of namespace drops
  // the addresses it had, and from then on its name is known only inside the viewer's namespace.
  if (auto done =
          step(sh(std::string("ip link set ") + kViewerDevice + " netns " + viewer_side.path()) &&
                   sh(std::string("ip addr add ") + kHostIp + "/24 dev " + kHostDevice +
                      " && ip link set " + kHostDevice + " up") &&
                   viewer_side.sh(std::string("ip addr add ") + kViewerIp + "/24 dev " +
                                  kViewerDevice + " && ip link set " + kViewerDevice + " up"),
               "setting up the veth pair");
      !done) {
    return std::unexpected(done.error());
  }
  if (auto set = xvfb.set_monitors({{"LINK-1", 0, 0, kLinkScreenWidth, kLinkScreenHeight, true}});
      !set) {
    return std::unexpected(set.error());
  }
  auto screen = std::make_unique<BusyScreen>(xvfb.display_name());
  if (!screen->open()) return std::unexpected("cannot open " + xvfb.display_name());
  return std::unique_ptr<ShapedLinkRig>(new ShapedLinkRig(std::move(*made), std::move(screen)));
}

// Both stops are raised first so that the running sessions can end. Each work guard is released
// before the threads of its io_context are joined, since run() would not return while the guard is
// held. The probe goes while `viewer_side_`, which its callback uses, still exists. The checks let
// this run after a start() that failed halfway or was never called.
ShapedLinkRig::~ShapedLinkRig() {
  viewer_stop_.raise();
  config_.stop.raise();
  path_probe_.reset();
  viewer_work_.reset();
  if (viewer_thread_.joinable()) viewer_thread_.join();
  if (session_) join_capture_thread(*session_);
  if (listener_.valid()) listener_.wait_for(10s);
  host_work_.reset();
  for (std::thread& thread : host_threads_) thread.join();
  if (relay_thread_.joinable()) {
    // Stopping the context makes run() return even with the relay's work still pending; nothing
    // else here ends it.
    relay_io_.stop();
    relay_thread_.join();
  }
  screen_->stop();
}

std::expected<void, std::string> ShapedLinkRig::shape(const std::string& rate) {
  // tbf limits only what a device sends, so each end needs its own. At 2mbit, or 250,000 bytes a
  // second, 100 ms lets about 25,000 bytes wait beyond the burst before packets are dropped. A
  // second `add` on the same device fails, so a rig is shaped once.
  const std::string tbf = " root tbf rate " + rate + " burst 16kb latency 100ms";
  return step(sh(std::string("tc qdisc add dev ") + kHostDevice + tbf) &&
                  viewer_side_.sh(std::string("tc qdisc add dev ") + kViewerDevice + tbf),
              "shaping the link");
}

std::expected<void, std::string> ShapedLinkRig::shape_towards_viewer(const std::string& rate) {
  const std::string tbf = " root tbf rate " + rate + " burst 16kb latency 100ms";
  return step(sh(std::string("tc qdisc add dev ") + kHostDevice + tbf),
              "shaping the link towards the viewer");
}

std::expected<void, std::string> ShapedLinkRig::start(Road road) {
  auto peers = std::make_shared<PeerList>();
  // The PeerSet behind the sink and `config_` share one PeerList, so the capture loop and the
  // listener work on the same viewers. The keyframe flag is shared with the session in the same
  // way.
  sink_ = std::make_shared<CountingSink>(std::make_shared<PeerSet>(peers));
  config_.app = host_app_;
  config_.log = host_log_;
  config_.keyframe_request = std::make_shared<std::atomic<bool>>(false);
  config_.peers = peers;
  config_.admission.unattended_password = kPassword;
  screen_->start();
  const std::uint32_t monitor = screen_->monitor_id("LINK-1");
  session_ = new_streaming_session({monitor, 30}, sink_, config_.keyframe_request,
                                   std::make_shared<std::atomic<std::uint32_t>>(monitor), host_app_,
                                   desktop_capture_environment(host_log_, config_.stream_params));
  if (auto started = start_capture_thread(*session_); !started) {
    return std::unexpected(started.error());
  }

  // The guard comes before the threads, because run() returns at once when its context has no
  // work.
  host_work_.emplace(host_io_.get_executor());
  for (int i = 0; i < 2; ++i) host_threads_.emplace_back([this] { host_io_.run(); });
  auto queue = make_outbound_queue();
  ViewerSessionOptions options;
  options.log = viewer_log_;
  if (road == Road::kRelay) {
    relay_.emplace(relay_io_, kHostIp);
    relay_thread_ = std::thread([this] { relay_io_.run(); });
    const std::string address = relay_->address();
    // Two threads run `host_io_`; the strand keeps the handlers of this coroutine from running at
    // the same time.
    listener_ = asio::co_spawn(
        asio::make_strand(host_io_),
        relay_host_loop({.relay_address = address, .device_id = kDeviceId, .token = ""}, config_),
        asio::use_future);
    // The viewer asks for the device by its id, so it is started only after the host has
    // registered.
    if (!host_log_->wait_for_line_containing("Registered with relay", 10s)) {
      return std::unexpected("the host did not register with the relay");
    }
    // Only queued here: no thread runs `viewer_io_` yet. The viewer's connection is therefore made
    // on the thread below, after that thread has entered the other namespace.
    asio::co_spawn(viewer_io_,
                   relay_viewer_connect({address, kDeviceId, ""}, kPassword, viewer_page_,
                                        std::move(queue.receiver), std::move(queue.queue),
                                        viewer_stop_, std::move(options)),
                   asio::detached);
  } else {
    const std::string address = std::string(kHostIp) + ":" + std::to_string(HOST_PORT);
    host_address_ = address;
    listener_ = asio::co_spawn(host_io_, host_listener(address, config_), asio::use_future);
    if (!host_log_->wait_for_line_containing("Host listening on", 10s)) {
      return std::unexpected("the host did not listen");
    }
    asio::co_spawn(
        viewer_io_,
        direct_viewer_connect(address, kPassword, viewer_page_, std::move(queue.receiver),
                              std::move(queue.queue), viewer_stop_, std::move(options)),
        asio::detached);
  }
  viewer_work_.emplace(viewer_io_.get_executor());
  viewer_thread_ = std::thread([this] {
    // If entering fails, the viewer never runs, and start() reports after 30 s that no picture
    // arrived.
    if (viewer_side_.enter()) viewer_io_.run();
  });
  if (!wait_until([&] { return !viewer_page_->arrivals().empty(); }, 30s)) {
    return std::unexpected("no picture reached the viewer");
  }
  auto probe = PathProbe::start(kHostIp, kPathProbePort, [this] { return viewer_side_.enter(); });
  if (!probe) return std::unexpected(probe.error());
  path_probe_ = std::move(*probe);
  return {};
}

StreamFigures ShapedLinkRig::stream_for(LinkClock::duration settle, std::chrono::seconds over) {
  std::this_thread::sleep_for(settle);
  StreamFigures figures;
  figures.over = over;
  const LinkClock::time_point from = LinkClock::now();
  const int offered_before = sink_->offered;
  const int refused_before = sink_->refused;
  const int split_before = sink_->split;
  // Round trips carry no time of their own, so the window is marked by how many there were before
  // it.
  const std::size_t pongs_before = viewer_page_->round_trips().size();
  std::this_thread::sleep_for(over);
  for (const Arrival& arrival : viewer_page_->arrivals()) {
    if (arrival.at < from) continue;
    // A further part of the same capture: the picture is whole only now.
    const bool part =
        !figures.arrivals.empty() && figures.arrivals.back().captured_ms == arrival.captured_ms;
    figures.arrivals.push_back(arrival);
    if (part) {
      // The age of the latest part replaces the earlier one: parts captured at 1000 that arrive 40
      // ms and 55 ms old make one picture with an age of 55 ms.
      figures.ages.back() = arrival.age_ms;
      figures.bytes += arrival.base64_bytes * 3 / 4;
      continue;
    }
    figures.ages.push_back(arrival.age_ms);
    if (arrival.key) figures.key_ages.push_back(arrival.age_ms);
    // Four base64 characters carry three bytes, so 4,000 characters count as 3,000 bytes; padding
    // can make this up to two bytes too high.
    figures.bytes += arrival.base64_bytes * 3 / 4;
  }
  const auto pongs = viewer_page_->round_trips();
  figures.pong_trips.assign(pongs.begin() + static_cast<std::ptrdiff_t>(pongs_before), pongs.end());
  for (const PathProbe::Trip& trip : path_probe_->trips()) {
    if (trip.at >= from) figures.path_trips.push_back(whole_ms(trip.took));
  }
  figures.offered = sink_->offered - offered_before;
  figures.refused = sink_->refused - refused_before;
  figures.split = sink_->split - split_before;
  return figures;
}

std::optional<std::size_t> ShapedLinkRig::bytes_waiting_at_relay() const {
  if (!relay_) return std::nullopt;
  // Counts in the namespace of the calling thread. On the host's side that takes in the relay's
  // sockets and the host's own, but not the viewer's socket in the other namespace.
  return buffered_bytes(relay_->port());
}

// Needs an earlier start() on the LAN road, which sets `host_address_`. The connection runs on the
// existing viewer thread, already in its namespace, and gets a fresh queue because the first one
// was moved into its session. It shares `viewer_stop_`, so the destructor ends it too.
void ShapedLinkRig::connect_viewer_again(std::shared_ptr<AppHandle> page) {
  auto queue = make_outbound_queue();
  ViewerSessionOptions options;
  options.log = viewer_log_;
  asio::co_spawn(
      viewer_io_,
      direct_viewer_connect(host_address_, kPassword, std::move(page), std::move(queue.receiver),
                            std::move(queue.queue), viewer_stop_, std::move(options)),
      asio::detached);
}

bool ShapedLinkRig::cut_viewer_end() {
  return viewer_side_.sh(std::string("ip link set ") + kViewerDevice + " down");
}

bool ShapedLinkRig::black_hole() {
  std::string command = "nft add table inet black_hole";
  for (const char* hook : {"input", "output", "forward"}) {
    // A chain without rules falls back to its policy, so each hook drops everything, and the inet
    // family covers both IPv4 and IPv6. The commands are joined with &&, so a failure at any of
    // them makes the result false.
    command += std::string(" && nft add chain inet black_hole ") + hook + " '{ type filter hook " +
               hook + " priority 0; policy drop; }'";
  }
  return viewer_side_.sh(command);
}

// Deleting the table removes its three chains with it, so nothing filters the packets any more.
bool ShapedLinkRig::restore() { return viewer_side_.sh("nft delete table inet black_hole"); }

}  // namespace pellox::test
