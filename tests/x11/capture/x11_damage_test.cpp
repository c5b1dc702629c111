#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/capture/screen_capturer.h"
#include "platform/frame_source.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_frame_source.h"
#include "platform/linux/x11_pointer_source.h"
#include "platform/monitor_enumerator.h"
#include "support/xvfb_server.h"

// Xlib's macros (None, Bool, Status) clash with gtest's names: included last.
#include <X11/Xlib.h>

namespace pellox {
namespace {

const auto* const kXvfb =
    test::register_xvfb_environment({.width = 2560, .height = 720, .depth = 24});

const test::XvfbMonitor kLeft{"LEFT-1", 0, 0, 1280, 720, true};
const test::XvfbMonitor kRight{"RIGHT-2", 1280, 0, 1280, 720, false};

std::vector<std::uint8_t> pixels_of(std::span<const std::uint8_t> pixels) {
  return {pixels.begin(), pixels.end()};
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using TestDisplay = std::unique_ptr<Display, DisplayCloser>;

// Draws on `drawable` as another client would, and waits until the server did it.
void fill(Display* display, Drawable drawable, unsigned long pixel, int x, int y, unsigned width,
          unsigned height) {
  GC gc = XCreateGC(display, drawable, 0, nullptr);
  XSetSubwindowMode(display, gc, IncludeInferiors);
  XSetForeground(display, gc, pixel);
  XFillRectangle(display, drawable, gc, x, y, width, height);
  XFreeGC(display, gc);
  XSync(display, False);
}

class X11DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kXvfb->server()->set_monitors({kLeft, kRight}).has_value());
    display.reset(XOpenDisplay(kXvfb->server()->display_name().c_str()));
    ASSERT_NE(display, nullptr);
    fill(root_window(), 0x000000, 0, 0, 2560, 720);
  }

  Window root_window() const { return DefaultRootWindow(display.get()); }
  void fill(Drawable drawable, unsigned long pixel, int x, int y, unsigned width, unsigned height) {
    pellox::fill(display.get(), drawable, pixel, x, y, width, height);
  }

  PlatformMonitor right_monitor() {
    auto enumerator = make_monitor_enumerator();
    EXPECT_TRUE(enumerator.has_value());
    auto listed = (*enumerator)->enumerate();
    EXPECT_TRUE(listed.has_value());
    const std::uint32_t id =
        static_cast<std::uint32_t>(XInternAtom(display.get(), "RIGHT-2", False));
    for (const auto& monitor : listed.value_or(std::vector<PlatformMonitor>{})) {
      if (monitor_id(monitor) == id) return monitor;
    }
    ADD_FAILURE() << "no monitor RIGHT-2";
    return {};
  }

  // What a fresh source grabs of the right monitor now.
  std::vector<std::uint8_t> reference_pixels() {
    auto source = make_x11_frame_source(right_monitor(), X11Damage::Ignore);
    if (!source.has_value() || !(*source)->grab({}).has_value()) {
      ADD_FAILURE() << "no reference grab";
      return {};
    }
    return pixels_of((*source)->pixels());
  }

  CaptureBackend backend(X11Damage damage) {
    return {make_monitor_enumerator, [damage](const PlatformMonitor& monitor) {
              return make_x11_frame_source(monitor, damage);
            }};
  }

  TestDisplay display;
};

TEST_F(X11DamageTest, QuietScreenIsReportedUnchangedWithoutGrabbing) {
  auto source = make_frame_source(right_monitor());
  ASSERT_TRUE(source.has_value()) << source.error();
  std::vector<std::uint8_t> previous(1280u * 720u * 4u, 0x11);
  const auto first = (*source)->grab_changes(previous);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(first->changed.has_value());
  ASSERT_EQ((*source)->pixels().size(), 1280u * 720u * 4u);
  // Nothing grabbed before it: nothing was kept.
  EXPECT_EQ(previous[0], 0x11);

  // A marked byte survives only a grab that left the pixels alone; they are the source's own,
  // writable memory.
  const auto mark = [&] { const_cast<std::uint8_t&>((*source)->pixels()[0]) = 0x42; };
  const auto pixel = [&](std::size_t at) { return (*source)->pixels()[at]; };
  mark();
  fill(root_window(), 0xFFFFFF, 10, 10, 100, 100);  // on the other monitor
  const auto quiet = (*source)->grab_changes(previous);
  ASSERT_TRUE(quiet.has_value()) << quiet.error();
  ASSERT_TRUE(quiet->changed.has_value());
  EXPECT_TRUE(quiet->changed->empty());
  EXPECT_EQ(pixel(0), 0x42);
  EXPECT_EQ(previous[0], 0x11);

  fill(root_window(), 0x00FF00, 1280 + 5, 7, 3, 2);
  const auto drawn = (*source)->grab_changes(previous);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  ASSERT_TRUE(drawn->changed.has_value());
  EXPECT_EQ(*drawn->changed, (std::vector<GrabbedRect>{{5, 7, 3, 2}}));
  EXPECT_EQ(pixel(0), 0x42);
  EXPECT_EQ(previous[0], 0x11);
  const std::size_t at = (7 * 1280 + 5) * 4;
  // Blue, green, red; the fourth byte carries nothing.
  EXPECT_EQ(pixels_of((*source)->pixels().subspan(at, 3)), (std::vector<std::uint8_t>{0, 0xFF, 0}));
  // The changed part's pixels from before were kept, and only they.
  EXPECT_EQ(pixels_of(std::span(previous).subspan(at, 3)), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(previous[at - 4], 0x11);

  // The whole grab() answers every pixel afresh, whatever it was asked before, after keeping
  // them all.
  const auto whole = (*source)->grab(previous);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->changed.has_value());
  EXPECT_EQ(pixel(0), 0);
  EXPECT_EQ(previous[0], 0x42);
}

TEST_F(X11DamageTest, WideDamageIsGrabbedAsWholeRowsAndKept) {
  auto source = make_frame_source(right_monitor());
  ASSERT_TRUE(source.has_value()) << source.error();
  std::vector<std::uint8_t> previous(1280u * 720u * 4u, 0x11);
  ASSERT_TRUE((*source)->grab_changes(previous).has_value());
  fill(root_window(), 0x0000FF, 1280 + 100, 300, 700, 20);
  const auto drawn = (*source)->grab_changes(previous);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  ASSERT_TRUE(drawn->changed.has_value());
  EXPECT_EQ(*drawn->changed, (std::vector<GrabbedRect>{{0, 300, 1280, 20}}));
  EXPECT_EQ(pixels_of((*source)->pixels()), reference_pixels());
  // Every rewritten row was kept as it was before, and nothing else.
  EXPECT_EQ(previous[(300 * 1280) * 4], 0);
  EXPECT_EQ(previous[(320 * 1280 - 1) * 4], 0);
  EXPECT_EQ(previous[(299 * 1280) * 4], 0x11);
  EXPECT_EQ(previous[(320 * 1280) * 4], 0x11);
}

TEST_F(X11DamageTest, MovedMonitorIsGrabbedWhole) {
  auto source = make_frame_source(right_monitor());
  ASSERT_TRUE(source.has_value());
  std::vector<std::uint8_t> previous(1280u * 720u * 4u);
  ASSERT_TRUE((*source)->grab_changes(previous).has_value());
  ASSERT_TRUE(
      kXvfb->server()->set_monitors({kLeft, {"RIGHT-2", 1200, 0, 1280, 720, false}}).has_value());
  const auto moved = (*source)->grab_changes(previous);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->x, 1200);
  EXPECT_FALSE(moved->changed.has_value());
}

// A capture pass on an unchanged screen: a grab of the changes and a pointer read, each on its
// own connection. Every request a call sends is counted (by the connections' sequence numbers),
// so the round trips can only be fewer: the monitor layout is read again only when the server
// reports a change, and nothing is asked of the server twice.
TEST_F(X11DamageTest, UnchangedPassSendsOneRequestForTheScreenAndOneForThePointer) {
  auto source_display = X11Display::open();
  auto pointer_display = X11Display::open();
  ASSERT_TRUE(source_display.has_value() && pointer_display.has_value());
  Display* const source_x = (*source_display)->get();
  Display* const pointer_x = (*pointer_display)->get();
  auto source =
      make_x11_frame_source(std::move(*source_display), right_monitor(), X11Damage::Follow);
  ASSERT_TRUE(source.has_value()) << source.error();
  auto pointer = make_x11_pointer_source(std::move(*pointer_display));
  std::vector<std::uint8_t> previous(1280u * 720u * 4u);
  const auto requests_of = [](Display* x, const auto& call) {
    const unsigned long before = XNextRequest(x);
    call();
    return XNextRequest(x) - before;
  };
  const auto grab_changes = [&] {
    const auto grabbed = (*source)->grab_changes(previous);
    ASSERT_TRUE(grabbed.has_value()) << grabbed.error();
  };
  const auto read_pointer = [&] { ASSERT_TRUE(pointer->position().has_value()); };
  grab_changes();
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    EXPECT_EQ(requests_of(source_x, grab_changes), 1u);
    EXPECT_EQ(requests_of(pointer_x, read_pointer), 1u);
  }
  // A layout change is read once, when the server reports it, then passes are as cheap again.
  ASSERT_TRUE(
      kXvfb->server()->set_monitors({kLeft, {"RIGHT-2", 1200, 0, 1280, 720, false}}).has_value());
  EXPECT_GT(requests_of(source_x, grab_changes), 1u);
  EXPECT_EQ(requests_of(source_x, grab_changes), 1u);
}

TEST_F(X11DamageTest, DrawingAfterQuietGrabsYieldsExactlyItsTilesAndPixels) {
  struct Case {
    const char* what;
    X11Damage damage;
  };
  for (const Case& c : {Case{"following damage", X11Damage::Follow},
                        Case{"without damage reports", X11Damage::Ignore}}) {
    SCOPED_TRACE(c.what);
    fill(root_window(), 0x000000, 0, 0, 2560, 720);
    ScreenCapturer capturer(backend(c.damage), monitor_id(right_monitor()));
    CapturedFrame frame;
    ASSERT_TRUE(capture_frame(capturer, frame).has_value());
    EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, 1280, 720}}));
    ASSERT_TRUE(capture_frame(capturer, frame).has_value());
    EXPECT_TRUE(frame.dirty.empty());

    // Spans two tiles of one tile row.
    fill(root_window(), 0x3366CC, 1280 + 100, 130, 70, 10);
    ASSERT_TRUE(capture_frame(capturer, frame).has_value());
    EXPECT_EQ(frame.dirty, (std::vector<Rect>{{64, 128, 64, 64}, {128, 128, 64, 64}}));
    EXPECT_EQ(pixels_of(frame.data), reference_pixels());

    // Redrawn with the same colour: damaged, yet no pixel differs.
    fill(root_window(), 0x3366CC, 1280 + 100, 130, 70, 10);
    ASSERT_TRUE(capture_frame(capturer, frame).has_value());
    EXPECT_TRUE(frame.dirty.empty());

    // More scattered changes than are grabbed one by one.
    std::vector<Rect> expected;
    for (int i = 0; i < 20; ++i) {
      fill(root_window(), 0xFFFFFF, 1280 + 64 * i + 3, 64 * (i % 11) + 5, 1, 1);
      expected.push_back({64 * i, 64 * (i % 11), 64, 64});
    }
    std::ranges::sort(expected, {}, [](const Rect& r) { return std::pair{r.y, r.x}; });
    ASSERT_TRUE(capture_frame(capturer, frame).has_value());
    EXPECT_EQ(frame.dirty, expected);
    EXPECT_EQ(pixels_of(frame.data), reference_pixels());
  }
}

TEST_F(X11DamageTest, DrawingIntoAWindowIsNoticed) {
  const Window window =
      XCreateSimpleWindow(display.get(), root_window(), 1280 + 300, 200, 100, 100, 0, 0, 0x000000);
  XMapWindow(display.get(), window);
  XSync(display.get(), False);
  ScreenCapturer capturer(backend(X11Damage::Follow), monitor_id(right_monitor()));
  CapturedFrame frame;
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_TRUE(frame.dirty.empty());
  fill(window, 0xFF0000, 10, 10, 5, 5);
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_EQ(frame.dirty, (std::vector<Rect>{{256, 192, 64, 64}}));
  EXPECT_EQ(pixels_of(frame.data), reference_pixels());
  XDestroyWindow(display.get(), window);
  XSync(display.get(), False);
}

TEST_F(X11DamageTest, ForcedKeyFrameAfterQuietGrabsCarriesTheCurrentPixels) {
  ScreenCapturer capturer(backend(X11Damage::Follow), monitor_id(right_monitor()));
  CapturedFrame frame;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_TRUE(frame.dirty.empty());
  fill(root_window(), 0x808080, 1280 + 1000, 600, 200, 100);
  drop_previous_frame(capturer);
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, 1280, 720}}));
  EXPECT_EQ(pixels_of(frame.data), reference_pixels());
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_TRUE(frame.dirty.empty());
}

}  // namespace
}  // namespace pellox
