// Every page command through the bridge reaches its own body: the
// application-data commands on sandboxed folders, the monitor commands on a
// fake desktop, the hosting and viewer commands over loopback with a fake
// capture start, and the connection-less error paths of the others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "app/command_bridge.h"
#include "app/crash_report.h"
#include "app/engine.h"
#include "app/host_info_commands.h"
#include "app/pellox_id.h"
#include "command_replies.h"
#include "engine/transport/consent.h"
#include "engine/transport/directory_check.h"
#include "fakes/fake_frame_feed.h"
#include "fakes/recording_app_handle.h"
#include "support/test_engine.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using Json = nlohmann::ordered_json;
using testing::page_call;
using testing::ReplyRecorder;

// Port 0 lets the system choose a free port. The acceptor closes on return, so the number is free
// at that moment but not reserved.
std::uint16_t unused_loopback_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// One engine with faked outside parts, and a recorder for its replies. The order of the members
// matters: the engine's initialiser calls bridge_parts(), which uses the feed and the port, and
// the capture callback later uses the mutex and the list, so all of these are declared before the
// engine.
struct BridgeFixture : ::testing::Test {
  CommandParts bridge_parts() {
    PlatformMonitor monitor;
    // Wider than 32 bits on purpose for the id checks: the low 32 bits are 9, which is the id the
    // monitor commands report.
    monitor.handle = 0x1'0000'0009;
    monitor.width = 64;
    monitor.height = 32;
    feed->add_monitor(monitor, {10, 200, 30});
    CommandParts parts;
    // The lambda holds its own shared pointer, so the feed lives as long as the parts that use it.
    parts.monitors = [feed = feed] {
      MonitorCommandParts monitors;
      monitors.backend = feed->backend();
      return monitors;
    };
    parts.hosting.listen_port = listen_port;
    // How long a start waits for a busy port. StopWhileAStartWaitsForThePortLeavesNothingShared
    // stops 50 ms into this wait, so keep the value well above that.
    parts.hosting.port_release_wait = std::chrono::milliseconds(200);
    parts.hosting.relay_retry_delay = std::chrono::milliseconds(50);
    parts.hosting.select_monitor = [](std::uint32_t) {};
    parts.hosting.local_address = [] { return std::optional<std::string>("127.0.0.1"); };
    parts.hosting.device_id = [] { return std::string("424242424"); };
    // Records the session's config in place of capturing. It can run on an engine thread while the
    // test thread reads the list, hence the lock on both sides.
    parts.hosting.start_capture = [this](const StreamingSession& session) {
      const std::lock_guard lock(mutex);
      captures.push_back(session.config);
      return std::expected<void, std::string>();
    };
    return parts;
  }

  // The answer to one call, waiting for a task's.
  testing::RecordedReply call(const std::string& command, const std::string& args) {
    // A fresh id for each call lets the recorder match the reply to its request, also when several
    // calls are in flight.
    const std::uint64_t id = ++next_id;
    EXPECT_TRUE(invoke_handler(engine, page_call(id, command, args), app, recorder.reply()))
        << command;
    auto reply = recorder.wait_for(id);
    EXPECT_TRUE(reply.has_value()) << command << " was not answered";
    // A missing reply has already failed the test above; the empty one lets the caller go on
    // without reading an absent value.
    return reply.value_or(testing::RecordedReply{});
  }

  // Compares the reply as exact JSON text, so key order and quoting count as well as the values.
  void expect_answers(const std::string& command, const std::string& args, ReplyStatus status,
                      const std::string& json) {
    const auto reply = call(command, args);
    EXPECT_EQ(reply.status, status) << command << " " << args << " -> " << reply.json;
    EXPECT_EQ(reply.json, json) << command << " " << args;
  }

  testing::UserDirsSandbox sandbox;
  std::shared_ptr<test::FakeFrameFeed> feed = test::FakeFrameFeed::create();
  std::uint16_t listen_port = unused_loopback_port();
  std::mutex mutex;
  std::vector<SessionConfig> captures;
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  // Stopped (links, then the runtime) before the parts above go.
  Engine engine{test::test_engine_options(bridge_parts())};
  // Takes the engine's executor, so it is declared after the engine and destroyed before it.
  ReplyRecorder recorder{engine.executor()};
  std::uint64_t next_id = 0;
};

// Quotes a text as the page receives it: {} becomes "{}" in quotes, a string and not an object.
std::string json_string(const std::string& text) { return Json(text).dump(); }

// The calls build on each other: each value is read at its default, written, then read again, so
// their order must stay.
TEST_F(BridgeFixture, AppDataCommandsReadAndWriteTheirFiles) {
  constexpr auto Ok = ReplyStatus::Ok;
  expect_answers("get_settings", "{}", Ok, json_string("{}"));
  // The settings travel as JSON text inside a JSON string, hence the escaped quotes; the read that
  // follows expects the same text back.
  expect_answers("save_settings", R"({"settings":"{\"theme\":\"dark\"}"})", Ok, "null");
  expect_answers("get_settings", "{}", Ok, json_string(R"({"theme":"dark"})"));
  expect_answers("get_unattended_password", "{}", Ok, json_string(""));
  expect_answers("set_unattended_password", R"({"password":"hunter2"})", Ok, "null");
  expect_answers("get_unattended_password", "{}", Ok, json_string("hunter2"));
  expect_answers("get_ask_consent", "{}", Ok, "true");
  expect_answers("set_ask_consent", R"({"value":false})", Ok, "null");
  expect_answers("get_ask_consent", "{}", Ok, "false");
  // The direct call and the command must agree, so the id has to stay the same between two reads.
  expect_answers("get_pellox_id", "{}", Ok, json_string(get_pellox_id()));

  std::filesystem::create_directories(sandbox.app_data());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // command reads it.
  std::ofstream(sandbox.app_data() / "pellox_panic.log") << "panicked at main";
  expect_answers("get_crash_report", "{}", Ok, json_string("panicked at main"));
  // Reading a report uses it up: the second call answers with an empty text.
  expect_answers("get_crash_report", "{}", Ok, json_string(""));

  const auto saved = call("save_diagnostics_log", R"({"content":"diag line"})");
  ASSERT_EQ(saved.status, Ok) << saved.json;
  // The reply is the path as a JSON string; parsing takes off the quotes and escapes before the
  // file is opened.
  const std::string path = Json::parse(saved.json).get<std::string>();
  std::ifstream file(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "diag line");

  const auto sealed = call("protect_text", R"({"text":"recent pw"})");
  ASSERT_EQ(sealed.status, Ok) << sealed.json;
  // The sealed form must not contain the clear text anywhere.
  EXPECT_EQ(sealed.json.find("recent pw"), std::string::npos);
  // The sealed reply is itself JSON, so it is parsed and embedded again; pasting the raw reply in
  // as text would quote it twice.
  expect_answers("unprotect_text", Json{{"text", Json::parse(sealed.json)}}.dump(), Ok,
                 json_string("recent pw"));
  // Text that was not sealed comes back as it is.
  expect_answers("unprotect_text", R"({"text":"plain"})", Ok, json_string("plain"));
}

TEST_F(BridgeFixture, SystemCommandsReachTheirBodies) {
  constexpr auto Ok = ReplyStatus::Ok;
  expect_answers("get_autostart", "{}", Ok, "false");
  expect_answers("set_autostart", R"({"enabled":true})", Ok, "null");
  expect_answers("get_autostart", "{}", Ok, "true");
  expect_answers("set_autostart", R"({"enabled":false})", Ok, "null");
  expect_answers("get_autostart", "{}", Ok, "false");
  // The host name and endpoint depend on the machine, so the expected values come from the same
  // functions the commands should reach.
  expect_answers("get_hostname", "{}", Ok, json_string(get_hostname()));
  expect_answers("get_host_endpoint", "{}", Ok, json_string(get_host_endpoint()));
  // A malformed address never opens a socket.
  expect_answers("wake_on_lan", R"({"mac":"zz:00:00:00:00:00"})", ReplyStatus::Error,
                 json_string("Invalid MAC address"));
  expect_answers("wake_on_lan", R"({"mac":"AA:BB"})", ReplyStatus::Error,
                 json_string("MAC must have 6 octets, e.g. AA:BB:CC:DD:EE:FF"));
}

TEST_F(BridgeFixture, ConnectionCommandsReachConsentAndDirectory) {
  asio::io_context io;
  // Room for one answer lets the command deliver before anybody receives; `io` is not run in this
  // test.
  auto answer = std::make_shared<ConsentAnswer>(io, 1);
  {
    // The engine's map of waiting requests is shared, so the entry is added under its mutex, as
    // though a peer with request id 777 were waiting.
    const std::lock_guard lock(engine.pending_consents->mutex);
    engine.pending_consents->answers[777] = answer;
  }
  expect_answers("respond_to_connection", R"({"requestId":777,"allow":true})", ReplyStatus::Ok,
                 "null");
  // Starts empty, so an answer that was not delivered differs from a refusal.
  std::optional<bool> allowed;
  answer->try_receive([&](asio::error_code, bool allow) { allowed = allow; });
  EXPECT_EQ(allowed, true);

  // The spaces around the address and all three trailing slashes are gone from the stored one.
  expect_answers("set_directory_base_url", R"({"url":" https://dir.example.test/// "})",
                 ReplyStatus::Ok, "null");
  EXPECT_EQ(engine.directory->directory_base_url(), "https://dir.example.test");
}

TEST_F(BridgeFixture, MonitorCommandsAnswerTheFakeDesktop) {
  // Id 9 comes from the low half of the handle set in bridge_parts(). The fake monitor was given
  // no name, which is reported as "Unknown".
  expect_answers("get_monitors", "{}", ReplyStatus::Ok,
                 R"([{"id":9,"name":"Unknown","x":0,"y":0,"width":64,"height":32,)"
                 R"("is_primary":false}])");
  const auto preview =
      call("capture_monitor_preview", R"({"monitorId":9,"maxWidth":32,"quality":80})");
  ASSERT_EQ(preview.status, ReplyStatus::Ok) << preview.json;
  const Json body = Json::parse(preview.json);
  EXPECT_EQ(body["monitor"]["id"], 9);
  // Checks the prefix that makes the image usable as a data URL and leaves the encoded picture
  // itself uncompared.
  EXPECT_TRUE(body["image_base64"].get<std::string>().starts_with("data:image/jpeg;base64,"));
  // Id 5 matches no monitor in the feed, so the error names the id that was asked for.
  expect_answers("capture_monitor_preview", R"({"monitorId":5,"maxWidth":32,"quality":80})",
                 ReplyStatus::Error, json_string("Monitor with id 5 not found"));
}

// No link is started here, so the expected errors come from the command bodies: the arguments must
// decode first, or the reply would be a decoding refusal.
TEST_F(BridgeFixture, ViewerAndTransferCommandsReportTheMissingConnection) {
  const std::string not_connected = json_string("Not connected to a host");
  expect_answers("send_input_event", R"({"event":{"MouseMove":{"x":1,"y":2}}})", ReplyStatus::Error,
                 not_connected);
  expect_answers("set_quality_preset", R"({"maxDim":1280})", ReplyStatus::Error, not_connected);
  // The bridge takes a 32-bit quality here, unlike the preview's.
  expect_answers("set_remote_stream_params", R"({"active":true,"maxDim":1280,"quality":256})",
                 ReplyStatus::Error, not_connected);
  // The missing connection is reported although the path does not exist either.
  expect_answers("send_file", R"({"path":"/nonexistent"})", ReplyStatus::Error,
                 json_string("Not connected to a peer"));
  // Cancelling a transfer that was not started still succeeds and tells the page once.
  expect_answers("cancel_file", R"({"id":7})", ReplyStatus::Ok, "null");
  EXPECT_EQ(app->payloads("file-cancelled").size(), 1u);
  // Stopping without a running viewer is fine too.
  expect_answers("stop_viewer", "{}", ReplyStatus::Ok, "null");
}

TEST_F(BridgeFixture, HostingTasksStartSharingOnTheRuntime) {
  // An empty relay address selects sharing on the local network, whose answer is the address and
  // port to connect to.
  const auto lan = call("start_streaming_session",
                        R"({"monitorId":9,"targetFps":24,"relayAddr":"","token":null})");
  EXPECT_EQ(lan.status, ReplyStatus::Ok) << lan.json;
  EXPECT_EQ(lan.json, json_string("127.0.0.1:" + std::to_string(listen_port)));
  EXPECT_TRUE(lan.on_runtime);
  // The listener holds the port by the time the answer comes.
  asio::io_context io;
  asio::error_code error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    // Each try gets a new socket, since one whose connect failed is not reliably usable again.
    asio::ip::tcp::socket probe(io);
    error = {};
    probe.connect({asio::ip::make_address("127.0.0.1"), listen_port}, error);
    if (error) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (error && std::chrono::steady_clock::now() < deadline);
  EXPECT_FALSE(error) << error.message();
  // Ends the first session before the relay one, so that each start is seen on its own.
  expect_answers("stop_streaming_session", "{}", ReplyStatus::Ok, "null");

  // With a relay the answer is the device id and not an address. The token is left out here, while
  // the local start passes null; both are accepted.
  const auto relay = call("start_streaming_session_relay",
                          R"({"monitorId":3,"targetFps":10,"relayAddr":"127.0.0.1:1"})");
  EXPECT_EQ(relay.status, ReplyStatus::Ok) << relay.json;
  EXPECT_EQ(relay.json, json_string("424242424"));
  EXPECT_TRUE(relay.on_runtime);
  expect_answers("stop_streaming_session", "{}", ReplyStatus::Ok, "null");

  const std::lock_guard lock(mutex);
  // Stops the test if a start was not recorded, because the lines below index both entries.
  // Monitor 3 is not in the feed, but the fake capture start records what it is given without
  // looking it up.
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_EQ(captures[0].monitor_id, 9u);
  EXPECT_EQ(captures[0].target_fps, 24u);
  EXPECT_EQ(captures[1].monitor_id, 3u);
  EXPECT_EQ(captures[1].target_fps, 10u);
}

// Whether a connection to 127.0.0.1:`port` is accepted (`accepted` true) or
// refused within `limit` (a stopped listener closes its socket a moment after
// its stop).
bool connects_within(std::uint16_t port, bool accepted, std::chrono::milliseconds limit) {
  // Tries at least once even with a zero limit, because the deadline is checked after the attempt.
  asio::io_context io;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    asio::ip::tcp::socket probe(io);
    asio::error_code error;
    probe.connect({asio::ip::make_address("127.0.0.1"), port}, error);
    // `!error` is true when the connection was made. Waiting for a refusal, `accepted` is false: a
    // failed connect gives false == false and returns true, while a success keeps polling until
    // the deadline.
    if (!error == accepted) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool accepts_within(std::uint16_t port, std::chrono::milliseconds limit) {
  return connects_within(port, true, limit);
}

bool refuses_within(std::uint16_t port, std::chrono::milliseconds limit) {
  return connects_within(port, false, limit);
}

// The record is written by the engine's own tasks, so it is read under the sink's mutex.
bool sharing_recorded(Engine& engine) {
  const std::lock_guard lock(engine.host_sink.mutex);
  return engine.host_sink.record.has_value();
}

// Counts the log lines that report a failed bind. Each payload is a JSON string, so it is parsed
// before its start is compared; a match adds 1.
std::size_t bind_failures(const RecordingAppHandle& app) {
  std::size_t failures = 0;
  for (const std::string& payload : app.payloads("host-log")) {
    failures += Json::parse(payload).get<std::string>().starts_with("⚠ can't host on");
  }
  return failures;
}

// A local start without relay or token, shared by the tests that race starts and stops.
constexpr const char* kLanStart = R"({"monitorId":1,"targetFps":10,"relayAddr":"","token":null})";

TEST_F(BridgeFixture, TwoStartsAtOnceEndLiveWithTheListenerListening) {
  // Several rounds give the two starts a chance to overlap in different ways.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t first = ++next_id;
    const std::uint64_t second = ++next_id;
    // Both starts are issued before either reply is awaited; using call() here would run them one
    // after the other.
    ASSERT_TRUE(invoke_handler(engine, page_call(first, "start_streaming_session", kLanStart), app,
                               recorder.reply()));
    ASSERT_TRUE(invoke_handler(engine, page_call(second, "start_streaming_session", kLanStart), app,
                               recorder.reply()));
    for (const std::uint64_t id : {first, second}) {
      const auto reply = recorder.wait_for(id);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->status, ReplyStatus::Ok) << reply->json;
    }
    // The record and the port are checked separately: a late cleanup of one start could leave
    // sharing recorded with no listener behind it.
    EXPECT_TRUE(sharing_recorded(engine));
    EXPECT_TRUE(accepts_within(listen_port, std::chrono::seconds(5)));
    // The app handle keeps its events across the rounds, so this covers the earlier rounds as
    // well.
    EXPECT_EQ(bind_failures(*app), 0u);
    // Frees the port and clears the session, so the next round again begins with nothing shared.
    expect_answers("stop_streaming_session", "{}", ReplyStatus::Ok, "null");
  }
}

TEST_F(BridgeFixture, StopWhileAStartWaitsForThePortLeavesNothingShared) {
  // The port is held, so the start waits for it to come free.
  asio::io_context io;
  // Bound to all addresses, so the listener cannot take the port beside it; the optional lets the
  // test release it midway.
  auto holder = std::make_optional<asio::ip::tcp::acceptor>(
      io, asio::ip::tcp::endpoint{asio::ip::address_v4::any(), listen_port});
  const std::uint64_t start = ++next_id;
  ASSERT_TRUE(invoke_handler(engine, page_call(start, "start_streaming_session", kLanStart), app,
                             recorder.reply()));
  // Gives the start time to reach its wait, and ends well inside the 200 ms after which the start
  // would give up by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  expect_answers("stop_streaming_session", "{}", ReplyStatus::Ok, "null");
  // Released after the stop: a start that missed the stop could now bind the port, and the checks
  // below would show it.
  holder.reset();

  const auto reply = recorder.wait_for(start);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, ReplyStatus::Error);
  EXPECT_EQ(reply->json, json_string("sharing was stopped while it was starting"));
  EXPECT_FALSE(sharing_recorded(engine));
  // The reply and the record alone would not reveal a listener left open, so the port itself is
  // tried.
  EXPECT_TRUE(refuses_within(listen_port, std::chrono::seconds(5)));
}

TEST_F(BridgeFixture, ViewerTasksStartTheirLinkAndAnswerNull) {
  // Nothing listens on this port once the helper has returned, so the viewer's connection attempt
  // should fail quickly.
  const std::string closed = "127.0.0.1:" + std::to_string(unused_loopback_port());
  const auto direct =
      call("connect_as_viewer", Json{{"address", closed}, {"password", "pw"}}.dump());
  // The reply is Ok although the host is unreachable: it reports that the link was started, and
  // the failure follows later as a "connection-lost" event.
  EXPECT_EQ(direct.status, ReplyStatus::Ok) << direct.json;
  EXPECT_EQ(direct.json, "null");
  EXPECT_TRUE(direct.on_runtime);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The event comes from another thread at an unknown moment, so it is polled for up to 5 seconds;
  // the check after the loop decides.
  while (app->payloads("connection-lost").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(app->payloads("connection-lost").empty());
  expect_answers("stop_viewer", "{}", ReplyStatus::Ok, "null");

  const auto relayed =
      call("connect_via_relay",
           Json{{"relayAddr", closed}, {"hostId", "123456"}, {"password", "pw"}}.dump());
  // Checks just the start through the relay; the fixture's teardown ends the link.
  EXPECT_EQ(relayed.status, ReplyStatus::Ok) << relayed.json;
  EXPECT_TRUE(relayed.on_runtime);
}

TEST_F(BridgeFixture, DiscoveryTasksAnswerOnTheRuntime) {
  const auto hidden = call("set_discoverable", R"({"visible":false,"name":"My PC"})");
  EXPECT_EQ(hidden.status, ReplyStatus::Ok) << hidden.json;
  EXPECT_EQ(hidden.json, "null");
  EXPECT_TRUE(hidden.on_runtime);
  // What is listed depends on the network the test runs in, so the check stops at the answer being
  // an array.
  const auto devices = call("get_discovered_devices", "{}");
  EXPECT_EQ(devices.status, ReplyStatus::Ok) << devices.json;
  EXPECT_TRUE(Json::parse(devices.json).is_array()) << devices.json;
  EXPECT_TRUE(devices.on_runtime);
}

// The list is kept by hand: a new command needs a test above as well as its name here, since
// nothing ties the two together.
TEST(CommandBodies, EveryCommandOfTheTableIsCoveredAbove) {
  // Guards this file against a command added to the table without a case.
  const std::set<std::string_view> covered = {"get_settings",
                                              "save_settings",
                                              "get_unattended_password",
                                              "set_unattended_password",
                                              "get_ask_consent",
                                              "set_ask_consent",
                                              "get_pellox_id",
                                              "get_crash_report",
                                              "save_diagnostics_log",
                                              "protect_text",
                                              "unprotect_text",
                                              "get_autostart",
                                              "set_autostart",
                                              "get_hostname",
                                              "get_host_endpoint",
                                              "wake_on_lan",
                                              "get_monitors",
                                              "capture_monitor_preview",
                                              "start_streaming_session",
                                              "start_streaming_session_relay",
                                              "stop_streaming_session",
                                              "connect_as_viewer",
                                              "connect_via_relay",
                                              "stop_viewer",
                                              "send_input_event",
                                              "set_quality_preset",
                                              "set_remote_stream_params",
                                              "send_file",
                                              "cancel_file",
                                              "set_discoverable",
                                              "get_discovered_devices",
                                              "respond_to_connection",
                                              "set_directory_base_url"};
  // Declared before the set of views, so the command table's owner outlives the names taken from
  // it.
  Engine engine(test::test_engine_options());
  std::set<std::string_view> names;
  for (const CommandSpec& spec : engine.commands()) names.insert(spec.name);
  // Equality works both ways: a command added to the table fails, and so does a listed name that
  // the table no longer has.
  EXPECT_EQ(names, covered);
}

}  // namespace
}  // namespace pellox
