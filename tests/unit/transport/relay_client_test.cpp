#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "engine/secure/connection_halves.h"
#include "engine/secure/secure_channel.h"
#include "engine/transport/peer_set.h"
#include "engine/transport/relay_client.h"
#include "engine/transport/relay_hello.h"
#include "engine/transport/relay_host.h"
#include "engine/transport/tcp_connect.h"
#include "fakes/recording_app_handle.h"
#include "fakes/recording_logger.h"
#include "fakes/relay_fake.h"
#include "fakes/scripted_host.h"
#include "fakes/unanswering_listener.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::framed;
using test::RelayFake;

constexpr const char* kHostId = "123456789";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::vector<std::string> texts(const std::vector<std::string>& payloads) {
  std::vector<std::string> out;
  for (const std::string& payload : payloads) {
    out.push_back(nlohmann::json::parse(payload).get<std::string>());
  }
  return out;
}

std::size_t count_containing(const std::vector<std::string>& lines, std::string_view part) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(part) != std::string::npos;
  });
}

std::size_t count_lines(const std::string& output, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = output.find(part); at != std::string::npos;
       at = output.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(RelayHello, IsTheLengthThenCompactJsonWithTheTokenOnlyWhenSet) {
  struct Case {
    const char* role;
    const char* token;
    std::string json;
  };
  const std::vector<Case> cases{
      {"host", "", R"({"id":"123456789","role":"host"})"},
      {"viewer", "", R"({"id":"123456789","role":"viewer"})"},
      {"host", "t", R"({"id":"123456789","role":"host","token":"t"})"},
      {"viewer", "a\"b\\", R"({"id":"123456789","role":"viewer","token":"a\"b\\"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto hello = relay_hello_bytes(c.role, kHostId, c.token);
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, framed(c.json));
  }
  // The examples' lengths: 32 and 34 bytes without a token, 44 with one character.
  EXPECT_EQ(relay_hello_bytes("host", kHostId, "")->size(), 4u + 32u);
  const Bytes viewer_hello = *relay_hello_bytes("viewer", kHostId, "");
  EXPECT_EQ(Bytes(viewer_hello.begin(), viewer_hello.begin() + 4), (Bytes{0, 0, 0, 0x22}));
  EXPECT_EQ(relay_hello_bytes("host", kHostId, "t")->size(), 4u + 44u);
}

TEST(RelayHello, RefusesATokenThatIsNotUtf8) {
  auto hello = relay_hello_bytes("host", kHostId, "\xff");
  ASSERT_FALSE(hello);
  EXPECT_NE(hello.error().find("invalid UTF-8"), std::string::npos);
}

TEST(CheckRelayReply, AcceptsOnlyOkTrueAndOtherwiseGivesTheReason) {
  struct Case {
    std::string reply;
    std::optional<std::string> reason;  // none: accepted
  };
  const std::vector<Case> cases{
      {R"({"ok":true})", std::nullopt},
      {R"({"ok":true,"error":"ignored"})", std::nullopt},
      {R"({"ok":false,"error":"host offline"})", "host offline"},
      {R"({"ok":false})", "relay rejected the connection"},
      {R"({"ok":1})", "relay rejected the connection"},
      {R"({"ok":"true"})", "relay rejected the connection"},
      {R"({})", "relay rejected the connection"},
      {R"([])", "relay rejected the connection"},
      {R"([{"ok":true}])", "relay rejected the connection"},
      {R"({"error":""})", ""},
      {R"({"error":7})", "relay rejected the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    auto checked = check_relay_reply(bytes_of(c.reply));
    if (!c.reason) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.reason);
    }
  }
}

TEST(CheckRelayReply, BytesThatAreNotJsonGiveTheReadersText) {
  for (const std::string reply : {"", "not json", "{\"ok\":true", "{\"ok\":true} x"}) {
    SCOPED_TRACE(reply);
    auto checked = check_relay_reply(bytes_of(reply));
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().starts_with("[json.exception.parse_error."));
  }
}

// A relay viewer task against the relay fake, on one io_context.
class RelayViewerTest : public ::testing::Test {
 protected:
  void connect(std::string relay_address, std::string token = "") {
    asio::co_spawn(io,
                   relay_viewer_connect({std::move(relay_address), kHostId, std::move(token)}, "pw",
                                        app, std::move(channel.receiver), channel.queue, stop, {}),
                   [this](std::exception_ptr) { done = true; });
  }
  std::vector<std::string> lost() const { return texts(app->payloads("connection-lost")); }

  asio::io_context io;
  RelayFake relay{io};
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  OutboundChannel channel = make_outbound_queue();
  LinkStop stop;
  bool done = false;
};

TEST_F(RelayViewerTest, EachBadAnswerEndsWithItsReason) {
  const std::string pad(4096 - std::string(R"({"error":""})").size(), 'x');
  const std::string longest = R"({"error":")" + pad + R"("})";
  ASSERT_EQ(longest.size(), 4096u);
  struct Case {
    const char* name;
    Bytes answer;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"refused", framed(R"({"ok":false,"error":"no such host"})"), "no such host"},
      {"not an object", framed("[]"), "relay rejected the connection"},
      // The longest answer is read whole.
      {"4096 bytes", framed(longest), pad},
      // One byte more is refused on its length, before any body is read.
      {"4097 bytes", {0, 0, 0x10, 0x01}, "malformed relay response"},
      {"closed at once", {}, "early eof"},
      {"closed inside the body", {0, 0, 0, 10, '{'}, "early eof"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    RelayFake relay(io);
    relay.answer_viewers_with(c.answer);
    auto app = std::make_shared<RecordingAppHandle>();
    OutboundChannel link = make_outbound_queue();
    bool finished = false;
    asio::co_spawn(io,
                   relay_viewer_connect({relay.address(), kHostId, ""}, "pw", app,
                                        std::move(link.receiver), link.queue, LinkStop{}, {}),
                   [&](std::exception_ptr) { finished = true; });
    ASSERT_TRUE(test::run_io_until(io, [&] { return finished; }));
    EXPECT_EQ(texts(app->payloads("connection-lost")), std::vector<std::string>{c.reason});
    EXPECT_TRUE(app->payloads("viewer-log").empty());
  }
}

TEST_F(RelayViewerTest, EmptyAnswerFailsAsJsonThatDoesNotParse) {
  relay.answer_viewers_with({0, 0, 0, 0});
  connect(relay.address());
  ASSERT_TRUE(test::run_io_until(io, [&] { return done; }));
  ASSERT_EQ(lost().size(), 1u);
  EXPECT_TRUE(lost()[0].starts_with("[json.exception.parse_error."));
}

TEST_F(RelayViewerTest, SendsItsHelloWithTheTokenFirst) {
  connect(relay.address(), "tok");
  ASSERT_TRUE(test::run_io_until(io, [&] { return done; }));
  ASSERT_EQ(relay.hellos().size(), 1u);
  EXPECT_EQ(relay.hellos()[0], framed(R"({"id":"123456789","role":"viewer","token":"tok"})"));
  // No host registered: the fake refuses.
  EXPECT_EQ(lost(), std::vector<std::string>{"host not online"});
}

TEST_F(RelayViewerTest, UnreachableRelayIsReported) {
  const std::string address = relay.address();
  relay.stop();
  connect(address);
  ASSERT_TRUE(test::run_io_until(io, [&] { return done; }));
  const std::string refused =
      asio::error::make_error_code(asio::error::connection_refused).message();
  EXPECT_EQ(lost(), std::vector<std::string>{"relay connect failed: " + refused});
}

TEST_F(RelayViewerTest, RelayThatNeverAnswersTheConnectIsGivenUpAfterItsDeadline) {
  test::UnansweringListener silent(io);
  ViewerSessionOptions options;
  options.connect_timeout = 300ms;
  asio::co_spawn(io,
                 relay_viewer_connect({silent.address(), kHostId, ""}, "pw", app,
                                      std::move(channel.receiver), channel.queue, stop, options),
                 [this](std::exception_ptr) { done = true; });
  ASSERT_TRUE(test::run_io_until(io, [&] { return done; }));
  const std::string timed_out = asio::error::make_error_code(asio::error::timed_out).message();
  EXPECT_EQ(lost(), std::vector<std::string>{"relay connect failed: " + timed_out});
}

TEST_F(RelayViewerTest, StopWhileWaitingForTheAnswerEndsSilently) {
  // A relay that takes the hello and never answers: a host's hello and our
  // viewer hello with the host's role would be paired, so use a raw listener.
  asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket held(io);
  silent.async_accept(held, [](std::error_code) {});
  connect("127.0.0.1:" + std::to_string(silent.local_endpoint().port()));
  ASSERT_TRUE(test::run_io_until(io, [&] { return held.is_open() && held.available() > 0; }));
  stop.raise();
  ASSERT_TRUE(test::run_io_until(io, [&] { return done; }));
  EXPECT_TRUE(app->events().empty());
}

// The relay host loop with the real host session, and relay viewers, all
// through the relay fake on one io_context.
class RelayHostLoopTest : public ::testing::Test {
 protected:
  RelayHostLoopTest() {
    options.relay_address = relay.address();
    options.device_id = kHostId;
    options.retry_delay = 20ms;
    options.reregister_delay = 20ms;
    config.app = host_app;
    config.log = log;
    config.admission.unattended_password = "pw";
    config.admission.device_id = [] { return std::string(kHostId); };
    config.keyframe_request = std::make_shared<std::atomic<bool>>(false);
    config.peers = std::make_shared<PeerList>();
  }

  void start_loop() {
    asio::co_spawn(asio::make_strand(io), relay_host_loop(options, config),
                   [this](std::exception_ptr) { loop_done = true; });
  }

  struct Viewer {
    std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
    LinkStop stop;
    bool done = false;
    bool admitted() const {
      return count_containing(texts(app->payloads("viewer-log")), "host accepted") == 1;
    }
  };

  void start_viewer(Viewer& viewer, std::string password = "pw") {
    OutboundChannel link = make_outbound_queue();
    asio::co_spawn(
        asio::make_strand(io),
        relay_viewer_connect({relay.address(), kHostId, ""}, std::move(password), viewer.app,
                             std::move(link.receiver), link.queue, viewer.stop, {}),
        [&viewer](std::exception_ptr) { viewer.done = true; });
  }

  std::vector<std::string> host_log() const { return texts(host_app->payloads("host-log")); }
  bool run_until(const std::function<bool()>& done) { return test::run_io_until(io, done); }

  asio::io_context io;
  RelayFake relay{io};
  std::shared_ptr<RecordingAppHandle> host_app = std::make_shared<RecordingAppHandle>();
  RelayHostOptions options;
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  HostLinkConfig config;
  bool loop_done = false;
};

TEST_F(RelayHostLoopTest, RegistersPairsAViewerAndRegistersAgainAfterTheSession) {
  options.token = "secret-token";
  start_loop();
  ASSERT_TRUE(run_until([&] { return relay.waiting_hosts() == 1; }));
  EXPECT_EQ(relay.hellos()[0],
            framed(R"({"id":"123456789","role":"host","token":"secret-token"})"));

  Viewer viewer;
  start_viewer(viewer);
  ASSERT_TRUE(run_until([&] { return viewer.admitted(); }));
  EXPECT_EQ(peer_count(*config.peers), 1u);
  PeerSet sink(config.peers);
  sink.push_control(control::Heartbeat{});
  ASSERT_TRUE(run_until([&] { return !viewer.app->payloads("host-heartbeat").empty(); }));

  viewer.stop.raise();
  ASSERT_TRUE(run_until([&] { return viewer.done; }));
  ASSERT_TRUE(run_until([&] { return relay.host_hellos() == 2 && relay.waiting_hosts() == 1; }));
  EXPECT_EQ(peer_count(*config.peers), 0u);

  config.stop.raise();
  ASSERT_TRUE(run_until([&] { return loop_done; }));
  const std::string out = console_text(*log);

  const std::vector<std::string> log = host_log();
  EXPECT_EQ(count_containing(log, "✓"), 1u);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "✓ registered with relay " + relay.address() +
                        " — reachable by your ID over the internet");
  EXPECT_EQ(count_containing(log, "incoming connection from a viewer through the relay"), 1u);
  EXPECT_EQ(count_containing(log, "123456789"), 0u);
  EXPECT_EQ(count_containing(log, "connection approved — viewer joining"), 1u);
  EXPECT_EQ(count_lines(out,
                        "[Pellox Tcp] Registered with relay as host id=123456789, "
                        "waiting for viewer\n"),
            2u);
  EXPECT_EQ(count_lines(out, "[Pellox] Host session ended"), 1u);
  // The token travels in the hello only.
  EXPECT_EQ(out.find("secret-token"), std::string::npos);
  for (const RecordedEvent& event : host_app->events()) {
    EXPECT_EQ(event.payload_json.find("secret-token"), std::string::npos);
  }
}

TEST_F(RelayHostLoopTest, UnreachableRelayWarnsOncePerRunOfFailures) {
  relay.stop();
  start_loop();
  // Several attempts fail while the relay is down.
  io.run_for(200ms);
  const auto unreachable = [&] { return count_containing(host_log(), "unreachable"); };
  EXPECT_EQ(unreachable(), 1u);

  relay.start();
  ASSERT_TRUE(run_until([&] { return relay.waiting_hosts() == 1; }));
  Viewer viewer;
  start_viewer(viewer);
  ASSERT_TRUE(run_until([&] { return viewer.admitted(); }));

  // Down again: the session ends and the next run of failures warns again.
  relay.stop();
  ASSERT_TRUE(run_until([&] { return unreachable() == 2; }));
  io.run_for(100ms);
  config.stop.raise();
  ASSERT_TRUE(run_until([&] { return loop_done; }));
  const std::string err = error_text(*log);

  EXPECT_EQ(unreachable(), 2u);
  const std::string refused =
      asio::error::make_error_code(asio::error::connection_refused).message();
  EXPECT_EQ(host_log()[0], "relay " + relay.address() + " unreachable (" + refused +
                               ") — internet-by-ID needs the relay running there; retrying…");
  EXPECT_GE(count_lines(err, "[Pellox Tcp] relay connect " + relay.address() +
                                 " failed: " + refused + "\n"),
            4u);
  EXPECT_EQ(count_containing(host_log(), "✓"), 1u);
}

TEST_F(RelayHostLoopTest, RelayThatNeverAnswersTheConnectIsUnreachableAfterTheDeadline) {
  test::UnansweringListener silent(io);
  options.relay_address = silent.address();
  options.connect_timeout = 300ms;
  start_loop();
  const auto unreachable = [&] { return count_containing(host_log(), "unreachable"); };
  ASSERT_TRUE(run_until([&] { return unreachable() == 1; }));
  config.stop.raise();
  ASSERT_TRUE(run_until([&] { return loop_done; }));
  const std::string timed_out = asio::error::make_error_code(asio::error::timed_out).message();
  EXPECT_EQ(host_log()[0], "relay " + silent.address() + " unreachable (" + timed_out +
                               ") — internet-by-ID needs the relay running there; retrying…");
}

TEST_F(RelayHostLoopTest, RelayThatClosesRightAfterTheHelloIsAFailedRegistration) {
  relay.close_hosts_after_hello(true);
  start_loop();
  ASSERT_TRUE(run_until([&] { return relay.host_hellos() >= 4; }));
  // Accepted again: the registration holds and a viewer gets through.
  relay.close_hosts_after_hello(false);
  ASSERT_TRUE(run_until([&] { return relay.waiting_hosts() == 1; }));
  Viewer viewer;
  start_viewer(viewer);
  ASSERT_TRUE(run_until([&] { return viewer.admitted(); }));
  config.stop.raise();
  ASSERT_TRUE(run_until([&] { return loop_done && viewer.done; }));
  const std::string err = error_text(*log);

  const std::vector<std::string> log = host_log();
  EXPECT_EQ(count_containing(log, "relay registration rejected: early eof"), 1u);
  EXPECT_GE(count_lines(err, "[Pellox Tcp] relay register failed: early eof\n"), 4u);
  // No session was started on a refused registration: one for the viewer only.
  EXPECT_EQ(count_containing(log, "incoming connection from"), 1u);
  EXPECT_EQ(count_containing(log, "secure handshake failed"), 0u);
  EXPECT_EQ(count_containing(log, "✓"), 1u);
  // The viewer lost its link when hosting stopped.
  EXPECT_EQ(texts(viewer.app->payloads("connection-lost")).size(), 1u);
}

TEST_F(RelayHostLoopTest, OutageAfterARegistrationThatHeldIsShownAgain) {
  options.registration_hold = 50ms;
  relay.close_hosts_after_hello(true);
  start_loop();
  const auto rejected = [&] { return count_containing(host_log(), "registration rejected"); };
  const auto unreachable = [&] { return count_containing(host_log(), "unreachable"); };
  ASSERT_TRUE(run_until([&] { return relay.host_hellos() >= 2; }));
  // The relay takes the host again and keeps it, with no viewer coming.
  relay.close_hosts_after_hello(false);
  ASSERT_TRUE(run_until([&] { return relay.waiting_hosts() == 1; }));
  io.run_for(150ms);
  // Then it goes down: that outage is news for the page.
  relay.stop();
  ASSERT_TRUE(run_until([&] { return unreachable() == 1; }));
  io.run_for(100ms);
  config.stop.raise();
  ASSERT_TRUE(run_until([&] { return loop_done; }));
  const std::string err = error_text(*log);

  EXPECT_EQ(rejected(), 1u);
  EXPECT_EQ(unreachable(), 1u);
  const std::vector<std::string> log = host_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "✓ registered with relay " + relay.address() +
                        " — reachable by your ID over the internet");
  EXPECT_EQ(log[1], "relay registration rejected: early eof");
  EXPECT_EQ(log[2].rfind("relay " + relay.address() + " unreachable (", 0), 0u) << log[2];
  EXPECT_GE(count_lines(err, "[Pellox Tcp] relay register failed: early eof\n"), 2u);
}

// A peer that the relay pairs with the host and that then keeps quiet: after
// the first bytes of a handshake frame, or after the whole handshake. It
// keeps its connection open until the test ends.
struct QuietRelayPeer {
  bool whole_handshake = false;
  std::optional<asio::ip::tcp::socket> raw;
  std::optional<SecureChannel> channel;
  std::string outcome;  // "quiet" once it is, else what failed
};

asio::awaitable<void> pair_and_keep_quiet(std::string relay_address, QuietRelayPeer& peer) {
  auto connected = co_await connect_tcp(relay_address);
  if (!connected) {
    peer.outcome = connected.error();
    co_return;
  }
  asio::ip::tcp::socket socket = std::move(*connected);
  auto hello = co_await send_relay_hello(socket, "viewer", kHostId, "");
  auto reply = co_await read_relay_reply(socket);
  if (!hello || !reply || !check_relay_reply(*reply)) {
    peer.outcome = "not paired";
    co_return;
  }
  if (!peer.whole_handshake) {
    // A length and a few bytes of the first handshake frame.
    const std::array<std::uint8_t, 6> part = {0, 0, 0, 32, 1, 2};
    co_await asio::async_write(socket, asio::buffer(part), asio::use_awaitable);
    peer.raw.emplace(std::move(socket));
    peer.outcome = "quiet";
    co_return;
  }
  ConnectionHalves halves = split_connection(std::move(socket));
  auto channel = co_await initiate_secure_channel(std::move(halves.read), std::move(halves.write));
  if (!channel) {
    peer.outcome = channel.error();
    co_return;
  }
  peer.channel.emplace(std::move(*channel));
  peer.outcome = "quiet";
}

TEST_F(RelayHostLoopTest, APairedPeerThatKeepsQuietFreesTheRelayedViewersPlaceSoon) {
  struct Case {
    bool whole_handshake;
    const char* host_line;  // how the host ends that session
  };
  const Case cases[] = {{false, "secure handshake failed: handshake timed out"},
                        {true, "connection denied / not approved"}};
  options.handshake_timeout = 300ms;
  options.credentials_timeout = 300ms;
  start_loop();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_line);
    ASSERT_TRUE(run_until([&] { return relay.waiting_hosts() == 1; }));
    const std::size_t registrations = relay.host_hellos();
    QuietRelayPeer quiet;
    quiet.whole_handshake = c.whole_handshake;
    asio::co_spawn(io, pair_and_keep_quiet(relay.address(), quiet), asio::detached);
    ASSERT_TRUE(run_until([&] { return !quiet.outcome.empty(); }));
    ASSERT_EQ(quiet.outcome, "quiet");

    // The host gives up on it and registers again, though it stays connected.
    ASSERT_TRUE(run_until([&] { return count_containing(host_log(), c.host_line) == 1; }));
    ASSERT_TRUE(run_until(
        [&] { return relay.host_hellos() == registrations + 1 && relay.waiting_hosts() == 1; }));
    Viewer honest;
    start_viewer(honest);
    ASSERT_TRUE(run_until([&] { return honest.admitted(); }));
    honest.stop.raise();
    ASSERT_TRUE(run_until([&] { return honest.done; }));
  }
  config.stop.raise();
  ASSERT_TRUE(run_until([&] { return loop_done; }));
}

TEST_F(RelayHostLoopTest, StopWhileWaitingForAViewerEndsTheLoopWithoutRegisteringAgain) {
  start_loop();
  ASSERT_TRUE(run_until([&] { return relay.waiting_hosts() == 1; }));
  config.stop.raise();
  ASSERT_TRUE(run_until([&] { return loop_done; }));
  io.run_for(100ms);
  EXPECT_EQ(relay.host_hellos(), 1u);
  // The relay connection is closed: a viewer asking for the host now finds a
  // dead registration, whose handshake fails.
  Viewer viewer;
  start_viewer(viewer);
  ASSERT_TRUE(run_until([&] { return viewer.done; }));
  EXPECT_FALSE(viewer.admitted());
  EXPECT_EQ(count_containing(host_log(), "incoming connection"), 0u);
}

}  // namespace
}  // namespace pellox
