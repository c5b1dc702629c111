// Sharing and viewing through the page commands, end to end on one machine:
// the host shares an Xvfb screen on port 7878 with the desktop's own capture,
// input and clipboard; a viewer connects over loopback, watches, moves the
// pointer and sends a file; both stop. The only test that binds port 7878.
#include <gtest/gtest.h>
#include <sodium.h>
#include <turbojpeg.h>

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

#include "app/ask_consent.h"
#include "app/host_sink_slot.h"
#include "app/hosting_commands.h"
#include "app/monitor_commands.h"
#include "app/runtime.h"
#include "app/transfer_commands.h"
#include "app/unattended_password.h"
#include "app/viewer_commands.h"
#include "fakes/recording_app_handle.h"
#include "support/user_dirs_sandbox.h"
#include "support/xvfb_server.h"

// Xlib's macros (None, Bool, Status) clash with gtest's names: included last.
#include <X11/Xlib.h>

namespace pellox {
namespace {

using namespace std::chrono_literals;

const auto* const kXvfb = test::register_xvfb_environment({.width = 1920, .height = 1080});

// The application-data folder and the data-protection key live in a fresh
// folder, made before the runtime's threads exist.
auto* const kSandbox = testing::register_user_dirs_sandbox();

template <typename T>
T run_on_runtime(asio::awaitable<T> task) {
  return asio::co_spawn(runtime_executor(), std::move(task), asio::use_future).get();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool port_7878_bindable() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io);
  asio::error_code error;
  probe.open(asio::ip::tcp::v4(), error);
  if (!error) probe.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) probe.bind({asio::ip::address_v4::any(), 7878}, error);
  return !error;
}

std::size_t count_text(const RecordingAppHandle& app, std::string_view event,
                       std::string_view text) {
  std::size_t count = 0;
  for (const std::string& payload : app.payloads(event)) {
    if (nlohmann::json::parse(payload) == text) ++count;
  }
  return count;
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

void fill_screen(Display* display, unsigned long pixel) {
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  XSetSubwindowMode(display, gc, IncludeInferiors);
  XSetForeground(display, gc, pixel);
  XFillRectangle(display, root, gc, 0, 0, 1920, 1080);
  XFreeGC(display, gc);
  XSync(display, False);
}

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
    ok = tjDecompress2(handle, jpeg.data(), length, rgb.data(), width, 0, height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  const std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 3;
  return std::array<int, 3>{rgb[at], rgb[at + 1], rgb[at + 2]};
}

bool has_line_starting(const RecordingAppHandle& app, std::string_view event,
                       std::string_view prefix) {
  for (const std::string& payload : app.payloads(event)) {
    if (nlohmann::json::parse(payload).get<std::string>().starts_with(prefix)) return true;
  }
  return false;
}

std::shared_ptr<PeerSink> hosting_sink() {
  const std::lock_guard lock(HOST_SINK.mutex);
  return HOST_SINK.record ? HOST_SINK.record->sink : nullptr;
}

TEST(HostingEndToEnd, AViewerWatchesControlsAndSendsAFileToASharingHost) {
  DisplayPtr display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  fill_screen(display.get(), 0xC81E1E);  // red 200, green 30, blue 30
  set_unattended_password("correct horse");
  set_ask_consent(false);

  auto monitors = get_monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  const MonitorInfo monitor = monitors->front();

  // Share, as the page does at start-up, with no relay.
  auto host_app = std::make_shared<RecordingAppHandle>();
  auto endpoint =
      run_on_runtime(start_streaming_session(monitor.id, 30, "", std::nullopt, host_app));
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  EXPECT_TRUE(endpoint->ends_with(":7878")) << *endpoint;
  ASSERT_TRUE(wait_until([&] {
    return count_text(*host_app, "host-log", "hosting on 0.0.0.0:7878 — ready for connections") ==
           1;
  }));

  // Connect with the right password and watch.
  auto viewer_app = std::make_shared<RecordingAppHandle>();
  run_on_runtime(connect_as_viewer("127.0.0.1:7878", "correct horse", viewer_app));
  ASSERT_TRUE(wait_until([&] { return !viewer_app->payloads("video-packet").empty(); }));
  EXPECT_EQ(viewer_app->payloads("encoder-ready").at(0),
            R"({"codec":"jpeg-delta","width":1920,"height":1080,"hardware":false})");
  ASSERT_FALSE(viewer_app->payloads("monitor-list").empty());
  EXPECT_EQ(nlohmann::json::parse(viewer_app->payloads("monitor-list")[0])[0]["id"], monitor.id);
  const auto first = nlohmann::json::parse(viewer_app->payloads("video-packet")[0]);
  EXPECT_EQ(first["full_width"], 1920);
  EXPECT_EQ(first["full_height"], 1080);
  const auto colour = middle_pixel(viewer_app->payloads("video-packet")[0]);
  ASSERT_TRUE(colour);
  EXPECT_NEAR((*colour)[0], 200, 24);
  EXPECT_NEAR((*colour)[1], 30, 24);
  EXPECT_NEAR((*colour)[2], 30, 24);
  // A changed screen reaches the viewer as a further packet.
  const std::size_t packets = viewer_app->payloads("video-packet").size();
  fill_screen(display.get(), 0x1E1EC8);
  ASSERT_TRUE(wait_until([&] { return viewer_app->payloads("video-packet").size() > packets; }));

  // Control: the host's pointer follows the viewer's mouse, relative to the
  // shared monitor.
  ASSERT_TRUE(send_input_event(input::MouseMove{321, 234}));
  ASSERT_TRUE(wait_until([&] {
    return pointer(display.get()) == std::pair{monitor.x + 321, monitor.y + 234};
  }));

  // A file from the viewer lands in the host's received folder.
  const std::filesystem::path outgoing = kSandbox->sandbox->root() / "report.txt";
  std::ofstream(outgoing) << "quarterly figures";
  ASSERT_TRUE(send_file(outgoing, viewer_app));
  ASSERT_TRUE(wait_until([&] { return !host_app->payloads("file-received").empty(); }));
  const auto received = nlohmann::json::parse(host_app->payloads("file-received")[0]);
  EXPECT_EQ(received["name"], "report.txt");
  const std::filesystem::path path = received["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), kSandbox->sandbox->app_data() / "received");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "quarterly figures");
  ASSERT_TRUE(wait_until([&] { return !viewer_app->payloads("file-sent").empty(); }));

  // The viewer leaves: the host counts no viewers; the viewer hears nothing.
  stop_viewer();
  ASSERT_TRUE(wait_until([&] { return !hosting_sink()->has_peers(); }));
  EXPECT_EQ(host_app->payloads("viewers").back(), "0");
  EXPECT_TRUE(viewer_app->payloads("connection-lost").empty());
  EXPECT_EQ(send_input_event(input::MouseMove{1, 1}).error(), "Not connected to a host");

  // Sharing stops and port 7878 is free again.
  stop_streaming_session();
  ASSERT_TRUE(wait_until(port_7878_bindable));
}

TEST(HostingEndToEnd, StoppingSharingEndsTheViewerAndSharingAgainListensOn7878) {
  set_unattended_password("pin");
  set_ask_consent(false);
  const MonitorInfo monitor = get_monitors().value().front();
  auto host_app = std::make_shared<RecordingAppHandle>();
  auto viewer_app = std::make_shared<RecordingAppHandle>();

  for (int round = 0; round < 2; ++round) {
    auto endpoint =
        run_on_runtime(start_streaming_session(monitor.id, 60, "", std::nullopt, host_app));
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
    ASSERT_TRUE(wait_until([&] {
      return count_text(*host_app, "host-log", "hosting on 0.0.0.0:7878 — ready for connections") ==
             static_cast<std::size_t>(round + 1);
    }));
    viewer_app = std::make_shared<RecordingAppHandle>();
    run_on_runtime(connect_as_viewer("127.0.0.1:7878", "pin", viewer_app));
    ASSERT_TRUE(wait_until([&] { return !viewer_app->payloads("video-packet").empty(); }));

    // Nobody stays connected and nobody can connect any more.
    stop_streaming_session();
    ASSERT_TRUE(wait_until([&] { return !viewer_app->payloads("connection-lost").empty(); }));
    ASSERT_TRUE(wait_until(port_7878_bindable));
    auto late_app = std::make_shared<RecordingAppHandle>();
    run_on_runtime(connect_as_viewer("127.0.0.1:7878", "pin", late_app));
    ASSERT_TRUE(wait_until([&] { return !late_app->payloads("connection-lost").empty(); }));
    EXPECT_TRUE(nlohmann::json::parse(late_app->payloads("connection-lost")[0])
                    .get<std::string>()
                    .starts_with("connect failed: "));
    stop_viewer();
  }
  EXPECT_FALSE(has_line_starting(*host_app, "host-log", "⚠ can't host on"));
}

}  // namespace
}  // namespace pellox
