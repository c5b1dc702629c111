// Sharing and viewing through the page commands, end to end on one machine:
// the host shares an Xvfb screen on port 7878 with the desktop's own capture,
// input and clipboard; a viewer connects over loopback, watches, moves the
// pointer and sends a file; both stop. The only test that binds port 7878.
// Then two engines in one process, one hosting and one viewing, and the
// engine's stop while it shares and views.
#include <gtest/gtest.h>
#include <sodium.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "app/ask_consent.h"
#include "app/command_bridge.h"
#include "app/engine.h"
#include "app/host_sink_slot.h"
#include "app/hosting_commands.h"
#include "app/monitor_commands.h"
#include "app/transfer_commands.h"
#include "app/unattended_password.h"
#include "app/viewer_commands.h"
#include "fakes/recording_app_handle.h"
#include "support/test_engine.h"
#include "support/user_dirs_sandbox.h"
#include "support/xvfb_server.h"

// Xlib's macros (None, Bool, Status) clash with gtest's names: included last.
#include <X11/Xlib.h>

namespace pellox {
namespace {

using namespace std::chrono_literals;

// The 1920 by 1080 size is repeated in fill_screen's rectangle and in the sizes the first test
// expects from encoder-ready and video-packet, so a change here has to be made there too.
const auto* const kXvfb = test::register_xvfb_environment({.width = 1920, .height = 1080});

// The application-data folder and the data-protection key live in a fresh
// folder, made before the runtime's threads exist.
auto* const kSandbox = testing::register_user_dirs_sandbox();

// Spawns the coroutine on the engine's executor and blocks the calling thread on the future until
// it finishes; an exception that leaves the task is thrown again by get(). Call it from the test's
// thread, not from one that runs the executor, because the wait could then hold up the work it
// waits for.
template <typename T>
T run_on_runtime(Engine& engine, asio::awaitable<T> task) {
  return asio::co_spawn(engine.executor(), std::move(task), asio::use_future).get();
}

// Binding to port 0 makes the system choose an unused port, and local_endpoint() tells which one
// it was. The probe closes on return, so that an engine can bind the same number afterwards.
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::any(), 0});
  return probe.local_endpoint().port();
}

// The names of this process's threads now.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // Linux shows one directory per thread here, with the thread's name in its comm file. A thread
  // that ends between the listing and the read adds an empty name, which matches none of the names
  // the tests count.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// Counts exact matches in the whole process, so the threads of two engines add up: one clipboard
// thread on each side gives 2. Linux keeps at most 15 characters of a thread name;
// "pellox-capture" has 14 and still fits.
std::size_t threads_named(std::string_view name) {
  return static_cast<std::size_t>(std::ranges::count(thread_names(), name));
}

// Polls every 10 ms and tests the condition before the deadline, so a condition that already holds
// returns at once, and it is tried at least once whatever the limit. The limit is looked at only
// between calls: a `done` that blocks can overrun it.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Each step runs only while the earlier ones left `error` clear, so a failure anywhere gives
// false. The probe closes on return and leaves the port free for the next session.
bool port_7878_bindable() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io);
  asio::error_code error;
  probe.open(asio::ip::tcp::v4(), error);
  // Without address reuse, connections of the session just ended that linger in TIME_WAIT could
  // make the bind fail. A socket that is still listening makes it fail on Linux even with the
  // option set, which is what the callers wait to see end.
  if (!error) probe.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) probe.bind({asio::ip::address_v4::any(), 7878}, error);
  return !error;
}

// Payloads are JSON, so each is parsed before the comparison and quotes or escapes in the raw text
// play no part. The whole text must be equal; has_line_starting is the one to use for a prefix.
std::size_t count_text(const RecordingAppHandle& app, std::string_view event,
                       std::string_view text) {
  std::size_t count = 0;
  for (const std::string& payload : app.payloads(event)) {
    if (nlohmann::json::parse(payload) == text) ++count;
  }
  return count;
}

// unique_ptr does not call its deleter for a null pointer, so a failed XOpenDisplay reaches the
// test's ASSERT_TRUE without XCloseDisplay being called on null.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

void fill_screen(Display* display, unsigned long pixel) {
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  // Drawing on the root window is normally clipped by the windows above it. IncludeInferiors draws
  // through them, so the whole screen takes the colour.
  XSetSubwindowMode(display, gc, IncludeInferiors);
  XSetForeground(display, gc, pixel);
  XFillRectangle(display, root, gc, 0, 0, 1920, 1080);
  XFreeGC(display, gc);
  // Waits until the server has carried out the requests, so the new colour is on the screen when
  // the function returns and not still in Xlib's buffer.
  XSync(display, False);
}

// Returns the position relative to the root window, which is why callers add the monitor's own x
// and y to the coordinates they sent.
std::pair<int, int> pointer(Display* display) {
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y,
                &mask);
  return {root_x, root_y};
}

// The pixel in the middle of a "video-packet" payload's image.
std::optional<std::array<int, 3>> middle_pixel(const std::string& payload) {
  const auto packet = nlohmann::json::parse(payload);
  const std::string text = packet.value("data_base64", "");
  // Decoded data is never longer than its base64 text, so this size is enough; `length` receives
  // the true count and is what the decoder gets.
  std::vector<unsigned char> jpeg(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(jpeg.data(), jpeg.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  std::vector<unsigned char> rgb;
  bool ok = tjDecompressHeader3(handle, jpeg.data(), length, &width, &height, &subsampling,
                                &colourspace) == 0;
  if (ok) {
    rgb.resize(static_cast<std::size_t>(width) * height * 3);
    // The 0 after the width is the pitch and means tightly packed rows of width * 3 bytes. The
    // index computed below relies on that.
    ok = tjDecompress2(handle, jpeg.data(), length, rgb.data(), width, 0, height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  // The size comes from the JPEG header, so this is the middle of the packet's own image. At 1920
  // by 1080 it is row 540, column 960: (540 * 1920 + 960) * 3 = 3113280.
  const std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 3;
  return std::array<int, 3>{rgb[at], rgb[at + 1], rgb[at + 2]};
}

// Expects every payload of the event to be a JSON string; get<std::string>() throws on any other
// type.
bool has_line_starting(const RecordingAppHandle& app, std::string_view event,
                       std::string_view prefix) {
  for (const std::string& payload : app.payloads(event)) {
    if (nlohmann::json::parse(payload).get<std::string>().starts_with(prefix)) return true;
  }
  return false;
}

// The pointer is copied under the slot's mutex, so the caller shares ownership of the sink and can
// use it after the lock is gone. It is null when the engine has no hosting record.
std::shared_ptr<PeerSink> hosting_sink(Engine& engine) {
  const std::lock_guard lock(engine.host_sink.mutex);
  return engine.host_sink.record ? engine.host_sink.record->sink : nullptr;
}

bool has_viewer_link(Engine& engine) {
  const std::lock_guard lock(engine.viewer_link.mutex);
  return engine.viewer_link.link.has_value();
}

TEST(HostingEndToEnd, AViewerWatchesControlsAndSendsAFileToASharingHost) {
  DisplayPtr display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  fill_screen(display.get(), 0xC81E1E);  // red 200, green 30, blue 30
  set_unattended_password("correct horse");
  set_ask_consent(false);
  Engine engine(test::test_engine_options());

  auto monitors = get_monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error();
  // front() on an empty list is undefined, so the test has to end here if no monitor was found.
  ASSERT_FALSE(monitors->empty());
  const MonitorInfo monitor = monitors->front();

  // Share, as the page does at start-up, with no relay.
  auto host_app = std::make_shared<RecordingAppHandle>();
  auto endpoint = run_on_runtime(
      engine, start_streaming_session(engine, monitor.id, 30, "", std::nullopt, host_app));
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  EXPECT_TRUE(endpoint->ends_with(":7878")) << *endpoint;
  // The start answers before the listener is bound. Connecting without waiting for this line could
  // be refused.
  ASSERT_TRUE(wait_until([&] {
    return count_text(*host_app, "host-log", "hosting on 0.0.0.0:7878 — ready for connections") ==
           1;
  }));

  // Connect with the right password and watch.
  auto viewer_app = std::make_shared<RecordingAppHandle>();
  run_on_runtime(engine, connect_as_viewer(engine, "127.0.0.1:7878", "correct horse", viewer_app,
                                           default_viewer_session_options(engine)));
  ASSERT_TRUE(wait_until([&] { return !viewer_app->payloads("video-packet").empty(); }));
  // Read with no wait of its own, right after the first video packet: encoder-ready has to arrive
  // before the picture. The comparison is on the raw text, so key order and spacing count as well.
  EXPECT_EQ(viewer_app->payloads("encoder-ready").at(0),
            R"({"codec":"jpeg-delta","width":1920,"height":1080,"hardware":false})");
  ASSERT_FALSE(viewer_app->payloads("monitor-list").empty());
  EXPECT_EQ(nlohmann::json::parse(viewer_app->payloads("monitor-list")[0])[0]["id"], monitor.id);
  const auto first = nlohmann::json::parse(viewer_app->payloads("video-packet")[0]);
  EXPECT_EQ(first["full_width"], 1920);
  EXPECT_EQ(first["full_height"], 1080);
  const auto colour = middle_pixel(viewer_app->payloads("video-packet")[0]);
  ASSERT_TRUE(colour);
  // JPEG is lossy, so each channel may be off by 24: red passes from 176 to 224, green and blue
  // from 6 to 54.
  EXPECT_NEAR((*colour)[0], 200, 24);
  EXPECT_NEAR((*colour)[1], 30, 24);
  EXPECT_NEAR((*colour)[2], 30, 24);
  // A changed screen reaches the viewer as a further packet.
  const std::size_t packets = viewer_app->payloads("video-packet").size();
  // The packet count is taken before the repaint, so a packet that follows it quickly cannot be
  // missed. The new colour swaps red and blue: 30, 30, 200.
  fill_screen(display.get(), 0x1E1EC8);
  ASSERT_TRUE(wait_until([&] { return viewer_app->payloads("video-packet").size() > packets; }));

  // Control: the host's pointer follows the viewer's mouse, relative to the
  // shared monitor.
  ASSERT_TRUE(send_input_event(engine, input::MouseMove{321, 234}));
  // The move travels over the connection and is applied by the host later, so the pointer is
  // polled. With the monitor at 0, 0 it ends at 321, 234.
  ASSERT_TRUE(wait_until([&] {
    return pointer(display.get()) == std::pair{monitor.x + 321, monitor.y + 234};
  }));

  // A file from the viewer lands in the host's received folder.
  const std::filesystem::path outgoing = kSandbox->sandbox->root() / "report.txt";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // send_file opens it.
  std::ofstream(outgoing) << "quarterly figures";
  ASSERT_TRUE(send_file(engine, outgoing, viewer_app));
  ASSERT_TRUE(wait_until([&] { return !host_app->payloads("file-received").empty(); }));
  const auto received = nlohmann::json::parse(host_app->payloads("file-received")[0]);
  EXPECT_EQ(received["name"], "report.txt");
  const std::filesystem::path path = received["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), kSandbox->sandbox->app_data() / "received");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "quarterly figures");
  ASSERT_TRUE(wait_until([&] { return !viewer_app->payloads("file-sent").empty(); }));

  // The viewer leaves: the host counts no viewers; the viewer hears nothing.
  stop_viewer(engine);
  // The host is still sharing, so hosting_sink is not null here; the viewer's departure must not
  // end the session.
  ASSERT_TRUE(wait_until([&] { return !hosting_sink(engine)->has_peers(); }));
  // The count goes to the page a moment after the viewer leaves the set.
  EXPECT_TRUE(wait_until([&] { return host_app->payloads("viewers").back() == "0"; }));
  // Leaving on purpose is not a lost connection. The next test covers the other case, where the
  // host ends the link and this event is expected.
  EXPECT_TRUE(viewer_app->payloads("connection-lost").empty());
  EXPECT_EQ(send_input_event(engine, input::MouseMove{1, 1}).error(), "Not connected to a host");

  // Sharing stops and port 7878 is free again.
  stop_streaming_session(engine);
  ASSERT_TRUE(wait_until(port_7878_bindable));
}

// Runs share, watch and stop twice on one engine, so the second round shows that the first left
// neither the port nor the engine's hosting state taken.
TEST(HostingEndToEnd, StoppingSharingEndsTheViewerAndSharingAgainListensOn7878) {
  set_unattended_password("pin");
  set_ask_consent(false);
  Engine engine(test::test_engine_options());
  const MonitorInfo monitor = get_monitors().value().front();
  auto host_app = std::make_shared<RecordingAppHandle>();
  auto viewer_app = std::make_shared<RecordingAppHandle>();

  for (int round = 0; round < 2; ++round) {
    auto endpoint = run_on_runtime(
        engine, start_streaming_session(engine, monitor.id, 60, "", std::nullopt, host_app));
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
    // Both rounds report to the same host_app and its events add up: the ready line must be there
    // once in round 0 and twice in round 1.
    ASSERT_TRUE(wait_until([&] {
      return count_text(*host_app, "host-log", "hosting on 0.0.0.0:7878 — ready for connections") ==
             static_cast<std::size_t>(round + 1);
    }));
    // A new handle for each round, because a packet or connection-lost event recorded in the first
    // would satisfy the second round's waits at once.
    viewer_app = std::make_shared<RecordingAppHandle>();
    run_on_runtime(engine, connect_as_viewer(engine, "127.0.0.1:7878", "pin", viewer_app,
                                             default_viewer_session_options(engine)));
    ASSERT_TRUE(wait_until([&] { return !viewer_app->payloads("video-packet").empty(); }));

    // Nobody stays connected and nobody can connect any more.
    stop_streaming_session(engine);
    ASSERT_TRUE(wait_until([&] { return !viewer_app->payloads("connection-lost").empty(); }));
    ASSERT_TRUE(wait_until(port_7878_bindable));
    auto late_app = std::make_shared<RecordingAppHandle>();
    // A refused connection does not come back as a result of this call: it reaches the page as a
    // connection-lost event whose text starts with "connect failed: ".
    run_on_runtime(engine, connect_as_viewer(engine, "127.0.0.1:7878", "pin", late_app,
                                             default_viewer_session_options(engine)));
    ASSERT_TRUE(wait_until([&] { return !late_app->payloads("connection-lost").empty(); }));
    EXPECT_TRUE(nlohmann::json::parse(late_app->payloads("connection-lost")[0])
                    .get<std::string>()
                    .starts_with("connect failed: "));
    stop_viewer(engine);
  }
  // Checked after both rounds: a failed attempt to take the port in either of them would have left
  // this line.
  EXPECT_FALSE(has_line_starting(*host_app, "host-log", "⚠ can't host on"));
}

// An engine that hosts on a port of the test's choosing.
EngineOptions hosting_options(std::uint16_t port, std::shared_ptr<RecordingLogger> log) {
  // The port travels inside the engine's parts. The tests that use it pass host.parts().hosting to
  // start_streaming_session as well, so the session listens on that port and not on 7878.
  CommandParts parts;
  parts.hosting.listen_port = port;
  return test::test_engine_options(std::move(parts), std::move(log));
}

TEST(TwoEngines, OneHostsAndTheOtherViewsOverLoopbackSharingNothing) {
  set_unattended_password("two engines");
  set_ask_consent(false);
  const MonitorInfo monitor = get_monitors().value().front();
  const std::uint16_t port = free_port();
  auto host_log = std::make_shared<RecordingLogger>();
  auto viewer_log = std::make_shared<RecordingLogger>();
  Engine host(hosting_options(port, host_log));
  Engine viewer(test::test_engine_options(viewer_log));

  auto host_app = std::make_shared<RecordingAppHandle>();
  auto endpoint =
      run_on_runtime(host, start_streaming_session(host, monitor.id, 30, "", std::nullopt, host_app,
                                                   host.parts().hosting));
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  EXPECT_TRUE(endpoint->ends_with(":" + std::to_string(port))) << *endpoint;
  // Waits for the listener through the host's own log, as the viewer must not connect before it is
  // bound.
  ASSERT_TRUE(host_log->wait_for_line_containing("[Pellox Tcp] Host listening on", 15s));

  auto viewer_app = std::make_shared<RecordingAppHandle>();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  run_on_runtime(viewer, connect_as_viewer(viewer, address, "two engines", viewer_app,
                                           default_viewer_session_options(viewer)));
  // A second packet shows that the stream goes on after the first picture.
  ASSERT_TRUE(wait_until([&] { return viewer_app->payloads("video-packet").size() >= 2; }));
  EXPECT_FALSE(viewer_app->payloads("encoder-ready").empty());
  ASSERT_TRUE(wait_until([&] { return host_app->payloads("viewers").back() == "1"; }));

  // Each engine holds only its own side.
  EXPECT_NE(hosting_sink(host), nullptr);
  EXPECT_FALSE(has_viewer_link(host));
  // State kept per process instead of per engine would show in these checks: the viewer would find
  // the host's sink, or the host the viewer's link. The separate loggers do the same for log
  // lines.
  EXPECT_EQ(hosting_sink(viewer), nullptr);
  EXPECT_TRUE(has_viewer_link(viewer));
  EXPECT_EQ(send_input_event(host, input::MouseMove{1, 1}).error(), "Not connected to a host");
  EXPECT_TRUE(send_input_event(viewer, input::MouseMove{1, 1}).has_value());
  EXPECT_TRUE(host_log->has_line_containing("[Pellox] Starting as HOST on 0.0.0.0:"));
  EXPECT_FALSE(host_log->has_line_containing("Connecting as viewer"));
  EXPECT_TRUE(viewer_log->has_line_containing("[Pellox] Connecting as viewer to " + address));
  EXPECT_FALSE(viewer_log->has_line_containing("Starting as HOST"));
  EXPECT_TRUE(viewer_app->payloads("host-log").empty());

  // The viewer leaves while the host still shares, so the host is there to report the count of 0
  // before its own session stops.
  stop_viewer(viewer);
  ASSERT_TRUE(wait_until([&] { return host_app->payloads("viewers").back() == "0"; }));
  stop_streaming_session(host);
}

TEST(EngineStop, EndsEveryThreadItStartedWhileSharingViewingAndSending) {
  set_unattended_password("stop");
  set_ask_consent(false);
  const MonitorInfo monitor = get_monitors().value().front();
  const std::uint16_t port = free_port();
  // Declared outside the block, so the recorded events outlive both engines, which are destroyed
  // at its end.
  auto host_app = std::make_shared<RecordingAppHandle>();
  auto viewer_app = std::make_shared<RecordingAppHandle>();
  {
    Engine host(hosting_options(port, std::make_shared<RecordingLogger>()));
    Engine viewer(test::test_engine_options());
    ASSERT_TRUE(run_on_runtime(host, start_streaming_session(host, monitor.id, 30, "", std::nullopt,
                                                             host_app, host.parts().hosting)));
    // A thread shows up under its name only some time after the start, so the count is polled. It
    // is 1 because only the host captures.
    ASSERT_TRUE(wait_until([&] { return threads_named("pellox-capture") == 1; }));
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // The listener binds a moment after the start answers.
    ASSERT_TRUE(wait_until([&] {
      return count_text(
                 *host_app, "host-log",
                 "hosting on 0.0.0.0:" + std::to_string(port) + " — ready for connections") == 1;
    }));
    run_on_runtime(viewer, connect_as_viewer(viewer, address, "stop", viewer_app,
                                             default_viewer_session_options(viewer)));
    ASSERT_TRUE(wait_until([&] { return !viewer_app->payloads("video-packet").empty(); }));
    // Both ends of the link watch their clipboard.
    ASSERT_TRUE(wait_until([&] { return threads_named("pellox-clip") == 2; }));

    // A file too large to be sent before the stop: its sender is still at work.
    const std::filesystem::path large = kSandbox->sandbox->root() / "large.bin";
    std::ofstream(large).close();
    // Growing an empty file to 2^32 bytes (4 GiB) writes no data, and on file systems with sparse
    // files it takes almost no disk space. The ull suffix is needed: shifting a 32-bit int by 32
    // is undefined.
    std::filesystem::resize_file(large, 1ull << 32);
    ASSERT_TRUE(send_file(viewer, large, viewer_app));
    ASSERT_TRUE(wait_until([&] { return !viewer_app->payloads("file-progress").empty(); }));
    // Proves that the send is under way; without it the checks after the stop could pass because
    // there was nothing to end.
    ASSERT_TRUE(viewer.file_sends.busy());
    EXPECT_EQ(threads_named("pellox-file"), 1u);

    // The viewer stops first, while its peer is still there to receive, so the stop itself has to
    // break off the send. The thread counts below are read without waiting: stop() may return only
    // when its threads have ended.
    viewer.stop();
    host.stop();
    // Nothing is left running and nothing is detached: every thread has ended.
    EXPECT_EQ(threads_named("pellox-file"), 0u);
    EXPECT_EQ(threads_named("pellox-clip"), 0u);
    EXPECT_EQ(threads_named("pellox-capture"), 0u);
    EXPECT_FALSE(viewer.file_sends.busy());
    // The send ended unfinished: never reported as sent.
    EXPECT_TRUE(viewer_app->payloads("file-sent").empty());
    std::filesystem::remove(large);

    // A stopped engine answers page calls with an error and starts nothing.
    bool answered = false;
    // The call counts as handled (true) although its reply is an error. `answered` is read
    // straight afterwards, so the reply has to come before invoke_handler returns.
    EXPECT_TRUE(invoke_handler(host, PageCall{1, "stop_viewer", {}}, host_app,
                               [&](std::uint64_t, ReplyStatus status, std::string) {
                                 answered = status == ReplyStatus::Error;
                               }));
    EXPECT_TRUE(answered);
  }
}

}  // namespace
}  // namespace pellox
