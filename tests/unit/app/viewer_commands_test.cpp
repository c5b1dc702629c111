// The viewer commands against a scripted host and a relay fake over loopback.
#include "app/viewer_commands.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "app/host_link_setup.h"
#include "app/viewer_link_slot.h"
#include "fakes/recording_app_handle.h"
#include "fakes/relay_fake.h"
#include "fakes/scripted_host.h"
#include "support/test_engine.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

// One sandbox for the whole binary (received files land in it), made before
// the runtime's threads exist.
const auto* const kSandbox = testing::register_user_dirs_sandbox();

// Runs the coroutine on the engine's executor and blocks until it ends; get() rethrows what it
// threw. Call it from the test thread, because on an engine thread the wait could hold up the very
// work it waits for.
template <typename T>
T run_on_runtime(Engine& engine, asio::awaitable<T> task) {
  return asio::co_spawn(engine.executor(), std::move(task), asio::use_future).get();
}

// One connection a scripted host accepted: what it received after the
// viewer's credentials (pings left out), and whether the viewer closed it.
struct HostSide {
  std::string password;
  std::vector<TransportMessage> received;
  // Set when the positive answer was sent successfully, so it stays false if the first message was
  // not Auth or the send failed.
  bool admitted = false;
  bool ended = false;
};

// Plays the host for a single connection. The side is shared, so the test can read it while the
// coroutine is suspended; the host is held by reference, so io must not be driven once the host is
// gone.
asio::awaitable<void> serve_one(test::ScriptedHost& host, std::shared_ptr<HostSide> side) {
  auto link = co_await host.accept();
  if (!link) co_return;
  auto auth = co_await link->receive();
  if (auth && std::holds_alternative<msg::Auth>(*auth)) {
    side->password = std::get<msg::Auth>(*auth).password;
    side->admitted = co_await link->send(msg::AuthResult{true});
  }
  for (;;) {
    auto message = co_await link->receive();
    if (!message) break;
    // Pings come at their own pace; leaving them out lets the tests rely on exact counts and
    // positions.
    if (!std::holds_alternative<msg::Ping>(*message)) side->received.push_back(*message);
  }
  side->ended = true;
}

using CommandCall = std::function<std::expected<void, std::string>()>;

// The order matters: the sending test calls these from first to last and expects the wheel step 1,
// the preset 1280 and the stream settings (true, 1920, 80) at positions 0, 1 and 2. The calls
// refer to the engine, so they must not outlive it.
std::vector<std::pair<std::string, CommandCall>> host_commands(Engine& engine) {
  return {
      {"send_input_event", [&engine] { return send_input_event(engine, input::MouseWheel{1}); }},
      {"set_quality_preset", [&engine] { return set_quality_preset(engine, 1280); }},
      {"set_remote_stream_params",
       [&engine] { return set_remote_stream_params(engine, true, 1920, 80); }},
  };
}

void expect_not_connected(Engine& engine) {
  for (const auto& [name, call] : host_commands(engine)) {
    auto answer = call();
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), "Not connected to a host") << name;
  }
}

class ViewerCommandsTest : public ::testing::Test {
 protected:
  // Runs before any member is destroyed, so the connection is stopped while the engine, logger and
  // app handle still exist.
  ~ViewerCommandsTest() override { stop_viewer(engine); }

  // The scripted hosts and the relay make progress only while the test drives io, so waiting for
  // something on their side has to go through here. Gives up after ten seconds.
  bool run_until(const std::function<bool()>& done) { return test::run_io_until(io, done, 10s); }

  std::shared_ptr<HostSide> serve(test::ScriptedHost& host) {
    auto side = std::make_shared<HostSide>();
    asio::co_spawn(io, serve_one(host, side), asio::detached);
    return side;
  }

  // The viewer's set-up without the desktop's clipboard, which a unit test
  // must not read.
  ViewerSessionOptions options() {
    LinkSetupParts parts;
    parts.open_clipboard = {};
    ViewerSessionOptions options = default_viewer_session_options(engine);
    options.link_setup =
        make_link_setup(std::move(parts), engine.clipboard_watchers, engine.file_sends);
    return options;
  }

  // Returns without waiting for the host's decision: io is not driven during the call, so a
  // scripted host cannot have answered yet.
  void connect(const std::string& address) {
    run_on_runtime(engine, connect_as_viewer(engine, address, "pw", viewer_app, options()));
  }

  asio::io_context io;
  std::shared_ptr<RecordingAppHandle> viewer_app = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  // Declared last and so destroyed first, while the logger and app handle it reports to are still
  // alive.
  Engine engine{test::test_engine_options(log)};
};

TEST_F(ViewerCommandsTest, CommandsForTheHostAnswerNotConnectedWithoutAConnection) {
  // Stopping without a connection is allowed and leaves the commands answering as if none had ever
  // been made.
  stop_viewer(engine);
  expect_not_connected(engine);
}

TEST_F(ViewerCommandsTest, SendsInputAndStreamSettingsToTheHostInOrder) {
  test::ScriptedHost host(io);
  auto side = serve(host);
  connect(host.address());
  // Read straight after connect(), so both lines must have been logged by the time the connecting
  // call returns.
  const std::string out = console_text(*log);
  EXPECT_NE(out.find("[Pellox] Connecting as viewer to " + host.address() + "\n"),
            std::string::npos);
  EXPECT_NE(out.find("[Pellox] Viewer transport established for " + host.address() + "\n"),
            std::string::npos);

  // Queued before the host has decided; written once it admits the viewer.
  for (const auto& [name, call] : host_commands(engine)) EXPECT_TRUE(call().has_value()) << name;
  ASSERT_TRUE(run_until([&] { return side->received.size() == 3; }));
  EXPECT_EQ(side->password, "pw");
  EXPECT_EQ(side->received[0], TransportMessage(msg::Input{input::MouseWheel{1}}));
  EXPECT_EQ(side->received[1], TransportMessage(msg::QualityPreset{1280}));
  EXPECT_EQ(side->received[2], TransportMessage(msg::SetStreamParams{true, 1920, 80}));
}

TEST_F(ViewerCommandsTest, StopViewerClosesTheConnectionSilently) {
  test::ScriptedHost host(io);
  auto side = serve(host);
  connect(host.address());
  // Waits for admission so that the stop below closes an established connection and not one still
  // in its handshake.
  ASSERT_TRUE(run_until([&] { return side->admitted; }));

  stop_viewer(engine);
  const std::string out = console_text(*log);
  EXPECT_NE(out.find("[Pellox] Viewer disconnected\n"), std::string::npos);
  ASSERT_TRUE(run_until([&] { return side->ended; }));
  expect_not_connected(engine);
  // Checked after the host has seen the close. A stop that was asked for must not reach the page
  // as a lost connection.
  EXPECT_TRUE(viewer_app->payloads("connection-lost").empty());
}

TEST_F(ViewerCommandsTest, ConnectingAgainStopsTheEarlierConnection) {
  test::ScriptedHost first(io);
  test::ScriptedHost second(io);
  auto first_side = serve(first);
  auto second_side = serve(second);
  connect(first.address());
  ASSERT_TRUE(run_until([&] { return first_side->admitted; }));

  connect(second.address());
  // Both conditions are needed: the first host must see its connection closed and the second must
  // have admitted the viewer before the preset is sent.
  ASSERT_TRUE(run_until([&] { return first_side->ended && second_side->admitted; }));
  ASSERT_TRUE(set_quality_preset(engine, 640));
  ASSERT_TRUE(run_until([&] { return !second_side->received.empty(); }));
  EXPECT_EQ(second_side->received[0], TransportMessage(msg::QualityPreset{640}));
  // Shows that the preset went to the new link alone.
  EXPECT_TRUE(first_side->received.empty());
}

TEST_F(ViewerCommandsTest, AFullQueueHasNoCapacityAndAnEndedConnectionAClosedChannel) {
  // A host that takes the connection and never answers the handshake: the
  // queue fills while the viewer waits.
  asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket held(io);
  // Connecting before accepting works because the listening socket takes the TCP connection into
  // its backlog; the blocking accept below then picks it up. The port is the one the system chose
  // for port 0.
  connect("127.0.0.1:" + std::to_string(silent.local_endpoint().port()));
  silent.accept(held);
  // Fills the queue exactly. This relies on nothing being written before the host admits the
  // viewer, which this one does not do, so the next command finds no room and is refused at once.
  for (std::size_t i = 0; i < PEER_QUEUE_CAPACITY; ++i) {
    ASSERT_TRUE(set_quality_preset(engine, static_cast<std::uint32_t>(i))) << i;
  }
  auto full = set_quality_preset(engine, 1);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), "no available capacity");
  // Both settings commands go through the same queue, so this one is refused for the same reason.
  auto full_params = set_remote_stream_params(engine, false, 0, 0);
  ASSERT_FALSE(full_params.has_value());
  EXPECT_EQ(full_params.error(), "no available capacity");

  // The connection fails by itself; its link stays stored, its queue closed.
  held.close();
  // Plain sleeping is enough for this wait, because the viewer runs on the engine's executor and
  // not on the test's io.
  auto lost = [&] { return !viewer_app->payloads("connection-lost").empty(); };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!lost() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(lost());
  std::expected<void, std::string> closed;
  // The page may hear of the loss before the queue is closed, so other answers are tolerated for a
  // while, up to 1000 tries 5 ms apart.
  for (int i = 0; i < 1000; ++i) {
    closed = set_quality_preset(engine, 1);
    if (!closed && closed.error() == "channel closed") break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), "channel closed");
  // Input differs from the settings commands on a closed queue: it reports success. Without a
  // stored link it is refused like the others, as expect_not_connected() checks.
  EXPECT_TRUE(send_input_event(engine, input::MouseWheel{1}).has_value()) << "dropped, not refused";
}

TEST_F(ViewerCommandsTest, ConnectViaRelayAsksForTheHostWithTheTokenWhenOneIsGiven) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> sent_token;
  };
  for (const Case& c : {Case{"tok", "tok"}, Case{std::nullopt, std::nullopt}}) {
    test::RelayFake relay(io);
    // A fresh handle for each case, so the loss recorded in the first cannot satisfy the wait in
    // the second.
    viewer_app = std::make_shared<RecordingAppHandle>();
    run_on_runtime(engine, connect_via_relay(engine, relay.address(), "123456789", "pw", c.token,
                                             viewer_app, options()));
    ASSERT_TRUE(run_until([&] { return !relay.hellos().empty(); }));
    const std::vector<std::uint8_t> raw = relay.hellos().front();
    // The JSON text starts after four leading bytes.
    const auto hello = nlohmann::json::parse(raw.begin() + 4, raw.end());
    EXPECT_EQ(hello.value("role", ""), "viewer");
    EXPECT_EQ(hello.value("id", ""), "123456789");
    if (c.sent_token) {
      EXPECT_EQ(hello.value("token", ""), *c.sent_token);
    } else {
      // value() would give the same empty string for a missing key and an empty one, so contains()
      // is used to show that the key is left out altogether.
      EXPECT_FALSE(hello.contains("token"));
    }
    // No such host at the relay: the page hears it; the link stays stored.
    ASSERT_TRUE(run_until([&] { return !viewer_app->payloads("connection-lost").empty(); }));
    // The slot is shared with the engine's threads, hence the lock. It is released at the end of
    // each pass, before the next connection needs the slot.
    const std::lock_guard lock(engine.viewer_link.mutex);
    EXPECT_TRUE(engine.viewer_link.link.has_value());
  }
}

}  // namespace
}  // namespace pellox
