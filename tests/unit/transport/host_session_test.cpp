/*
 * Runs run_host_session against real TCP connections on the loopback address, with a scripted
 * viewer on the other end of each. A test connects the viewer first, then has the fixture accept
 * that connection and start the session on a thread pool, and then drives the handshake, the
 * credentials and the messages from the test thread. What the session does is collected by
 * recording fakes for the app events, the log and the link handlers, and the tests compare those
 * records in order. Settings in the shared config are changed before the session starts, while the
 * stop signal and the keyframe flag are used on a running one. Records of how a session ended are
 * read only after its future is ready.
 */
#include "engine/transport/host_session.h"

#include <asio.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/secure/psk.h"
#include "engine/transport/stream_params_apply.h"
#include "engine/wire/delivery_window.h"
#include "engine/wire/wire_codec.h"
#include "fakes/recording_app_handle.h"
#include "fakes/recording_logger.h"
#include "fakes/scripted_viewer.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Events as "name: text", host-log payloads unquoted.
std::vector<std::string> event_lines(const RecordingAppHandle& app) {
  std::vector<std::string> lines;
  for (const RecordedEvent& event : app.events()) {
    std::string payload = event.payload_json;
    // A host-log payload is a JSON string, so parsing also undoes escapes. Other payloads stay as
    // raw JSON, which is why a count shows up as "viewers: 1".
    if (event.name == "host-log") payload = nlohmann::json::parse(payload).get<std::string>();
    lines.push_back(event.name + ": " + payload);
  }
  return lines;
}

// The next message that is not one of the host's own probes (a Ping it sends
// a few times a second and behind every picture).
std::expected<TransportMessage, std::string> receive_past_probes(ScriptedViewer& viewer) {
  for (;;) {
    auto next = viewer.receive();
    // An error is returned as well as a message, so a closed link ends the loop instead of
    // spinning it.
    if (!next || !std::holds_alternative<msg::Ping>(*next)) return next;
  }
}

// Collects handler calls as text. The calls come from pool threads while the test thread reads, so
// both sides take the mutex and snapshot hands out a copy.
struct RecordedHandlers {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class HostSessionTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which host() reads back for the viewers.
  HostSessionTest() : acceptor_(accept_io_, {asio::ip::address_v4::loopback(), 0}) {
    config_.app = app_;
    config_.log = log_;
    config_.keyframe_request = std::make_shared<std::atomic<bool>>(false);
    config_.peers = std::make_shared<PeerList>();
    config_.admission.unattended_password = "pw";
    // Short enough that an unanswered prompt ends quickly. Tests that need a prompt to stay open
    // raise it before starting the session.
    config_.admission.consent_timeout = 300ms;
    // Every handler holds its own shared_ptr to the recorder, so a call made late in a session
    // never reaches a destroyed object.
    config_.link_setup = [handlers = handlers_](OutboundQueue, AppHandle&) {
      ViewerLinkHandlers h;
      h.input = [handlers](const InputEvent& event) {
        // The number is the position of the event's type in the variant: a mouse move records
        // "input 0" and a key "input 3". Reordering the variant changes the strings the tests
        // expect.
        handlers->add("input " + std::to_string(event.index()));
      };
      h.clipboard_text = [handlers](const std::string& text) { handlers->add("text " + text); };
      h.clipboard_image = [handlers](std::span<const std::uint8_t> png) {
        handlers->add("image " + std::to_string(png.size()));
      };
      h.file_message = [handlers](const TransportMessage& message) {
        handlers->add("file " + std::to_string(message.index()));
      };
      h.link_ended = [handlers] { handlers->add("ended"); };
      return h;
    };
  }

  // Blocks until the pool has no work left. It runs before any member is destroyed, so no session
  // can outlive config_ or the fakes.
  ~HostSessionTest() override { pool_.join(); }

  asio::ip::tcp::endpoint host() const { return acceptor_.local_endpoint(); }

  // Accepts the connection a viewer has just made and runs a session on it.
  std::string start_session(std::uint64_t peer_id = 0, HostSessionLimits limits = {}) {
    // The strand keeps the session's work one step at a time although the pool has two threads.
    asio::ip::tcp::socket socket(asio::make_strand(pool_));
    // A blocking accept, which is why accept_io_ never has to run. The viewer must have connected
    // already, or this call does not return.
    acceptor_.accept(socket);
    const std::string label = endpoint_label(socket.remote_endpoint());
    // use_future keeps an exception that leaves the session, and wait_for_sessions rethrows it in
    // the test.
    sessions_.push_back(
        asio::co_spawn(socket.get_executor(),
                       run_host_session(std::move(socket), label, make_outbound_queue(), peer_id,
                                        config_, std::move(limits)),
                       asio::use_future));
    return label;
  }

  ScriptedViewer admitted_viewer(std::uint64_t peer_id = 0) {
    // Counted before the session starts, so the wait at the end is for one more viewers event than
    // before, even if other viewers have already joined. With one viewer present the count is 1
    // and the wait ends at 2.
    const std::size_t counted = app_->payloads("viewers").size();
    auto viewer = ScriptedViewer::connect(host());
    EXPECT_TRUE(viewer);
    start_session(peer_id);
    EXPECT_TRUE(viewer->handshake());
    auto sent = viewer->send(msg::Auth{.password = "pw"});
    EXPECT_TRUE(sent) << sent.error();
    EXPECT_EQ(viewer->receive(), TransportMessage(msg::AuthResult{.accepted = true}));
    // The answer goes out just before the viewer joins the peer set.
    while (app_->payloads("viewers").size() == counted) std::this_thread::sleep_for(2ms);
    return std::move(*viewer);
  }

  // Sends a Ping and waits for its Pong: everything sent before has been handled.
  void sync(ScriptedViewer& viewer, std::uint64_t stamp = 7) {
    // Relies on the host handling a viewer's messages in the order they were sent. The stamp comes
    // back in the Pong, so an answer to a different Ping does not match.
    ASSERT_TRUE(viewer.send(msg::Ping{.timestamp_ms = stamp}));
    EXPECT_EQ(receive_past_probes(viewer), TransportMessage(msg::Pong{.timestamp_ms = stamp}));
  }

  void wait_for_sessions() {
    for (auto& session : sessions_) {
      // Bounds the wait, because get() alone would block for as long as the session runs. The
      // viewer has to be closed, the stop raised or the session ending by itself before this is
      // called.
      ASSERT_EQ(session.wait_for(10s), std::future_status::ready);
      session.get();
    }
    // A future can be read only once, so clearing the list lets a test that loops call this again
    // after each round.
    sessions_.clear();
  }

  asio::thread_pool pool_{2};
  // Declared before acceptor_ because members are initialised in this order and the acceptor is
  // built on it.
  asio::io_context accept_io_;
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<RecordedHandlers> handlers_ = std::make_shared<RecordedHandlers>();
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  HostLinkConfig config_;
  std::vector<std::future<void>> sessions_;
};

TEST_F(HostSessionTest, BrokenLinkOfAnAdmittedViewerEndsWithLinkClosedThenViewersThenEnded) {
  ScriptedViewer viewer = admitted_viewer();
  sync(viewer, 42);
  viewer.close();
  // The closing lines are written while the session winds down, so the logs are read only after
  // this.
  wait_for_sessions();
  const std::vector<std::string> console = log_->info_lines();

  // admitted_viewer does not return the label, so it is cut out of the first host-log event. The
  // port in it differs from run to run.
  const std::string label = nlohmann::json::parse(app_->payloads("host-log").at(0))
                                .get<std::string>()
                                .substr(std::string("incoming connection from ").size());
  EXPECT_THAT(event_lines(*app_),
              ElementsAre("host-log: incoming connection from " + label,
                          "host-log: secure channel established — checking credentials",
                          "host-log: connection approved — viewer joining", "viewers: 1",
                          "host-log: viewer link closed: early eof", "viewers: 0"));
  EXPECT_THAT(console, ElementsAre("[Pellox] Encrypted session established (host) with " + label,
                                   "[Pellox] " + label + " admitted (unattended — no prompt)",
                                   "[Pellox] Host session ended"));
  // The fixture starts this flag at false, so true here means it was raised during the session.
  EXPECT_TRUE(config_.keyframe_request->load());
  EXPECT_EQ(peer_count(*config_.peers), 0u);
  EXPECT_THAT(handlers_->snapshot(), ElementsAre("ended"));
}

TEST_F(HostSessionTest, StopOfAnAdmittedViewerEndsWithoutALinkClosedLine) {
  ScriptedViewer viewer = admitted_viewer();
  // Raised after the session has started, so the running session must see the same stop state as
  // config_.
  config_.stop.raise();
  EXPECT_EQ(viewer.wait_for_close(), "early eof");
  wait_for_sessions();
  const std::vector<std::string> console = log_->info_lines();

  const std::vector<std::string> events = event_lines(*app_);
  ASSERT_GE(events.size(), 2u);
  // The two counts must be neighbours: a line logged between the join and the leave would push
  // "viewers: 1" out of the last two places.
  EXPECT_THAT(std::vector(events.end() - 2, events.end()), ElementsAre("viewers: 1", "viewers: 0"));
  for (const std::string& line : events) EXPECT_THAT(line, Not(HasSubstr("viewer link closed")));
  EXPECT_EQ(console.back(), "[Pellox] Host session ended");
}

TEST_F(HostSessionTest, TwoViewersAreCountedOneTwoOne) {
  ScriptedViewer first = admitted_viewer(0);
  ScriptedViewer second = admitted_viewer(1);
  first.close();
  // The second viewer still gets answers once the first has left.
  for (int i = 0; i < 50 && app_->payloads("viewers").size() < 3; ++i) {
    // Waits at most 50 times 20 ms, one second, for the third count. The loop itself does not fail
    // when time runs out; the comparison at the end does.
    std::this_thread::sleep_for(20ms);
  }
  sync(second);
  config_.stop.raise();
  wait_for_sessions();
  // The counts are 1 and 2 for the joins, 1 when the first viewer leaves, and 0 when the stop ends
  // the second.
  EXPECT_THAT(app_->payloads("viewers"), ElementsAre("1", "2", "1", "0"));
}

TEST_F(HostSessionTest, MessagesSentBeforeTheAnswerAreDispatchedAfterAdmission) {
  // With no unattended password the session raises a connection request and waits for an answer
  // instead of comparing passwords.
  config_.admission.unattended_password.clear();
  config_.admission.consent_timeout = 10s;
  auto viewer = ScriptedViewer::connect(host());
  ASSERT_TRUE(viewer);
  start_session();
  ASSERT_TRUE(viewer->handshake());
  ASSERT_TRUE(viewer->send(msg::Auth{}));
  // Sent while the request is still unanswered, so the host has to keep it until the viewer is
  // admitted.
  ASSERT_TRUE(viewer->send(msg::Ping{.timestamp_ms = 99}));
  while (app_->payloads("connection-request").empty()) std::this_thread::sleep_for(5ms);
  const auto request = nlohmann::json::parse(app_->payloads("connection-request")[0]);
  // The id taken from the event ties the answer to this one request.
  answer_connection_request(*config_.admission.consents,
                            request.at("request_id").get<std::uint64_t>(), true);
  EXPECT_EQ(viewer->receive(), TransportMessage(msg::AuthResult{.accepted = true}));
  EXPECT_EQ(receive_past_probes(*viewer), TransportMessage(msg::Pong{.timestamp_ms = 99}));
  viewer->close();
  wait_for_sessions();
}

TEST_F(HostSessionTest, APingThatArrivesWithTheCredentialsIsAnsweredAfterAdmission) {
  // The credentials read takes the Ping's bytes along; the admitted link's
  // reads must start from them, and the viewer gets both answers.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto viewer = ScriptedViewer::connect(host());
    ASSERT_TRUE(viewer);
    start_session();
    ASSERT_TRUE(viewer->handshake());
    const TransportMessage together[] = {msg::Auth{.password = "pw"},
                                         msg::Ping{.timestamp_ms = 77}};
    ASSERT_TRUE(viewer->send_together(together));
    EXPECT_EQ(viewer->receive(), TransportMessage(msg::AuthResult{.accepted = true}));
    EXPECT_EQ(receive_past_probes(*viewer), TransportMessage(msg::Pong{.timestamp_ms = 77}));
    viewer->close();
    // Ends the round's session before the next viewer connects, so each round has a link of its
    // own.
    wait_for_sessions();
  }
}

// The host probes every admitted viewer. One that echoes the probes is held
// to what it has taken end to end; one built without them (it ignores the
// host's Pings) keeps the first hop's budget alone, as before.
TEST_F(HostSessionTest, ViewerThatEchoesTheProbesIsHeldToWhatItTookOneThatIgnoresThemIsNot) {
  // Built on the same peer list the sessions join, so a picture pushed here goes to the viewer
  // admitted below.
  auto sink = std::make_shared<PeerSet>(config_.peers);
  // Above the end-to-end window's floor, below the first hop's.
  EncodedVideoPacket picture;
  picture.data.assign(40 * 1024, 0x5a);
  // Pins the 40960 byte picture between the two floors. If either floor is moved past it, the
  // build stops here rather than the test losing its meaning.
  static_assert(40 * 1024 > kDeliveryWindowFloor && 40 * 1024 < kVideoBacklogFloor);
  for (const bool echoes : {true, false}) {
    SCOPED_TRACE(echoes ? "echoes" : "ignores the probes");
    ScriptedViewer viewer = admitted_viewer();
    // The host's tick probes the viewer at once or after a quarter second.
    auto probe = viewer.receive();
    ASSERT_TRUE(probe) << probe.error();
    ASSERT_TRUE(std::holds_alternative<msg::Ping>(*probe));
    if (echoes) {
      // The echo carries the probe's own timestamp back.
      ASSERT_TRUE(viewer.send(msg::Pong{std::get<msg::Ping>(*probe).timestamp_ms}));
    }
    // The host has read the echo (or not) before it answers this.
    sync(viewer);
    // Nothing is in flight yet, so the first picture goes through in both rounds, although it is
    // larger than the end-to-end floor.
    ASSERT_TRUE(sink->push_video(make_video_message(picture)));
    auto got = receive_past_probes(viewer);
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(std::holds_alternative<msg::Video>(*got));
    // The viewer has the picture but has not said so: to the host it is
    // still in flight, more than the window lets through.
    EXPECT_EQ(sink->push_video(make_video_message(picture)), !echoes);
    viewer.close();
    wait_for_sessions();
  }
}

// A viewer whose echoes stop for a while (the path lost everything, neither
// end noticing) and then come again has been sent old pictures meanwhile: a
// fresh whole frame is asked for at once. Echoes at the probes' pace ask for
// nothing.
TEST_F(HostSessionTest, EchoesThatComeAgainAfterAGapAskForAWholeFrame) {
  ScriptedViewer viewer = admitted_viewer();
  const auto echo_a_probe = [&] {
    auto probe = viewer.receive();
    ASSERT_TRUE(probe) << probe.error();
    ASSERT_TRUE(std::holds_alternative<msg::Ping>(*probe));
    ASSERT_TRUE(viewer.send(msg::Pong{std::get<msg::Ping>(*probe).timestamp_ms}));
    // The host has read the echo before it answers this.
    sync(viewer);
  };
  echo_a_probe();
  // The flag may already be up from joining or from the first echo. Clearing it here makes the
  // next check see the second echo alone.
  config_.keyframe_request->store(false);
  echo_a_probe();
  EXPECT_FALSE(config_.keyframe_request->load()) << "an echo at the probes' pace";
  // Sleeps past the gap limit without echoing anything. Probes that arrive meanwhile wait unread,
  // and the next echo answers one of those.
  std::this_thread::sleep_for(kEchoGap + 100ms);
  echo_a_probe();
  EXPECT_TRUE(config_.keyframe_request->load()) << "an echo after a gap";
  viewer.close();
  wait_for_sessions();
}

TEST_F(HostSessionTest, HandsEveryViewerMessageToItsHandler) {
  ScriptedViewer viewer = admitted_viewer();
  const TransportMessage messages[] = {
      msg::Input{.event = input::MouseMove{.x = 3, .y = 4}},
      msg::Clipboard{.text = "hello"},
      msg::ClipboardImage{.png = {1, 2, 3}},
      msg::FileOffer{.transfer_id = 1, .name = "a.txt", .size = 3},
      msg::FileChunk{.transfer_id = 1, .data = {1, 2, 3}},
      msg::FileEnd{.transfer_id = 1},
      msg::FileCancel{.transfer_id = 2},
      msg::Pong{.timestamp_ms = 5},
      msg::Auth{.password = "again"},
      msg::Input{.event = input::Key{.code = "KeyA", .pressed = true, .modifiers = 0}},
  };
  for (const TransportMessage& message : messages) ASSERT_TRUE(viewer.send(message));
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 1, 2};
  // These bytes do not form a message. They must leave no handler call behind, and the link must
  // survive them, which the sync that follows shows.
  ASSERT_TRUE(viewer.send_message_bytes(garbage));
  sync(viewer);
  viewer.close();
  wait_for_sessions();
  // The numbers after "file" are positions in the message variant. 5 to 8 are the offer, chunk,
  // end and cancel; 10 and 11 are the Pong and the repeated Auth, which reach the same handler and
  // do not start a new credentials check.
  EXPECT_THAT(handlers_->snapshot(),
              ElementsAre("input 0", "text hello", "image 3", "file 5", "file 6", "file 7",
                          "file 8", "file 10", "file 11", "input 3", "ended"));
}

TEST_F(HostSessionTest, HandlerThatThrowsIsLoggedAndTheLinkStillCleansUp) {
  // Keeps the fixture's handlers and replaces only the one for clipboard text, so "ended" is still
  // recorded. The swap has to come before the viewer is admitted.
  auto inner_setup = config_.link_setup;
  config_.link_setup = [inner_setup](OutboundQueue queue, AppHandle& app) {
    ViewerLinkHandlers h = inner_setup(std::move(queue), app);
    h.clipboard_text = [](const std::string&) { throw std::runtime_error("clipboard broke"); };
    return h;
  };
  ScriptedViewer viewer = admitted_viewer();
  // The viewer is not closed afterwards: the handler's exception alone has to end the session.
  ASSERT_TRUE(viewer.send(msg::Clipboard{.text = "boom"}));
  // The session ends on its own and its task does not end in an exception.
  wait_for_sessions();
  EXPECT_EQ(viewer.wait_for_close(), "early eof");
  EXPECT_THAT(log_->error_lines(), ElementsAre("[Pellox] link task failed: clipboard broke"));
  EXPECT_THAT(app_->payloads("viewers"), ElementsAre("1", "0"));
  EXPECT_EQ(peer_count(*config_.peers), 0u);
  // The text handler was replaced and records nothing, so the single entry shows that link_ended
  // still runs after a handler has thrown.
  EXPECT_THAT(handlers_->snapshot(), ElementsAre("ended"));
  EXPECT_EQ(log_->info_lines().back(), "[Pellox] Host session ended");
}

// One message, the log line it should cause and the four slot values expected afterwards.
struct StreamCase {
  TransportMessage message;
  std::string log;
  bool active;
  std::uint32_t max_dim;
  std::uint32_t quality;
  std::uint32_t local_max_dim;
};

TEST_F(HostSessionTest, StoresStreamSettingsWithTheQualityClampedAndLogsThemAsReceived) {
  // The rows run on one link and build on each other. Quality 5 is stored as 15 and 200 as 95,
  // while the log shows 5 and 200. Clearing still stores its cap and quality, and the two presets
  // leave 800 and 50 alone and change only the local cap.
  const StreamCase cases[] = {
      {msg::SetStreamParams{.active = true, .max_dim = 1280, .quality = 5},
       "diagnostics: stream params set (cap 1280, q 5)", true, 1280, 15, 0},
      {msg::SetStreamParams{.active = true, .max_dim = 0, .quality = 200},
       "diagnostics: stream params set (cap 0, q 200)", true, 0, 95, 0},
      {msg::SetStreamParams{.active = false, .max_dim = 800, .quality = 50},
       "diagnostics: stream params cleared (cap 800, q 50)", false, 800, 50, 0},
      {msg::QualityPreset{.max_dim = 1280}, "quality preset: cap 1280", false, 800, 50, 1280},
      {msg::QualityPreset{.max_dim = 0}, "quality preset: cap default", false, 800, 50, 0},
  };
  ScriptedViewer viewer = admitted_viewer();
  StreamParams& slots = *config_.stream_params;
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.log);
    ASSERT_TRUE(viewer.send(c.message));
    // The slots are written on a pool thread, so they are read only once the host has answered.
    sync(viewer);
    EXPECT_EQ(nlohmann::json::parse(app_->payloads("host-log").back()).get<std::string>(), c.log);
    EXPECT_EQ(slots.remote_active.load(), c.active);
    EXPECT_EQ(slots.remote_max_dim.load(), c.max_dim);
    EXPECT_EQ(slots.remote_quality.load(), c.quality);
    EXPECT_EQ(slots.local_max_dim.load(), c.local_max_dim);
  }
  viewer.close();
  wait_for_sessions();
}

// What a viewer sends after the handshake, and whether that should get it admitted.
struct CredentialsCase {
  const char* name;
  std::function<void(ScriptedViewer&)> send;
  bool admitted;
};

TEST_F(HostSessionTest, AnythingButAnAuthFirstCountsAsAnEmptyPassword) {
  // 60 KiB still fits under the cap on messages before admission; the next test goes over it with
  // 100 KiB.
  config_.admission.unattended_password = std::string(60 * 1024, 'p');
  const std::string& password = config_.admission.unattended_password;
  const CredentialsCase cases[] = {
      {"the password in a 60 KiB Auth",
       [&](ScriptedViewer& v) { ASSERT_TRUE(v.send(msg::Auth{.password = password})); }, true},
      {"a Ping first",
       [&](ScriptedViewer& v) {
         // The right password follows, but only the first message counts, so the viewer is refused
         // all the same.
         ASSERT_TRUE(v.send(msg::Ping{.timestamp_ms = 1}));
         ASSERT_TRUE(v.send(msg::Auth{.password = password}));
       },
       false},
      {"bytes that do not decode",
       [&](ScriptedViewer& v) {
         const std::vector<std::uint8_t> bytes = {0x42, 0, 0, 0};
         ASSERT_TRUE(v.send_message_bytes(bytes));
       },
       false},
      {"nothing at all", [](ScriptedViewer&) {}, false},
  };
  for (const CredentialsCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto viewer = ScriptedViewer::connect(host());
    ASSERT_TRUE(viewer);
    HostSessionLimits limits;
    // Ends the case that sends nothing: after 300 ms without credentials the viewer gets a
    // refusal.
    limits.credentials_timeout = 300ms;
    start_session(0, std::move(limits));
    ASSERT_TRUE(viewer->handshake());
    c.send(*viewer);
    EXPECT_EQ(viewer->receive(), TransportMessage(msg::AuthResult{.accepted = c.admitted}));
    if (!c.admitted) {
      // After a refusal the host closes the link, so the next read finds its end and not another
      // message.
      EXPECT_EQ(viewer->receive().error(), "early eof");
    }
    viewer->close();
    wait_for_sessions();
  }
  // Only the first of the four cases joins and leaves, so the refused ones add no count.
  EXPECT_THAT(app_->payloads("viewers"), ElementsAre("1", "0"));
}

TEST_F(HostSessionTest, MessageLongerThanThePreAdmissionCapIsRefusedAndTheRefusalStillArrives) {
  // The viewer sends exactly this password, so its length is the only reason left for the refusal.
  config_.admission.unattended_password = std::string(100 * 1024, 'p');
  auto viewer = ScriptedViewer::connect(host());
  ASSERT_TRUE(viewer);
  const std::string label = start_session();
  ASSERT_TRUE(viewer->handshake());
  ASSERT_TRUE(viewer->send(msg::Auth{.password = config_.admission.unattended_password}));
  // Closing a TCP socket with unread input can reset the connection and discard data already sent.
  // The refusal must reach the viewer even though its message was too long to be taken.
  EXPECT_EQ(viewer->receive(), TransportMessage(msg::AuthResult{.accepted = false}));
  EXPECT_EQ(viewer->wait_for_close(), "early eof");
  viewer->close();
  wait_for_sessions();
  const std::vector<std::string> console = log_->info_lines();
  EXPECT_THAT(console, ElementsAre("[Pellox] Encrypted session established (host) with " + label,
                                   "[Pellox] " + label + " denied: wrong or missing password",
                                   "[Pellox] Connection from " + label + " denied/timed out"));
  EXPECT_THAT(app_->payloads("viewers"), IsEmpty());
  EXPECT_EQ(nlohmann::json::parse(app_->payloads("host-log").back()).get<std::string>(),
            "connection denied / not approved");
}

TEST_F(HostSessionTest, HandshakeWithAnotherLabelIsLoggedAsAWrongPin) {
  auto viewer = ScriptedViewer::connect(host());
  ASSERT_TRUE(viewer);
  const std::string label = start_session();
  // A key derived from another label differs from the host's, so the handshake cannot complete.
  const std::array<std::uint8_t, 5> other_label = {'o', 't', 'h', 'e', 'r'};
  auto handshake = viewer->handshake(derive_psk(other_label));
  // The session ends by itself after the failed handshake, without the viewer closing first.
  wait_for_sessions();
  const std::vector<std::string> errors = log_->error_lines();
  ASSERT_FALSE(handshake);
  EXPECT_EQ(handshake.error(), "early eof");
  EXPECT_THAT(errors, ElementsAre("[Pellox] host secure handshake failed: secure handshake failed "
                                  "(wrong PIN?)"));
  EXPECT_THAT(
      event_lines(*app_),
      ElementsAre("host-log: incoming connection from " + label,
                  "host-log: secure handshake failed: secure handshake failed (wrong PIN?)"));
}

TEST_F(HostSessionTest, BoundedHandshakeGivesUpOnASilentConnection) {
  auto viewer = ScriptedViewer::connect(host());
  ASSERT_TRUE(viewer);
  HostSessionLimits limits;
  // The viewer connects but never starts the handshake, so this limit is what ends the session.
  limits.handshake_timeout = 200ms;
  start_session(0, std::move(limits));
  EXPECT_EQ(viewer->wait_for_close(), "early eof");
  wait_for_sessions();
  EXPECT_THAT(log_->error_lines(),
              ElementsAre("[Pellox] host secure handshake failed: handshake timed out"));
}

TEST_F(HostSessionTest, StopDuringTheConsentPromptClosesWithoutAnAnswer) {
  config_.admission.unattended_password.clear();
  // Longer than the 10 s that wait_for_sessions allows, so a session ended by the prompt's own
  // timeout would fail the test. Only the stop can end it in time.
  config_.admission.consent_timeout = 30s;
  auto viewer = ScriptedViewer::connect(host());
  ASSERT_TRUE(viewer);
  start_session();
  ASSERT_TRUE(viewer->handshake());
  ASSERT_TRUE(viewer->send(msg::Auth{}));
  while (app_->payloads("connection-request").empty()) std::this_thread::sleep_for(5ms);
  config_.stop.raise();
  // The link closes without an AuthResult: a stop is not reported to the viewer as a refusal.
  EXPECT_EQ(viewer->receive().error(), "early eof");
  wait_for_sessions();
  PendingConsents& consents = *config_.admission.consents;
  // The answers are shared with the sessions, so they are read under their mutex. An abandoned
  // request must leave no entry behind.
  std::lock_guard lock(consents.mutex);
  EXPECT_THAT(consents.answers, IsEmpty());
}

}  // namespace
}  // namespace pellox
