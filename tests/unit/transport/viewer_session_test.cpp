/*
 * Runs a viewer session against a host played by the test on one io_context, and compares what the
 * session reports to the page, sends to the host and hands to its data handlers. Both sides are
 * coroutines that move while the test drives the context, so a test spawns the host's part, then
 * the viewer, then runs until a condition holds. A scripted host closes the link when its script
 * returns, which ends a session that has not already ended by a stop or a deadline. The recording
 * app handle keeps the page's events in order; the outbound queue carries what the viewer sends.
 */
#include "engine/transport/viewer_session.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/secure/frame_length.h"
#include "engine/transport/page_events.h"
#include "engine/transport/ping_loop.h"
#include "engine/transport/stale_pictures.h"
#include "engine/wire/wire_codec.h"
#include "fakes/recording_app_handle.h"
#include "fakes/scripted_host.h"
#include "fakes/unanswering_listener.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using test::ScriptedHost;
using test::ScriptedHostLink;

// Event payloads are JSON text, so the line is dumped as a JSON string, quotes and escapes
// included, to compare equal to the recorded event.
RecordedEvent log_line(const std::string& line) {
  return {"viewer-log", nlohmann::json(line).dump()};
}
RecordedEvent lost(const std::string& reason) {
  return {"connection-lost", nlohmann::json(reason).dump()};
}

// Undoes the JSON quoting that log_line applies, so that tests can compare and search the plain
// text.
std::vector<std::string> viewer_log_lines(const RecordingAppHandle& app) {
  std::vector<std::string> lines;
  for (const std::string& payload : app.payloads("viewer-log")) {
    lines.push_back(nlohmann::json::parse(payload).get<std::string>());
  }
  return lines;
}

// The three bytes of picture are what the expected log lines call "(3 bytes)".
EncodedVideoPacket small_packet(std::uint8_t fill) {
  EncodedVideoPacket packet;
  packet.data = {fill, fill, fill};
  packet.is_keyframe = true;
  packet.crop_width = 4;
  packet.crop_height = 2;
  packet.full_width = 4;
  packet.full_height = 2;
  return packet;
}

// What the clipboard and file handlers of the session were given.
struct DataChannelRecord {
  // One list for the three handlers, in order of arrival, so it can be compared directly with what
  // the host sent.
  std::vector<TransportMessage> handled;
  int starts = 0;
  int stops = 0;
};

using HostScript = std::function<asio::awaitable<void>(ScriptedHostLink&)>;

// One viewer against one scripted host on the same io_context.
class ViewerSessionTest : public ::testing::Test {
 protected:
  ViewerSessionTest() {
    options.auth_wait = 5s;
    // An hour keeps the viewer's own pings out of what the scripts receive; the ping test shortens
    // it.
    options.ping_interval = 1h;
    // The lambdas hold their own shared_ptr to the record, so a handler that outlives the fixture
    // still writes to a live object. `record` is declared after `options`, but both are built
    // before this constructor body runs.
    options.link_setup = [record = record](OutboundQueue, AppHandle&) {
      ++record->starts;
      ViewerLinkHandlers handlers;
      handlers.clipboard_text = [record](const std::string& text) {
        record->handled.push_back(msg::Clipboard{text});
      };
      handlers.clipboard_image = [record](std::span<const std::uint8_t> png) {
        record->handled.push_back(msg::ClipboardImage{{png.begin(), png.end()}});
      };
      // Takes the message whole, so other kinds that the session passes here are recorded too.
      handlers.file_message = [record](const TransportMessage& message) {
        record->handled.push_back(message);
      };
      handlers.link_ended = [record] { ++record->stops; };
      return handlers;
    };
  }

  // Moves the receiver into the session, so a fixture can start one viewer. The test keeps
  // channel.queue, to send through the session and to see that it was closed afterwards. The
  // completion handler also runs when the session throws, so the wait for viewer_done ends then
  // too and the exception is left in viewer_error.
  void start_viewer(std::string password = "secret") {
    asio::co_spawn(io,
                   direct_viewer_connect(host.address(), std::move(password), app,
                                         std::move(channel.receiver), channel.queue, stop, options),
                   [this](std::exception_ptr error) {
                     viewer_error = error;
                     viewer_done = true;
                   });
  }

  // The host accepts one viewer and runs `script` on the link, then closes it.
  void run_host(HostScript script) {
    // co_spawn keeps the lambda, and with it the copy of the script, until the coroutine ends.
    // What a script captures by reference belongs to the test body, which is fine because nothing
    // drives `io` once that body has returned.
    asio::co_spawn(
        io,
        [this, script]() -> asio::awaitable<void> {
          auto link = co_await host.accept();
          if (!link) {
            host_error = link.error();
            co_return;
          }
          co_await script(*link);
          link->close();
          // Set last, so a test that has waited for it can read whatever the script stored.
          host_done = true;
        },
        asio::detached);
  }

  bool run_until_viewer_done() {
    return test::run_io_until(io, [this] { return viewer_done; });
  }

  // Declared before the host, which takes it in its constructor, and therefore destroyed after it.
  asio::io_context io;
  ScriptedHost host{io};
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  OutboundChannel channel = make_outbound_queue();
  // Raising it ends the session from the viewer's side, without a connection-lost event.
  LinkStop stop;
  ViewerSessionOptions options;
  std::shared_ptr<DataChannelRecord> record = std::make_shared<DataChannelRecord>();
  bool viewer_done = false;
  std::exception_ptr viewer_error;
  bool host_done = false;
  std::string host_error;
};

// Reads Auth and admits the viewer; answers the password it sent.
asio::awaitable<std::string> admit(ScriptedHostLink& link) {
  auto auth = co_await link.receive();
  std::string password = "<no Auth>";
  if (auth && std::holds_alternative<msg::Auth>(*auth)) {
    password = std::get<msg::Auth>(*auth).password;
  }
  co_await link.send(msg::AuthResult{true});
  co_return password;
}

TEST_F(ViewerSessionTest, GoodConnectionReportsEveryStepAndEveryMessageInOrder) {
  // Queued before the connection exists: written once the host admits us.
  channel.queue.try_enqueue(encode_transport_message(msg::Input{input::MouseMove{1, 2}}));
  const control::EncoderReady ready{"jpeg-delta", 1920, 1080, false};
  const std::vector<MonitorInfo> monitors{{7, "Main \"A\"", 0, 0, 1920, 1080, true}};
  std::string sent_password;
  std::optional<TransportMessage> first_after_auth;
  run_host([&](ScriptedHostLink& link) -> asio::awaitable<void> {
    sent_password = co_await admit(link);
    // The queued Input must come after the verdict. Had it been written ahead of Auth, admit would
    // have taken it instead and returned its placeholder, and the password check below would fail.
    auto next = co_await link.receive();
    if (next) first_after_auth = *next;
    // EncoderReady and Video appear twice because their log lines announce the first one, while
    // the page gets the event both times.
    const std::vector<TransportMessage> stream{
        msg::Control{ready},
        msg::Control{control::Cursor{3, -4}},
        msg::Control{control::MonitorList{monitors}},
        msg::Control{control::Heartbeat{}},
        msg::Video{small_packet(1)},
        msg::Video{small_packet(2)},
        msg::Control{control::EncoderReady{"jpeg-delta", 1280, 720, false}},
    };
    for (const TransportMessage& message : stream) co_await link.send(message);
  });
  start_viewer("secret");
  ASSERT_TRUE(run_until_viewer_done());
  EXPECT_FALSE(viewer_error);
  EXPECT_EQ(sent_password, "secret");
  ASSERT_TRUE(first_after_auth);
  EXPECT_EQ(*first_after_auth, TransportMessage(msg::Input{input::MouseMove{1, 2}}));

  // The payloads of the page forms, as the page-event writers make them.
  RecordingAppHandle forms;
  emit_control_message(forms, ready);
  emit_control_message(forms, control::Cursor{3, -4});
  emit_control_message(forms, control::MonitorList{monitors});
  emit_control_message(forms, control::Heartbeat{});
  emit_video_packet(forms, small_packet(1));
  emit_video_packet(forms, small_packet(2));
  emit_control_message(forms, control::EncoderReady{"jpeg-delta", 1280, 720, false});
  const auto f = forms.events();
  ASSERT_EQ(f.size(), 7u);
  // The expected events come from the same writers the session uses, so a change there would alter
  // both sides alike. Pinning some forms as literal text makes such a change show.
  EXPECT_EQ(f[0],
            (RecordedEvent{"encoder-ready", R"({"codec":"jpeg-delta","width":1920,"height":1080,)"
                                            R"("hardware":false})"}));
  EXPECT_EQ(f[1], (RecordedEvent{"cursor-update", "[3,-4]"}));
  EXPECT_EQ(f[3], (RecordedEvent{"host-heartbeat", "null"}));

  // The logged size is that of the encoded message, without what the encryption adds on the link.
  const std::size_t first_size = encode_transport_message(msg::Control{ready}).size();
  // A log line stands before the event of the message it announces. Seven messages arrive, yet the
  // closing line says 2 frames, since it counts the videos. A host that simply closes the link
  // still gives a connection-lost event, with the read error as its reason.
  const std::vector<RecordedEvent> expected{
      log_line("secure channel established (encrypted)"),
      log_line("sent credentials — waiting for host to accept…"),
      log_line("host accepted — starting stream"),
      log_line("stream active — first inbound frame (" + std::to_string(first_size) + " bytes)"),
      log_line("first message decoded ok"),
      log_line("encoder info received"),
      f[0],
      f[1],
      f[2],
      f[3],
      log_line("first video frame received (3 bytes) — rendering"),
      f[4],
      f[5],
      f[6],
      log_line("read ended after 2 frames: early eof"),
      lost("link error: early eof"),
  };
  EXPECT_EQ(app->events(), expected);
  EXPECT_EQ(record->starts, 1);
  EXPECT_EQ(record->stops, 1);
  // The writer has ended with the session: the queue is closed.
  EXPECT_EQ(channel.queue.try_enqueue(std::vector<std::uint8_t>{1}), EnqueueResult::Closed);
}

TEST_F(ViewerSessionTest, HandsClipboardAndFileMessagesToTheirHandlers) {
  const std::vector<TransportMessage> data{
      msg::Clipboard{"copied"},
      msg::ClipboardImage{{0x89, 'P', 'N', 'G'}},
      msg::FileOffer{5, "a.txt", 3},
      msg::FileChunk{5, {1, 2, 3}},
      msg::FileEnd{5},
      msg::FileCancel{6},
      // Not meant for a viewer: the file handling ignores them.
      msg::Ping{1},
      msg::SetStreamParams{true, 1280, 50},
  };
  run_host([&](ScriptedHostLink& link) -> asio::awaitable<void> {
    co_await admit(link);
    for (const TransportMessage& message : data) co_await link.send(message);
  });
  start_viewer();
  ASSERT_TRUE(run_until_viewer_done());
  // One comparison covers contents, order and routing: the Ping and the SetStreamParams are in the
  // record too, because the session hands them to the file handler along with the file messages.
  EXPECT_EQ(record->handled, data);
  EXPECT_EQ(record->stops, 1);
}

// The test closes the link when the script returns, so a script that stops after reading Auth
// plays a host that hangs up.
struct RefusalCase {
  const char* name;
  HostScript script;
  std::string reason;
};

TEST_F(ViewerSessionTest, EachAnswerOtherThanAdmissionEndsWithItsReason) {
  // Several answers share a text. Anything that is not an AuthResult, decodable or not, is an
  // unexpected response, while a closed link and a silent host are both reported as timed out.
  const std::vector<RefusalCase> cases{
      {"denied",
       [](ScriptedHostLink& link) -> asio::awaitable<void> {
         co_await link.receive();
         co_await link.send(msg::AuthResult{false});
       },
       "Connection request was denied."},
      {"video first",
       [](ScriptedHostLink& link) -> asio::awaitable<void> {
         co_await link.receive();
         const msg::Video video{small_packet(1)};
         co_await link.send(video);
       },
       "unexpected response from host"},
      {"undecodable",
       [](ScriptedHostLink& link) -> asio::awaitable<void> {
         co_await link.receive();
         std::vector<std::uint8_t> garbage(4, 0xff);
         co_await link.send_bytes(std::move(garbage));
       },
       "unexpected response from host"},
      {"closed", [](ScriptedHostLink& link) -> asio::awaitable<void> { co_await link.receive(); },
       "no response from host (timed out)"},
      {"silent",
       [](ScriptedHostLink& link) -> asio::awaitable<void> {
         co_await link.receive();
         // Two seconds outlast the viewer's 200 ms wait, so it is the viewer's deadline that ends
         // this case and not the close after the script.
         asio::steady_timer wait(co_await asio::this_coro::executor, 2s);
         co_await wait.async_wait(asio::use_awaitable);
       },
       "no response from host (timed out)"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A session uses up its receiver and leaves its queue closed, so each case gets a context,
    // host and queue of its own, and the fixture's are shadowed.
    asio::io_context io;
    ScriptedHost host(io);
    auto app = std::make_shared<RecordingAppHandle>();
    OutboundChannel link_queue = make_outbound_queue();
    ViewerSessionOptions short_wait;
    short_wait.auth_wait = 200ms;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto link = co_await host.accept();
          if (!link) co_return;
          co_await c.script(*link);
          link->close();
        },
        asio::detached);
    asio::co_spawn(io,
                   direct_viewer_connect(host.address(), "pw", app, std::move(link_queue.receiver),
                                         link_queue.queue, LinkStop{}, short_wait),
                   [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(test::run_io_until(io, [&] { return done; }));
    // The whole list is compared, so a refusal must not log an acceptance or report the loss
    // twice.
    EXPECT_EQ(app->events(),
              (std::vector<RecordedEvent>{
                  log_line("secure channel established (encrypted)"),
                  log_line("sent credentials — waiting for host to accept…"), lost(c.reason)}));
    // A refused session closes its queue just as one that had streamed does, so later sends are
    // turned away rather than piling up.
    EXPECT_EQ(link_queue.queue.try_enqueue(std::vector<std::uint8_t>{1}), EnqueueResult::Closed);
  }
}

TEST_F(ViewerSessionTest, FrameCountMilestonesAreLoggedAtTheirNumbersOnly) {
  run_host([&](ScriptedHostLink& link) -> asio::awaitable<void> {
    co_await admit(link);
    const msg::Video video{small_packet(1)};
    // One frame more than the last milestone: had logging gone on for each frame from 900, the
    // line for 901 would be an extra entry.
    for (int i = 0; i < 901; ++i) co_await link.send(video);
  });
  start_viewer();
  ASSERT_TRUE(run_until_viewer_done());
  std::vector<std::string> video_lines;
  for (const std::string& line : viewer_log_lines(*app)) {
    // Picks out the frame lines by the word "video", which the setup lines and the closing "read
    // ended" line do not contain; the closing line is checked separately below.
    if (line.find("video") != std::string::npos) video_lines.push_back(line);
  }
  const std::vector<std::string> expected{
      "first video frame received (3 bytes) — rendering",
      "receiving video — 10 frames decoded so far",
      "receiving video — 50 frames decoded so far",
      "receiving video — 150 frames decoded so far",
      "receiving video — 300 frames decoded so far",
      "receiving video — 600 frames decoded so far",
      "receiving video — 900 frames decoded so far",
  };
  EXPECT_EQ(video_lines, expected);
  EXPECT_EQ(app->payloads("video-packet").size(), 901u);
  EXPECT_EQ(viewer_log_lines(*app).back(), "read ended after 901 frames: early eof");
}

TEST_F(ViewerSessionTest, UndecodableFirstMessageIsReportedAndTheLoopReadsOn) {
  const std::vector<std::uint8_t> garbage{0x63, 0, 0, 0};
  // Taken from the decoder itself, so the test does not depend on the wording of the error.
  const std::string error = decode_transport_message(garbage).error();
  run_host([&](ScriptedHostLink& link) -> asio::awaitable<void> {
    co_await admit(link);
    co_await link.send_bytes(garbage);
    const msg::Control heartbeat{control::Heartbeat{}};
    co_await link.send(heartbeat);
  });
  start_viewer();
  ASSERT_TRUE(run_until_viewer_done());
  const std::vector<std::string> lines = viewer_log_lines(*app);
  // The one bad message is logged twice, as the failed first message and as an undecodable one.
  // The heartbeat behind it must still reach the page, which shows that the loop went on. Neither
  // is a video, so the count at the end stays 0.
  const std::vector<std::string> expected{
      "secure channel established (encrypted)", "sent credentials — waiting for host to accept…",
      "host accepted — starting stream",        "stream active — first inbound frame (4 bytes)",
      "first message decode FAILED: " + error,  "undecodable message (4 bytes): " + error,
      "read ended after 0 frames: early eof",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(app->payloads("host-heartbeat"), std::vector<std::string>{"null"});
}

TEST_F(ViewerSessionTest, PingsAfterAdmissionAndTurnsPongsIntoLatency) {
  // Short enough that a ping follows soon after admission; with the fixture's hour the script
  // below would wait in vain.
  options.ping_interval = 20ms;
  bool pinged = false;
  run_host([&](ScriptedHostLink& link) -> asio::awaitable<void> {
    co_await admit(link);
    // A Pong from the future: the clocks disagree, the latency is 0.
    co_await link.send(msg::Pong{UINT64_MAX});
    for (;;) {
      auto message = co_await link.receive();
      if (!message) co_return;
      if (auto* ping = std::get_if<msg::Ping>(&*message)) {
        pinged = true;
        // Sends the viewer's own timestamp back, so the latency comes from two readings of the
        // viewer's clock and the host's clock plays no part.
        co_await link.send(msg::Pong{ping->timestamp_ms});
        co_return;
      }
    }
  });
  start_viewer();
  ASSERT_TRUE(run_until_viewer_done());
  EXPECT_TRUE(pinged);
  const auto stats = app->payloads("net-stats");
  ASSERT_EQ(stats.size(), 2u);
  // The Pong with the largest timestamp lies ahead of the viewer's clock; an unsigned subtraction
  // would wrap to a huge latency, so 0 is expected.
  EXPECT_EQ(stats[0], R"({"latency_ms":0})");
  const auto echoed = nlohmann::json::parse(stats[1]);
  ASSERT_EQ(echoed.size(), 1u);
  // The measured time differs from run to run, so its type is checked and not its value. The JSON
  // parser stores a whole number without a minus sign as unsigned, so a negative latency would
  // fail here.
  EXPECT_TRUE(echoed.at("latency_ms").is_number_unsigned());
}

// The host's probes: a page that keeps up has them echoed at once, each with
// its own value.
TEST_F(ViewerSessionTest, EchoesTheHostsProbesAtOnceWhileThePageKeepsUp) {
  std::vector<TransportMessage> got;
  run_host([&](ScriptedHostLink& link) -> asio::awaitable<void> {
    co_await admit(link);
    co_await link.send(msg::Ping{5});
    co_await link.send(msg::Ping{6});
    // Counts on the fixture's ping interval of an hour, as a ping from the viewer would land in
    // `got` and spoil the comparison.
    while (got.size() < 2) {
      auto message = co_await link.receive();
      if (!message) co_return;
      got.push_back(*message);
    }
  });
  start_viewer();
  ASSERT_TRUE(run_until_viewer_done());
  EXPECT_EQ(got, (std::vector<TransportMessage>{msg::Pong{5}, msg::Pong{6}}));
  // A probe is no stream of the page's.
  EXPECT_TRUE(app->payloads("net-stats").empty());
}

// A page behind on the pictures holds the echo back until it has caught up,
// and then answers the newest probe only (it covers the earlier ones).
TEST_F(ViewerSessionTest, HoldsTheEchoOfAProbeUntilThePageHasTakenWhatCameBefore) {
  // One byte above the bound counts as behind. Later the test sets exactly the bound, which counts
  // as caught up, so both sides of the limit are covered.
  app->set_pending_event_bytes(kPageTakenBound + 1);
  std::vector<TransportMessage> got;
  run_host([&](ScriptedHostLink& link) -> asio::awaitable<void> {
    co_await admit(link);
    co_await link.send(msg::Ping{5});
    co_await link.send(msg::Ping{6});
    const msg::Video picture{small_packet(1)};
    co_await link.send(picture);
    for (;;) {
      auto message = co_await link.receive();
      if (!message) co_return;
      got.push_back(*message);
      // Returning closes the link, which ends the session; the first Pong is therefore the last
      // message recorded.
      if (std::holds_alternative<msg::Pong>(*message)) co_return;
    }
  });
  start_viewer();
  // The viewer has read both probes and the picture behind them...
  ASSERT_TRUE(test::run_io_until(io, [&] { return !app->payloads("video-packet").empty(); }));
  // ...and still holds the echo: what it sends now reaches the host first.
  const TransportMessage wheel = msg::Input{input::MouseWheel{1}};
  channel.queue.try_enqueue(encode_transport_message(wheel));
  // An echo sent too early would make the size 1 as well; the comparison of the order at the end
  // tells the two apart.
  ASSERT_TRUE(test::run_io_until(io, [&] { return got.size() == 1; }));
  // No further message arrives from the host, so the session has to notice by itself that the page
  // has caught up.
  app->set_pending_event_bytes(kPageTakenBound);
  ASSERT_TRUE(run_until_viewer_done());
  EXPECT_EQ(got, (std::vector<TransportMessage>{wheel, msg::Pong{6}}));
}

// After a silence of the link the pictures the host sent before it come
// first, old: a host that probes (and so tells its clock) has them skipped
// until a recent one comes; from a host that never probes every picture is
// shown, as before.
TEST(ViewerSessionSilence, SkipsThePicturesFromBeforeASilenceOnlyWhenTheHostTellsItsClock) {
  struct Case {
    const char* name;
    bool probes;
    std::vector<std::string> shown;
    long skip_lines;
  };
  // Three equal bytes 1, 2, 3 in base64.
  for (const Case& c : {Case{"host that probes", true, {"AQEB", "AwMD"}, 1},
                        Case{"host that never probes", false, {"AQEB", "AgIC", "AwMD"}, 0}}) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    ScriptedHost host(io);
    auto app = std::make_shared<RecordingAppHandle>();
    OutboundChannel link_queue = make_outbound_queue();
    ViewerSessionOptions options;
    options.ping_interval = 1h;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto link = co_await host.accept();
          if (!link) co_return;
          co_await admit(*link);
          // One reading serves as the probe's value and as the timestamp of the first two
          // pictures, so the old one is at least as old as the whole silence when it is sent.
          const std::uint64_t before = unix_time_ms_now();
          // Named, not temporaries of the co_await: GCC 12 destroys some of those twice.
          const msg::Ping probe{before};
          if (c.probes) co_await link->send(probe);
          msg::Video recent{small_packet(1)};
          recent.packet.timestamp_ms = before;
          co_await link->send(recent);
          // The sum exceeds both the length that makes a silence and the age that makes a picture
          // stale, with 200 ms to spare for late timers.
          asio::steady_timer silence(co_await asio::this_coro::executor,
                                     kLinkSilence + kStalePictureAge + 200ms);
          co_await silence.async_wait(asio::use_awaitable);
          // Captured before the silence, sent on when the link came back.
          msg::Video old{small_packet(2)};
          old.packet.timestamp_ms = before;
          co_await link->send(old);
          msg::Video fresh{small_packet(3)};
          // Stamped when it is sent, so its age is close to zero and it ends the skipping.
          fresh.packet.timestamp_ms = unix_time_ms_now();
          co_await link->send(fresh);
          link->close();
        },
        asio::detached);
    asio::co_spawn(io,
                   direct_viewer_connect(host.address(), "pw", app, std::move(link_queue.receiver),
                                         link_queue.queue, LinkStop{}, options),
                   [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(test::run_io_until(io, [&] { return done; }));
    std::vector<std::string> shown;
    for (const std::string& payload : app->payloads("video-packet")) {
      shown.push_back(nlohmann::json::parse(payload)["data_base64"].get<std::string>());
    }
    EXPECT_EQ(shown, c.shown);
    const auto lines = viewer_log_lines(*app);
    // Counts the exact line, number included: one skipped picture gives one line, and a host
    // without probes gives none.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "link back after a silence — skipped 1 pictures sent before it"),
              c.skip_lines);
    // Every picture still counts as received.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "read ended after 3 frames: early eof");
  }
}

TEST(PingLoop, DropsAPingWhileTheQueueIsFullGoesOnAndEndsWhenItCloses) {
  asio::io_context io;
  OutboundChannel full = make_outbound_queue(1);
  // The filler takes the queue's single place, so the pings that follow find no room.
  full.queue.try_enqueue(std::vector<std::uint8_t>{0});
  bool ended = false;
  asio::co_spawn(io, ping_loop(full.queue, 5ms), [&](std::exception_ptr) { ended = true; });
  io.run_for(30ms);  // several ticks find the queue full
  EXPECT_FALSE(ended);
  std::optional<TransportMessage> next;
  // Two receives are needed: the first removes the filler and makes room, the second waits for the
  // ping of a later tick. A loop that gave up on a full queue would leave the second waiting.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto filler = co_await full.receiver.receive();
        auto ping = co_await full.receiver.receive();
        if (filler && ping) next = decode_transport_message(*ping).value();
      },
      asio::detached);
  ASSERT_TRUE(test::run_io_until(io, [&] { return next.has_value(); }));
  EXPECT_TRUE(std::holds_alternative<msg::Ping>(*next));
  { OutboundReceiver closing = std::move(full.receiver); }
  // The block above destroyed the receiver, which closes the queue; the loop must see that and
  // return, as nothing else ends it.
  EXPECT_TRUE(test::run_io_until(io, [&] { return ended; }));
}

TEST_F(ViewerSessionTest, StopDuringTheDecisionWaitEndsSilently) {
  // Far beyond the length of the test, so the stop, and not the deadline, ends the wait.
  options.auth_wait = 1h;
  bool host_saw_close = false;
  run_host([&](ScriptedHostLink& link) -> asio::awaitable<void> {
    co_await link.receive();
    // The viewer has nothing more to send, so this receive returns without a message once the
    // viewer closes the link.
    auto next = co_await link.receive();
    host_saw_close = !next;
  });
  start_viewer();
  // The two lines, for the secure channel and the sent credentials, show that the viewer has
  // reached the wait for the decision; an earlier stop would test another step.
  ASSERT_TRUE(test::run_io_until(io, [&] { return viewer_log_lines(*app).size() == 2; }));
  stop.raise();
  ASSERT_TRUE(run_until_viewer_done());
  // The host's coroutine finishes on its own after the viewer's, so host_saw_close may be read
  // once this flag is set.
  ASSERT_TRUE(test::run_io_until(io, [&] { return host_done; }));
  EXPECT_TRUE(host_saw_close);
  EXPECT_TRUE(app->payloads("connection-lost").empty());
  EXPECT_EQ(app->events().size(), 2u);
  // The handlers are set up after admission, which did not happen here, so there are none to end.
  EXPECT_EQ(record->starts, 0);
}

TEST_F(ViewerSessionTest, StopWhileStreamingEndsTheWriterAndTheWatcherSilently) {
  run_host([&](ScriptedHostLink& link) -> asio::awaitable<void> {
    co_await admit(link);
    const msg::Control heartbeat{control::Heartbeat{}};
    co_await link.send(heartbeat);
    // Keeps reading so that the host holds its end open; the session can then end through the stop
    // alone.
    for (;;) {
      auto message = co_await link.receive();
      if (!message) break;
    }
  });
  start_viewer();
  // A heartbeat at the page proves that the viewer has been admitted and is reading the stream.
  ASSERT_TRUE(test::run_io_until(io, [&] { return !app->payloads("host-heartbeat").empty(); }));
  stop.raise();
  ASSERT_TRUE(run_until_viewer_done());
  ASSERT_TRUE(test::run_io_until(io, [&] { return host_done; }));
  EXPECT_TRUE(app->payloads("connection-lost").empty());
  // The handlers learn of the end on a silent stop too, so they can let go of what they hold.
  EXPECT_EQ(record->stops, 1);
  EXPECT_EQ(channel.queue.try_enqueue(std::vector<std::uint8_t>{1}), EnqueueResult::Closed);
}

TEST_F(ViewerSessionTest, HandshakeRefusedByTheViewerEndsWithTheWrongPinText) {
  // A "host" whose handshake reply is not one the viewer can accept.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        std::array<std::uint8_t, 52> first{};
        co_await asio::async_read(socket, asio::buffer(first), asio::use_awaitable);
        // The frame is well formed, a prefix that announces 48 bytes and then 48 bytes of filler,
        // so the viewer refuses the contents and not the framing.
        std::vector<std::uint8_t> reply(4 + 48, 0x5a);
        const auto length = encode_frame_length(48);
        std::copy(length.begin(), length.end(), reply.begin());
        co_await asio::async_write(socket, asio::buffer(reply), asio::use_awaitable);
        // Holds the socket open for a second after the reply, so that the viewer meets the bad
        // reply and not a hang-up.
        asio::steady_timer linger(io, 1s);
        co_await linger.async_wait(asio::use_awaitable);
      },
      asio::detached);
  const std::string address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  asio::co_spawn(io,
                 direct_viewer_connect(address, "pw", app, std::move(channel.receiver),
                                       channel.queue, stop, options),
                 [&](std::exception_ptr) { viewer_done = true; });
  ASSERT_TRUE(run_until_viewer_done());
  // No "secure channel established" line comes first: that one is logged after a handshake that
  // succeeded.
  EXPECT_EQ(app->events(),
            (std::vector<RecordedEvent>{lost("secure handshake failed (wrong PIN?)")}));
}

TEST_F(ViewerSessionTest, ConnectFailureIsReportedWithTheErrorText) {
  std::uint16_t closed_port = 0;
  {
    // Port 0 lets the system choose a free port. The acceptor closes at the end of the block, so
    // nobody listens there when the viewer connects.
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    closed_port = probe.local_endpoint().port();
  }
  asio::co_spawn(io,
                 direct_viewer_connect("127.0.0.1:" + std::to_string(closed_port), "pw", app,
                                       std::move(channel.receiver), channel.queue, stop, options),
                 [&](std::exception_ptr) { viewer_done = true; });
  ASSERT_TRUE(run_until_viewer_done());
  // The wording of a system error differs between platforms, so it is asked from asio rather than
  // written out.
  const std::string refused =
      asio::error::make_error_code(asio::error::connection_refused).message();
  EXPECT_EQ(app->events(), (std::vector<RecordedEvent>{lost("connect failed: " + refused)}));
}

TEST_F(ViewerSessionTest, ConnectToAHostThatNeverAnswersGivesUpAfterItsDeadline) {
  test::UnansweringListener silent(io);
  // Replaces the default limit to keep the test short. The expected reason is asio's timed_out
  // text, so the session reports its own deadline in the same form as a failed connect.
  options.connect_timeout = 300ms;
  asio::co_spawn(io,
                 direct_viewer_connect(silent.address(), "pw", app, std::move(channel.receiver),
                                       channel.queue, stop, options),
                 [&](std::exception_ptr) { viewer_done = true; });
  ASSERT_TRUE(run_until_viewer_done());
  const std::string timed_out = asio::error::make_error_code(asio::error::timed_out).message();
  EXPECT_EQ(app->events(), (std::vector<RecordedEvent>{lost("connect failed: " + timed_out)}));
}

}  // namespace
}  // namespace pellox
