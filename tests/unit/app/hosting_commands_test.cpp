// The hosting commands over real loopback links, with a fake desktop (monitor
// and pixels) and an in-memory clipboard, so no X server is needed.
#include "app/hosting_commands.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ask_consent.h"
#include "app/engine.h"
#include "app/host_link_setup.h"
#include "app/host_sink_slot.h"
#include "app/pellox_id.h"
#include "app/streaming_session_slot.h"
#include "app/unattended_password.h"
#include "app/viewer_commands.h"
#include "engine/transport/link_starters.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_frame_feed.h"
#include "fakes/recording_app_handle.h"
#include "fakes/relay_fake.h"
#include "fakes/scripted_host.h"
#include "support/test_engine.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

// One sandbox for the whole binary, made before the runtime's threads exist.
const auto* const kSandbox = testing::register_user_dirs_sandbox();

// Runs the task on the engine's executor and blocks the caller until it ends; an exception thrown
// in the coroutine comes out of get(). Call it from the test's own thread, since blocking a
// runtime thread could hold up the very task it waits for.
template <typename T>
T run_on_runtime(Engine& engine, asio::awaitable<T> task) {
  return asio::co_spawn(engine.executor(), std::move(task), asio::use_future).get();
}

// Polls every 5 ms for changes made on other threads. The condition is tested before the deadline,
// so one that already holds succeeds whatever the limit; running out of time returns false, and
// the caller has to assert on it.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Binding to port 0 makes the kernel pick an unused port. The acceptor closes on return, which
// leaves the number free for the listener under test.
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::any(), 0});
  return probe.local_endpoint().port();
}

// Tells whether a listener could take the port now. With reuse_address set, connections of ended
// sessions that linger in TIME_WAIT don't count as holding it, while a socket that is still
// listening makes the bind fail. Each step runs only if the one before it succeeded.
bool port_bindable(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io);
  asio::error_code error;
  probe.open(asio::ip::tcp::v4(), error);
  if (!error) probe.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) probe.bind({asio::ip::address_v4::any(), port}, error);
  return !error;
}

// Decodes events whose payload is a single JSON string; any other JSON type makes get() throw, so
// use it only for text events.
std::vector<std::string> texts(const std::vector<std::string>& payloads) {
  std::vector<std::string> out;
  for (const std::string& payload : payloads) {
    out.push_back(nlohmann::json::parse(payload).get<std::string>());
  }
  return out;
}

// Counts whole-line matches after decoding. A count rather than a yes or no lets start() tell a
// new line from an equal one left by an earlier start.
std::size_t count_text(const RecordingAppHandle& app, std::string_view event,
                       std::string_view text) {
  std::size_t count = 0;
  for (const std::string& line : texts(app.payloads(event))) {
    if (line == text) ++count;
  }
  return count;
}

bool has_text(const RecordingAppHandle& app, std::string_view event, std::string_view text) {
  return count_text(app, event, text) > 0;
}

// Takes the viewer's own log line as the sign of admission. The match is exact, dash included, so
// a change of that wording makes the waits on it time out.
bool admitted(const RecordingAppHandle& viewer) {
  return has_text(viewer, "viewer-log", "host accepted — starting stream");
}

// Copies the shared pointer under the lock, so the sink stays valid for the caller even if sharing
// stops right afterwards. Null means that nothing is being shared.
std::shared_ptr<PeerSink> hosting_sink(Engine& engine) {
  const std::lock_guard lock(engine.host_sink.mutex);
  return engine.host_sink.record ? engine.host_sink.record->sink : nullptr;
}

// Gives each test an engine, one fake 64 by 48 monitor with handle 7, and recorders for both ends.
// start() shares that monitor on the fixture's port and connect() joins it over loopback, so a
// test mostly starts, connects and then waits for events in the recorders.
class HostingCommandsTest : public ::testing::Test {
 protected:
  HostingCommandsTest() {
    feed->add_monitor({.handle = 7,
                       .name = "Fake",
                       .x = 0,
                       .y = 0,
                       .width = 64,
                       .height = 48,
                       .is_primary = true},
                      {200, 30, 30});
    // The password is set apart from the engine, and some tests change it, so each test begins by
    // putting back the one that connect() uses by default.
    set_unattended_password("pw");
    set_ask_consent(false);
  }
  // Runs while the members still exist, so the viewer and the sharing are told to stop before the
  // engine is destroyed.
  ~HostingCommandsTest() override {
    stop_viewer(engine);
    stop_streaming_session(engine);
  }

  // Combines the real link setup with the fakes: input goes to the recorder, the clipboard is in
  // memory and the pixels come from the feed. The callbacks hold shared pointers to the fakes, not
  // the fixture itself. Each call builds a new set, so a test can replace one part without
  // touching the others.
  HostingParts parts() {
    HostingParts parts;
    parts.listen_port = port;
    // Short delays let a registration loop come round several times within the 300 ms windows in
    // which tests look for one.
    parts.relay_retry_delay = 50ms;
    parts.relay_reregister_delay = 50ms;
    parts.select_monitor = [](std::uint32_t) {};
    // A fixed answer lets tests compare the endpoint exactly, whatever network the machine has.
    parts.local_address = [] { return std::optional<std::string>("192.0.2.7"); };
    LinkSetupParts link;
    link.input = [inputs = inputs](const InputEvent& event, AppHandle&) {
      const std::lock_guard lock(inputs->mutex);
      inputs->events.push_back(event);
    };
    link.open_clipboard = [clipboard = clipboard] {
      return std::expected<std::shared_ptr<Clipboard>, std::string>(clipboard);
    };
    parts.link_setup = make_link_setup(link, engine.clipboard_watchers, engine.file_sends);
    parts.capture_environment = [feed = feed, log = log, stream_params = engine.stream_params] {
      // Begins with the desktop environment and replaces just the parts that would need a display:
      // frames come from the feed, and the pointer source is left empty.
      CaptureEnvironment environment = desktop_capture_environment(log, stream_params);
      environment.backend = feed->backend();
      environment.open_pointer_source = {};
      return environment;
    };
    return parts;
  }

  // Shares monitor 7 and returns the endpoint or the error, once the listener has reported itself
  // ready.
  std::expected<std::string, std::string> start(std::string relay_addr = "",
                                                std::optional<std::string> token = {}) {
    const std::string ready =
        "hosting on 0.0.0.0:" + std::to_string(port) + " — ready for connections";
    // host_app keeps the lines of earlier starts, so the count is taken beforehand: on a second
    // start it is 1, and the wait below ends when a second ready line arrives.
    const std::size_t listening = count_text(*host_app, "host-log", ready);
    auto answer =
        run_on_runtime(engine, start_streaming_session(engine, 7, 30, std::move(relay_addr),
                                                       std::move(token), host_app, parts()));
    // The listener holds the port by the time the answer comes, and says so.
    if (answer) {
      // EXPECT and not ASSERT, because a fatal assertion returns without a value and so can't be
      // used in a function that returns one.
      EXPECT_TRUE(wait_until([&] { return count_text(*host_app, "host-log", ready) > listening; }));
    }
    return answer;
  }

  // Makes a new recorder for each connection, so events of an earlier viewer can't satisfy a wait
  // on a later one. The connection's own answer isn't checked here; callers wait for the events
  // that show success.
  std::shared_ptr<RecordingAppHandle> connect(const std::string& password = "pw") {
    auto viewer = std::make_shared<RecordingAppHandle>();
    run_on_runtime(engine, connect_as_viewer(engine, "127.0.0.1:" + std::to_string(port), password,
                                             viewer, default_viewer_session_options(engine)));
    return viewer;
  }

  // Filled by the link's input callback and read by the test's thread, so both take the mutex.
  struct Inputs {
    std::mutex mutex;
    std::vector<InputEvent> events;
  };

  // Chosen once per test, so that a second start asks for the same port as the first.
  std::uint16_t port = free_port();
  std::shared_ptr<test::FakeFrameFeed> feed = test::FakeFrameFeed::create();
  std::shared_ptr<test::FakeClipboard> clipboard = std::make_shared<test::FakeClipboard>();
  std::shared_ptr<Inputs> inputs = std::make_shared<Inputs>();
  std::shared_ptr<RecordingAppHandle> host_app = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  // Last: it stops before the fakes above go.
  Engine engine{test::test_engine_options(log)};
};

TEST(RelayRegistrationAddress, RegistersOnlyWithAddressesThatAreNotLoopbackByName) {
  struct Case {
    std::string relay_addr;
    std::optional<std::string> registered;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\t\n", std::nullopt},
      {"127.0.0.1:7879", std::nullopt},
      {"  127.0.0.1:7879", std::nullopt},
      {"127.1.2.3", std::nullopt},
      {"localhost:7879", std::nullopt},
      {" localhost:7879 ", std::nullopt},
      {"localhost", std::nullopt},
      {"LOCALHOST:7879", "LOCALHOST:7879"},
      {"Localhost:7879", "Localhost:7879"},
      {"127", "127"},
      {"localhos", "localhos"},
      {"128.0.0.1:7879", "128.0.0.1:7879"},
      {"  relay.pellox.invalid:7879\t", "relay.pellox.invalid:7879"},
      {"\xE2\x80\x83relay.pellox.invalid:7879", "relay.pellox.invalid:7879"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relay_registration_address(c.relay_addr), c.registered) << "'" << c.relay_addr << "'";
  }
}

TEST_F(HostingCommandsTest, SharesOnTheNetworkAndAnswersTheEndpointWithoutARelayLine) {
  // This address is still loopback once trimmed, so sharing goes ahead on the network alone and no
  // relay line is printed.
  auto endpoint = start("  127.0.0.1:1 ");
  const std::string out = console_text(*log);
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  EXPECT_EQ(*endpoint, "192.0.2.7:" + std::to_string(port));
  EXPECT_NE(out.find("[Pellox] Starting as HOST on 0.0.0.0:" + std::to_string(port) + "\n"),
            std::string::npos);
  EXPECT_NE(out.find("[Pellox] Host is live. Viewers on your network connect to 192.0.2.7:" +
                     std::to_string(port) + "\n"),
            std::string::npos);
  EXPECT_EQ(out.find("registering with relay"), std::string::npos);

  auto viewer = connect();
  ASSERT_TRUE(wait_until([&] { return !viewer->payloads("video-packet").empty(); }));
  EXPECT_FALSE(viewer->payloads("monitor-list").empty());
  // Input is sent only after video has arrived, which shows that the link is up. It reaches the
  // host on another thread, hence the second wait.
  ASSERT_TRUE(send_input_event(engine, input::MouseMove{3, 4}));
  ASSERT_TRUE(wait_until([&] {
    const std::lock_guard lock(inputs->mutex);
    return !inputs->events.empty();
  }));
  const std::lock_guard lock(inputs->mutex);
  EXPECT_EQ(inputs->events[0], InputEvent(input::MouseMove{3, 4}));
}

TEST_F(HostingCommandsTest, AnswersTheLoopbackEndpointWhenNoAddressIsFound) {
  HostingParts without_route = parts();
  // Only the address lookup differs from the usual parts. The call goes to start_streaming_session
  // directly because start() builds its own parts.
  without_route.local_address = [] { return std::optional<std::string>(); };
  auto endpoint = run_on_runtime(
      engine, start_streaming_session(engine, 7, 30, "", std::nullopt, host_app, without_route));
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  EXPECT_EQ(*endpoint, "127.0.0.1:" + std::to_string(port));
}

TEST_F(HostingCommandsTest, StopEndsSessionsInProgressAndFreesThePort) {
  ASSERT_TRUE(start().has_value());
  auto viewer = connect();
  ASSERT_TRUE(wait_until([&] { return admitted(*viewer); }));
  // The viewer's log line and the peer's entry in the sink come about separately; waiting for both
  // makes sure the stop below meets a session that is really attached.
  ASSERT_TRUE(
      wait_until([&] { return hosting_sink(engine) && hosting_sink(engine)->has_peers(); }));

  stop_streaming_session(engine);
  // The sink has to be gone as soon as the stop returns, so this isn't a wait. The viewer's notice
  // and the release of the port may come later and are polled for.
  EXPECT_EQ(hosting_sink(engine), nullptr);
  ASSERT_TRUE(wait_until([&] { return !viewer->payloads("connection-lost").empty(); }));
  EXPECT_TRUE(texts(viewer->payloads("connection-lost"))[0].starts_with("link error: "));
  ASSERT_TRUE(wait_until([&] { return port_bindable(port); }));
  {
    // A stopped session stays in its slot with its running flag down. The block ends the lock
    // before sharing starts again.
    const std::lock_guard lock(engine.streaming_session.mutex);
    ASSERT_TRUE(engine.streaming_session.session);
    EXPECT_FALSE(engine.streaming_session.session->running->load());
  }

  // Sharing again takes the same port.
  ASSERT_TRUE(start().has_value());
  auto again = connect();
  ASSERT_TRUE(wait_until([&] { return !again->payloads("video-packet").empty(); }));
}

TEST_F(HostingCommandsTest, StartingWhileSharingStopsTheEarlierSharing) {
  ASSERT_TRUE(start().has_value());
  auto first = connect();
  ASSERT_TRUE(wait_until([&] { return admitted(*first); }));

  // Right after a stop the earlier listener may still hold the port; the
  // start waits for it instead of failing to bind.
  set_unattended_password("new-pw");
  ASSERT_TRUE(start().has_value());
  // Nobody called stop here, so the first viewer's loss shows that the second start ended the
  // earlier sharing; the new password then shows that the later viewer is served by the new one.
  ASSERT_TRUE(wait_until([&] { return !first->payloads("connection-lost").empty(); }));
  auto second = connect("new-pw");
  ASSERT_TRUE(wait_until([&] { return !second->payloads("video-packet").empty(); }));
  for (const std::string& line : texts(host_app->payloads("host-log"))) {
    EXPECT_FALSE(line.starts_with("⚠ can't host on")) << line;
  }
}

TEST_F(HostingCommandsTest, ThePasswordIsReadOnceWhenSharingStarts) {
  ASSERT_TRUE(start().has_value());
  set_unattended_password("changed");
  // The sharing began with "pw", so that password must still be accepted after the stored one has
  // changed.
  auto viewer = connect("pw");
  ASSERT_TRUE(wait_until([&] { return !viewer->payloads("video-packet").empty(); }));
}

TEST_F(HostingCommandsTest, AStartWhoseCaptureFailsTakesBackItsLinks) {
  asio::io_context io;
  test::RelayFake relay(io);
  // Every registration is turned away at once, so a live registration loop
  // keeps coming back.
  relay.close_hosts_after_hello(true);
  HostingParts failing = parts();
  // Fails the capture step itself, so the test can check that the listener and the relay
  // registration don't outlive the failed start.
  failing.start_capture = [](const StreamingSession&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Failed to spawn capture thread: no threads"));
  };
  // Capitals pass the loopback filter and still name 127.0.0.1.
  const std::string relay_addr = "LOCALHOST:" + std::to_string(relay.port());
  auto answer = run_on_runtime(
      engine, start_streaming_session(engine, 7, 30, relay_addr, std::nullopt, host_app, failing));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Failed to spawn capture thread: no threads");
  EXPECT_EQ(hosting_sink(engine), nullptr);
  ASSERT_TRUE(wait_until([&] { return port_bindable(port); }));
  // The condition is never true, so this just runs the fake relay for 300 ms and lets connections
  // already under way finish. The count must then stay the same over a second window; with 50 ms
  // delays, a loop still alive would add to it.
  test::run_io_until(
      io, [] { return false; }, 300ms);
  const std::size_t registrations = relay.host_hellos();
  test::run_io_until(
      io, [] { return false; }, 300ms);
  EXPECT_EQ(relay.host_hellos(), registrations);
}

TEST_F(HostingCommandsTest, AlsoRegistersWithARelayAndServesItsViewersThroughTheSameSharing) {
  asio::io_context io;
  test::RelayFake relay(io);
  // The capitals get past the loopback filter, and the outer spaces must be gone from the address
  // in the printed line.
  const std::string relay_addr = " LOCALHOST:" + std::to_string(relay.port()) + " ";
  auto endpoint = start(relay_addr, "tok");
  const std::string out = console_text(*log);
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  EXPECT_EQ(*endpoint, "192.0.2.7:" + std::to_string(port));
  EXPECT_NE(
      out.find("[Pellox] Also registering with relay LOCALHOST:" + std::to_string(relay.port()) +
               " as id=" + get_pellox_id() + " (internet-by-ID)\n"),
      std::string::npos);
  // The relay must hold a waiting host before a viewer asks for this id, so the viewer starts
  // after this.
  ASSERT_TRUE(test::run_io_until(
      io, [&] { return relay.waiting_hosts() == 1; }, 10s));

  // A LAN viewer and a relay viewer both watch the one capture.
  auto lan_viewer = connect();
  auto relay_viewer = std::make_shared<RecordingAppHandle>();
  const LinkHandle relay_link = start_relay_viewer(
      engine.executor(), {relay.address(), get_pellox_id(), "tok"}, "pw", relay_viewer);
  // Packets for this viewer pass through the relay, which advances only while its io_context is
  // run here. The LAN viewer needs only the engine's threads, so the plain wait does for it.
  ASSERT_TRUE(test::run_io_until(
      io, [&] { return !relay_viewer->payloads("video-packet").empty(); }, 10s));
  ASSERT_TRUE(wait_until([&] { return !lan_viewer->payloads("video-packet").empty(); }));

  // Stopping sharing ends the relay session too.
  stop_streaming_session(engine);
  ASSERT_TRUE(test::run_io_until(
      io, [&] { return !relay_viewer->payloads("connection-lost").empty(); }, 10s));
  // This viewer was started through its own link handle and not through connect(), so the test
  // ends it itself.
  relay_link.stop.raise();
}

TEST_F(HostingCommandsTest, RelayOnlySharingUsesTheAddressAsGivenAndAnswersTheDeviceId) {
  asio::io_context io;
  test::RelayFake relay(io);
  relay.close_hosts_after_hello(true);
  auto answer =
      run_on_runtime(engine, start_streaming_session_relay(engine, 7, 30, relay.address(),
                                                           std::nullopt, host_app, parts()));
  const std::string out = console_text(*log);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, get_pellox_id());
  EXPECT_NE(out.find("[Pellox] Hosting via relay " + relay.address() + " as id=" + *answer + "\n"),
            std::string::npos);
  // The relay turns every host away after its hello, so a second hello shows that the host
  // registers again by itself.
  ASSERT_TRUE(test::run_io_until(
      io, [&] { return relay.host_hellos() >= 2; }, 10s));
  const std::vector<std::uint8_t> hello = relay.hellos().front();
  // The JSON begins four bytes into the hello. A missing id reads as an empty string and fails the
  // comparison instead of throwing.
  EXPECT_EQ(nlohmann::json::parse(hello.begin() + 4, hello.end()).value("id", ""), *answer);
  // No LAN listener.
  EXPECT_TRUE(port_bindable(port));

  stop_streaming_session(engine);
  EXPECT_EQ(hosting_sink(engine), nullptr);
  test::run_io_until(
      io, [] { return false; }, 300ms);
  // As in the failed start above, the first window lets pending connections settle, and the second
  // must bring no further hello.
  const std::size_t registrations = relay.host_hellos();
  test::run_io_until(
      io, [] { return false; }, 300ms);
  EXPECT_EQ(relay.host_hellos(), registrations);
}

}  // namespace
}  // namespace pellox
