/*
 * Runs a real capture thread against an Xvfb display laid out as two monitors and checks the
 * messages that reach a recording sink. The test draws and moves the pointer through its own X
 * connection, while the session captures on another thread, so results are polled for with a
 * deadline instead of being expected at once. Each stage notes how many messages were sent before
 * it acts and searches only from that index, which keeps earlier traffic from satisfying it. Pixel
 * checks decode the JPEG payload, since message descriptions show only geometry.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/xvfb_server.h"
#include "engine/session/streaming_session.h"
#include "fakes/recording_app_handle.h"
#include "fakes/recording_logger.h"
#include "fakes/recording_peer_sink.h"

// Xlib's macros (None, Bool, Status) clash with gtest's names: included last.
#include <X11/Xlib.h>

namespace pellox {
namespace {

using namespace std::chrono_literals;

// The screen is exactly as wide as the two monitors the test lays side by side: 1280 + 320 = 1600.
// At depth 24 the fill colours can be written as 0xRRGGBB.
const auto* const kXvfb =
    test::register_xvfb_environment({.width = 1600, .height = 720, .depth = 24});

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// IncludeInferiors lets the fill cover child windows too, instead of being clipped by them. XSync
// returns only after the server has processed the requests, so the pixels are in place when this
// returns.
void fill_root(Display* display, unsigned long pixel, int x, int y, unsigned width,
               unsigned height) {
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  XSetSubwindowMode(display, gc, IncludeInferiors);
  XSetForeground(display, gc, pixel);
  XFillRectangle(display, root, gc, x, y, width, height);
  XFreeGC(display, gc);
  XSync(display, False);
}

// With only_if_exists False the atom is created if missing, so a valid id comes back whether or
// not the name was interned before. The test expects monitor ids to equal these atoms.
std::uint32_t atom_id(Display* display, const char* name) {
  return static_cast<std::uint32_t>(XInternAtom(display, name, False));
}

// Waits up to 30 s for a message that `match` accepts, among those sent from index `from` on.
std::optional<test::SentMessage> wait_for(
    const test::RecordingPeerSink& sink, std::size_t from,
    const std::function<bool(const test::SentMessage&)>& match) {
  // 3000 polls 10 ms apart make up the 30 s. Each poll takes a new snapshot and rescans from
  // `from`, so the earliest match is returned.
  for (int i = 0; i < 3000; ++i) {
    const auto sent = sink.sent();
    for (std::size_t k = from; k < sent.size(); ++k) {
      if (match(sent[k])) return sent[k];
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

bool is_video(const test::SentMessage& message) {
  return std::holds_alternative<EncodedVideoPacket>(message);
}

// The decoded pixel (x, y) of a JPEG, red, green, blue.
std::optional<std::array<int, 3>> decoded_pixel(const std::vector<std::uint8_t>& jpeg, int x,
                                                int y) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  auto* data = const_cast<unsigned char*>(jpeg.data());
  std::vector<unsigned char> rgb;
  // The header is read first because it gives the size for the buffer and the bounds check. Only
  // the upper bounds are tested here; callers must pass non-negative coordinates.
  bool ok = tjDecompressHeader3(handle, data, jpeg.size(), &width, &height, &subsampling,
                                &colourspace) == 0 &&
            x < width && y < height;
  if (ok) {
    rgb.resize(static_cast<std::size_t>(width) * height * 3);
    // A pitch of 0 means tightly packed rows of width * 3 bytes, which the index computation below
    // relies on.
    ok = tjDecompress2(handle, data, jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  // In a 128-pixel-wide crop, pixel (69, 33) starts at (33 * 128 + 69) * 3 = 12879.
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  return std::array<int, 3>{rgb[at], rgb[at + 1], rgb[at + 2]};
}

TEST(CaptureLoopOnX11, StreamsTheSelectedMonitorItsChangesCursorAndASwitch) {
  ASSERT_TRUE(
      kXvfb->server()
          ->set_monitors({{"LEFT-1", 0, 0, 1280, 720, true}, {"RIGHT-2", 1280, 0, 320, 240, false}})
          .has_value());
  std::unique_ptr<Display, DisplayCloser> display(
      XOpenDisplay(kXvfb->server()->display_name().c_str()));
  ASSERT_NE(display, nullptr);
  fill_root(display.get(), 0x000000, 0, 0, 1600, 720);
  // The source window is 0, so the pointer moves wherever it was. The left monitor starts at 0,0,
  // so root position 100,200 is also the position expected in the cursor message.
  XWarpPointer(display.get(), 0, DefaultRootWindow(display.get()), 0, 0, 0, 0, 100, 200);
  XSync(display.get(), False);
  const std::uint32_t left = atom_id(display.get(), "LEFT-1");
  const std::uint32_t right = atom_id(display.get(), "RIGHT-2");

  auto sink = std::make_shared<test::RecordingPeerSink>();
  auto app = std::make_shared<RecordingAppHandle>();
  // Shared with the session, so that storing another monitor id here later switches the running
  // capture.
  auto cell = std::make_shared<std::atomic<std::uint32_t>>(left);
  CaptureEnvironment environment = desktop_capture_environment(std::make_shared<RecordingLogger>(),
                                                               std::make_shared<StreamParams>());
  StreamingSession session = new_streaming_session(
      {left, 30}, sink, std::make_shared<std::atomic<bool>>(false), cell, app, environment);
  ASSERT_TRUE(start_capture_thread(session).has_value());

  const auto cursor = wait_for(*sink, 0, [](const test::SentMessage& m) {
    return !is_video(m) && std::holds_alternative<control::Cursor>(std::get<ControlMessage>(m));
  });
  ASSERT_TRUE(cursor);
  EXPECT_EQ(test::describe(*cursor), "Cursor 100,200");
  auto sent = sink->sent();
  // The list, the encoder announcement and the key frame are checked at indexes 0 to 2, so the
  // cursor message must be at least the fourth.
  ASSERT_GE(sent.size(), 4u);
  const auto& list = std::get<control::MonitorList>(std::get<ControlMessage>(sent[0])).monitors;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (MonitorInfo{left, "LEFT-1", 0, 0, 1280, 720, true}));
  EXPECT_EQ(list[1], (MonitorInfo{right, "RIGHT-2", 1280, 0, 320, 240, false}));
  EXPECT_EQ(test::describe(sent[1]), "EncoderReady jpeg-delta 1280x720");
  EXPECT_EQ(test::describe(sent[2]), "Video key 0,0 1280x720 of 1280x720");
  EXPECT_EQ(app->payloads("host-log"),
            (std::vector<std::string>{"\"viewer attached — starting screen capture\"",
                                      "\"streaming video 1280x720\""}));

  // A red square: a packet shows it, as the crop of its two tiles or in a key
  // frame. Packets captured before it reached the screen (a periodic key
  // frame, the tail of the black fill's changes) may still come first.
  const std::size_t before_change = sink->sent().size();
  // The square spans x 300 to 349 and y 200 to 249. With 64-pixel tiles that touches columns 256
  // and 320 in the single row 192, hence the 128x64 crop at 256,192.
  fill_root(display.get(), 0xFF0000, 300, 200, 50, 50);
  const auto red_at_the_square = [](const test::SentMessage& m) {
    if (!is_video(m)) return false;
    const auto& packet = std::get<EncodedVideoPacket>(m);
    // The square's centre (325, 225) in the packet's own coordinates: for a crop at 256,192 it is
    // (69, 33). A negative result means the crop starts beyond the centre; a crop that ends before
    // it is rejected by decoded_pixel.
    const int x = 325 - static_cast<int>(packet.crop_x);
    const int y = 225 - static_cast<int>(packet.crop_y);
    if (x < 0 || y < 0) return false;
    const auto pixel = decoded_pixel(packet.data, x, y);
    // JPEG is lossy, so the colour is matched within margins instead of exactly.
    return pixel && (*pixel)[0] > 220 && (*pixel)[1] < 40 && (*pixel)[2] < 40;
  };
  const auto changed = wait_for(*sink, before_change, red_at_the_square);
  ASSERT_TRUE(changed) << "no packet showed the red square";
  const auto& packet = std::get<EncodedVideoPacket>(*changed);
  // A key frame may be the first to show the square, and then the crop geometry doesn't apply.
  if (!packet.is_keyframe) {
    EXPECT_EQ(test::describe(packet), "Video delta 256,192 128x64 of 1280x720");
  }

  // The viewer switches to the right monitor: announced again, sent whole.
  const std::size_t before_switch = sink->sent().size();
  cell->store(right);
  // Frames of the left monitor may still arrive after the store; a full width of 320 instead of
  // 1280 tells the new stream apart.
  const auto key = wait_for(*sink, before_switch, [](const test::SentMessage& m) {
    return is_video(m) && std::get<EncodedVideoPacket>(m).full_width == 320;
  });
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::get<EncodedVideoPacket>(*key).is_keyframe);
  sent = sink->sent();
  std::vector<std::string> after;
  for (std::size_t k = before_switch; k < sent.size(); ++k)
    after.push_back(test::describe(sent[k]));
  // Searched for anywhere after the switch, because leftover messages from the left monitor may
  // precede it.
  const auto announced = std::ranges::find(after, "EncoderReady jpeg-delta 320x240");
  EXPECT_NE(announced, after.end());

  // Clearing the flag asks the loop to end. The bounded wait uses EXPECT, so the thread is still
  // joined if that check fails.
  session.running->store(false);
  EXPECT_TRUE(wait_for_capture_loop_exit(session, 5s));
  join_capture_thread(session);
}

}  // namespace
}  // namespace pellox
