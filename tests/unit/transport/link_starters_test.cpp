/*
 * Starts LAN and relay hosts and direct and relay viewers, and runs them against each other or
 * against scripted ends. Each starter hands back a LinkHandle: messages go out through its sink,
 * and raising its stop ends the link. What the other side did is read from the events a
 * RecordingAppHandle collected or from the messages a scripted end received. The fixture's tests
 * drive one io_context from the test thread, while the test of slow handlers needs a real thread
 * pool and blocking viewers.
 */
#include "engine/transport/link_starters.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recording_app_handle.h"
#include "fakes/relay_fake.h"
#include "fakes/scripted_host.h"
#include "fakes/scripted_viewer.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using test::RelayFake;
using test::ScriptedHost;
using test::ScriptedHostLink;

// Decodes payloads that are JSON strings, such as log lines and connection-lost reasons. Any other
// JSON type makes get<std::string> throw, so cursor-update payloads are compared raw instead.
std::vector<std::string> texts(const std::vector<std::string>& payloads) {
  std::vector<std::string> out;
  for (const std::string& payload : payloads) {
    out.push_back(nlohmann::json::parse(payload).get<std::string>());
  }
  return out;
}

bool has_line(const RecordingAppHandle& app, std::string_view event, std::string_view line) {
  for (const std::string& text : texts(app.payloads(event))) {
    if (text == line) return true;
  }
  return false;
}

// Binding to port 0 makes the system choose a free port. The probe closes on return, which lets
// the host under test bind that number itself.
std::uint16_t free_port(asio::io_context& io) {
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

// The password matches the one the viewers in these tests present. Each call makes a new keyframe
// flag, so two hosts never share one.
HostLinkConfig host_config(std::shared_ptr<AppHandle> app) {
  HostLinkConfig config;
  config.app = std::move(app);
  config.admission.unattended_password = "pw";
  config.admission.device_id = [] { return std::string("123456789"); };
  config.keyframe_request = std::make_shared<std::atomic<bool>>(false);
  return config;
}

// The test body starts no threads, so links advance only while it runs io, and plain locals can be
// shared with coroutines. io is declared first and so destroyed last, after the fixture's own
// references to the apps are gone.
class LinkStartersTest : public ::testing::Test {
 protected:
  bool run_until(const std::function<bool()>& done) { return test::run_io_until(io, done); }

  asio::io_context io;
  std::shared_ptr<RecordingAppHandle> host_app = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<RecordingAppHandle> viewer_app = std::make_shared<RecordingAppHandle>();
};

TEST_F(LinkStartersTest, ViewerLinkQueuesFromTheStartAndSendsOnceAdmitted) {
  ScriptedHost host(io);
  std::vector<TransportMessage> received;
  bool host_done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto link = co_await host.accept();
        if (!link) co_return;
        for (;;) {
          // A failed receive is how this end learns that the viewer closed; it leads to host_done
          // below.
          auto message = co_await link->receive();
          if (!message) break;
          if (std::holds_alternative<msg::Auth>(*message)) {
            co_await link->send(msg::AuthResult{true});
          } else if (!std::holds_alternative<msg::Ping>(*message)) {
            // Pings come at times of their own and would upset the count of two awaited below, so
            // they are left out.
            received.push_back(*message);
          }
        }
        host_done = true;
      },
      asio::detached);
  LinkHandle viewer = start_direct_viewer(io.get_executor(), host.address(), "pw", viewer_app);
  // Before the connection exists: the single peer's queue takes the messages.
  EXPECT_TRUE(viewer.sink->has_peers());
  ASSERT_TRUE(viewer.sink->outbound_queue());
  // io has not run since the viewer was started, so both inputs are pushed before any connection
  // or admission and must arrive later in this order.
  viewer.sink->push_input(input::MouseMove{5, 6});
  viewer.sink->push_input(input::Key{"KeyA", true, 0});

  ASSERT_TRUE(run_until([&] { return received.size() == 2; }));
  EXPECT_EQ(received[0], TransportMessage(msg::Input{input::MouseMove{5, 6}}));
  EXPECT_EQ(received[1], TransportMessage(msg::Input{input::Key{"KeyA", true, 0}}));

  // Stopping the viewer closes its connection without any event.
  viewer.stop.raise();
  ASSERT_TRUE(run_until([&] { return host_done; }));
  EXPECT_TRUE(viewer_app->payloads("connection-lost").empty());
  EXPECT_TRUE(has_line(*viewer_app, "viewer-log", "host accepted — starting stream"));
}

TEST_F(LinkStartersTest, LanHostServesADirectViewerUntilItsStopIsRaised) {
  const std::string address = "127.0.0.1:" + std::to_string(free_port(io));
  LinkHandle host = start_lan_host(io.get_executor(), address, host_config(host_app));
  EXPECT_FALSE(host.sink->has_peers());
  // The viewer may dial only once the listener is up; before that its connection could be refused.
  ASSERT_TRUE(run_until([&] {
    return has_line(*host_app, "host-log", "hosting on " + address + " — ready for connections");
  }));

  LinkHandle viewer = start_direct_viewer(io.get_executor(), address, "pw", viewer_app);
  ASSERT_TRUE(run_until([&] { return host.sink->has_peers(); }));
  host.sink->push_control(control::Cursor{10, 20});
  ASSERT_TRUE(run_until([&] { return !viewer_app->payloads("cursor-update").empty(); }));
  EXPECT_EQ(viewer_app->payloads("cursor-update")[0], "[10,20]");

  // Hosting stops: the session ends, the viewer loses its link and the port
  // takes no more connections.
  host.stop.raise();
  ASSERT_TRUE(run_until([&] { return !viewer_app->payloads("connection-lost").empty(); }));
  EXPECT_TRUE(texts(viewer_app->payloads("connection-lost"))[0].starts_with("link error: "));
  EXPECT_FALSE(host.sink->has_peers());
  auto late_app = std::make_shared<RecordingAppHandle>();
  // The returned handle is dropped at once, yet the link still runs and reports its failure to
  // late_app.
  start_direct_viewer(io.get_executor(), address, "pw", late_app);
  ASSERT_TRUE(run_until([&] { return !late_app->payloads("connection-lost").empty(); }));
  EXPECT_TRUE(texts(late_app->payloads("connection-lost"))[0].starts_with("connect failed: "));
}

// Holds the session that calls it until opened, as decoding and placing a
// large clipboard image holds its viewer's session.
struct SlowHandler {
  // Carries the image's size to the test. A promise can be set once, so a second image through
  // this handler would throw.
  std::promise<std::size_t> entered;
  std::promise<void> opened;
  // Has to follow opened, because members are initialised in order of declaration and this one
  // takes its future.
  std::shared_future<void> open_signal = opened.get_future().share();
  // open() is called by the test and again by the guard at exit; a second set_value would throw.
  std::once_flag open_once;

  void open() {
    std::call_once(open_once, [this] { opened.set_value(); });
  }
};

TEST(LanHostSessionsTest, OneViewersSlowHandlerHoldsUpNeitherAnotherViewerNorANewcomer) {
  // The held handler blocks one of these four threads and the rest must carry the other sessions.
  // Declared first so that it is destroyed last: its destructor joins the threads, and by then the
  // guards below have raised the stop and opened the handler. Those guards are null shared_ptrs
  // with a deleter, which runs even for a null pointer.
  asio::thread_pool runtime(4);
  const auto slow = std::make_shared<SlowHandler>();
  // Opened before the runtime ends, whatever happens.
  const std::shared_ptr<void> opens_at_exit(nullptr, [slow](void*) { slow->open(); });
  auto app = std::make_shared<RecordingAppHandle>();
  HostLinkConfig config = host_config(app);
  config.link_setup = [slow](OutboundQueue, AppHandle&) {
    ViewerLinkHandlers handlers;
    handlers.clipboard_image = [slow](std::span<const std::uint8_t> png) {
      slow->entered.set_value(png.size());
      // The limit keeps a thread from being held for good if the handler is never opened.
      slow->open_signal.wait_for(60s);
    };
    return handlers;
  };
  asio::io_context probe_io;
  const std::uint16_t port = free_port(probe_io);
  const asio::ip::tcp::endpoint endpoint{asio::ip::address_v4::loopback(), port};
  HostListenerOptions options;
  options.ready = LinkStop{};
  // Copied before options is moved away; the copy sees the raise made on the host's side. Here the
  // LinkStop signals that the host is listening, not that something should end.
  const LinkStop listening = options.ready;
  LinkHandle host = start_lan_host(runtime.get_executor(), "127.0.0.1:" + std::to_string(port),
                                   config, std::move(options));
  // Waits at most 1000 times 10 ms, about 10 s; the check after it tells a timeout from success.
  for (int i = 0; i < 1000 && !listening.is_raised(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(listening.is_raised());
  // Connects and logs in as one viewer. Failures are returned as text because ASSERT macros cannot
  // be used in a lambda that returns a value.
  const auto admitted = [&]() -> std::expected<ScriptedViewer, std::string> {
    auto viewer = ScriptedViewer::connect_secure(endpoint);
    if (!viewer) return viewer;
    if (auto sent = viewer->send(msg::Auth{.password = "pw"}); !sent) {
      return std::unexpected(sent.error());
    }
    auto answer = viewer->receive();
    if (!answer) return std::unexpected(answer.error());
    if (*answer != TransportMessage(msg::AuthResult{.accepted = true})) {
      return std::unexpected(std::string("not admitted"));
    }
    return viewer;
  };
  // The host's own probes (its Ping behind each picture and on a tick) come
  // between the messages this test looks for.
  const auto next_not_probe =
      [](ScriptedViewer& viewer) -> std::expected<TransportMessage, std::string> {
    for (;;) {
      auto message = viewer.receive();
      if (!message || !std::holds_alternative<msg::Ping>(*message)) return message;
    }
  };
  auto sending = admitted();
  ASSERT_TRUE(sending) << sending.error();
  // Raised however the test ends, so that no session outlives the runtime.
  const std::shared_ptr<void> stops_at_exit(nullptr, [&host](void*) { host.stop.raise(); });
  auto watching = admitted();
  ASSERT_TRUE(watching) << watching.error();

  std::vector<std::uint8_t> image(16 * 1024 * 1024);
  // Each value fills 128 bytes and the pattern repeats every 32768: bytes 0 to 127 are 0, byte 128
  // is 1, byte 32768 is 0 again. The handler only looks at the size, so no real PNG is needed.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i >> 7);
  ASSERT_TRUE(sending->send(msg::ClipboardImage{.png = std::move(image)}));
  auto entered = slow->entered.get_future();
  // From here on the first session is known to be inside its handler, which the following checks
  // depend on.
  ASSERT_EQ(entered.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(entered.get(), 16u * 1024 * 1024);

  // While the first viewer's image is still in its handler, the second viewer gets its video and
  // its pongs, and a third is let in.
  for (std::uint64_t frame = 1; frame <= 3; ++frame) {
    EncodedVideoPacket packet;
    packet.data.assign(1000, static_cast<std::uint8_t>(frame));
    packet.timestamp_ms = frame;
    // Goes to the sink that serves both viewers. The watching one must read each frame before the
    // next is pushed, while the frames for the first one wait.
    host.sink->push_video(make_video_message(packet));
    auto video = next_not_probe(*watching);
    ASSERT_TRUE(video) << "frame " << frame << ": " << video.error();
    EXPECT_EQ(*video, TransportMessage(msg::Video{packet}));
  }
  ASSERT_TRUE(watching->send(msg::Ping{.timestamp_ms = 77}));
  EXPECT_EQ(next_not_probe(*watching), TransportMessage(msg::Pong{.timestamp_ms = 77}));
  auto newcomer = admitted();
  EXPECT_TRUE(newcomer) << newcomer.error();
  // The first viewer's own later messages wait for its handler.
  ASSERT_TRUE(sending->send(msg::Ping{.timestamp_ms = 78}));
  // Probes written before the image reached its handler may still wait unread.
  const auto quiet_for = [](ScriptedViewer& viewer, std::chrono::milliseconds spell) {
    // Returns the receive error once nothing arrives for a whole spell, so "timed out" means
    // quiet. Each Ping restarts the spell, and the cap of 100 ends a stream of them.
    for (int probe = 0; probe < 100; ++probe) {
      auto message = viewer.receive(spell);
      if (!message) return message.error();
      if (!std::holds_alternative<msg::Ping>(*message)) return std::string("a message came");
    }
    return std::string("probes without end");
  };
  EXPECT_EQ(quiet_for(*sending, 200ms), "timed out");
  slow->open();
  // Then it gets what waited for it: the video the queue kept, then its pong.
  std::vector<TransportMessage> later;
  // At most three frames and one pong can be waiting, hence four. Fewer frames are accepted too,
  // since reading stops at the pong; at least one message is read, so back() is valid.
  while (later.size() < 4 && (later.empty() || !std::holds_alternative<msg::Pong>(later.back()))) {
    auto message = next_not_probe(*sending);
    ASSERT_TRUE(message) << message.error();
    later.push_back(std::move(*message));
  }
  EXPECT_EQ(later.back(), TransportMessage(msg::Pong{.timestamp_ms = 78}));
  for (std::size_t i = 0; i + 1 < later.size(); ++i) {
    EXPECT_TRUE(std::holds_alternative<msg::Video>(later[i])) << i;
  }
  host.stop.raise();
}

TEST_F(LinkStartersTest, LanHostOnATakenPortStillHandsBackItsLink) {
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  const std::string address = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  LinkHandle host = start_lan_host(io.get_executor(), address, host_config(host_app));
  ASSERT_TRUE(host.sink);
  // A failed bind shows up as a host-log line, not as a raised stop or an empty handle.
  EXPECT_FALSE(host.stop.is_raised());
  ASSERT_TRUE(run_until([&] { return !host_app->payloads("host-log").empty(); }));
  EXPECT_TRUE(texts(host_app->payloads("host-log"))[0].starts_with("⚠ can't host on " + address));
  host.stop.raise();
}

TEST_F(LinkStartersTest, RelayHostAndRelayViewerMeetThroughTheRelay) {
  RelayFake relay(io);
  RelayHostOptions options;
  options.relay_address = relay.address();
  options.device_id = "123456789";
  options.token = "tok";
  // Short, so that the second registration comes soon and the 100 ms run at the end spans several
  // delays.
  options.reregister_delay = 20ms;
  LinkHandle host = start_relay_host(io.get_executor(), options, host_config(host_app));
  ASSERT_TRUE(run_until([&] { return relay.waiting_hosts() == 1; }));

  LinkHandle viewer = start_relay_viewer(io.get_executor(), {relay.address(), "123456789", "tok"},
                                         "pw", viewer_app);
  ASSERT_TRUE(run_until([&] { return host.sink->has_peers(); }));
  host.sink->push_control(control::Heartbeat{});
  ASSERT_TRUE(run_until([&] { return !viewer_app->payloads("host-heartbeat").empty(); }));

  // The viewer leaves; the host registers again and, once stopped, no more.
  viewer.stop.raise();
  ASSERT_TRUE(run_until([&] { return relay.host_hellos() == 2 && relay.waiting_hosts() == 1; }));
  host.stop.raise();
  // That something does not happen cannot be awaited, so io runs for five times the reregister
  // delay and the count of hellos must still be 2.
  io.run_for(100ms);
  EXPECT_EQ(relay.host_hellos(), 2u);
  EXPECT_FALSE(host.sink->has_peers());
  EXPECT_TRUE(viewer_app->payloads("connection-lost").empty());
}

}  // namespace
}  // namespace pellox
