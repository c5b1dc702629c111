/*
 * Runs monitor listing, screen grabbing and pointer reading against a real Xvfb server and
 * compares the results with what the tests set up there. The fixture lays out two monitors and
 * opens an Xlib connection of its own. Tests draw, set properties or move the pointer through that
 * connection, and the code under test looks on through others, so changes made there are followed
 * by XSync before they are read back. The last two tests start a private server, point DISPLAY at
 * it before creating anything, and put the old value back at the end.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <span>

#include "engine/capture/screen_capturer.h"
#include "platform/frame_source.h"
#include "platform/monitor_enumerator.h"
#include "platform/pointer_source.h"
#include "support/xvfb_server.h"

// Xlib's macros (None, Bool, Status) clash with gtest's names: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace pellox {
namespace {

const auto* const kXvfb =
    test::register_xvfb_environment({.width = 3840, .height = 1080, .depth = 24});

// Side by side the two fill the screen exactly: x 0 to 1919 and 1920 to 3839. The primary one is
// the one away from the origin, so neither its place in the list nor its offset can come out right
// by accident.
const test::XvfbMonitor kLeft{"LEFT-1", 0, 0, 1920, 1080, false};
const test::XvfbMonitor kRight{"RIGHT-2", 1920, 0, 1920, 1080, true};

struct DisplayCloser {
  // unique_ptr calls this only for a non-null pointer, so a failed XOpenDisplay never reaches
  // XCloseDisplay.
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using TestDisplay = std::unique_ptr<Display, DisplayCloser>;

TestDisplay open_test_display() {
  return TestDisplay(XOpenDisplay(kXvfb->server()->display_name().c_str()));
}

// Atoms belong to the server, not to a connection: the same name gives the same number to every
// client, so a test can work out a monitor's expected id itself. False creates a missing atom
// instead of returning None. Protocol atoms fit in 32 bits, so the cast loses nothing.
std::uint32_t atom_id(Display* display, const std::string& name) {
  return static_cast<std::uint32_t>(XInternAtom(display, name.c_str(), False));
}

// Takes root window coordinates, not a monitor's: local x 80 on RIGHT-2 is 2000 here.
void fill_root(Display* display, unsigned long pixel, int x, int y, unsigned width,
               unsigned height) {
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  // The default mode would leave out the areas covered by child windows.
  XSetSubwindowMode(display, gc, IncludeInferiors);
  XSetForeground(display, gc, pixel);
  XFillRectangle(display, root, gc, x, y, width, height);
  XFreeGC(display, gc);
  // Waits until the server has drawn; a grab on another connection could otherwise overtake the
  // buffered requests.
  XSync(display, False);
}

PlatformMonitor find_monitor(const std::vector<PlatformMonitor>& monitors, std::uint32_t id) {
  for (const auto& monitor : monitors) {
    if (monitor_id(monitor) == id) return monitor;
  }
  // ASSERT macros need a void function, so the failure is recorded and the caller goes on with an
  // empty monitor.
  ADD_FAILURE() << "no monitor " << id;
  return {};
}

class X11CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is shared and some tests leave another layout behind, so it is set again before
    // each test.
    ASSERT_TRUE(kXvfb->server()->set_monitors({kLeft, kRight}).has_value());
    display = open_test_display();
    ASSERT_NE(display, nullptr);
  }
  // Enumerates afresh on every call, so a layout set in the middle of a test is seen. A failed
  // listing is recorded and comes back as an empty vector.
  std::vector<PlatformMonitor> monitors() {
    auto enumerator = make_monitor_enumerator();
    EXPECT_TRUE(enumerator.has_value());
    auto listed = (*enumerator)->enumerate();
    EXPECT_TRUE(listed.has_value()) << listed.error();
    return listed.value_or(std::vector<PlatformMonitor>{});
  }

  TestDisplay display;
};

TEST_F(X11CaptureTest, ListsRandrMonitorsWithNamesOriginsPrimaryAndAtomIds) {
  const auto listed = monitors();
  ASSERT_EQ(listed.size(), 2u);
  // The server lists the primary monitor first.
  const PlatformMonitor& right = listed[0];
  const PlatformMonitor& left = listed[1];
  EXPECT_EQ(right.name, "RIGHT-2");
  EXPECT_EQ(monitor_id(right), atom_id(display.get(), "RIGHT-2"));
  EXPECT_EQ(right.x, 1920);
  EXPECT_EQ(right.y, 0);
  EXPECT_EQ(right.width, 1920u);
  EXPECT_EQ(right.height, 1080u);
  EXPECT_EQ(right.is_primary, true);
  EXPECT_EQ(left.name, "LEFT-1");
  EXPECT_EQ(monitor_id(left), atom_id(display.get(), "LEFT-1"));
  EXPECT_EQ(left.x, 0);
  EXPECT_EQ(left.is_primary, false);
}

TEST_F(X11CaptureTest, NamesAMonitorAfterItsOutputsEdid) {
  XRRScreenResources* resources =
      XRRGetScreenResources(display.get(), DefaultRootWindow(display.get()));
  ASSERT_NE(resources, nullptr);
  ASSERT_GT(resources->noutput, 0);
  // The id is copied out first, because the outputs array is freed along with the resources.
  const RROutput output = resources->outputs[0];
  XRRFreeScreenResources(resources);
  std::array<unsigned char, 128> edid{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  const unsigned char descriptor[] = {0,   0,   0,   0xFC, 0,   'P', 'E', 'L', 'L',
                                      'O', 'X', ' ', 'P',  'A', 'N', 'E', 'L', '\n'};
  // The 18 bytes take up offsets 72 to 89. The newline ends the name and is not part of the
  // expected "PELLOX PANEL".
  std::copy(std::begin(descriptor), std::end(descriptor), edid.begin() + 72);
  const Atom edid_atom = XInternAtom(display.get(), RR_PROPERTY_RANDR_EDID, False);
  XRRChangeOutputProperty(display.get(), output, edid_atom, XA_INTEGER, 8, PropModeReplace,
                          edid.data(), edid.size());
  XSync(display.get(), False);

  const auto listed = monitors();
  // Removed before the first assertion on the list, so that a failure below cannot leave the
  // property on the shared server for later tests.
  XRRDeleteOutputProperty(display.get(), output, edid_atom);
  XSync(display.get(), False);
  ASSERT_EQ(listed.size(), 2u);
  // LEFT-1 took over the screen's output; RIGHT-2 has none and keeps its RandR name.
  EXPECT_EQ(find_monitor(listed, atom_id(display.get(), "LEFT-1")).name, "PELLOX PANEL");
  EXPECT_EQ(find_monitor(listed, atom_id(display.get(), "RIGHT-2")).name, "RIGHT-2");
}

TEST_F(X11CaptureTest, GrabsTheMonitorAsExactBgrx) {
  // Root pixels outlive a test, so black is painted first to give the surroundings a known colour.
  fill_root(display.get(), 0x000000, 0, 0, 3840, 1080);
  fill_root(display.get(), 0x123456, 2000, 100, 50, 40);
  auto source = make_frame_source(find_monitor(monitors(), atom_id(display.get(), "RIGHT-2")));
  ASSERT_TRUE(source.has_value()) << source.error();
  // The empty argument hands over no buffer for keeping earlier pixels.
  const auto area = (*source)->grab({});
  ASSERT_TRUE(area.has_value()) << area.error();
  const std::span<const std::uint8_t> bgrx = (*source)->pixels();
  EXPECT_EQ(area->x, 1920);
  EXPECT_EQ(area->width, 1920u);
  EXPECT_EQ(area->height, 1080u);
  // Rows follow each other without padding. The size is asserted, not just expected, because the
  // lookups below index into the span.
  ASSERT_EQ(bgrx.size(), 1920u * 1080u * 4u);
  // Blue, green, red; the fourth byte carries nothing.
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    // Coordinates are the monitor's own: pixel(80, 100) starts at byte (100 * 1920 + 80) * 4 =
    // 768320.
    const std::size_t at = (std::size_t{y} * 1920 + x) * 4;
    return std::array<std::uint8_t, 3>{bgrx[at], bgrx[at + 1], bgrx[at + 2]};
  };
  int coloured = 0;
  for (std::uint32_t y = 90; y < 150; ++y) {
    for (std::uint32_t x = 70; x < 140; ++x) {
      // The rectangle drawn at root x 2000 starts at 2000 - 1920 = 80 here. The loops take in ten
      // more pixels on each side, so a shift by one pixel fails at an edge.
      const bool inside = x >= 80 && x < 130 && y >= 100 && y < 140;
      const auto expected = inside ? std::array<std::uint8_t, 3>{0x56, 0x34, 0x12}
                                   : std::array<std::uint8_t, 3>{0, 0, 0};
      // Stops at the first wrong pixel instead of reporting up to 4200 of them.
      ASSERT_EQ(pixel(x, y), expected) << "at " << x << "," << y;
      coloured += inside;
    }
  }
  EXPECT_EQ(coloured, 50 * 40);
}

// WIDE-3 would end at 3000 + 1920 = 4920 and 500 + 1080 = 1580 on a 3840x1080 screen. What is left
// is 3840 - 3000 = 840 by 1080 - 500 = 580, and the pixel buffer shrinks with it.
TEST_F(X11CaptureTest, CutsAMonitorReachingPastTheScreen) {
  ASSERT_TRUE(
      kXvfb->server()->set_monitors({kLeft, {"WIDE-3", 3000, 500, 1920, 1080, false}}).has_value());
  auto source = make_frame_source(find_monitor(monitors(), atom_id(display.get(), "WIDE-3")));
  ASSERT_TRUE(source.has_value());
  const auto area = (*source)->grab({});
  ASSERT_TRUE(area.has_value()) << area.error();
  EXPECT_EQ(area->width, 840u);
  EXPECT_EQ(area->height, 580u);
  EXPECT_EQ((*source)->pixels().size(), 840u * 580u * 4u);
}

TEST_F(X11CaptureTest, CapturerReportsChangedTilesAndReopensAfterItsMonitorVanished) {
  fill_root(display.get(), 0x000000, 0, 0, 3840, 1080);
  // The capturer gets the factory functions and an id, not an open source, so it can look the
  // monitor up again after losing it.
  ScreenCapturer capturer({make_monitor_enumerator, make_frame_source},
                          atom_id(display.get(), "RIGHT-2"));
  CapturedFrame frame;
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  // With no earlier frame to compare against, the whole monitor counts as changed.
  EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, 1920, 1080}}));
  EXPECT_EQ(capturer.origin_x, 1920);

  fill_root(display.get(), 0xFFFFFF, 1920 + 130, 70, 1, 1);
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  // Local pixel (130, 70) lies in tile column 130 / 64 = 2 and row 70 / 64 = 1, so the tile starts
  // at (128, 64).
  EXPECT_EQ(frame.dirty, (std::vector<Rect>{{128, 64, 64, 64}}));

  ASSERT_TRUE(kXvfb->server()->set_monitors({kLeft}).has_value());
  const auto gone = capture_frame(capturer, frame);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(),
            "Monitor " + std::to_string(atom_id(display.get(), "RIGHT-2")) + " not found");
  // A second try must fail too, not fall back to the last good frame.
  EXPECT_FALSE(capture_frame(capturer, frame).has_value());

  ASSERT_TRUE(
      kXvfb->server()->set_monitors({kLeft, {"RIGHT-2", 1920, 0, 1280, 720, false}}).has_value());
  // The reused name gives the same atom and so the same id; the same capturer finds the monitor
  // again, takes its new size and starts over with a whole frame.
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_EQ(frame.width, 1280u);
  EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, 1280, 720}}));
}

TEST_F(X11CaptureTest, ReadsThePointerPosition) {
  // With no source window and the root as destination, the coordinates are absolute. The point
  // lies on RIGHT-2, yet the position is expected in screen coordinates, not as 2500 - 1920 = 580.
  XWarpPointer(display.get(), None, DefaultRootWindow(display.get()), 0, 0, 0, 0, 2500, 333);
  XSync(display.get(), False);
  auto pointer = make_pointer_source();
  ASSERT_TRUE(pointer.has_value());
  EXPECT_EQ((*pointer)->position(), (PointerPosition{2500, 333}));
}

TEST(X11CaptureWithoutRandr, OneMonitorCoversTheRootWindow) {
  auto server = test::XvfbServer::start({.width = 800, .height = 600, .depth = 24, .randr = false});
  ASSERT_TRUE(server.has_value()) << server.error();
  // Copied into a string, since the pointer from getenv may not survive a change of the variable.
  const std::string previous_display = std::getenv("DISPLAY");
  (*server)->export_display();
  auto enumerator = make_monitor_enumerator();
  ASSERT_TRUE(enumerator.has_value());
  const auto listed = (*enumerator)->enumerate();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const PlatformMonitor& root = listed->front();
  // Without RandR there is no monitor name to report, which is nullopt and not an empty string.
  EXPECT_EQ(root.name, std::nullopt);
  EXPECT_EQ(root.x, 0);
  EXPECT_EQ(root.width, 800u);
  EXPECT_EQ(root.height, 600u);
  EXPECT_EQ(root.is_primary, true);
  ScreenCapturer capturer({make_monitor_enumerator, make_frame_source}, monitor_id(root));
  CapturedFrame frame;
  const auto captured = capture_frame(capturer, frame);
  EXPECT_TRUE(captured.has_value()) << captured.error();
  EXPECT_EQ(frame.width, 800u);
  EXPECT_EQ(frame.height, 600u);
  ::setenv("DISPLAY", previous_display.c_str(), 1);
}

// Xlib's default handler for a lost connection exits the process, so merely reaching the
// expectations after stop() is part of the test.
TEST(X11CaptureLostServer, KillingTheServerFailsLaterCallsWithoutEndingTheProcess) {
  auto server = test::XvfbServer::start({.width = 640, .height = 480, .depth = 24});
  ASSERT_TRUE(server.has_value()) << server.error();
  const std::string previous_display = std::getenv("DISPLAY");
  (*server)->export_display();
  auto enumerator = make_monitor_enumerator();
  auto pointer = make_pointer_source();
  ASSERT_TRUE(enumerator.has_value() && pointer.has_value());
  auto listed = (*enumerator)->enumerate();
  ASSERT_TRUE(listed.has_value() && !listed->empty());
  auto source = make_frame_source(listed->front());
  ASSERT_TRUE(source.has_value());
  // Shows that the source worked, so the failures below come from the stopped server.
  ASSERT_TRUE((*source)->grab({}).has_value());

  (*server)->stop();
  EXPECT_FALSE((*source)->grab({}).has_value());
  EXPECT_FALSE((*enumerator)->enumerate().has_value());
  EXPECT_FALSE((*pointer)->position().has_value());
  // Asks again on a connection already known to be dead: the error has to stay a plain result on
  // later calls.
  const auto again = (*source)->grab({});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "connection to the X server lost");
  ::setenv("DISPLAY", previous_display.c_str(), 1);
}

}  // namespace
}  // namespace pellox
